#include "ConnectionInfo.h"

namespace Vorn {

ConnectionInfo::ConnectionInfo()
    : ConnectionInfo(false, QString(), 0, QString(), 0, QString(), 0, QString(), 0)
{ }

ConnectionInfo::ConnectionInfo(bool proxyProtocolEnabled, QString peerIp, quint16 peerPort,
                               QString localIp, quint16 localPort, QString proxyIp,
                               quint16 proxyPort, QString proxiedIp, quint16 proxiedPort)
    : m_proxyProtocolEnabled(proxyProtocolEnabled)
    , m_peerIp(std::move(peerIp))
    , m_peerPort(peerPort)
    , m_localIp(std::move(localIp))
    , m_localPort(localPort)
    , m_proxyIp(std::move(proxyIp))
    , m_proxyPort(proxyPort)
    , m_proxiedIp(std::move(proxiedIp))
    , m_proxiedPort(proxiedPort)
{
    m_description = buildDescription();
}

// The addresses may come from a peer's proxy headers: each value is placed in one
// substitution pass and then only appended, so a "%1" inside a value stays as it is.
QString ConnectionInfo::buildDescription() const
{
    QString description
        = QStringLiteral("Peer IP: %1, peer port: %2, local IP: %3, local port: %4")
              .arg(m_peerIp, QString::number(m_peerPort), m_localIp, QString::number(m_localPort));
    if (!m_proxyIp.isEmpty())
        description += QLatin1String(", proxyIp: ") + m_proxyIp;
    if (m_proxyPort != 0)
        description += QLatin1String(", proxyPort: ") + QString::number(m_proxyPort);
    if (!m_proxiedIp.isEmpty())
        description += QLatin1String(", proxiedIp: ") + m_proxiedIp;
    if (m_proxiedPort != 0)
        description += QLatin1String(", proxiedPort: ") + QString::number(m_proxiedPort);
    description += QLatin1Char('.');
    return description;
}

} // namespace Vorn
