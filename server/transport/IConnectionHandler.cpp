/*
 * Gives the abstract connection handler its out-of-line definition, a defaulted virtual
 * destructor.
 */
#include "IConnectionHandler.h"

namespace Vorn::Server {

IConnectionHandler::~IConnectionHandler() = default;

} // namespace Vorn::Server
