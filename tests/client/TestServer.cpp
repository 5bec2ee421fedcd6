/*
 * Runs a WebSocket server for the client tests and gives accepted sockets a server-role stack of
 * courier, broker and endpoint factory. TestServer counts each socket, records its URL and wraps
 * it in a ServerSideConnection, which notes the close code, keeps endpoints until they finish and
 * drops the stack on disconnect. The connections write close codes through a pointer into the
 * server, so sockets must be aborted while that list exists. TestCertificate has the openssl
 * program make the key and certificate for TLS.
 */
#include "TestServer.h"

#include "ClientTestObjects.h"
#include "DeleteWebSocketLater.h"
#include "MessageBroker.h"
#include "QObjectEndpoint.h"
#include "QObjectEndpointFactory.h"
#include "TestConnectionInformation.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QWebSocket>

#include <utility>

namespace {

// The registry stores the addresses of these two objects, so they must outlive the servers that
// use them.
const CounterRegistration counterRegistration(QStringLiteral("/counter"));
const CounterRegistration otherRegistration(QStringLiteral("/other"));

// The key is a URL with nothing but a path, cleaned first: "/a/../counter/" gives the same key as
// "/counter".
QUrl keyForPath(const QString& path)
{
    QUrl key;
    key.setPath(QDir::cleanPath(path), QUrl::StrictMode);
    return key;
}

} // namespace

// One accepted WebSocket with its server-role stack. The endpoints the factory makes are kept
// until their channel ends; the stack goes when the socket disconnects.
class ServerSideConnection : public QObject
{
    Q_OBJECT

public:
    ServerSideConnection(QWebSocket* socket, const Vorn::Server::RemoteObjectRepository& registry,
                         TestServer::Behaviour behaviour, QList<int>* receivedCloseCodes)
        : m_socket(socket, &Vorn::deleteWebSocketLater)
    {
        // The server is the parent of a socket it hands out. Without a parent the shared pointer
        // is the sole owner, and the socket is not deleted twice.
        socket->setParent(nullptr);
        // Emitted when a close frame arrives (and once more as the reply goes out).
        connect(socket, &QWebSocket::aboutToClose, this, [this, socket, receivedCloseCodes] {
            // exchange() returns the old flag: false the first time, so the code is appended, and
            // true from then on.
            if (!std::exchange(m_closeFrameSeen, true))
                receivedCloseCodes->append(socket->closeCode());
        });
        connect(socket, &QWebSocket::disconnected, this, &ServerSideConnection::release);
        // No stack is built in this case; m_factory stays null, which release() allows for.
        if (behaviour == TestServer::CloseAtOnce) {
            socket->abort();
            return;
        }

        QSharedPointer<Vorn::IQVariantCourier> courier(new Vorn::WebSocketBasedQVariantCourier(
            m_socket, Vorn::CourierRole::ServerRole, false, 0));
        // Connected before the broker exists, so this slot comes ahead of any the broker connects
        // to the same signal.
        if (behaviour == TestServer::CloseOnFirstMessage) {
            connect(courier.data(), &Vorn::IQVariantCourier::receivedQVariant, socket,
                    [socket] { socket->abort(); });
        }
        QSharedPointer<Vorn::MessageBroker> broker(new Vorn::MessageBroker(courier));
        m_factory
            = new Vorn::QObjectEndpointFactory(registry, broker,
                                               QSharedPointer<Vorn::IConnectionInformationFactory>(
                                                   new TestSupport::TestConnectionInformationFactory));
        connect(m_factory, &Vorn::IQObjectEndpointFactory::newEndpoint, this,
                &ServerSideConnection::keepEndpoint);
    }

    // Covers a connection destroyed without a disconnect. After one, release() simply runs a
    // second time.
    ~ServerSideConnection() override { release(); }

    // A socket that is still closing no longer counts as open.
    bool isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    void abort()
    {
        if (m_socket)
            m_socket->abort();
    }

private:
    void keepEndpoint(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint)
    {
        m_endpoints.append(endpoint);
        // A shared pointer captured here would be stored in the endpoint's own connection and keep
        // the endpoint alive. If the endpoint has gone before the queued call runs, this is null
        // and matches none of those kept.
        QPointer<Vorn::QObjectEndpoint> watched(endpoint.data());
        // Released from the event loop, never within the endpoint's own signal.
        connect(endpoint.data(), &Vorn::QObjectEndpoint::finished, this, [this, watched] {
            // With this as the context, the call is dropped if the connection is destroyed before
            // it runs.
            QMetaObject::invokeMethod(
                this,
                [this, watched] {
                    for (int i = 0; i < m_endpoints.size(); ++i) {
                        if (m_endpoints.at(i).data() == watched.data()) {
                            m_endpoints.removeAt(i);
                            return;
                        }
                    }
                },
                Qt::QueuedConnection);
        });
    }

    void release()
    {
        // The endpoints are let go before the factory, whose deletion is only scheduled. The
        // socket stays, so isOpen() can still ask it.
        m_endpoints.clear();
        if (m_factory)
            m_factory->deleteLater();
    }

    QSharedPointer<QWebSocket> m_socket;
    QPointer<Vorn::IQObjectEndpointFactory> m_factory;
    QList<QSharedPointer<Vorn::QObjectEndpoint>> m_endpoints;
    bool m_closeFrameSeen = false;
};

// On success privateKey and certificate are both set; each failure returns false with the reason
// in m_errorText.
bool TestCertificate::generate()
{
    if (!m_directory.isValid()) {
        m_errorText = QStringLiteral("No temporary directory.");
        return false;
    }
    const QString keyPath = m_directory.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = m_directory.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    // Error output joins the standard output, so the readAll() below picks up what openssl
    // complains about.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key is written without a passphrase, so it can be loaded without one. The alternative
    // name matches the host "localhost" in the test URLs, which the client checks, and the
    // certificate is valid for one day.
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                    QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-days"),
                    QStringLiteral("1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"),
                    certificatePath });
    // waitForFinished() also returns false when the program could not be started, so a missing
    // openssl ends here too.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        m_errorText
            = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly)) {
        m_errorText = QStringLiteral("Cannot read what openssl wrote.");
        return false;
    }
    privateKey = QSslKey(keyFile.readAll(), QSsl::Rsa);
    certificate = QSslCertificate(certificateFile.readAll());
    // Data that cannot be parsed gives null objects and no other sign of failure.
    if (privateKey.isNull() || certificate.isNull()) {
        m_errorText = QStringLiteral("openssl wrote no usable key or certificate.");
        return false;
    }
    return true;
}

TestServer::TestServer(const TestCertificate* certificate)
    : m_server(QStringLiteral("VornClientTestServer"),
               certificate ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode)
{
    if (certificate) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate->certificate);
        configuration.setPrivateKey(certificate->privateKey);
        // The server asks clients for no certificate; only the client verifies its peer.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
    }
    m_registry.insert(
        keyForPath(counterRegistration.urlPath()),
        { Vorn::Server::RepositoryEntry::RemoteObjectKind, {}, &counterRegistration });
    m_registry.insert(keyForPath(otherRegistration.urlPath()),
                      { Vorn::Server::RepositoryEntry::RemoteObjectKind, {}, &otherRegistration });
    connect(&m_server, &QWebSocketServer::newConnection, this, &TestServer::onNewConnection);
}

TestServer::~TestServer()
{
    // Closed first, so that no new connection comes in while the existing ones are aborted.
    m_server.close();
    // While the recorded close codes still exist: a socket that goes later still reports.
    abortConnections();
}

void TestServer::abortConnections()
{
    for (const QSharedPointer<ServerSideConnection>& connection : qAsConst(m_connections))
        connection->abort();
}

bool TestServer::listen()
{
    // Port 0 lets the system choose a free port, which port() then returns.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 TestServer::port() const
{
    return m_server.serverPort();
}

int TestServer::openConnections() const
{
    int open = 0;
    // A connection stays in the list after its socket has gone, so each one is asked for its
    // state.
    for (const QSharedPointer<ServerSideConnection>& connection : m_connections)
        open += connection->isOpen() ? 1 : 0;
    return open;
}

void TestServer::onNewConnection()
{
    // One signal may find several sockets waiting, so they are taken until none is left.
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        ++m_acceptedConnections;
        m_requestUrls.append(socket->requestUrl());
        // The behaviour is passed as it stands now, so a later change affects only sockets
        // accepted after it. The deleter leaves destruction to the event loop, so a connection
        // released during one of its own signals outlives that signal.
        m_connections.append(QSharedPointer<ServerSideConnection>(
            new ServerSideConnection(socket, m_registry, m_behaviour, &m_receivedCloseCodes),
            &QObject::deleteLater));
    }
}

QSslConfiguration clientSslConfiguration(const TestCertificate& certificate)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities. The certificate is self-signed and thus its own issuer, so
    // VerifyPeer can succeed against the test server.
    configuration.setCaCertificates({ certificate.certificate });
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

#include "TestServer.moc"
