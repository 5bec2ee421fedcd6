#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "VornServerSdkExport.h"

#include <QMetaType>
#include <QSharedPointer>

namespace Vorn::Server {

class HttpBrokerPrivate;

// The handle through which an HTTP handler slot answers its request. It answers once: every
// sendResponse after the first does nothing.
class VORN_SDK_EXPORT HttpBroker
{
public:
    HttpBroker();
    ~HttpBroker();

    HttpBroker(const HttpBroker&) = delete;
    HttpBroker& operator=(const HttpBroker&) = delete;

    const HttpRequest& request() const;
    void sendResponse(const HttpResponse& response);

private:
    friend class HttpBrokerPrivate;
    HttpBrokerPrivate* d_ptr;
};

} // namespace Vorn::Server

Q_DECLARE_METATYPE(QSharedPointer<Vorn::Server::HttpBroker>)
