/*
 * Defines the destructor here, where QObjectEndpoint is a complete type.
 */
#include "IQObjectEndpointFactory.h"

#include "QObjectEndpoint.h"

namespace Vorn {

IQObjectEndpointFactory::~IQObjectEndpointFactory() = default;

} // namespace Vorn
