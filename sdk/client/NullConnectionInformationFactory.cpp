/*
 * Fills the factory interface with a create() that ends the process: qFatal() does not return, so
 * no value follows.
 */
#include "NullConnectionInformationFactory.h"

#include <QtGlobal>

namespace Vorn::Client {

NullConnectionInformationFactory::~NullConnectionInformationFactory() = default;

QSharedPointer<Vorn::ConnectionInformation>
NullConnectionInformationFactory::create(const QVariant& argument)
{
    Q_UNUSED(argument)
    qFatal("This code should never be reached.");
}

} // namespace Vorn::Client
