#include "RemoteObject_p.h"

#include "QObjectEndpoint_p.h"
#include "RemoteObjectInternal.h"
#include "RemoteObjectUrlInfo.h"
#include "WebSocketBasedClientRemoteObjectInternalFactory.h"

#include <QMetaObject>
#include <QtGlobal>

namespace Vorn::Client {

namespace {

void logInvalidUrl()
{
    qCritical("Failed to create remote object. Given url is invalid. Valid urls must have vorn or "
              "vorns as scheme, a non-empty host and a positive integer as port number.");
}

} // namespace

RemoteObjectPrivate::RemoteObjectPrivate(const char* className, const QUrl& url,
                                         const QVariant& argument,
                                         const QSslConfiguration& sslConfiguration,
                                         const QNetworkProxy& proxy, bool ownConnection)
{
    // An empty name is refused here like a null one: sent to the server, it would end the
    // connection that this remote object shares with others.
    if (!className || !*className) {
        qCritical("Failed to create remote object. Given class name is null.");
        queueError(RemoteObjectNotFoundError);
        return;
    }

    WebSocketBasedClientRemoteObjectInternalFactory* table
        = WebSocketBasedClientRemoteObjectInternalFactory::localInstance();

    QString reason;
    const RemoteObjectUrlInfo urlInfo = RemoteObjectUrlInfo::fromUrl(url, &reason);
    if (!urlInfo.valid) {
        logInvalidUrl();
        qInfo("%s", qUtf8Printable(reason));
        queueError(InvalidRemoteObjectUrlError);
        return;
    }

    // Sent, an argument the writer refuses would be dropped by the courier: the instantiation
    // would never be answered, and the server would end the connection this remote object may
    // share with others when its time for the instantiation runs out.
    if (const std::optional<ConnectionError> refusal = travelRefusalOf(argument)) {
        qCritical("Failed to create remote object. Given constructor argument cannot be sent.");
        queueError(*refusal);
        return;
    }

    m_internal = table->createRemoteObjectInternal(className, urlInfo, argument, sslConfiguration,
                                                   proxy, ownConnection);
    if (!m_internal) {
        logInvalidUrl();
        queueError(InvalidRemoteObjectUrlError);
        return;
    }

    connect(m_internal.data(), &RemoteObjectInternal::connected, this,
            &RemoteObjectPrivate::connected);
    connect(m_internal.data(), &RemoteObjectInternal::disconnected, this,
            &RemoteObjectPrivate::onInternalDisconnected);
    connect(m_internal.data(), &RemoteObjectInternal::error, this,
            &RemoteObjectPrivate::onInternalError);
}

RemoteObjectPrivate::~RemoteObjectPrivate()
{
    // Deferred: the internal then detaches from its endpoint and connection on a later pass,
    // never within a signal of theirs that may be running now.
    if (m_internal)
        m_internal->deleteLater();
}

RemoteObjectInternal* RemoteObjectPrivate::internal() const
{
    return m_internal.data();
}

// Delivers the error on a later pass of the event loop: nothing can be connected to this object's
// signals while its constructor still runs. If the object is deleted first, the pending call goes
// with it.
void RemoteObjectPrivate::queueError(ConnectionError connectionError)
{
    QMetaObject::invokeMethod(this, "error", Qt::QueuedConnection,
                              Q_ARG(Vorn::ErrorInfo, makeErrorInfo(connectionError)));
}

void RemoteObjectPrivate::cutOffInternal()
{
    disconnect(m_internal.data(), nullptr, this, nullptr);
}

void RemoteObjectPrivate::onInternalError(Vorn::ErrorInfo errorInfo)
{
    // Done before the emit, so that a disconnected signal following this error is not reported as
    // a second one.
    cutOffInternal();
    emit error(errorInfo);
}

void RemoteObjectPrivate::onInternalDisconnected()
{
    // The signal carries no reason of its own, so the end is reported as a dropped connection.
    cutOffInternal();
    emit error(makeErrorInfo(ConnectionDroppedError));
}

} // namespace Vorn::Client
