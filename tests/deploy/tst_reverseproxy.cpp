/*
 * Runs two vorn-server processes behind one nginx and checks what a client connecting through that
 * proxy gets. initTestCase starts the servers first, because the nginx configuration is generated
 * from their ports, and then waits for nginx to listen. The tests share those processes: one
 * speaks plain HTTP over a raw socket, the others create a ConnectionReporter through the proxy
 * and compare the connection details it returns with the known ports. The last test also reads
 * this process's own sockets from /proc, so it has an independent source for the client port.
 * cleanupTestCase stops nginx before the servers behind it.
 */
#include "ListeningProcess.h"
#include "RemoteObject.h"
#include "ServerProcessFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>
#include <vector>

using namespace ServerProcess;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

// The four proxy-header keys of the listeners, matched by the headers that nginx sets.
const QStringList proxyHeaderLines {
    QStringLiteral("proxyAddressHeader = X-Proxy-Address"),
    QStringLiteral("proxyPortHeader = X-Proxy-Port"),
    QStringLiteral("proxiedAddressHeader = X-Real-IP"),
    QStringLiteral("proxiedPortHeader = X-Real-Port"),
};

// Builds a complete nginx configuration whose pid file, error log and temporary directories lie in
// the given directory, so nginx needs no write access to system paths. The X- header names set
// here must stay equal to those in proxyHeaderLines, or the servers would look for headers that
// nginx does not send.
QByteArray nginxConfiguration(const QString& directory, quint16 proxyPort,
                              const QList<quint16>& serverPorts)
{
    QByteArray upstreams;
    for (const quint16 port : serverPorts)
        upstreams += "        server 127.0.0.1:" + QByteArray::number(port) + " max_fails=0;\n";
    const QByteArray dir = directory.toUtf8();
    // With daemon and master_process off, nginx stays the very process that QProcess started, so
    // its state can be watched and terminate() reaches it. The Upgrade and Connection headers are
    // set explicitly because nginx does not pass these hop-by-hop headers on by itself. The long
    // read timeout keeps a quiet WebSocket from being closed after nginx's default of one minute.
    return "daemon off;\n"
           "master_process off;\n"
           "pid "
        + dir
        + "/nginx.pid;\n"
          "error_log "
        + dir
        + "/nginx-error.log info;\n"
          "events { worker_connections 64; }\n"
          "http {\n"
          "    access_log off;\n"
          "    client_body_temp_path "
        + dir + "/client_body;\n    proxy_temp_path " + dir + "/proxy;\n    fastcgi_temp_path "
        + dir + "/fastcgi;\n    uwsgi_temp_path " + dir + "/uwsgi;\n    scgi_temp_path " + dir
        + "/scgi;\n"
          "    upstream vorn {\n"
        + upstreams
        + "    }\n"
          "    server {\n"
          "        listen 127.0.0.1:"
        + QByteArray::number(proxyPort)
        + ";\n"
          "        location / {\n"
          "            if ($http_upgrade != \"websocket\") {\n"
          "                return 426;\n"
          "            }\n"
          "            proxy_pass http://vorn;\n"
          "            proxy_http_version 1.1;\n"
          "            proxy_set_header Host $http_host;\n"
          "            proxy_set_header Upgrade $http_upgrade;\n"
          "            proxy_set_header Connection \"Upgrade\";\n"
          "            proxy_set_header X-Proxy-Address $server_addr;\n"
          "            proxy_set_header X-Proxy-Port $server_port;\n"
          "            proxy_set_header X-Real-IP $remote_addr;\n"
          "            proxy_set_header X-Real-Port $remote_port;\n"
          "            proxy_read_timeout 1h;\n"
          "        }\n"
          "    }\n"
          "}\n";
}

// Returns an empty string when nginx is found nowhere, which initTestCase turns into a skip.
QString findNginx()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!onPath.isEmpty())
        return onPath;
    // The sbin directories are often missing from an ordinary user's PATH, so they are searched
    // separately. A list given to findExecutable replaces PATH, which is why this is a second
    // call.
    return QStandardPaths::findExecutable(
        QStringLiteral("nginx"),
        { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin") });
}

// The local ports of this process's TCP sockets connected to 127.0.0.1:port, from /proc: the
// sockets of /proc/net/tcp whose inode is one of this process's descriptors.
QSet<quint16> ownLocalPortsConnectedTo(quint16 port)
{
    QSet<QByteArray> ownInodes;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // The descriptor links of sockets point to names that do not exist as files, and QDir lists
    // such broken links only with QDir::System.
    const QStringList entries = descriptors.entryList(QDir::Files | QDir::System);
    for (const QString& entry : entries) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(entry));
        // symLinkTarget makes the link's text into an absolute path, so the directory part has to
        // be removed before the prefix can be compared.
        const QString name = QFileInfo(target).fileName();
        // The inode is what stands between "socket:[" (8 characters) and the closing bracket. For
        // "socket:[12345]", 14 characters long, mid(8, 5) gives "12345".
        if (name.startsWith(QLatin1String("socket:[")))
            ownInodes.insert(name.mid(8, name.size() - 9).toLatin1());
    }

    QSet<quint16> ports;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    const QByteArray remote
        = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // Lines are indented and padded with runs of spaces; simplified() reduces these to single
        // spaces so that the field indexes hold. State 01 is an established connection, so sockets
        // that are closing or in TIME_WAIT are left out. The table's heading line fails the
        // comparison of the remote address.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state tx:rx tr:when retransmits uid timeout inode ...
        if (fields.size() < 10 || fields.at(2) != remote || fields.at(3) != "01"
            || !ownInodes.contains(fields.at(9)))
            continue;
        bool isNumber = false;
        // The local field has the form address:port in hexadecimal, so "0100007F:C350" gives
        // 50000. A field without a colon yields an empty value, which fails the conversion and is
        // not inserted.
        const quint16 localPort = quint16(fields.at(1).split(':').value(1).toUShort(&isNumber, 16));
        if (isNumber)
            ports.insert(localPort);
    }
    return ports;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase before them
// and cleanupTestCase after them.
class tst_ReverseProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void plainRequestsAreAnsweredByTheProxy();
    void clientsThroughTheProxyAreServedByBothServers();
    void objectSeesTheClientsRealAddressAndPort();

private:
    // A remote ConnectionReporter on a connection of its own through the proxy.
    std::unique_ptr<RemoteObject> reporterThroughProxy() const;
    // What the reporter says of its connection; an empty map, and the reason in failure, when
    // it does not answer.
    QVariantMap askConnection(RemoteObject& reporter, QString* failure);
    QString serverLogs() const;

    // Declared before the processes, so it is destroyed after them: the directory with their logs
    // and configurations outlives both the servers and nginx.
    QTemporaryDir m_directory;
    // QProcess can be neither copied nor moved, so the vector holds pointers. A server is added
    // once it listens.
    std::vector<std::unique_ptr<QProcess>> m_servers;
    QList<quint16> m_serverPorts;
    QStringList m_logFiles;
    QProcess m_nginx;
    quint16 m_proxyPort = 0;
};

void tst_ReverseProxy::initTestCase()
{
    const QString nginx = findNginx();
    // A skip in initTestCase skips the test functions as well, so a machine without nginx reports
    // no failure.
    if (nginx.isEmpty())
        QSKIP("nginx is not installed (scripts/setup.sh installs it).");
    QVERIFY(m_directory.isValid());

    for (int index = 0; index < 2; ++index) {
        Configuration configuration;
        configuration.port = freePort();
        // A port of 0 or one already given to the first server ends the setup here, since both
        // servers must listen side by side.
        QVERIFY(configuration.port != 0 && !m_serverPorts.contains(configuration.port));
        configuration.logFile = m_directory.filePath(QStringLiteral("server%1.log").arg(index));
        configuration.remoteObjectsLib = QStringLiteral(VORN_CONNECTION_REPORTER_LIBRARY);
        configuration.listenerLines = proxyHeaderLines;
        const QString configPath = m_directory.filePath(QStringLiteral("server%1.conf").arg(index));
        QVERIFY(writeFile(configPath, configurationText(configuration)));

        auto server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::ForwardedChannels);
        server->start(executable(), { QStringLiteral("-n"), QStringLiteral("-f"), configPath });
        // Waiting here means that the first server already occupies its port when the next one is
        // picked. If the wait fails, the local unique_ptr destroys the QProcess, which kills the
        // child.
        QVERIFY2(waitUntilListening(*server, configuration.port),
                 qPrintable(QStringLiteral("vorn-server %1 does not listen.").arg(index)));
        m_servers.push_back(std::move(server));
        m_serverPorts.append(configuration.port);
        m_logFiles.append(configuration.logFile);
    }

    m_proxyPort = freePort();
    QVERIFY(m_proxyPort != 0 && !m_serverPorts.contains(m_proxyPort));
    const QString nginxConf = m_directory.filePath(QStringLiteral("nginx.conf"));
    QVERIFY(
        writeFile(nginxConf, nginxConfiguration(m_directory.path(), m_proxyPort, m_serverPorts)));
    m_nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    // The -e option names the error log that nginx uses until it has read the configuration;
    // without it nginx would first try its built-in log path. The -p option makes the temporary
    // directory the prefix for relative paths.
    m_nginx.start(nginx,
                  { QStringLiteral("-e"), m_directory.filePath(QStringLiteral("nginx-error.log")),
                    QStringLiteral("-p"), m_directory.path(), QStringLiteral("-c"), nginxConf });
    QVERIFY2(waitUntilListening(m_nginx, m_proxyPort), "nginx does not listen.");
}

void tst_ReverseProxy::cleanupTestCase()
{
    // nginx is not running when the setup was skipped or failed early. Otherwise it gets SIGTERM
    // and up to ten seconds before it is killed.
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(10000))
            m_nginx.kill();
    }
    for (const auto& server : m_servers) {
        server->terminate();
        if (!server->waitForFinished(20000))
            server->kill();
    }
}

// Joins the messages of both servers under their file names, because a failed request does not
// tell which server nginx had chosen.
QString tst_ReverseProxy::serverLogs() const
{
    QString text;
    for (const QString& logFile : m_logFiles)
        text += logFile + QStringLiteral(":\n") + logMessages(logFile).join(QLatin1Char('\n'))
            + QLatin1Char('\n');
    return text;
}

// The caller owns the object, and its connection lasts as long as the object does. The port in the
// URL is nginx's, so the server behind it is chosen by the proxy.
std::unique_ptr<RemoteObject> tst_ReverseProxy::reporterThroughProxy() const
{
    const QUrl url(QStringLiteral("vorn://127.0.0.1:%1/connection").arg(m_proxyPort));
    return std::make_unique<RemoteObject>("ConnectionReporter", url, QVariant(),
                                          QSslConfiguration::defaultConfiguration(),
                                          QNetworkProxy(), true);
}

// Waits up to 20 seconds for an answer, a failed call or an error of the remote object, whichever
// comes first. The failure pointer must not be null; it is written only when no answer arrived.
QVariantMap tst_ReverseProxy::askConnection(RemoteObject& reporter, QString* failure)
{
    // This spy is created before the call so that an error raised while the call is being made is
    // recorded too.
    QSignalSpy failed(&reporter, &RemoteObject::error);
    const QSharedPointer<IRemoteSlotResponse> response = reporter.callRemoteSlot("connection");
    QSignalSpy responded(response.data(), &IRemoteSlotResponse::responded);
    QSignalSpy responseFailed(response.data(), &IRemoteSlotResponse::failed);
    (void)QTest::qWaitFor(
        [&] { return !responded.isEmpty() || !responseFailed.isEmpty() || !failed.isEmpty(); },
        20000);
    if (!responded.isEmpty())
        return responded.constFirst().constFirst().toMap();
    // An error of the remote object is reported in preference to the failed response, and "no
    // answer" is left for the timeout. The server logs are appended in each of these cases.
    if (!failed.isEmpty())
        *failure = failed.constFirst().constFirst().value<Vorn::ErrorInfo>().description();
    else if (!responseFailed.isEmpty())
        *failure = responseFailed.constFirst().constFirst().value<Vorn::ErrorInfo>().description();
    else
        *failure = QStringLiteral("no answer");
    *failure += QLatin1Char('\n') + serverLogs();
    return {};
}

// A request that does not upgrade never reaches a server, which would close it unanswered.
void tst_ReverseProxy::plainRequestsAreAnsweredByTheProxy()
{
    // Three requests are one more than there are servers, so the 426 does not depend on whose turn
    // it is in the rotation.
    for (int request = 0; request < 3; ++request) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_proxyPort);
        QVERIFY(socket.waitForConnected(10000));
        // Without an Upgrade header $http_upgrade is empty, which differs from "websocket", so
        // nginx returns 426 from the location block.
        socket.write("GET /calculator HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // The status line may arrive in pieces, so reading goes on until the first line end. A
        // timeout or a closed connection ends the loop as well, and an incomplete answer then
        // fails the check below.
        while (!answer.contains("\r\n") && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 426"), answer.constData());
    }
}

void tst_ReverseProxy::clientsThroughTheProxyAreServedByBothServers()
{
    // Each remote object has a connection of its own, so each is a new connection to nginx,
    // which hands them to its upstreams in turn.
    QSet<int> servingPorts;
    // Two attempts suffice when the upstreams simply alternate; up to eight are allowed before the
    // test gives up. The reporter is destroyed at the end of each round, so the next round opens a
    // new connection.
    for (int attempt = 0; attempt < 8 && servingPorts.size() < 2; ++attempt) {
        const std::unique_ptr<RemoteObject> reporter = reporterThroughProxy();
        QString failure;
        const QVariantMap connection = askConnection(*reporter, &failure);
        QVERIFY2(!connection.isEmpty(), qPrintable(failure));
        servingPorts.insert(connection.value(QStringLiteral("localPort")).toInt());
    }
    // Comparing whole sets also catches a port that belongs to neither server, such as the 0 that
    // a missing localPort would give.
    const QSet<int> expected { int(m_serverPorts.value(0)), int(m_serverPorts.value(1)) };
    QStringList served;
    for (const int port : qAsConst(servingPorts))
        served.append(QString::number(port));
    QVERIFY2(servingPorts == expected,
             qPrintable(QStringLiteral("Served only by the listener on port %1; expected %2 and %3")
                            .arg(served.join(QStringLiteral(", ")))
                            .arg(m_serverPorts.value(0))
                            .arg(m_serverPorts.value(1))));
}

void tst_ReverseProxy::objectSeesTheClientsRealAddressAndPort()
{
    const std::unique_ptr<RemoteObject> reporter = reporterThroughProxy();
    QString failure;
    const QVariantMap connection = askConnection(*reporter, &failure);
    QVERIFY2(!connection.isEmpty(), qPrintable(failure));

    // The remote object is alive, so its connection is open: the client's end of it is the one
    // socket of this process connected to nginx.
    const QSet<quint16> clientPorts = ownLocalPortsConnectedTo(m_proxyPort);
    QStringList ports;
    for (const quint16 port : clientPorts)
        ports.append(QString::number(port));
    const QString description
        = QStringLiteral("Client ports to nginx: %1; the object's connection information: %2")
              .arg(ports.join(QStringLiteral(", ")),
                   QString::fromUtf8(
                       QJsonDocument::fromVariant(connection).toJson(QJsonDocument::Compact)));
    // With exactly one port in the set, the membership checks below are comparisons with this
    // client's port. A second open connection to nginx would make them ambiguous.
    QCOMPARE(clientPorts.size(), 1);

    QCOMPARE(connection.value(QStringLiteral("proxiedIp")).toString(), QStringLiteral("127.0.0.1"));
    // A missing proxiedPort converts to 0, which is not the port of a connected socket, so it
    // fails here.
    QVERIFY2(clientPorts.contains(quint16(connection.value(QStringLiteral("proxiedPort")).toInt())),
             qPrintable(description));
    QCOMPARE(connection.value(QStringLiteral("proxyIp")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(connection.value(QStringLiteral("proxyPort")).toInt(), int(m_proxyPort));
    // The server's TCP peer is nginx's own socket, not the client's.
    QCOMPARE(connection.value(QStringLiteral("peerIp")).toString(), QStringLiteral("127.0.0.1"));
    // As an example, a client on port 50000 whose request nginx forwards from port 50002 should be
    // seen with proxiedPort 50000 and peerPort 50002.
    QVERIFY2(!clientPorts.contains(quint16(connection.value(QStringLiteral("peerPort")).toInt())),
             qPrintable(description));
}

// The guiless main creates a QCoreApplication, which gives the signals and sockets an event loop
// without needing a display.
QTEST_GUILESS_MAIN(tst_ReverseProxy)
#include "tst_reverseproxy.moc"
