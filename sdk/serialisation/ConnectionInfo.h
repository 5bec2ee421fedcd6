#pragma once

#include "VornServerSdkExport.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// The addresses of one connection, set once at construction. The proxy fields are empty or 0
// when the connection came through no proxy; the proxied address is the client's address as
// the proxy reported it.
class VORN_SDK_EXPORT ConnectionInfo
{
public:
    // A connection with no addresses known yet.
    ConnectionInfo();
    ConnectionInfo(bool proxyProtocolEnabled, QString peerIp, quint16 peerPort, QString localIp,
                   quint16 localPort, QString proxyIp, quint16 proxyPort, QString proxiedIp,
                   quint16 proxiedPort);

    bool proxyProtocolEnabled() const { return m_proxyProtocolEnabled; }
    QString peerIp() const { return m_peerIp; }
    quint16 peerPort() const { return m_peerPort; }
    QString localIp() const { return m_localIp; }
    quint16 localPort() const { return m_localPort; }
    QString proxyIp() const { return m_proxyIp; }
    quint16 proxyPort() const { return m_proxyPort; }
    QString proxiedIp() const { return m_proxiedIp; }
    quint16 proxiedPort() const { return m_proxiedPort; }
    // One line naming all known addresses, for log messages.
    QString description() const { return m_description; }

private:
    QString buildDescription() const;

    bool m_proxyProtocolEnabled = false;
    QString m_peerIp;
    quint16 m_peerPort = 0;
    QString m_localIp;
    quint16 m_localPort = 0;
    QString m_proxyIp;
    quint16 m_proxyPort = 0;
    QString m_proxiedIp;
    quint16 m_proxiedPort = 0;
    QString m_description;
};

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::ConnectionInfo)
