/*
 * Adds an unsigned 16-bit range check to the common key handling.
 */
#pragma once

#include "ConfigFileKey.h"

namespace Vorn::Server {

class ConfigFileUInt16Key : public ConfigFileKey
{
public:
    using ConfigFileKey::ConfigFileKey;

    bool read(const QSettings& settings) override;
};

} // namespace Vorn::Server
