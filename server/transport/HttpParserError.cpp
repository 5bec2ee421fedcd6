/*
 * Registers the error enum with Qt's meta-type system on the first call and returns the cached id
 * afterwards.
 */
#include "HttpParserError.h"

namespace Vorn::Server {

int httpParserErrorTypeId()
{
    static const int typeId
        = qRegisterMetaType<Vorn::Server::HttpParserError>("Vorn::Server::HttpParserError");
    return typeId;
}

} // namespace Vorn::Server
