/*
 * Publishes an object that reports connection addresses, and registers it as a side effect of
 * static initialization. Constructing the registrar passes the registration to
 * registerRemoteObject(); createInstance() then wraps a connection's handle in a new reporter, and
 * connection() reads the addresses from that handle on each call.
 */
#include "ConnectionReporter.h"

#include <VornServerSdk/IRegisteredRemoteObject.h>

ConnectionReporter::ConnectionReporter(QSharedPointer<Vorn::ConnectionInformation> information,
                                       QObject* parent)
    : QObject(parent)
    , m_information(std::move(information))
{ }

QVariantMap ConnectionReporter::connection() const
{
    // A null handle gives an empty map, not a map of empty addresses.
    if (!m_information)
        return {};
    return {
        { QStringLiteral("localPort"), int(m_information->localPort()) },
        { QStringLiteral("peerIp"), m_information->peerIp() },
        { QStringLiteral("peerPort"), int(m_information->peerPort()) },
        { QStringLiteral("proxyIp"), m_information->proxyIp() },
        { QStringLiteral("proxyPort"), int(m_information->proxyPort()) },
        { QStringLiteral("proxiedIp"), m_information->proxiedIp() },
        { QStringLiteral("proxiedPort"), int(m_information->proxiedPort()) },
    };
}

namespace {

class ConnectionReporterRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    const QMetaObject* metaObject() const override { return &ConnectionReporter::staticMetaObject; }
    // Returned by reference, so the string has to be a member; a temporary built here would
    // dangle.
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QString description() const override
    {
        return QStringLiteral("Reports its connection's addresses.");
    }

    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override
    {
        // Created without a parent, so its deletion is left to the caller.
        return new ConnectionReporter(connectionInformation);
    }

private:
    const QString m_urlPath = QStringLiteral("/connection");
    const QString m_hostNames = QStringLiteral("*");
};

// Must stay above the registrar: statics of one source file are constructed in order of
// definition, and the registrar's constructor passes this object's address on.
const ConnectionReporterRegistration registration;

const struct Registrar
{
    Registrar() { registerRemoteObject(&registration); }
} registrar;

} // namespace
