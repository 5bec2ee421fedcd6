/*
 * Turns the callbacks of an endpoint factory and of one watcher per remote object into the end of
 * a session. The constructor starts the handshake timer and registers as the factory's owner; each
 * endpoint then gets a watcher that reports back here. Each way of ending detaches the factory and
 * any remaining watchers before the owner is told, so a late callback from them cannot end the
 * session again.
 */
#include "VornConnectionHandler.h"

#include "IQObjectEndpointFactory.h"
#include "QObjectEndpoint.h"
#include "RemoteObjectConnectionHandler.h"
#include "TimerInterval.h"

namespace Vorn::Server {

VornConnectionHandler::VornConnectionHandler(
    QSharedPointer<Vorn::IQObjectEndpointFactory> endpointFactory,
    const VornConnectionSettings& settings)
    : m_endpointFactory(std::move(endpointFactory))
    , m_settings(settings)
{
    if (m_settings.maxRemoteObjectsPerConnection == 0)
        qFatal("Max remote objects per connection must be a positive integer.");
    if (m_settings.vornHandshakeTimeoutInSecs == 0)
        qFatal("Vorn handshake timeout must be a positive integer.");

    m_handshakeTimer.start(timerIntervalFromSeconds(m_settings.vornHandshakeTimeoutInSecs), this);

    if (m_endpointFactory)
        m_endpointFactory->setOwner(this);
}

// The watchers are deleted by the event loop and so outlive this object; they must lose their
// owner first, or they could call into freed memory.
VornConnectionHandler::~VornConnectionHandler()
{
    m_handshakeTimer.stop();
    disconnectEverything();
    for (RemoteObjectConnectionHandler* watcher : qAsConst(m_remoteObjectConnectionHandlers))
        watcher->deleteLater();
    m_remoteObjectConnectionHandlers.clear();
    m_endpointFactory.reset();
}

void VornConnectionHandler::fail(Vorn::ErrorInfo errorInfo)
{
    m_handshakeTimer.stop();
    disconnectEverything();
    // The owner may unset itself inside sessionFailed(); notifyFinished() then skips it and only
    // emits finished().
    if (m_owner)
        m_owner->sessionFailed(errorInfo);
    emit error(errorInfo);
    notifyFinished();
}

void VornConnectionHandler::finish()
{
    m_handshakeTimer.stop();
    disconnectEverything();
    notifyFinished();
}

void VornConnectionHandler::notifyFinished()
{
    if (m_owner)
        m_owner->sessionFinished();
    emit finished();
}

void VornConnectionHandler::timerEvent(QTimerEvent* event)
{
    if (isSingleShotTimeout(m_handshakeTimer, event))
        onHandshakeTimeout();
    else
        QObject::timerEvent(event);
}

void VornConnectionHandler::onHandshakeTimeout()
{
    fail(makeErrorInfo(VornHandshakeTimeoutError));
}

void VornConnectionHandler::onNewEndpoint(QSharedPointer<Vorn::QObjectEndpoint> endpoint)
{
    if (!endpoint)
        return;

    // A null endpoint has returned above and leaves the handshake limit running; after the first
    // real one, stopping again does nothing.
    m_handshakeTimer.stop();
    // With a limit of 256, the 257th endpoint held at once ends the whole session.
    if (m_remoteObjectConnectionHandlers.size() >= m_settings.maxRemoteObjectsPerConnection) {
        fail(makeErrorInfo(TooManyRemoteObjectsError));
        return;
    }

    auto* watcher = new RemoteObjectConnectionHandler(endpoint, m_settings);
    watcher->setOwner(this);
    m_remoteObjectConnectionHandlers.append(watcher);
}

void VornConnectionHandler::remoteObjectFinished(RemoteObjectConnectionHandler* watcher)
{
    // A watcher already taken out is ignored, so its end counts once.
    if (!m_remoteObjectConnectionHandlers.removeOne(watcher))
        return;

    watcher->setOwner(nullptr);
    watcher->deleteLater();
    if (!m_remoteObjectConnectionHandlers.isEmpty())
        return;

    // The WebSocket connection ends when its last remote object is gone.
    m_endpointFactory->setOwner(nullptr);
    notifyFinished();
}

void VornConnectionHandler::disconnectEverything()
{
    if (m_endpointFactory)
        m_endpointFactory->setOwner(nullptr);
    for (RemoteObjectConnectionHandler* watcher : qAsConst(m_remoteObjectConnectionHandlers))
        watcher->setOwner(nullptr);
}

} // namespace Vorn::Server
