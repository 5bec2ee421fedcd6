/*
 * Endpoint signals and one timer lead into small handlers that either let the watch go on or end
 * it through endWith() or endQuietly(). The flag m_instantiated divides the life of the watch:
 * slot calls and signal connections are breaches before it is set, a further instantiation answer
 * is one afterwards. Both endings first stop the timer and disconnect the endpoint, then tell the
 * owner and the signal listeners. The handler does not delete itself.
 */
#include "RemoteObjectConnectionHandler.h"

#include "QObjectEndpoint.h"
#include "TimerInterval.h"

namespace Vorn::Server {

RemoteObjectConnectionHandler::RemoteObjectConnectionHandler(
    QSharedPointer<Vorn::QObjectEndpoint> endpoint, const VornConnectionSettings& settings)
    : m_endpoint(std::move(endpoint))
    , m_handshakeTimeoutInSecs(settings.vornHandshakeTimeoutInSecs)
    , m_maxSignalSlotConnections(quint32(settings.maxRemoteSignalSlotConnectionsPerRemoteObject))
{
    if (m_handshakeTimeoutInSecs == 0)
        qFatal("Vorn handshake timeout in seconds must be a positive integer.");
    // With a limit of 0 the first connection would already be one too many, since 1 > 0.
    if (m_maxSignalSlotConnections == 0)
        qFatal("Maximum remote signal slot connections must be a positive integer.");

    QObjectEndpoint* watched = m_endpoint.data();
    // Success and failure share one method; std::nullopt stands for success.
    connect(watched, &QObjectEndpoint::instantiatedQObject, this,
            [this](const QByteArray&, bool isRequester) {
                onInstantiationAnswered(isRequester, std::nullopt);
            });
    connect(watched, &QObjectEndpoint::qObjectInstantiationFailed, this,
            [this](const QByteArray&, Vorn::ErrorInfo errorInfo, bool isRequester) {
                onInstantiationAnswered(isRequester, errorInfo);
            });
    connect(watched, &QObjectEndpoint::instantiatedQObjectDestroyed, this,
            &RemoteObjectConnectionHandler::onInstantiatedQObjectDestroyed);
    connect(watched, &QObjectEndpoint::slotCalled, this,
            &RemoteObjectConnectionHandler::onSlotCalled);
    connect(watched, &QObjectEndpoint::slotCallFailed, this,
            &RemoteObjectConnectionHandler::onSlotCallFailed);
    connect(watched, &QObjectEndpoint::connectedToRemoteObject, this,
            &RemoteObjectConnectionHandler::onConnectedToRemoteObject);
    connect(watched, &QObjectEndpoint::connectionToRemoteObjectFailed, this,
            &RemoteObjectConnectionHandler::onConnectionToRemoteObjectFailed);
    connect(watched, &QObjectEndpoint::disconnectedFromRemoteObject, this,
            &RemoteObjectConnectionHandler::onDisconnectedFromRemoteObject);
    connect(watched, &QObjectEndpoint::error, this,
            &RemoteObjectConnectionHandler::onEndpointError);
    connect(watched, &QObjectEndpoint::finished, this,
            &RemoteObjectConnectionHandler::onEndpointFinished);

    // The time limit runs from construction until the first instantiation answer or the end of the
    // watch, whichever comes first.
    m_instantiationTimer.start(timerIntervalFromSeconds(m_handshakeTimeoutInSecs), this);
}

RemoteObjectConnectionHandler::~RemoteObjectConnectionHandler()
{
    // Other holders of the shared pointer may keep the endpoint alive, and reset() below may
    // destroy it. Disconnecting first keeps its signals from reaching a handler that is half
    // destroyed. Neither finished() nor the owner is called from here.
    if (m_endpoint)
        m_endpoint->disconnect(this);
    m_instantiationTimer.stop();
    m_endpoint.reset();
}

// The client's one instantiation request has been answered: failure holds the error when the
// object could not be made.
void RemoteObjectConnectionHandler::timerEvent(QTimerEvent* event)
{
    if (isSingleShotTimeout(m_instantiationTimer, event))
        onInstantiationTimeout();
    else
        QObject::timerEvent(event);
}

void RemoteObjectConnectionHandler::onInstantiationAnswered(
    bool isRequester, const std::optional<Vorn::ErrorInfo>& failure)
{
    m_instantiationTimer.stop();
    // This test comes before the failure is looked at: once an object exists, a second answer ends
    // with InvalidMessageError even if it carries an error of its own.
    if (isRequester || m_instantiated) {
        endWith(makeErrorInfo(InvalidMessageError));
        return;
    }
    if (failure) {
        endWith(*failure);
        return;
    }
    // Set before the signal, so that a slot call or connection set off by a listener already
    // counts as one on an instantiated object.
    m_instantiated = true;
    emit instantiatedRemoteObject();
}

void RemoteObjectConnectionHandler::onInstantiatedQObjectDestroyed(const QByteArray& objectId,
                                                                   bool isLocal)
{
    Q_UNUSED(objectId)
    if (!isLocal) {
        endWith(makeErrorInfo(InvalidMessageError));
        return;
    }
    // The end of the server's own object is a normal end, so no error is reported.
    endQuietly();
}

void RemoteObjectConnectionHandler::onSlotCalled(const QByteArray& slotCallId,
                                                 const QVariant& slotResult, bool isRequester)
{
    Q_UNUSED(slotCallId)
    Q_UNUSED(slotResult)
    if (!isAnsweringInstantiatedObject(isRequester))
        endWith(makeErrorInfo(InvalidMessageError));
}

// Before instantiation every failure becomes InvalidMessageError, a non-finite result included,
// because the exception below needs m_instantiated.
void RemoteObjectConnectionHandler::onSlotCallFailed(const QByteArray& slotCallId,
                                                     Vorn::ErrorInfo errorInfo, bool isRequester)
{
    Q_UNUSED(slotCallId)
    // A slot whose result is not finite has had its call answered with that error: the value is
    // the object's own, and the connection goes on.
    if (!isRequester && m_instantiated && errorInfo == makeErrorInfo(NonFiniteValueError))
        return;
    // The server requests calls too: the object's signals forwarded to the client. Such a call
    // that fails there, or cannot leave here, ends the connection with its own error.
    endWith(m_instantiated ? errorInfo : makeErrorInfo(InvalidMessageError));
}

void RemoteObjectConnectionHandler::onConnectedToRemoteObject(const QByteArray& connectionId,
                                                              bool isRequester)
{
    Q_UNUSED(connectionId)
    if (!isAnsweringInstantiatedObject(isRequester)) {
        endWith(makeErrorInfo(InvalidMessageError));
        return;
    }
    // Counted first, then compared: with a limit of 2 the second connection passes (2 > 2 is
    // false) and the third ends the watch (3 > 2).
    ++m_connectionCount;
    if (m_connectionCount > m_maxSignalSlotConnections)
        endWith(makeErrorInfo(TooManyRemoteConnectionsError));
}

void RemoteObjectConnectionHandler::onConnectionToRemoteObjectFailed(const QByteArray& connectionId,
                                                                     Vorn::ErrorInfo errorInfo,
                                                                     bool isRequester)
{
    Q_UNUSED(connectionId)
    endWith(isAnsweringInstantiatedObject(isRequester) ? errorInfo
                                                       : makeErrorInfo(InvalidMessageError));
}

// A disconnection frees a place: with a limit of 2, connecting twice, disconnecting once and
// connecting again leaves the count at 2, which is allowed.
void RemoteObjectConnectionHandler::onDisconnectedFromRemoteObject(const QByteArray& connectionId,
                                                                   bool isRequester)
{
    Q_UNUSED(connectionId)
    if (!isAnsweringInstantiatedObject(isRequester)) {
        endWith(makeErrorInfo(InvalidMessageError));
        return;
    }
    // The endpoint reports only disconnections of connections it made, so the count never
    // drops below zero; the guard keeps a miscount from wrapping round.
    if (m_connectionCount > 0)
        --m_connectionCount;
}

void RemoteObjectConnectionHandler::onEndpointError(Vorn::ErrorInfo errorInfo)
{
    endWith(errorInfo);
}

void RemoteObjectConnectionHandler::onEndpointFinished()
{
    endQuietly();
}

void RemoteObjectConnectionHandler::onInstantiationTimeout()
{
    endWith(makeErrorInfo(VornHandshakeTimeoutError));
}

// On the server every endpoint answers; only an instantiated object can be called or connected.
bool RemoteObjectConnectionHandler::isAnsweringInstantiatedObject(bool isRequester) const
{
    return !isRequester && m_instantiated;
}

// The owner hears of the failure before the listeners do, and both hear of it before the finish.
void RemoteObjectConnectionHandler::endWith(const Vorn::ErrorInfo& errorInfo)
{
    m_instantiationTimer.stop();
    // From here no further endpoint signal can start a second ending while the owner and listeners
    // react.
    m_endpoint->disconnect(this);
    if (m_owner)
        m_owner->remoteObjectFailed(errorInfo);
    emit error(errorInfo);
    notifyFinished();
}

void RemoteObjectConnectionHandler::endQuietly()
{
    m_instantiationTimer.stop();
    m_endpoint->disconnect(this);
    notifyFinished();
}

// Reads m_owner afresh, so an owner that unset itself in remoteObjectFailed() is not called again.
// The signal is emitted after the owner's call, so the owner must not delete the handler directly
// inside it; deleteLater() is fine.
void RemoteObjectConnectionHandler::notifyFinished()
{
    if (m_owner)
        m_owner->remoteObjectFinished(this);
    emit finished();
}

} // namespace Vorn::Server
