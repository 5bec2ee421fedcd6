#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "IConnectionHandler.h"
#include "RemoteObjectRepository.h"

#include <QByteArray>
#include <QList>

namespace Vorn::Server {

class HttpBrokerPrivate;
class HttpConnection;

// Serves the HTTP handler slots of published classes on one keep-alive connection: each request
// goes to the tagged slot of a new object of the class found under its URL, one request at a
// time, and the responses leave in the order of the requests.
class HttpConnectionHandler : public IConnectionHandler
{
    Q_OBJECT

public:
    // Takes ownership of the connection.
    HttpConnectionHandler(HttpConnection* connection,
                          const Vorn::Server::RemoteObjectRepository& repository);
    ~HttpConnectionHandler() override;

    void close() override;
    void abort() override;

private:
    void on_newHttpRequest(const Vorn::Server::HttpRequest& request);
    void handleRequest(const Vorn::Server::HttpRequest& request);
    void failMapping(const QUrl& url);
    void onResponseSent(const Vorn::Server::HttpResponse& response);
    void onBrokerDestroyed();
    void onRequestHandlerDestroyed();
    void finish();

    void forgetRequestHandler();
    QString description() const;

    HttpConnection* m_connection = nullptr;
    RemoteObjectRepository m_repository;
    QList<HttpRequest> m_queuedRequests;
    QObject* m_requestHandler = nullptr;
    HttpBrokerPrivate* m_brokerPrivate = nullptr;
    QByteArray m_handlerSignature;
    bool m_finished = false;
};

} // namespace Vorn::Server
