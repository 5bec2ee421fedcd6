#pragma once

#include "ErrorInfo.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QVariant>

namespace Vorn::Client {

class RemoteObjectInternal;

// Checks a remote object's arguments and holds the internal that a client connection made for
// it. It cuts itself off from the internal at the first end it reports, so its remote object
// reports at most one error and never connected() after one.
class RemoteObjectPrivate : public QObject
{
    Q_OBJECT

public:
    RemoteObjectPrivate(const char* className, const QUrl& url, const QVariant& argument,
                        const QSslConfiguration& sslConfiguration, const QNetworkProxy& proxy,
                        bool ownConnection);
    ~RemoteObjectPrivate() override;

    // Null when construction failed, and once the thread the remote object was made in has
    // ended (the thread's table then lets the internal go).
    RemoteObjectInternal* internal() const;

signals:
    void connected();
    void error(Vorn::ErrorInfo errorInfo);

private slots:
    void onInternalError(Vorn::ErrorInfo errorInfo);
    void onInternalDisconnected();

private:
    void queueError(ConnectionError connectionError);
    void cutOffInternal();

    QPointer<RemoteObjectInternal> m_internal;
};

} // namespace Vorn::Client
