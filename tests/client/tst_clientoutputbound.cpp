// The client library's side of the output bound: a server that floods the client with pings
// and never reads the automatic pongs cannot make the client's memory grow without end.

#include "RemoteObject.h"
#include "WebSocketBasedQVariantCourier.h"
#include "WebSocketUpgradeAnswer.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using Vorn::ErrorInfo;
using Vorn::Client::RemoteObject;

namespace {

// Filled by recordWarnings() and read once the flood is over. A message handler is a plain
// function and can carry no state of its own, so the list is kept here.
QStringList& warnings()
{
    static QStringList instance;
    return instance;
}

void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings().append(message);
}

// Completes the WebSocket upgrade by hand, then sends unmasked pings without end and reads
// nothing more.
class PingFloodServer : public QTcpServer
{
public:
    QPointer<QTcpSocket> socket;
    bool upgraded() const { return m_upgraded; }

protected:
    void incomingConnection(qintptr socketDescriptor) override
    {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
        connect(socket.data(), &QTcpSocket::readyRead, this, [this] { answerUpgrade(); });
    }

private:
    void answerUpgrade()
    {
        m_request += socket->readAll();
        // The request may arrive in pieces, so m_request grows until the blank line that ends an
        // HTTP header.
        if (!m_request.contains("\r\n\r\n") || m_upgraded)
            return;
        m_upgraded = true;
        socket->write(webSocketUpgradeAnswer(m_request));
        // With a limit of one byte QTcpSocket stops taking data from the system, so the client's
        // pongs fill the TCP buffers and then pile up in the client. Setting it before the request
        // was read would have stalled the upgrade.
        socket->setReadBufferSize(1);
        disconnect(socket.data(), &QTcpSocket::readyRead, this, nullptr);
    }

    QByteArray m_request;
    bool m_upgraded = false;
};

} // namespace

class tst_ClientOutputBound : public QObject
{
    Q_OBJECT

private slots:
    void abortsServerThatPingsAndNeverReads();
};

void tst_ClientOutputBound::abortsServerThatPingsAndNeverReads()
{
    PingFloodServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QtMessageHandler previousHandler = qInstallMessageHandler(&recordWarnings);
    QUrl url;
    url.setScheme(QStringLiteral("vorn"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(server.serverPort());
    url.setPath(QStringLiteral("/greeter"));
    RemoteObject remoteObject("Greeter", url, QVariant(), QSslConfiguration::defaultConfiguration(),
                              QNetworkProxy(QNetworkProxy::NoProxy));
    QSignalSpy errors(&remoteObject, &RemoteObject::error);
    QTRY_VERIFY_WITH_TIMEOUT(server.upgraded(), 10000);

    // One unmasked ping is 2 header bytes and 125 payload bytes, where 0x7d is the length 125.
    // Whole frames are joined until the block reaches 1 MiB: 8257 frames of 127 bytes make 1048639
    // bytes.
    const QByteArray ping = QByteArray("\x89\x7d", 2) + QByteArray(125, 'p');
    QByteArray pings;
    while (pings.size() < 1024 * 1024)
        pings += ping;
    QElapsedTimer elapsed;
    elapsed.start();
    while (errors.isEmpty() && server.socket && elapsed.elapsed() < 60000) {
        // Topping up only below four blocks keeps the server's own queue under five, so this
        // process does not fill its memory with unsent pings.
        if (server.socket->bytesToWrite() < 4 * pings.size())
            server.socket->write(pings);
        // Both ends run in this process, and this wait is where their sockets get to work.
        QTest::qWait(1);
    }
    qInstallMessageHandler(previousHandler);

    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().value<ErrorInfo>().description(),
             QStringLiteral("Connection error. Connection dropped."));
    const QRegularExpression pattern(QStringLiteral(
        "^Connection aborted\\. The peer does not read: (\\d+) bytes wait to be sent to it\\.$"));
    const QStringList boundWarnings = warnings().filter(pattern);
    QCOMPARE(boundWarnings.size(), 1);
    const qint64 unsent = pattern.match(boundWarnings.first()).captured(1).toLongLong();
    constexpr qint64 bound = Vorn::WebSocketBasedQVariantCourier::maxUnsentBytesBeyondMessage;
    // The lower limit shows that the client did not give up early, the upper one that it stopped
    // within 16 MiB of passing the bound.
    QVERIFY2(unsent > bound && unsent < bound + 16 * 1024 * 1024,
             qPrintable(boundWarnings.first()));
}

QTEST_GUILESS_MAIN(tst_ClientOutputBound)

#include "tst_clientoutputbound.moc"
