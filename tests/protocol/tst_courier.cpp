/*
 * Runs the Courier through its handshake, value exchange, failures and ping watchdog over real
 * loopback sockets. A Courier in the server role sends a hello first, the one in the client role
 * answers with a reply, and both derive an HMAC key from the two tokens that guards the frames
 * after it. Tests either join two couriers in a CourierPair or put a bare QWebSocket on one side,
 * through HandServedServer and HandServedClient, to send messages that a courier would not. Both
 * ends live in this process, so nothing travels until a wait such as QTRY_COMPARE runs the event
 * loop; spies must therefore be attached before that wait.
 */
#include "CourierTestSupport.h"

#include "ErrorInfo.h"
#include "FreePort.h"
#include "WebSocketUpgradeAnswer.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using namespace CourierTest;

// QTest tables store their cells by meta type, and the hello column of replyAdoptsHello_data holds
// a QJsonObject.
Q_DECLARE_METATYPE(QJsonObject)

namespace {

// Accepts the HTTP upgrade of one WebSocket client and then stays silent: it answers no ping.
class SilentWebSocketServer : public QObject
{
public:
    SilentWebSocketServer()
    {
        // Port 0 lets the system pick a free port, so tests that run side by side do not collide.
        // url() reads the chosen port back, which works only once listen has succeeded.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            m_socket = m_server.nextPendingConnection();
            // Connecting by member pointer needs no Q_OBJECT in this class, so it takes no moc run
            // of its own. The readyRead signal may come several times for one request.
            connect(m_socket, &QTcpSocket::readyRead, this, &SilentWebSocketServer::answerUpgrade);
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()));
    }

private:
    // Gathers the request over as many reads as it takes and answers once, as soon as the blank
    // line that ends the HTTP headers is there. Whatever comes later, pings and close frames
    // included, is read and left without an answer.
    void answerUpgrade()
    {
        m_request += m_socket->readAll();
        // The buffer keeps its blank line after the answer, so without m_answered every later ping
        // would write a second HTTP answer into the open WebSocket stream.
        if (m_answered || !m_request.contains("\r\n\r\n"))
            return;
        m_answered = true;
        m_socket->write(webSocketUpgradeAnswer(m_request));
    }

    QTcpServer m_server;
    // Owned by m_server, as is usual for sockets from nextPendingConnection, so it is not deleted
    // here.
    QTcpSocket* m_socket = nullptr;
    // All that the client has sent so far. The upgrade answer is computed from it, so it has to
    // hold the complete headers by then.
    QByteArray m_request;
    bool m_answered = false;
};

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot with the suffix _data
// fills the table for its namesake, which then runs once per row with fresh local objects.
class tst_Courier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void helloCarriesFiveKeysOfTheirTypes();
    void helloTextHoldsEachCompressSetting_data();
    void helloTextHoldsEachCompressSetting();
    void replyAdoptsHello_data();
    void replyAdoptsHello();
    void refusesMalformedHello_data();
    void refusesMalformedHello();
    void serverAcceptsReply_data();
    void serverAcceptsReply();
    void refusesMalformedReply_data();
    void refusesMalformedReply();
    void handshakeTokensAreFreshLowerCaseHex();
    void derivesKeyFromBothTokens_data();
    void derivesKeyFromBothTokens();

    void exchangesValuesBothWays_data();
    void exchangesValuesBothWays();
    void deliversValuesQueuedWhileConnecting();
    void dropsValuesSentBeforeSocketOpens();

    void failsOnTextMessage_data();
    void failsOnTextMessage();
    void reportsPeerCloseAsConnectionDropped();
    void reportsPeerAbortAsConnectionDropped();
    void reportsRefusedConnectionAsRefused();
    void reportsSocketErrors_data();
    void reportsSocketErrors();
    void reportsFirstSslErrorOfUntrustedServer();
    void reportsEmptySslErrorListAsUnspecified();
    void serverRoleOnUnconnectedSocketFailsQueued_data();
    void serverRoleOnUnconnectedSocketFailsQueued();
    void stopWatchdogSilencesCourier();

    void dropsSilentPeerAfterPongDeadline();
    void keepsAnsweringPeerAlive();

    void deleteWebSocketLaterClosesConnectedSocket();
    void deleteWebSocketLaterReleasesUnconnectedSocket();
};

void tst_Courier::initTestCase()
{
    // QSignalSpy can record an argument only if its type is known to the meta type system, and the
    // error signal that most tests spy on carries an ErrorInfo.
    qRegisterMetaType<Vorn::ErrorInfo>();
    Vorn::ErrorInfo();
}

// Called after each test function and after each row of a table. The locals of the test are
// destroyed by then, so whatever they handed to deleteLater is already waiting in the queue.
void tst_Courier::cleanup()
{
    // Ping timers and sockets go with deleteLater; let them go before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Courier::helloCarriesFiveKeysOfTheirTypes()
{
    // The listener is declared before the peer, so it is destroyed after it and outlasts the
    // connections made through it. The other tests keep the same order.
    Server listener;
    HandServedServer peer;
    QVERIFY(peer.open(listener, true, 4096));

    const QByteArray text = peer.received->first().first().toByteArray();
    // The hello has to be compact JSON: indented output would show up here as a space or a line
    // break.
    QVERIFY2(!text.contains(' ') && !text.contains('\n'), text.constData());
    const QJsonObject hello = peer.hello();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and an added or
    // missing key makes it differ.
    QCOMPARE(hello.keys(),
             QStringList({ "compress", "compressMinSizeInBytes", "dataStreamVersion",
                           "hmacAlgorithm", "token" }));
    QVERIFY(hello.value("dataStreamVersion").isDouble());
    QCOMPARE(hello.value("dataStreamVersion").toDouble(), 1.0);
    QCOMPARE(hello.value("hmacAlgorithm").toDouble(), 2.0);
    // With true as the fallback, this line alone would also pass for a value that is no boolean.
    // The isBool check after it settles the type.
    QCOMPARE(hello.value("compress").toBool(true), true);
    QVERIFY(hello.value("compress").isBool());
    QCOMPARE(hello.value("compressMinSizeInBytes").toDouble(), 4096.0);
    const QByteArray token = hello.value("token").toString().toLatin1();
    QCOMPARE(token.size(), 128);
    QVERIFY2(isLowerCaseHex(token), token.constData());
}

void tst_Courier::helloTextHoldsEachCompressSetting_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<int>("minSize");
    QTest::addColumn<QByteArray>("expected");

    // The minimum size goes into the hello as it was given, even where compression is off. Neither
    // -1 nor 2147483647 is clamped, and the largest int is written in plain digits, not with an
    // exponent.
    QTest::newRow("off, zero") << false << 0
                               << QByteArray("{\"compress\":false,\"compressMinSizeInBytes\":0,"
                                             "\"dataStreamVersion\":1,\"hmacAlgorithm\":2,"
                                             "\"token\":\"TOKEN\"}");
    QTest::newRow("on, negative") << true << -1
                                  << QByteArray("{\"compress\":true,\"compressMinSizeInBytes\":-1,"
                                                "\"dataStreamVersion\":1,\"hmacAlgorithm\":2,"
                                                "\"token\":\"TOKEN\"}");
    QTest::newRow("off, largest") << false << 2147483647
                                  << QByteArray("{\"compress\":false,\"compressMinSizeInBytes\":"
                                                "2147483647,\"dataStreamVersion\":1,"
                                                "\"hmacAlgorithm\":2,\"token\":\"TOKEN\"}");
}

// The compact JSON text, byte for byte, that the hello has always been.
void tst_Courier::helloTextHoldsEachCompressSetting()
{
    QFETCH(bool, compress);
    QFETCH(int, minSize);
    QFETCH(QByteArray, expected);

    Server listener;
    HandServedServer peer;
    QVERIFY(peer.open(listener, compress, minSize));
    QByteArray text = peer.received->first().first().toByteArray();
    const QByteArray token = peer.hello().value("token").toString().toLatin1();
    // The token differs from run to run, so it is swapped for the word TOKEN before the texts are
    // compared. Checking its length first makes sure that there is a real token to replace.
    QCOMPARE(token.size(), 128);
    text.replace(token, "TOKEN");
    QCOMPARE(text, expected);
}

// The hellos here must all be accepted. An edit stays in the hello until validHello() resets it,
// so a row that changes another key starts afresh, while rows that overwrite the same key do not
// need to.
void tst_Courier::replyAdoptsHello_data()
{
    QTest::addColumn<QJsonObject>("hello");
    QTest::addColumn<int>("expectedVersion");
    QTest::addColumn<int>("expectedAlgorithm");

    QJsonObject hello = validHello();
    QTest::newRow("version 1") << hello << 1 << 2;
    // A version above 1 is no reason to refuse: the reply names 1, for 7 as for 1e300. The latter
    // does not fit into an int, so it also covers the conversion from a JSON double.
    hello["dataStreamVersion"] = 7;
    QTest::newRow("version 7 gives 1") << hello << 1 << 2;
    hello["dataStreamVersion"] = 1e300;
    QTest::newRow("huge version clamps and gives 1") << hello << 1 << 2;
    hello = validHello();
    hello["hmacAlgorithm"] = 4;
    QTest::newRow("SHA-256 adopted") << hello << 1 << 4;
    hello = validHello();
    // The reply has no key for the minimum size, so extreme values must neither change it nor
    // cause a refusal. Both are far outside the range of int.
    hello["compressMinSizeInBytes"] = 1e300;
    QTest::newRow("huge minimum size") << hello << 1 << 2;
    hello["compressMinSizeInBytes"] = -1e300;
    QTest::newRow("hugely negative minimum size") << hello << 1 << 2;
}

// Checks the reply in two steps: first its text, then whether the client really works with what it
// has announced. For the second step the test derives the key itself and sends a frame signed with
// it.
void tst_Courier::replyAdoptsHello()
{
    QFETCH(QJsonObject, hello);
    QFETCH(int, expectedVersion);
    QFETCH(int, expectedAlgorithm);

    Server listener;
    HandServedClient peer;
    QVERIFY(peer.open(listener));
    QSignalSpy errors(peer.client.data(), &Courier::error);
    QVERIFY(peer.sendHello(compact(hello)));

    const QJsonObject reply = peer.reply();
    // Three keys only: the compression settings appear in the hello and are not repeated in the
    // reply.
    QCOMPARE(reply.keys(), QStringList({ "dataStreamVersion", "hmacAlgorithm", "token" }));
    QVERIFY(reply.value("dataStreamVersion").isDouble());
    QCOMPARE(reply.value("dataStreamVersion").toDouble(), double(expectedVersion));
    QCOMPARE(reply.value("hmacAlgorithm").toDouble(), double(expectedAlgorithm));
    const QByteArray token = reply.value("token").toString().toLatin1();
    QCOMPARE(token.size(), 128);
    QVERIFY(isLowerCaseHex(token));
    // The client has to make a token of its own. Echoing the one from the hello would leave the
    // key without any contribution from the client.
    QVERIFY(token != tokenOf('a').toLatin1());

    // The adopted algorithm and the derived key guard the first frame.
    const auto algorithm = QCryptographicHash::Algorithm(expectedAlgorithm);
    // The token of the hello comes first and that of the reply second. Swapping them gives another
    // key, as the rows of derivesKeyFromBothTokens_data show.
    const QByteArray key = Vorn::deriveHmacKey(tokenOf('a'), QString::fromLatin1(token));
    QSignalSpy values(peer.client.data(), &Courier::receivedQVariant);
    // The client emits the value only if its own key and algorithm match those used here. In the
    // SHA-256 row, a client that announced 4 but went on checking with 2 would not deliver the 5.
    peer.serverSocket->sendBinaryMessage(
        handBuiltFrame(key, 0, QByteArray::fromHex("00000002010000000005"), algorithm));
    QTRY_COMPARE(values.count(), 1);
    QCOMPARE(values.first().first().value<QVariant>(), QVariant(5));
    QCOMPARE(errors.count(), 0);
}

// Each row spoils one thing in an otherwise valid hello, or sends something that is no JSON object
// at all, so a failing row points at the one check that is missing.
void tst_Courier::refusesMalformedHello_data()
{
    QTest::addColumn<QByteArray>("hello");

    QJsonObject hello = validHello();
    hello["extra"] = 1;
    QTest::newRow("sixth key") << compact(hello);
    hello = validHello();
    hello["compress"] = 1;
    QTest::newRow("compress as number") << compact(hello);
    hello = validHello();
    hello["token"] = "";
    QTest::newRow("empty token") << compact(hello);
    hello = validHello();
    hello["token"] = 12;
    QTest::newRow("token as number") << compact(hello);
    hello = validHello();
    hello.remove("compressMinSizeInBytes");
    QTest::newRow("four keys") << compact(hello);
    hello = validHello();
    hello.remove("token");
    // With token removed and tokens added the hello still has five keys, so counting them is not
    // enough: the names have to be checked as well.
    hello["tokens"] = tokenOf('a');
    QTest::newRow("misnamed key") << compact(hello);
    hello = validHello();
    // The rows for the version overwrite the same key and so need no fresh hello between them. A
    // fraction below 1 is refused like a negative number, whereas 7 is accepted in
    // replyAdoptsHello_data.
    hello["dataStreamVersion"] = 0.5;
    QTest::newRow("version 0.5") << compact(hello);
    hello["dataStreamVersion"] = -3;
    QTest::newRow("negative version") << compact(hello);
    hello["dataStreamVersion"] = -1e300;
    QTest::newRow("hugely negative version") << compact(hello);
    // A string that holds a valid number is still refused: the type counts, and nothing is
    // converted.
    hello["dataStreamVersion"] = "1";
    QTest::newRow("version as string") << compact(hello);
    hello = validHello();
    hello["hmacAlgorithm"] = 99;
    QTest::newRow("unknown algorithm") << compact(hello);
    hello["hmacAlgorithm"] = -1;
    QTest::newRow("negative algorithm") << compact(hello);
    // Unlike a huge version, a huge algorithm number is not brought into range but refused, since
    // it names no known hash.
    hello["hmacAlgorithm"] = 1e300;
    QTest::newRow("huge algorithm") << compact(hello);
    // The last three rows fail before any key is looked at: a text cut off in the middle, valid
    // JSON that is not an object, and a message of zero bytes.
    QTest::newRow("not JSON") << QByteArray("{\"dataStreamVersion\":");
    QTest::newRow("array") << QByteArray("[1,2,3]");
    QTest::newRow("empty") << QByteArray();
}

// A refused hello must give exactly one handshake error, no reply, and an aborted connection in
// place of a closing handshake.
void tst_Courier::refusesMalformedHello()
{
    QFETCH(QByteArray, hello);

    Server listener;
    HandServedClient peer;
    QVERIFY(peer.open(listener));
    QSignalSpy errors(peer.client.data(), &Courier::error);
    peer.serverSocket->sendBinaryMessage(hello);

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::VornHandshakeFailedError));
    QTRY_COMPARE(peer.disconnected->count(), 1);
    QVERIFY2(peer.closing->isEmpty(), "a refused hello must abort, not close");
    QCOMPARE(peer.received->count(), 0);
    // The count is taken again after the disconnection, because the courier's own abort also ends
    // the connection and must not be reported as a second error.
    QCOMPARE(errors.count(), 1);
}

void tst_Courier::serverAcceptsReply_data()
{
    // The version is a double so that 1e300 fits into the column.
    QTest::addColumn<double>("version");
    QTest::addColumn<int>("algorithm");

    QTest::newRow("version 1, SHA-1") << 1.0 << 2;
    QTest::newRow("version 7") << 7.0 << 2;
    QTest::newRow("huge version") << 1e300 << 2;
    // The client may name another algorithm than the one offered. The hello says 2, and the server
    // has to sign with 6 once the reply asks for it.
    QTest::newRow("SHA-512") << 1.0 << 6;
    QTest::newRow("MD5") << 1.0 << 1;
}

// Answers the hello by hand and then checks the first frame of the server byte by byte, computing
// the MAC separately from the key that both tokens give.
void tst_Courier::serverAcceptsReply()
{
    QFETCH(double, version);
    QFETCH(int, algorithm);

    Server listener;
    HandServedServer peer;
    QVERIFY(peer.open(listener));
    QSignalSpy errors(peer.server.data(), &Courier::error);
    const QString helloToken = peer.hello().value("token").toString();
    // The one-character token is deliberate: a reply token need not have 128 characters, it only
    // must not be empty, as refusesMalformedReply_data shows.
    peer.clientSocket->sendBinaryMessage(compact(QJsonObject {
        { "dataStreamVersion", version }, { "hmacAlgorithm", algorithm }, { "token", "b" } }));
    // Drops the hello from the spy, so that the first message recorded from here on is the frame.
    peer.received->clear();

    // No event loop has run since the reply was sent, so the courier has not read it yet. It has
    // to hold the value back until the reply arrives, because the key depends on the token in it.
    peer.server->sendQVariant(QStringLiteral("after reply"));
    QTRY_COMPARE(peer.received->count(), 1);
    const QByteArray frame = peer.received->first().first().toByteArray();
    const auto hash = QCryptographicHash::Algorithm(algorithm);
    // The MAC stands at the start of the frame as hex text, two characters per byte: 40 for SHA-1
    // with its 20 bytes, 128 for SHA-512, 32 for MD5. It covers everything after itself, including
    // the byte that is checked to be zero below.
    const int macLength = 2 * QCryptographicHash::hashLength(hash);
    const QByteArray key = Vorn::deriveHmacKey(helloToken, QStringLiteral("b"));
    QCOMPARE(frame.left(macLength),
             QMessageAuthenticationCode::hash(frame.mid(macLength), key, hash).toHex());
    QCOMPARE(frame.at(macLength), '\0');
    QCOMPARE(errors.count(), 0);
}

void tst_Courier::refusesMalformedReply_data()
{
    QTest::addColumn<QByteArray>("reply");

    // The unspoiled reply, kept const. Rows copy it into changed and alter one key, and
    // consecutive rows on the same key go on with the same copy.
    const QJsonObject reply { { "dataStreamVersion", 1 },
                              { "hmacAlgorithm", 2 },
                              { "token", "b" } };
    QJsonObject changed = reply;
    // Even a key that is legal in the hello is refused here: the reply has to have its three keys
    // and no others.
    changed["compress"] = false;
    QTest::newRow("compress added") << compact(changed);
    changed = reply;
    changed["token"] = "";
    QTest::newRow("empty token") << compact(changed);
    changed = reply;
    changed.remove("hmacAlgorithm");
    QTest::newRow("two keys") << compact(changed);
    changed = reply;
    changed["dataStreamVersion"] = 0.5;
    QTest::newRow("version 0.5") << compact(changed);
    changed["dataStreamVersion"] = true;
    QTest::newRow("version as boolean") << compact(changed);
    changed = reply;
    changed["hmacAlgorithm"] = 15;
    QTest::newRow("unknown algorithm") << compact(changed);
    changed["hmacAlgorithm"] = -1e300;
    QTest::newRow("hugely negative algorithm") << compact(changed);
    QTest::newRow("not JSON") << QByteArray("reply");
    QTest::newRow("string document") << QByteArray("\"token\"");
}

// The counterpart of refusesMalformedHello for the server role: one handshake error, an abort, and
// no further error from the disconnection that follows.
void tst_Courier::refusesMalformedReply()
{
    QFETCH(QByteArray, reply);

    Server listener;
    HandServedServer peer;
    QVERIFY(peer.open(listener));
    QSignalSpy errors(peer.server.data(), &Courier::error);
    peer.clientSocket->sendBinaryMessage(reply);

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::VornHandshakeFailedError));
    QTRY_COMPARE(peer.disconnected->count(), 1);
    QVERIFY2(peer.closing->isEmpty(), "a refused reply must abort, not close");
    QCOMPARE(errors.count(), 1);
}

// Two calls in a row must differ, since a repeated token would make the derived key repeat as
// well. The 128 hex digits amount to 64 bytes.
void tst_Courier::handshakeTokensAreFreshLowerCaseHex()
{
    const QString first = Vorn::generateHandshakeToken();
    const QString second = Vorn::generateHandshakeToken();
    QCOMPARE(first.size(), 128);
    QVERIFY2(isLowerCaseHex(first.toLatin1()), qPrintable(first));
    QVERIFY(first != second);
}

// Known answers, computed once with the openssl command line apart from any code here: the
// SHA-512 of the hex text of the hello token followed by that of the reply token, as in
//   hex() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
//   printf '%s%s' "$(hex HELLO)" "$(hex REPLY)" | openssl dgst -sha512
void tst_Courier::derivesKeyFromBothTokens_data()
{
    QTest::addColumn<QString>("helloToken");
    QTest::addColumn<QString>("replyToken");
    QTest::addColumn<QByteArray>("key");

    const QString counting = QStringLiteral("0123456789abcdef").repeated(8);
    const QString countingDown = QStringLiteral("fedcba9876543210").repeated(8);
    // The tokens are hashed as text, not as the bytes their digits might stand for. Each character
    // becomes two hex digits, so 128 a give 61 repeated 128 times, and a pair of full tokens makes
    // 512 characters of hash input.
    QTest::newRow("128 a, then 128 b")
        << tokenOf('a') << tokenOf('b')
        << QByteArray("21d128316998628a7102987319b20903ae23c5ec428acb064252c1bf83086a62"
                      "c16777f3fca04603ceae1e63cf4e9ab9d20541204808afad2a18dfbb60bfc077");
    // The same two tokens as in the row above in the other order, with another result: this pins
    // down the order of concatenation.
    QTest::newRow("128 b, then 128 a: the hello's token comes first")
        << tokenOf('b') << tokenOf('a')
        << QByteArray("4ec39653fe418b107f71ba8752219e155c212e7bf236c07b29f5a48401c50ab3"
                      "af8720bb72f790b0dba833ee81079342b01580beaa6f8a2f6cca594b04303a92");
    QTest::newRow("all sixteen digits, up then down")
        << counting << countingDown
        << QByteArray("f592579d74af37085b4cb8fdd9506251508f2291e37ba7f7353a450b0ac7e971"
                      "e7e8eb60f202f5a81ff4b832df052cb25a440655c97a2c59a907f7cf7431c46b");
    // Here the input is 256 characters for the first token and just 62 for the b, 258 in all. A
    // token shorter than usual is neither padded nor rejected.
    QTest::newRow("128 a, then the one-character reply b")
        << tokenOf('a') << QStringLiteral("b")
        << QByteArray("a8acbd9b98c44807942b48562c6464d7f583e60f30fe31b54613453ad4aaeef2"
                      "f0ef10e8a26a4cf5774e07814549db7b6b94be31693855977f050047f1d9b07d");
}

void tst_Courier::derivesKeyFromBothTokens()
{
    QFETCH(QString, helloToken);
    QFETCH(QString, replyToken);
    QFETCH(QByteArray, key);

    // The result is the digest as lower-case hex text of 128 characters, not the 64 raw bytes.
    // That text itself serves as the HMAC key wherever frames are signed in these tests.
    QCOMPARE(Vorn::deriveHmacKey(helloToken, replyToken), key);
}

void tst_Courier::exchangesValuesBothWays_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("compress");

    QTest::newRow("int") << QVariant(42) << false;
    QTest::newRow("string") << QVariant(QStringLiteral("hello")) << false;
    QTest::newRow("null string") << QVariant(QString()) << false;
    QTest::newRow("map") << QVariant(QVariantMap { { "a", 1 }, { "b", QVariantList { 2, "c" } } })
                         << false;
    // Long runs of one byte shrink well. The pair is opened with a minimum size of 0, and the
    // value has to come back unchanged.
    QTest::newRow("bytes compressed") << QVariant(QByteArray(5000, 'z')) << true;
    QTest::newRow("list compressed")
        << QVariant(QVariantList { 1, 2.5, QByteArray(3000, 'q') }) << true;
}

void tst_Courier::exchangesValuesBothWays()
{
    QFETCH(QVariant, value);
    QFETCH(bool, compress);

    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, compress, 0));
    QSignalSpy atClient(pair.client.data(), &Courier::receivedQVariant);
    QSignalSpy atServer(pair.server.data(), &Courier::receivedQVariant);
    QSignalSpy clientErrors(pair.client.data(), &Courier::error);
    QSignalSpy serverErrors(pair.server.data(), &Courier::error);

    // Both values are sent before the event loop runs again, so the two directions are under way
    // together and must not disturb each other.
    pair.server->sendQVariant(value);
    pair.client->sendQVariant(value);
    QTRY_COMPARE(atClient.count(), 1);
    QTRY_COMPARE(atServer.count(), 1);
    QCOMPARE(atClient.first().first().value<QVariant>(), value);
    QCOMPARE(atServer.first().first().value<QVariant>(), value);
    QCOMPARE(clientErrors.count(), 0);
    QCOMPARE(serverErrors.count(), 0);
}

// A socket that is still connecting counts as usable: values sent now wait through the opening and
// the handshake, then arrive complete and in order.
void tst_Courier::deliversValuesQueuedWhileConnecting()
{
    Server listener;
    auto clientSocket = shareSocket(new QWebSocket);
    QSharedPointer<Courier> client(new Courier(clientSocket, CourierRole::ClientRole, false, 0));
    clientSocket->open(listener.url());
    // Proves the premise of the test. Were the socket already open or not yet opening, the loop
    // below would exercise another path.
    QCOMPARE(clientSocket->state(), QAbstractSocket::ConnectingState);
    for (int i = 0; i < 5; ++i)
        client->sendQVariant(i);

    auto serverSocket = listener.accept();
    QVERIFY(serverSocket);
    QSharedPointer<Courier> server(new Courier(serverSocket, CourierRole::ServerRole, false, 0));
    QSignalSpy atServer(server.data(), &Courier::receivedQVariant);
    QTRY_COMPARE(atServer.count(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(atServer.at(i).first().value<QVariant>(), QVariant(i));
}

void tst_Courier::dropsValuesSentBeforeSocketOpens()
{
    Server listener;
    auto clientSocket = shareSocket(new QWebSocket);
    QSharedPointer<Courier> client(new Courier(clientSocket, CourierRole::ClientRole, false, 0));
    // The socket is unconnected at this point, so the value is dropped, not queued. The next
    // value, sent after open(), finds it connecting and is kept.
    client->sendQVariant(QStringLiteral("lost"));
    clientSocket->open(listener.url());
    client->sendQVariant(QStringLiteral("kept"));

    auto serverSocket = listener.accept();
    QVERIFY(serverSocket);
    QSharedPointer<Courier> server(new Courier(serverSocket, CourierRole::ServerRole, false, 0));
    QSignalSpy atServer(server.data(), &Courier::receivedQVariant);
    QTRY_COMPARE(atServer.count(), 1);
    QCOMPARE(atServer.first().first().value<QVariant>(), QVariant(QStringLiteral("kept")));
    // A value after the handshake proves that nothing else was on its way.
    client->sendQVariant(QStringLiteral("later"));
    QTRY_COMPARE(atServer.count(), 2);
    QCOMPARE(atServer.at(1).first().value<QVariant>(), QVariant(QStringLiteral("later")));
}

// Covers both roles before and after the handshake, because a courier that awaits a hello or a
// reply is in another state than one that expects frames.
void tst_Courier::failsOnTextMessage_data()
{
    QTest::addColumn<bool>("afterHandshake");
    QTest::addColumn<bool>("atServer");

    QTest::newRow("client, before handshake") << false << false;
    QTest::newRow("client, after handshake") << true << false;
    QTest::newRow("server, before reply") << false << true;
    QTest::newRow("server, after reply") << true << true;
}

// Only one of the two peers is opened in each row. The common variables below then point at its
// parts, so that the checks at the end are written once.
void tst_Courier::failsOnTextMessage()
{
    QFETCH(bool, afterHandshake);
    QFETCH(bool, atServer);

    Server listener;
    HandServedClient clientPeer;
    HandServedServer serverPeer;
    QSharedPointer<Courier> courier;
    QSharedPointer<QWebSocket> handSocket;
    // These pointers own nothing. The spies belong to clientPeer and serverPeer, which are
    // declared earlier and outlive them.
    QSignalSpy* handDisconnected = nullptr;
    QSignalSpy* handClosing = nullptr;
    if (atServer) {
        QVERIFY(serverPeer.open(listener));
        if (afterHandshake)
            serverPeer.reply();
        courier = serverPeer.server;
        handSocket = serverPeer.clientSocket;
        handDisconnected = serverPeer.disconnected.get();
        handClosing = serverPeer.closing.get();
    } else {
        QVERIFY(clientPeer.open(listener));
        if (afterHandshake)
            QVERIFY(clientPeer.handshake());
        courier = clientPeer.client;
        handSocket = clientPeer.serverSocket;
        handDisconnected = clientPeer.disconnected.get();
        handClosing = clientPeer.closing.get();
    }
    QSignalSpy errors(courier.data(), &Courier::error);
    handSocket->sendTextMessage(QStringLiteral("text"));

    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::InvalidMessageError));
    QTRY_COMPARE(handDisconnected->count(), 1);
    QVERIFY2(handClosing->isEmpty(), "a text message must abort, not close");
    QCOMPARE(errors.count(), 1);
}

void tst_Courier::reportsPeerCloseAsConnectionDropped()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, false, 0));
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);
    pair.server->sendQVariant(1);
    // A value that has arrived proves that this end has finished its handshake, so the close below
    // hits a working connection and not one still being set up.
    QTRY_COMPARE(values.count(), 1);

    QSignalSpy errors(pair.client.data(), &Courier::error);
    pair.serverSocket->close();
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::ConnectionDroppedError));
    QTRY_COMPARE(pair.clientSocket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(errors.count(), 1);
}

// Swaps the roles of the close test: the server is watched while the client vanishes without a
// closing handshake. The error has to be the same in both cases.
void tst_Courier::reportsPeerAbortAsConnectionDropped()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, false, 0));
    QSignalSpy values(pair.server.data(), &Courier::receivedQVariant);
    pair.client->sendQVariant(1);
    QTRY_COMPARE(values.count(), 1);

    QSignalSpy errors(pair.server.data(), &Courier::error);
    pair.clientSocket->abort();
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::ConnectionDroppedError));
    QTRY_COMPARE(pair.serverSocket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(errors.count(), 1);
}

void tst_Courier::reportsRefusedConnectionAsRefused()
{
    // A port that nothing listens on refuses the connection. The socket reports its
    // disconnection before the error; the courier reports the refusal once, not a drop.
    const quint16 closedPort = freeLoopbackPort();
    // Port 0 would mean that no port was found, and the test would have nothing to connect to.
    QVERIFY(closedPort != 0);
    auto socket = shareSocket(new QWebSocket);
    QSharedPointer<Courier> client(new Courier(socket, CourierRole::ClientRole, false, 0));
    QSignalSpy errors(client.data(), &Courier::error);
    // QWebSocket::error names both a getter and a signal, so the overload has to be picked
    // explicitly.
    QSignalSpy socketErrors(socket.data(),
                            QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort)));

    QTRY_COMPARE(socketErrors.count(), 1);
    // Compared without waiting: once the socket has signalled its error, the courier must have
    // reported too, and an earlier report for the disconnection would make the count 2.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().value<Vorn::ErrorInfo>(),
             Vorn::makeErrorInfo(QAbstractSocket::ConnectionRefusedError));
}

void tst_Courier::reportsSocketErrors_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("socketError");
    QTest::addColumn<Vorn::ErrorInfo>("expected");

    // Two socket errors get a translation: a remote close becomes the courier's own dropped
    // connection, and the unknown error becomes a default ErrorInfo. The others keep their code.
    QTest::newRow("remote host closed") << QAbstractSocket::RemoteHostClosedError
                                        << Vorn::makeErrorInfo(Vorn::ConnectionDroppedError);
    QTest::newRow("network") << QAbstractSocket::NetworkError
                             << Vorn::makeErrorInfo(QAbstractSocket::NetworkError);
    QTest::newRow("time-out") << QAbstractSocket::SocketTimeoutError
                              << Vorn::makeErrorInfo(QAbstractSocket::SocketTimeoutError);
    QTest::newRow("unknown") << QAbstractSocket::UnknownSocketError << Vorn::ErrorInfo();
}

void tst_Courier::reportsSocketErrors()
{
    QFETCH(QAbstractSocket::SocketError, socketError);
    QFETCH(Vorn::ErrorInfo, expected);

    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, false, 0));
    // The client end has to be connected first, since the test goes on to check that the error
    // leaves this state alone.
    QTRY_COMPARE(pair.clientSocket->state(), QAbstractSocket::ConnectedState);
    QSignalSpy errors(pair.client.data(), &Courier::error);
    // Errors that leave the socket open do not come on demand; the socket's own signal stands in.
    emit pair.clientSocket->error(socketError);
    // The signal is emitted directly in this thread, so the courier has already reacted when emit
    // returns and no wait is needed.
    QCOMPARE(errors.count(), 1);
    QVERIFY2(errors.first().first().value<Vorn::ErrorInfo>() == expected,
             qPrintable(errors.first().first().value<Vorn::ErrorInfo>().description()));
    // The socket is left as it was, and the courier hears nothing more of it.
    QCOMPARE(pair.clientSocket->state(), QAbstractSocket::ConnectedState);
    // Three more events that would each count as a failure on a fresh courier. The text travels
    // ahead of the close on the same connection, so once the socket is unconnected all of them
    // have been handled.
    emit pair.clientSocket->error(socketError);
    pair.serverSocket->sendTextMessage(QStringLiteral("text"));
    pair.serverSocket->close();
    QTRY_COMPARE(pair.clientSocket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(errors.count(), 1);
}

// Needs the openssl program on the path. It makes a self-signed certificate for a local TLS
// server, which the client's default verification rejects, so genuine SSL errors arise.
void tst_Courier::reportsFirstSslErrorOfUntrustedServer()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString keyFile = directory.filePath(QStringLiteral("key.pem"));
    const QString certificateFile = directory.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    // The option -nodes leaves the key unencrypted, so that QSslKey can read it without a
    // passphrase.
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-keyout", keyFile, "-out", certificateFile });
    // waitForFinished also returns false when the program could not be started, so a missing
    // openssl fails here and not later in the TLS setup.
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0,
             openssl.readAllStandardError().constData());
    QFile keyPem(keyFile);
    QFile certificatePem(certificateFile);
    QVERIFY(keyPem.open(QIODevice::ReadOnly) && certificatePem.open(QIODevice::ReadOnly));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(QSslKey(&keyPem, QSsl::Rsa));
    configuration.setLocalCertificate(QSslCertificate(&certificatePem));
    // Concerns the server side only: it asks for no client certificate. The client keeps its own
    // verification, on which the test depends.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    QWebSocketServer server(QStringLiteral("tls"), QWebSocketServer::SecureMode);
    server.setSslConfiguration(configuration);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    auto socket = shareSocket(new QWebSocket);
    QSharedPointer<Courier> client(new Courier(socket, CourierRole::ClientRole, false, 0));
    QSignalSpy errors(client.data(), &Courier::error);
    QSignalSpy sslErrors(socket.data(), &QWebSocket::sslErrors);
    socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(server.serverPort())));

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(sslErrors.count(), 1);
    // The socket delivers a list of errors in one signal, and the courier is expected to report
    // its first entry.
    const auto first = sslErrors.first().first().value<QList<QSslError>>().first().error();
    const auto errorInfo = errors.first().first().value<Vorn::ErrorInfo>();
    QVERIFY2(errorInfo == Vorn::makeErrorInfo(first), qPrintable(errorInfo.description()));
    QCOMPARE(errorInfo.type(), Vorn::SslErrorType);
}

void tst_Courier::reportsEmptySslErrorListAsUnspecified()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, false, 0));
    QTRY_COMPARE(pair.clientSocket->state(), QAbstractSocket::ConnectedState);
    QSignalSpy errors(pair.client.data(), &Courier::error);
    // An empty list has no first entry to report. The courier must still raise an error of the SSL
    // type, with -1 as its code, and leave the socket connected.
    emit pair.clientSocket->sslErrors({});
    QCOMPARE(errors.count(), 1);
    const auto errorInfo = errors.first().first().value<Vorn::ErrorInfo>();
    QCOMPARE(errorInfo.type(), Vorn::SslErrorType);
    QCOMPARE(errorInfo.error(), -1);
    QCOMPARE(pair.clientSocket->state(), QAbstractSocket::ConnectedState);
}

void tst_Courier::serverRoleOnUnconnectedSocketFailsQueued_data()
{
    QTest::addColumn<bool>("nullSocket");
    QTest::newRow("null socket") << true;
    QTest::newRow("unconnected socket") << false;
}

void tst_Courier::serverRoleOnUnconnectedSocketFailsQueued()
{
    QFETCH(bool, nullSocket);

    QSharedPointer<QWebSocket> socket
        = nullSocket ? QSharedPointer<QWebSocket>() : shareSocket(new QWebSocket);
    // Has to precede the construction, which logs the message. QtTest also fails the test if an
    // announced message does not appear.
    QTest::ignoreMessage(QtCriticalMsg, "Failed to create broker. WebSocket is not connected.");
    QSharedPointer<Courier> server(new Courier(socket, CourierRole::ServerRole, false, 0));
    QSignalSpy errors(server.data(), &Courier::error);
    // An error emitted inside the constructor would reach nobody, as no one can be connected yet.
    // So the count is 0 right after construction and becomes 1 only when the event loop runs.
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::ConnectionDroppedError));
}

// After stopWatchdog the courier must ignore a valid frame, a forbidden text message and a close
// alike. The first would otherwise give a value, the other two an error.
void tst_Courier::stopWatchdogSilencesCourier()
{
    Server listener;
    HandServedClient peer;
    QVERIFY(peer.open(listener));
    QVERIFY(peer.handshake());
    QSignalSpy errors(peer.client.data(), &Courier::error);
    QSignalSpy values(peer.client.data(), &Courier::receivedQVariant);
    peer.client->stopWatchdog();

    peer.serverSocket->sendBinaryMessage(
        handBuiltFrame(peer.key, 0, QByteArray::fromHex("00000002010000000005")));
    peer.serverSocket->sendTextMessage(QStringLiteral("text"));
    peer.serverSocket->close();
    // Frames are read in the order they were sent, so once the close has taken effect the two
    // messages before it have been read as well, and the zero counts mean something.
    QTRY_COMPARE(peer.clientSocket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(values.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void tst_Courier::dropsSilentPeerAfterPongDeadline()
{
    SilentWebSocketServer silent;
    auto socket = shareSocket(new QWebSocket);
    QSharedPointer<Courier> client(
        new Courier(socket, CourierRole::ClientRole, false, 0, /*ping*/ 50, /*pong*/ 400));
    QSignalSpy errors(client.data(), &Courier::error);
    QElapsedTimer elapsed;
    elapsed.start();
    socket->open(silent.url());
    // Shows that the upgrade succeeded, so the later error stems from missing pongs and not from a
    // connection that never opened.
    QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);

    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 5000);
    // Pings go out every 50 ms, but an unanswered one is not yet a failure: the peer has the full
    // 400 ms.
    QVERIFY2(elapsed.elapsed() >= 400, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(connectionErrorCode(errors), int(Vorn::PeerNotRespondingError));
    // Checked without waiting, so the socket must be down by the time the error is seen. A closing
    // handshake could not achieve that, because this server does not answer close frames either.
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

void tst_Courier::keepsAnsweringPeerAlive()
{
    Server listener;
    CourierPair pair;
    // The deadline runs from the couriers' construction, so it also covers the opening of the
    // connection, which a loaded machine may take some hundred milliseconds for.
    constexpr int pongDeadline = 1000;
    QVERIFY(pair.open(listener, false, 0, /*ping*/ 50, pongDeadline));
    QSignalSpy clientErrors(pair.client.data(), &Courier::error);
    QSignalSpy serverErrors(pair.server.data(), &Courier::error);
    QSignalSpy clientPongs(pair.clientSocket.data(), &QWebSocket::pong);
    QSignalSpy serverPongs(pair.serverSocket.data(), &QWebSocket::pong);

    // Well beyond the pong deadline, at both ends.
    QElapsedTimer elapsed;
    elapsed.start();
    // Ends early on any error, so that a failure is reported at once with its codes. Otherwise it
    // waits for more than 1500 ms and ten pongs at each end; at one ping per 50 ms some thirty are
    // due by then, which leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT((elapsed.elapsed() > pongDeadline + 500 && clientPongs.count() >= 10
                              && serverPongs.count() >= 10)
                                 || !clientErrors.isEmpty() || !serverErrors.isEmpty(),
                             10000);
    // Joins the codes of all recorded errors into one text for the failure messages below.
    const auto codes = [](const QSignalSpy& errors) {
        QStringList codes;
        for (int index = 0; index < errors.count(); ++index)
            codes.append(QString::number(connectionErrorCode(errors, index)));
        return codes.join(QLatin1String(", "));
    };
    QVERIFY2(clientErrors.isEmpty(), qPrintable("client errors: " + codes(clientErrors)));
    QVERIFY2(serverErrors.isEmpty(), qPrintable("server errors: " + codes(serverErrors)));
    QCOMPARE(pair.clientSocket->state(), QAbstractSocket::ConnectedState);
}

void tst_Courier::deleteWebSocketLaterClosesConnectedSocket()
{
    Server listener;
    auto* client = new QWebSocket;
    // Becomes null when the socket is destroyed, which lets the test watch an object that it has
    // handed over.
    QPointer<QWebSocket> watched(client);
    client->open(listener.url());
    auto serverSocket = listener.accept();
    QVERIFY(serverSocket);
    QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);
    QSignalSpy serverDisconnected(serverSocket.data(), &QWebSocket::disconnected);
    // The normal close code is also what a socket reports when no close frame came.
    QSignalSpy serverClosing(serverSocket.data(), &QWebSocket::aboutToClose);

    Vorn::deleteWebSocketLater(client);
    // The socket must outlive the call, since it still has to carry out the closing handshake. It
    // may go only after that.
    QVERIFY(watched);
    QTRY_COMPARE(serverDisconnected.count(), 1);
    QVERIFY2(!serverClosing.isEmpty(), "the socket went without a close frame");
    QCOMPARE(serverSocket->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QCOMPARE(serverSocket->closeReason(), QString());
    QTRY_VERIFY(!watched);
}

void tst_Courier::deleteWebSocketLaterReleasesUnconnectedSocket()
{
    // Null is accepted and does nothing.
    Vorn::deleteWebSocketLater(nullptr);
    QPointer<QWebSocket> watched(new QWebSocket);
    Vorn::deleteWebSocketLater(watched.data());
    QVERIFY(watched);
    // Without a connection there is no close to wait for, so this single round of deferred
    // deletions has to destroy the socket.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!watched);
}

// Provides a main with a QCoreApplication, whose event loop the sockets and timers need, and no
// GUI. Since the Q_OBJECT class is defined in a source file, its moc output is included below,
// after the definition.
QTEST_GUILESS_MAIN(tst_Courier)
#include "tst_courier.moc"
