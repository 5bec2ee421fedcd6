#pragma once

#include "IConnectionInformationFactory.h"

namespace Vorn::Client {

// The client publishes nothing: its endpoint factory has an empty registry, so every
// instantiation request from the server is refused before any connection information is made.
class NullConnectionInformationFactory : public Vorn::IConnectionInformationFactory
{
public:
    ~NullConnectionInformationFactory() override;

    QSharedPointer<Vorn::ConnectionInformation> create(const QVariant& argument) override;
};

} // namespace Vorn::Client
