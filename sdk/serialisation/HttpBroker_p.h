#pragma once

#include "HttpBroker.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "VornServerSdkExport.h"

#include <QObject>

namespace Vorn::Server {

// The server fills the request before it hands the broker to a handler slot and listens to
// sentResponse.
class VORN_SDK_EXPORT HttpBrokerPrivate : public QObject
{
    Q_OBJECT

public:
    HttpBrokerPrivate();

    static HttpBrokerPrivate* get(HttpBroker* broker) { return broker->d_ptr; }
    static const HttpBrokerPrivate* get(const HttpBroker* broker) { return broker->d_ptr; }

    HttpRequest request;
    bool responded = false;

Q_SIGNALS:
    void sentResponse(Vorn::Server::HttpResponse response);
};

} // namespace Vorn::Server
