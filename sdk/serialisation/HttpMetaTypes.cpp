/*
 * Registers the HTTP value types with Qt, each once, through function-local statics.
 */
#include "HttpMetaTypes_p.h"

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QtGlobal>

namespace Vorn::Server {

int httpResponseMetaTypeId()
{
    static const int id = qRegisterMetaType<HttpResponse>("Vorn::Server::HttpResponse");
    return id;
}

int httpRequestMetaTypeId()
{
    static const int id = qRegisterMetaType<HttpRequest>("Vorn::Server::HttpRequest");
    return id;
}

void requireHttpMetaType(int metaTypeId)
{
    if (metaTypeId <= 0)
        qFatal("Failed to register type against Qt meta type system.");
}

namespace {

// The comma expression runs both registrations for their effect and is true even if one failed;
// requireHttpMetaType is what acts on a failed id.
[[maybe_unused]] const bool httpMetaTypesRegistered
    = (httpResponseMetaTypeId(), httpRequestMetaTypeId(), true);

} // namespace

} // namespace Vorn::Server
