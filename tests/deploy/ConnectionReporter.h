#pragma once

#include <VornServerSdk/ConnectionInformation.h>
#include <VornServerSdk/MethodTags.h>

#include <QObject>
#include <QSharedPointer>
#include <QVariantMap>

// Published at /connection: tells a client what the server knows of the connection that the
// object serves, so that a deployment test can see the addresses behind a proxy.
class ConnectionReporter : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionReporter(QSharedPointer<Vorn::ConnectionInformation> information,
                                QObject* parent = nullptr);

public slots:
    // localPort, peerIp, peerPort, proxyIp, proxyPort, proxiedIp and proxiedPort.
    REMOTE_SLOT QVariantMap connection() const;

private:
    QSharedPointer<Vorn::ConnectionInformation> m_information;
};
