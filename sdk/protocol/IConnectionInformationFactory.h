#pragma once

#include "ConnectionInformation.h"
#include "VornServerSdkExport.h"

#include <QSharedPointer>
#include <QVariant>

namespace Vorn {

// Makes the handle that an object created for the peer receives from the argument of its
// instantiation request. One factory serves the endpoint factory and every endpoint of a
// connection.
class VORN_SDK_EXPORT IConnectionInformationFactory
{
public:
    virtual ~IConnectionInformationFactory() = default;

    virtual QSharedPointer<Vorn::ConnectionInformation> create(const QVariant& argument) = 0;
};

} // namespace Vorn
