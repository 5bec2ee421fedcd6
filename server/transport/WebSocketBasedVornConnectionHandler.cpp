/*
 * Builds the protocol stack for one WebSocket and turns the end of its session into
 * finished(this). The constructor chains courier, message broker and endpoint factory into the
 * protocol handler and becomes its owner; the end then comes back through onSessionError() or
 * onSessionFinished(). close() and abort() act on the WebSocket, or end the session themselves
 * when it is already unconnected.
 */
#include "WebSocketBasedVornConnectionHandler.h"

#include "ConnectionInformationFactory.h"
#include "ErrorHandler.h"
#include "MessageBroker.h"
#include "QObjectEndpointFactory.h"
#include "StreamCompressor.h"
#include "VornConnectionHandler.h"
#include "WebSocketBasedQVariantCourier.h"
#include "WebSocketConnection.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketProtocol>

namespace Vorn::Server {

WebSocketBasedVornConnectionHandler::WebSocketBasedVornConnectionHandler(
    const Vorn::Server::RemoteObjectRepository& repository,
    Vorn::Server::WebSocketConnection* connection,
    const Vorn::Server::VornConnectionSettings& settings)
    : m_connection(connection)
{
    if (!m_connection)
        qFatal("WebSocket connection is null.");

    auto* webSocketCourier
        = new WebSocketBasedQVariantCourier(m_connection->webSocket(), CourierRole::ServerRole,
                                            settings.compress, settings.compressMinSizeInBytes);
    // A compressed message may not inflate beyond what the same message could hold uncompressed.
    const quint32 maxRequestSize = quint32(m_connection->settings().maxRequestSizeInBytes);
    // A limit of 0, or one not below maximumInflatedSizeInBytes, leaves the courier's own bound in
    // place.
    if (maxRequestSize > 0
        && maxRequestSize < quint32(StreamCompressor::maximumInflatedSizeInBytes))
        webSocketCourier->setMaxInflatedSizeInBytes(int(maxRequestSize));
    webSocketCourier->setTransportSocket(m_connection->rawSocket().data());
    // Owns nothing: the shared pointer made next does, and this QPointer reads null once the
    // courier is deleted, hence the check in onSessionError().
    m_courier = webSocketCourier;
    QSharedPointer<IQVariantCourier> courier(webSocketCourier);
    QSharedPointer<MessageBroker> broker(new MessageBroker(courier));
    QSharedPointer<IConnectionInformationFactory> connectionInformationFactory(
        new ConnectionInformationFactory(m_connection->rawSocket().data(),
                                         m_connection->connectionInfo()));
    QSharedPointer<IQObjectEndpointFactory> endpointFactory(
        new QObjectEndpointFactory(repository, broker, connectionInformationFactory));

    m_protocolHandler = new VornConnectionHandler(endpointFactory, settings);
    m_protocolHandler->setOwner(this);
}

// The protocol handler may still be emitting inside fail() or notifyFinished() when this object
// goes, so it is deleted later, with its owner unset first so that it cannot call back here.
WebSocketBasedVornConnectionHandler::~WebSocketBasedVornConnectionHandler()
{
    m_protocolHandler->setOwner(nullptr);
    m_protocolHandler->deleteLater();
    m_connection->deleteLater();
}

void WebSocketBasedVornConnectionHandler::close()
{
    if (endIfWebSocketIsGone())
        return;
    m_connection->webSocket()->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void WebSocketBasedVornConnectionHandler::abort()
{
    if (endIfWebSocketIsGone())
        return;
    m_connection->webSocket()->abort();
}

// A WebSocket that is gone already emits nothing more when it is closed, so a handler that has
// not yet seen its end would never report finished.
bool WebSocketBasedVornConnectionHandler::endIfWebSocketIsGone()
{
    // Once finished, close() and abort() leave the WebSocket alone and emit nothing more.
    if (m_finished)
        return true;
    if (m_connection->webSocket()->state() != QAbstractSocket::UnconnectedState)
        return false;
    // This calls straight back into onSessionError(), so finished(this) is emitted before close()
    // or abort() returns.
    m_protocolHandler->fail(makeErrorInfo(ConnectionDroppedError));
    return true;
}

void WebSocketBasedVornConnectionHandler::onSessionError(Vorn::ErrorInfo errorInfo)
{
    // After sessionFailed(), fail() goes on to call sessionFinished() on an owner that is still
    // set; unsetting it here keeps finished(this) from being emitted twice.
    m_protocolHandler->setOwner(nullptr);
    m_finished = true;
    // A time limit ended the connection: the layers above only saw the socket go.
    const bool timedOut = m_connection->timeoutError().has_value();
    if (timedOut)
        errorInfo = *m_connection->timeoutError();
    // A peer that does not read has dropped out, even before its first endpoint.
    if (m_courier && m_courier->outputBoundExceeded())
        errorInfo = makeErrorInfo(ConnectionDroppedError);

    const Vorn::ConnectionInfo& connectionInfo = m_connection->connectionInfo();
    // Both flags are read after the replacements above, so they classify the error that is logged
    // and reported, not necessarily the one passed in.
    const bool isConnectionError = errorInfo.type() == ConnectionErrorType;
    const bool clientClosed = isConnectionError && errorInfo.error() == ConnectionDroppedError;
    const QString message = clientClosed
        ? QStringLiteral("Vorn connection finished. Client closed the connection. %1")
              .arg(connectionInfo.description())
        : QStringLiteral("Vorn connection failed. %1 %2")
              .arg(errorInfoDescription(errorInfo), connectionInfo.description());
    qWarning("%s", qUtf8Printable(message));

    // Socket and TLS errors, and a time-out's abort, leave nothing to close gracefully.
    if (isConnectionError && !clientClosed && !timedOut)
        closeWebSocketUnlessGone();

    ErrorHandler::handleError(errorInfo, connectionInfo);
    emit finished(this);
}

void WebSocketBasedVornConnectionHandler::onSessionFinished()
{
    // A session may end without an error although a time limit cut it off; the recorded timeout
    // then takes the failure path and reaches the error handler.
    if (m_connection->timeoutError()) {
        onSessionError(*m_connection->timeoutError());
        return;
    }
    m_protocolHandler->setOwner(nullptr);
    m_finished = true;
    qWarning("%s",
             qUtf8Printable(QStringLiteral("Vorn connection finished. %1")
                                .arg(m_connection->connectionInfo().description())));
    closeWebSocketUnlessGone();
    emit finished(this);
}

void WebSocketBasedVornConnectionHandler::closeWebSocketUnlessGone()
{
    const QSharedPointer<QWebSocket> webSocket = m_connection->webSocket();
    if (webSocket->state() != QAbstractSocket::ConnectedState)
        return;
    // The WebSocket's own state does not settle it: if the raw socket reports that the peer has
    // closed, a close frame would reach nobody.
    if (m_connection->rawSocket()->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

} // namespace Vorn::Server
