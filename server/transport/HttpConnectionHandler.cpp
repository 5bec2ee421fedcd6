/*
 * Takes parsed requests from the connection, finds the published class by URL, creates an object
 * of it and queues a call to the slot named by the last path segment. The broker passed to that
 * slot brings the answer back to onResponseSent(), which releases the object, sends the answer and
 * starts the next waiting request. m_requestHandler and m_brokerPrivate stand for the request in
 * progress and are dropped by forgetRequestHandler(). Most failures abort the socket; the
 * connection then emits finished(), and finish() passes the end on to the owner.
 */
#include "HttpConnectionHandler.h"

#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "HttpBroker.h"
#include "HttpBroker_p.h"
#include "HttpConnection.h"
#include "IConnectionInformationFactory.h"
#include "IRegisteredRemoteObject.h"
#include "MethodTagTable.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QTcpSocket>

namespace Vorn::Server {

namespace {

// Method names are compared byte for byte, so "get" matches nothing. An unknown method or slot
// name gives -1; other results are indexes for QMetaObject::method().
int handlerIndex(const MethodTagTable& table, const QByteArray& method, const QByteArray& name)
{
    const QHash<QByteArray, int>* handlers = nullptr;
    if (method == "GET")
        handlers = &table.getHandlers;
    else if (method == "POST")
        handlers = &table.postHandlers;
    else if (method == "PUT")
        handlers = &table.putHandlers;
    else if (method == "PATCH")
        handlers = &table.patchHandlers;
    else if (method == "DELETE")
        handlers = &table.deleteHandlers;
    return handlers ? handlers->value(name, -1) : -1;
}

} // namespace

HttpConnectionHandler::HttpConnectionHandler(HttpConnection* connection,
                                             const Vorn::Server::RemoteObjectRepository& repository)
    : m_connection(connection)
    , m_repository(repository)
{
    // The queued slot call in handleRequest() copies the broker by this type name, and Qt cannot
    // queue an argument of an unregistered type.
    if (QMetaType::type("QSharedPointer<Vorn::Server::HttpBroker>") == QMetaType::UnknownType)
        qFatal("Failed to register type with Qt meta-type system.");
    if (!m_connection)
        qFatal("Http connection is null.");

    // For a socket no longer connected, finish() is queued rather than called, so that the creator
    // can connect to finished() before it is emitted.
    if (m_connection->socket()->state() == QAbstractSocket::ConnectedState) {
        connect(m_connection, &HttpConnection::newHttpRequest, this,
                &HttpConnectionHandler::on_newHttpRequest);
        connect(m_connection, &HttpConnection::finished, this, &HttpConnectionHandler::finish);
    } else {
        // A connection that has already ended still has to be reported as finished, or its
        // manager would keep the handler for ever.
        QMetaObject::invokeMethod(this, &HttpConnectionHandler::finish, Qt::QueuedConnection);
    }
}

HttpConnectionHandler::~HttpConnectionHandler()
{
    // Disconnected before the abort, which would otherwise lead back to finish() and emit
    // finished() for an object being destroyed.
    m_connection->disconnect(this);
    m_connection->socket()->abort();
    forgetRequestHandler();
    m_queuedRequests.clear();
    // Deferred because this destructor may run inside one of the connection's own signals. The
    // socket is a child of the connection and goes with it.
    m_connection->deleteLater();
}

void HttpConnectionHandler::close()
{
    if (m_connection->socket()->state() == QAbstractSocket::UnconnectedState) {
        // A socket that is gone emits nothing more, so the end is reported here.
        finish();
        return;
    }
    // Bytes already written are still sent before the socket closes; finish() follows through the
    // connection's finished() signal.
    m_connection->socket()->disconnectFromHost();
}

void HttpConnectionHandler::abort()
{
    if (m_connection->socket()->state() == QAbstractSocket::UnconnectedState) {
        finish();
        return;
    }
    // Unlike close(), this drops unsent bytes. The socket's disconnected() signal leads to
    // finish().
    m_connection->socket()->abort();
}

void HttpConnectionHandler::on_newHttpRequest(const Vorn::Server::HttpRequest& request)
{
    // A set handler pointer means that a response is still due. The request then waits in arrival
    // order until onResponseSent() takes it.
    if (m_requestHandler) {
        m_queuedRequests.append(request);
        return;
    }
    handleRequest(request);
}

void HttpConnectionHandler::handleRequest(const Vorn::Server::HttpRequest& request)
{
    QTcpSocket* socket = m_connection->socket();

    // Refuses a repeated Host header as well as a missing one, since either leaves the target host
    // unclear.
    if (request.headerCount("Host") != 1) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Http connection failed. Client sent a request "
                                               "without a Host header. %1.")
                                    .arg(description())));
        m_connection->sendResponse(HttpResponse(HttpStatusCode::BadRequest, QByteArray(), 1, 1));
        // Not abort(), which would discard the 400 response just written.
        socket->disconnectFromHost();
        ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError),
                                  m_connection->connectionInfo());
        return;
    }

    // An origin-form target such as "/shop/orders" has no host, so the header supplies it for the
    // repository lookup. In an absolute-form target the header's host replaces the one given.
    QUrl url = request.url();
    url.setHost(QString::fromUtf8(request.header("Host")), QUrl::DecodedMode);
    if (!url.isValid()) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Http connection failed. Client sent a request "
                                               "with an invalid url. %1. %2.")
                                    .arg(url.toString(QUrl::FullyEncoded), description())));
        socket->abort();
        ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError),
                                  m_connection->connectionInfo());
        return;
    }

    const RepositoryEntry entry = RemoteObjectRepository::find(m_repository, url);
    if (!entry.registeredObject) {
        failMapping(url);
        return;
    }

    const QString path = request.url().path(QUrl::FullyEncoded);
    // In "/shop/orders" the last slash is at 5 and the slot name is "orders". The path is still
    // percent-encoded here, so an encoded slash does not split a segment.
    const int lastSlash = path.lastIndexOf(QLatin1Char('/'));
    if (lastSlash < 0) {
        failMapping(url);
        return;
    }
    const QByteArray slotName = path.mid(lastSlash + 1).toUtf8();
    const MethodTagTable table(entry.registeredObject->metaObject());

    const int methodIndex = handlerIndex(table, request.method(), slotName);
    if (methodIndex < 0) {
        failMapping(url);
        return;
    }

    // Kept after the request is done, because finish() names the last handler in its log line.
    m_handlerSignature = table.className + "::" + slotName;

    // The queued call holds its own copy of this pointer. When this method returns, the broker
    // lives on through that copy and those the slot makes; once the last is gone without a
    // response, onBrokerDestroyed() runs.
    QSharedPointer<HttpBroker> broker(new HttpBroker);
    m_brokerPrivate = HttpBrokerPrivate::get(broker.data());
    m_brokerPrivate->request = request;
    connect(m_brokerPrivate, &HttpBrokerPrivate::sentResponse, this,
            &HttpConnectionHandler::onResponseSent);
    connect(m_brokerPrivate, &QObject::destroyed, this, &HttpConnectionHandler::onBrokerDestroyed);

    // One object serves one request; forgetRequestHandler() disposes of it later.
    m_requestHandler = entry.registeredObject->createInstance(
        m_connection->connectionInformationFactory()->create(QVariant()));
    if (m_requestHandler)
        connect(m_requestHandler, &QObject::destroyed, this,
                &HttpConnectionHandler::onRequestHandlerDestroyed);

    const QMetaMethod method
        = m_requestHandler ? m_requestHandler->metaObject()->method(methodIndex) : QMetaMethod();
    // Queued, so the slot starts only after this method has stored the state that onResponseSent()
    // relies on. A null object gives an invalid method and counts as not invoked.
    const bool invoked = method.isValid()
        && method.invoke(m_requestHandler, Qt::QueuedConnection,
                         QGenericArgument("QSharedPointer<Vorn::Server::HttpBroker>", &broker));
    if (!invoked) {
        qWarning("%s",
                 qUtf8Printable(QStringLiteral("Http connection failed. Failed to invoke slot to "
                                               "handle http request. Request url: %1. %2.")
                                    .arg(url.toString(QUrl::FullyEncoded), description())));
        // The abort reaches finish() through the connection, which releases the unused object and
        // disconnects the broker before it is destroyed.
        socket->abort();
    }
}

// Ends the connection without an HTTP response, whether the class, the path or the slot was not
// found.
void HttpConnectionHandler::failMapping(const QUrl& url)
{
    qWarning("%s",
             qUtf8Printable(QStringLiteral("Http connection failed. Client sent a http request "
                                           "that could not be mapped to an endpoint. Request "
                                           "url: %1. %2.")
                                .arg(url.toString(QUrl::FullyEncoded), description())));
    m_connection->socket()->abort();
    ErrorHandler::handleError(makeErrorInfo(HttpHandlerNotFoundError),
                              m_connection->connectionInfo());
}

void HttpConnectionHandler::onResponseSent(const Vorn::Server::HttpResponse& response)
{
    // Done before the next request starts, as handleRequest() stores a new object and broker in
    // the same members. It also keeps the broker's coming destruction from being taken for a
    // missing response.
    forgetRequestHandler();
    m_connection->sendResponse(response);

    // Requests still waiting are dropped, while the response just written is sent before the
    // socket closes.
    if (response.header("connection") == "close") {
        m_queuedRequests.clear();
        m_connection->socket()->disconnectFromHost();
        return;
    }
    // Starts one request only; the rest wait for its response, which keeps the answers in order.
    if (!m_queuedRequests.isEmpty())
        handleRequest(m_queuedRequests.takeFirst());
}

void HttpConnectionHandler::onBrokerDestroyed()
{
    qCritical("%s",
              qUtf8Printable(QStringLiteral("Http broker destroyed while awaiting for http "
                                            "response. Http handler signature: %1. %2.")
                                 .arg(QString::fromUtf8(m_handlerSignature), description())));
    // The broker is going away: nothing more may be asked of it.
    m_brokerPrivate->disconnect(this);
    // Cleared so that forgetRequestHandler() skips the dying broker and releases just the handler
    // object.
    m_brokerPrivate = nullptr;
    forgetRequestHandler();
    // Later requests cannot be answered once an earlier response is missing, since the client
    // matches answers to requests by order.
    m_queuedRequests.clear();
    m_connection->socket()->abort();
}

void HttpConnectionHandler::onRequestHandlerDestroyed()
{
    qCritical("%s",
              qUtf8Printable(QStringLiteral("Http request handler destroyed while awaiting for "
                                            "http response. Http handler signature: %1. %2.")
                                 .arg(QString::fromUtf8(m_handlerSignature), description())));
    // The object is being destroyed already; it must not be released a second time.
    m_requestHandler = nullptr;
    // With the object pointer already null, this only disconnects the broker, so its own
    // destruction is not reported as a second failure.
    forgetRequestHandler();
    m_queuedRequests.clear();
    m_connection->socket()->abort();
}

void HttpConnectionHandler::finish()
{
    // Both close() on a dead socket and the connection's signal lead here; the owner must hear of
    // the end once.
    if (m_finished)
        return;
    m_finished = true;

    forgetRequestHandler();
    // Precedes disconnectFromHost(), so the closing socket cannot call back through the
    // connection.
    m_connection->disconnect(this);
    qWarning("%s",
             qUtf8Printable(QStringLiteral("Http connection to %1 finished. %2")
                                .arg(QString::fromUtf8(m_handlerSignature), description())));
    m_connection->socket()->disconnectFromHost();
    // Comes last: nothing here touches the object after listeners learn of its end.
    emit finished(this);
}

void HttpConnectionHandler::forgetRequestHandler()
{
    if (m_requestHandler) {
        // Disconnected before the deletion is scheduled, or this intended release would arrive in
        // onRequestHandlerDestroyed() as an error.
        m_requestHandler->disconnect(this);
        m_requestHandler->deleteLater();
        m_requestHandler = nullptr;
    }
    if (m_brokerPrivate) {
        m_brokerPrivate->disconnect(this);
        m_brokerPrivate = nullptr;
    }
}

QString HttpConnectionHandler::description() const
{
    return m_connection->connectionInfo().description();
}

} // namespace Vorn::Server
