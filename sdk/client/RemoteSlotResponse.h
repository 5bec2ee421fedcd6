/*
 * Declares the slot-response handle; its private class is only named here, so including this
 * header does not require that class's definition.
 */
#pragma once

#include "IRemoteSlotResponse.h"

namespace Vorn::Client {

class RemoteSlotResponsePrivate;

class RemoteSlotResponse : public IRemoteSlotResponse
{
    Q_OBJECT

public:
    RemoteSlotResponse();
    ~RemoteSlotResponse() override;

    RemoteSlotResponsePrivate* privateObject() const { return d; }

private:
    RemoteSlotResponsePrivate* d;
};

} // namespace Vorn::Client
