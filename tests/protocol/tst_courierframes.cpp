/*
 * Checks the binary frames that two couriers exchange, byte by byte: a lower-case hex MAC, one
 * flag byte, then the payload. Helpers at the top inflate payloads, make repeatable noise and
 * capture critical messages. Tests either join two couriers through a real socket and spy on the
 * raw frames, or play one end by hand with frames built from the session key. In both cases the
 * handshake has to finish before a frame is sent, because the key comes out of it. Other tests
 * call the authenticator and the compressor directly, since couriers in one thread share that
 * thread's buffer and zlib stream.
 */
#include "CourierTestSupport.h"

#include "ErrorInfo.h"
#include "MessageAuthenticator.h"
#include "StreamCompressor.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRect>
#include <QThread>
#include <QtTest>

#include <zlib.h>

using namespace CourierTest;

namespace {

// The int 5 as a courier serialises it: ten bytes, the last of which holds the 5. Tests cut it
// short or change that last byte to get payloads that are wrong in exactly one way.
const QByteArray serialisedFive = QByteArray::fromHex("00000002010000000005");

// Inflates with plain zlib, independently of the compressor under test. The result is empty on any
// zlib error, including output over 64 MiB, so callers see a failure as a size mismatch.
QByteArray zlibUncompressed(const QByteArray& data)
{
    QByteArray output(64 * 1024 * 1024, '\0');
    // In and out parameter: it carries the capacity into uncompress() and the real length back,
    // which the resize below then uses.
    uLongf size = uLongf(output.size());
    if (uncompress(reinterpret_cast<Bytef*>(output.data()), &size,
                   reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()))
        != Z_OK)
        return {};
    output.resize(int(size));
    return output;
}

// The fixed seed gives the same bytes on every run. The buffer is filled in 4-byte words, so size
// should be a multiple of 4; up to three bytes at the end would otherwise stay zero. Both sizes
// used here fit: 70000 / 4 = 17500 words.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(1234);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Collects critical messages while it lives.
class CriticalLog
{
public:
    // Messages of an earlier instance are dropped first, so a test sees just what was logged after
    // this point.
    CriticalLog()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&CriticalLog::handle);
    }
    // Puts the former handler back, also when a failing QVERIFY or QCOMPARE returns early from the
    // test.
    ~CriticalLog() { qInstallMessageHandler(m_previous); }

    QStringList messages() const { return s_messages; }

private:
    // Qt takes a plain function pointer as handler, so this has to be static and can reach nothing
    // but static data. Messages are not passed on to the former handler: whatever is not critical
    // vanishes while the log is alive.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtCriticalMsg)
            s_messages.append(message);
    }

    // Shared by all instances, so two logs alive at once would mix their messages and the second
    // would clear those of the first.
    static QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

QStringList CriticalLog::s_messages;

// Compared as a whole string by QStringList::contains(), so a change of wording in the compressor
// has to be repeated here.
const QString zlibError
    = QStringLiteral("Failed to compress/uncompress data. Internal zlib error.");

} // namespace

// Qt Test runs the private slots in the order of declaration and calls a test once for every row
// of the slot with the same name plus _data.
class tst_CourierFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void knownKeyGivesKnownMac_data();
    void knownKeyGivesKnownMac();
    void frameMatchesIndependentlyComputedBytes();
    void receivesHandBuiltFrame();
    void rejectsBadFrames_data();
    void rejectsBadFrames();

    void compressesFromThreshold_data();
    void compressesFromThreshold();
    void couriersOfOneThreadCompressByOwnSettings();
    void compressesIncompressibleValueWithoutZlibError();
    void deliversFourMebibytesOfZerosCompressed();
    void inflatesFourMebibytesInFreshThread();
    void returnsInflateBufferToReserveAfterOversizedMessage();
    void capsInflatedSize_data();
    void capsInflatedSize();
    void dropsUnserialisableValueWithoutError();

    void authenticatorMatchesQt_data();
    void authenticatorMatchesQt();
    void supportsOnlyHashAlgorithms_data();
    void supportsOnlyHashAlgorithms();
};

void tst_CourierFrames::initTestCase()
{
    // Signal spies keep the arguments of Courier::error as variants, which requires the type to be
    // known to Qt's meta-type system before the first spy is made.
    qRegisterMetaType<Vorn::ErrorInfo>();
    Vorn::ErrorInfo();
}

void tst_CourierFrames::cleanup()
{
    // Runs after every test and every data row. Objects given to deleteLater() are destroyed now,
    // so that sockets and couriers of one row do not linger into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Known answers, computed once with the openssl command line apart from any code here: the
// lower-case hex HMAC of the flag and payload bytes under the key's text, as in
//   printf '%s' FLAG_AND_PAYLOAD_HEX | xxd -r -p | openssl dgst -sha1 -mac HMAC -macopt key:KEY
// (-md5, -sha256, -sha512, -sha3-256 for the other algorithms). The long key is the one of hello
// token 128 'a' and reply token 128 'b', longer than every digest's block; "k" is shorter.
void tst_CourierFrames::knownKeyGivesKnownMac_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("flagAndPayload");
    QTest::addColumn<QByteArray>("mac");

    const QByteArray longKey = "21d128316998628a7102987319b20903ae23c5ec428acb064252c1bf83086a62"
                               "c16777f3fca04603ceae1e63cf4e9ab9d20541204808afad2a18dfbb60bfc077";
    // The MAC covers the flag as well as the payload. The first two rows differ in nothing but the
    // flag, 0 against 1, and have unrelated MACs.
    const QByteArray plainFive = QByteArray(1, '\0') + serialisedFive;
    QTest::newRow("SHA-1, flag 0 and the int 5")
        << int(QCryptographicHash::Sha1) << longKey << plainFive
        << QByteArray("b1a6ab94e5ca06f3d2ea7066b895c75ad3502d63");
    QTest::newRow("SHA-1, flag 1 and the same bytes")
        << int(QCryptographicHash::Sha1) << longKey << QByteArray(1, '\1') + serialisedFive
        << QByteArray("8868817761c0a1e465ea9719a11f69ee84876235");
    QTest::newRow("SHA-1, the flag alone")
        << int(QCryptographicHash::Sha1) << longKey << QByteArray(1, '\0')
        << QByteArray("6a97b87a07dd0a6e676cf76b36341541efa16a32");
    QTest::newRow("MD5") << int(QCryptographicHash::Md5) << longKey << plainFive
                         << QByteArray("74cf314a1b8bf63d4bb5ee817ecb6a25");
    QTest::newRow("SHA-256")
        << int(QCryptographicHash::Sha256) << longKey << plainFive
        << QByteArray("9d2c4b029c807fd4ac01f4a59846acdb62d9f335a252d58e817c973a4a672672");
    QTest::newRow("SHA-512")
        << int(QCryptographicHash::Sha512) << longKey << plainFive
        << QByteArray("dd240dc84d8dfaaeb136b0287515b61b28b343e5630ecef6397bca024706c822"
                      "da60f0c5d72ca0f6fcbacd139043fff787942d1f8f1d4fca97a1367b236d8e70");
    QTest::newRow("SHA3-256")
        << int(QCryptographicHash::RealSha3_256) << longKey << plainFive
        << QByteArray("0c3f5ae47646717806c87cd220f64fb5b5c70a407491a597cb7b40df509edccc");
    QTest::newRow("SHA-1, short key")
        << int(QCryptographicHash::Sha1) << QByteArray("k") << plainFive
        << QByteArray("61c4cc6c5d595a176c6190f67181f8b023eadd1b");
    QTest::newRow("SHA-512, short key")
        << int(QCryptographicHash::Sha512) << QByteArray("k") << plainFive
        << QByteArray("cbdcc62dff9c986b6770f4f30b1f6406a1ba23f6c1ab20cc7f012a8508670b8f"
                      "174ff1972e7c687675a1a13a549a6400561d05e332114dec4b6bb55c5d9d97d8");
}

// Compares writing, verifying and the frame helper with the same known answers. That last step
// matters because other tests take handBuiltFrame() as their reference.
void tst_CourierFrames::knownKeyGivesKnownMac()
{
    QFETCH(int, algorithm);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, flagAndPayload);
    QFETCH(QByteArray, mac);

    Vorn::MessageAuthenticator authenticator(algorithm, key);
    // Lengths are counted in hex characters, two per digest byte: 40 for SHA-1's 20 bytes, 128 for
    // SHA-512's 64.
    QCOMPARE(authenticator.hexLength(), mac.size());
    // writeHexMac() gets a bare pointer and no size, so the caller has to provide hexLength()
    // bytes beforehand.
    QByteArray written(mac.size(), '\0');
    authenticator.writeHexMac(flagAndPayload.constData(), flagAndPayload.size(), written.data());
    QCOMPARE(written, mac);
    QVERIFY(authenticator.verifyHexMac(flagAndPayload.constData(), flagAndPayload.size(),
                                       mac.constData()));

    // The frames the tests build by hand for a peer follow the same rows.
    QCOMPARE(handBuiltFrame(key, flagAndPayload.at(0), flagAndPayload.mid(1),
                            QCryptographicHash::Algorithm(algorithm)),
             mac + flagAndPayload);
}

// A courier plays the server and the test answers it by hand, so the frame seen is exactly what
// went over the wire.
void tst_CourierFrames::frameMatchesIndependentlyComputedBytes()
{
    Server listener;
    HandServedServer peer;
    QVERIFY(peer.open(listener));
    // The reply completes the handshake and yields the session key, without which the expected MAC
    // could not be computed.
    const QByteArray key = peer.reply(tokenOf('b'));

    peer.server->sendQVariant(5);
    QTRY_COMPARE(peer.received->count(), 1);
    const QByteArray frame = peer.received->first().first().toByteArray();
    QCOMPARE(frame, handBuiltFrame(key, 0, serialisedFive));
}

// The opposite direction: the test plays the server and a real client courier has to accept frames
// that no courier built, first plain (flag 0), then compressed (flag 1).
void tst_CourierFrames::receivesHandBuiltFrame()
{
    Server listener;
    HandServedClient peer;
    QVERIFY(peer.open(listener));
    QVERIFY(peer.handshake(tokenOf('c')));
    QSignalSpy values(peer.client.data(), &Courier::receivedQVariant);
    QSignalSpy errors(peer.client.data(), &Courier::error);

    peer.serverSocket->sendBinaryMessage(handBuiltFrame(peer.key, 0, serialisedFive));
    peer.serverSocket->sendBinaryMessage(
        handBuiltFrame(peer.key, 1, zlibCompressed(serialisedFive + QByteArray(10, '\7'))));
    QTRY_COMPARE(values.count(), 2);
    QCOMPARE(values.at(0).first().value<QVariant>(), QVariant(5));
    // Bytes after the value are ignored.
    QCOMPARE(values.at(1).first().value<QVariant>(), QVariant(5));
    QCOMPARE(errors.count(), 0);
}

// Each kind selects a case of the switch in the test. Only the corrupt stream is expected to log
// zlib's error; the empty compressed payload has to be refused without it.
void tst_CourierFrames::rejectsBadFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("logsZlibError");

    QTest::newRow("upper-case MAC") << 0 << false;
    QTest::newRow("flag 2") << 1 << false;
    QTest::newRow("MAC only") << 2 << false;
    QTest::newRow("shorter than MAC") << 3 << false;
    QTest::newRow("empty compressed payload") << 4 << false;
    QTest::newRow("corrupt compressed payload") << 5 << true;
    QTest::newRow("truncated value") << 6 << false;
    QTest::newRow("invalid value") << 7 << false;
    QTest::newRow("payload changed after MAC") << 8 << false;
}

// Whatever is wrong with a frame, the outcome is the same: one integrity error, an aborted
// connection and no value delivered.
void tst_CourierFrames::rejectsBadFrames()
{
    QFETCH(int, kind);
    QFETCH(bool, logsZlibError);

    Server listener;
    HandServedClient peer;
    QVERIFY(peer.open(listener));
    QVERIFY(peer.handshake());
    QSignalSpy values(peer.client.data(), &Courier::receivedQVariant);
    QSignalSpy errors(peer.client.data(), &Courier::error);

    QByteArray frame;
    switch (kind) {
    case 0:
        frame = handBuiltFrame(peer.key, 0, serialisedFive);
        frame = frame.left(40).toUpper() + frame.mid(40);
        // Guards the test itself: a MAC that happened to consist of digits alone would be
        // unchanged by toUpper(), and the frame would then be valid.
        QVERIFY(frame.left(40) != handBuiltFrame(peer.key, 0, serialisedFive).left(40));
        break;
    case 1:
        // The MAC is computed over the flag 2, so it matches and the frame can fail on nothing but
        // the unknown flag.
        frame = handBuiltFrame(peer.key, 2, serialisedFive);
        break;
    case 2:
        // 40 is the length of a SHA-1 MAC in hex. The frame ends where the flag should stand.
        frame = handBuiltFrame(peer.key, 0, serialisedFive).left(40);
        break;
    case 3:
        frame = "0123";
        break;
    case 4:
        frame = handBuiltFrame(peer.key, 1, QByteArray());
        break;
    case 5:
        // The MAC is right, so the payload gets as far as zlib and fails there.
        frame = handBuiltFrame(peer.key, 1, QByteArray("not a zlib stream"));
        break;
    case 6:
        // Seven of the ten bytes: the MAC matches what is sent, but the int's data breaks off.
        frame = handBuiltFrame(peer.key, 0, serialisedFive.left(7));
        break;
    case 7:
        frame = handBuiltFrame(peer.key, 0, QByteArray::fromHex("000000000001"));
        break;
    case 8:
        frame = handBuiltFrame(peer.key, 0, serialisedFive);
        // The payload now reads as a well-formed 6, so the MAC is all that gives the change away.
        frame[frame.size() - 1] = '\6';
        break;
    }

    // Installed after the handshake, so that messages from connecting cannot count for the frame.
    CriticalLog log;
    peer.serverSocket->sendBinaryMessage(frame);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connectionErrorCode(errors), int(Vorn::MessageIntegrityCheckFailedError));
    QTRY_COMPARE(peer.disconnected->count(), 1);
    // A closing handshake would show up in this spy; after an abort it stays empty although the
    // socket is disconnected.
    QVERIFY2(peer.closing->isEmpty(), "a refused frame must abort, not close");
    QCOMPARE(values.count(), 0);
    QCOMPARE(log.messages().contains(zlibError), logsZlibError);
}

// The minimum is inclusive and is measured on the serialised value: with 1024, a value of 1023
// bytes keeps flag 0 and one of 1024 gets flag 1. Switching compression off outweighs a minimum of
// 0.
void tst_CourierFrames::compressesFromThreshold_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("serialisedSize");
    QTest::addColumn<char>("expectedFlag");

    QTest::newRow("1023 bytes stay plain") << true << 1024 << 1023 << '\0';
    QTest::newRow("1024 bytes compressed") << true << 1024 << 1024 << '\1';
    QTest::newRow("negative minimum never compresses") << true << -1 << 100000 << '\0';
    QTest::newRow("minimum 0 compresses all") << true << 0 << 14 << '\1';
    QTest::newRow("compression off") << false << 0 << 100000 << '\0';
}

void tst_CourierFrames::compressesFromThreshold()
{
    QFETCH(bool, compress);
    QFETCH(int, minimum);
    QFETCH(int, serialisedSize);
    QFETCH(char, expectedFlag);

    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, compress, minimum));
    QSignalSpy frames(pair.clientSocket.data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);

    // The array is shorter than serialisedSize by the bytes that serialising a variant adds, so
    // that the whole serialised value, not the array, lands on the threshold.
    const QByteArray bytes(byteArrayLengthForSerialisedSize(serialisedSize), 'x');
    pair.server->sendQVariant(bytes);
    QTRY_COMPARE(values.count(), 1);
    QCOMPARE(values.first().first().value<QVariant>(), QVariant(bytes));

    const QByteArray frame = frames.last().first().toByteArray();
    // With a 40-character MAC at indexes 0 to 39, the flag is at 40 and the payload starts at 41.
    QCOMPARE(frame.at(40), expectedFlag);
    const QByteArray payload = frame.mid(41);
    const QByteArray serialised = expectedFlag ? zlibUncompressed(payload) : payload;
    QCOMPARE(serialised.size(), serialisedSize);
    QCOMPARE(serialised, serialisedByteArrayVariant(bytes));
}

// Both pairs live in one thread and so share its compressor. Sending alternates between them,
// which would reveal a setting of one courier leaking into the next message of the other.
void tst_CourierFrames::couriersOfOneThreadCompressByOwnSettings()
{
    Server listener;
    CourierPair compressing;
    CourierPair plain;
    QVERIFY(compressing.open(listener, true, 0));
    QVERIFY(plain.open(listener, false, 0));
    QSignalSpy compressedFrames(compressing.clientSocket.data(),
                                &QWebSocket::binaryMessageReceived);
    QSignalSpy plainFrames(plain.clientSocket.data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy compressedValues(compressing.client.data(), &Courier::receivedQVariant);
    QSignalSpy plainValues(plain.client.data(), &Courier::receivedQVariant);

    const QVariant value(QByteArray(4000, 'y'));
    compressing.server->sendQVariant(value);
    plain.server->sendQVariant(value);
    compressing.server->sendQVariant(value);
    QTRY_COMPARE(compressedValues.count(), 2);
    QTRY_COMPARE(plainValues.count(), 1);
    QCOMPARE(compressedFrames.last().first().toByteArray().at(40), '\1');
    QCOMPARE(plainFrames.last().first().toByteArray().at(40), '\0');
    // The client couriers adopted compression from the hello.
    compressing.client->sendQVariant(value);
    plain.client->sendQVariant(value);
    // Frames travel once the event loop runs in the waits below, so spies made after the sends
    // still see them, and see nothing of the handshake.
    QSignalSpy atCompressingServer(compressing.serverSocket.data(),
                                   &QWebSocket::binaryMessageReceived);
    QSignalSpy atPlainServer(plain.serverSocket.data(), &QWebSocket::binaryMessageReceived);
    QTRY_COMPARE(atCompressingServer.count(), 1);
    QTRY_COMPARE(atPlainServer.count(), 1);
    QCOMPARE(atCompressingServer.first().first().toByteArray().at(40), '\1');
    QCOMPARE(atPlainServer.first().first().toByteArray().at(40), '\0');
}

// Noise grows a little when deflated, so the output buffer has to allow for more than the input
// size. The flag is still 1: the courier sends the compressed form even where it saves nothing.
void tst_CourierFrames::compressesIncompressibleValueWithoutZlibError()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, true, 0));
    QSignalSpy frames(pair.clientSocket.data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);

    // Large enough that deflate's stored blocks outgrow input size + 1024.
    const QByteArray noise = randomBytes(8 * 1024 * 1024);
    CriticalLog log;
    pair.server->sendQVariant(noise);
    QTRY_COMPARE_WITH_TIMEOUT(values.count(), 1, 20000);
    QCOMPARE(log.messages(), QStringList());
    QCOMPARE(frames.last().first().toByteArray().at(40), '\1');
    QVERIFY(values.first().first().value<QVariant>() == QVariant(noise));
}

void tst_CourierFrames::deliversFourMebibytesOfZerosCompressed()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, true, 1024));
    QSignalSpy frames(pair.clientSocket.data(), &QWebSocket::binaryMessageReceived);
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);
    QSignalSpy errors(pair.client.data(), &Courier::error);

    const QByteArray zeros(byteArrayLengthForSerialisedSize(4 * 1024 * 1024), '\0');
    pair.server->sendQVariant(zeros);
    QTRY_COMPARE_WITH_TIMEOUT(values.count(), 1, 20000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(frames.last().first().toByteArray().at(40), '\1');
    // Deflate shrinks zeros by a factor of up to about 1032, so 4 MiB come to roughly 4 KiB, far
    // below this limit.
    QVERIFY(frames.last().first().toByteArray().size() < 64 * 1024);
    QVERIFY(values.first().first().value<QVariant>() == QVariant(zeros));
}

// Uses the compressor without a courier, in a thread whose buffer has its initial size, so earlier
// tests cannot have enlarged it.
void tst_CourierFrames::inflatesFourMebibytesInFreshThread()
{
    // A new thread's buffer holds 1 MiB: inflating must grow it.
    const QByteArray serialised = serialisedByteArrayVariant(
        QByteArray(byteArrayLengthForSerialisedSize(4 * 1024 * 1024), '\0'));
    const QByteArray compressed = zlibCompressed(serialised);
    int inflatedSize = 0;
    int bufferSizeBefore = 0;
    QVariant value;
    QScopedPointer<QThread> thread(QThread::create([&]() {
        // The buffer and the compressor belong to the thread that asks for them, so reading the
        // size, inflating and deserialising all have to happen inside this lambda.
        bufferSizeBefore = Vorn::threadLocalBuffer().size();
        Vorn::StreamCompressor* codec = Vorn::StreamCompressor::localInstance(1);
        // The inflated bytes land in the thread's buffer and the call returns how many there are.
        // They have to be deserialised before the buffer is used again.
        inflatedSize = codec->uncompress(compressed.constData(), compressed.size());
        if (inflatedSize > 0)
            value = codec->deserialise(Vorn::threadLocalBuffer().constData(), inflatedSize);
    }));
    thread->start();
    // The results are captured by reference and may be read only after the thread has ended. The
    // checks stay in the test's own thread.
    QVERIFY(thread->wait(20000));
    QCOMPARE(bufferSizeBefore, 1024 * 1024);
    QCOMPARE(inflatedSize, serialised.size());
    QCOMPARE(value.toByteArray().size(), byteArrayLengthForSerialisedSize(4 * 1024 * 1024));
}

// One large message must not leave the thread holding a large buffer: by the time the value is
// delivered, it is back at 1 MiB.
void tst_CourierFrames::returnsInflateBufferToReserveAfterOversizedMessage()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, true, 1024));
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);
    QByteArray bufferAtDelivery;
    // The slot runs inside the emission, so it sees the buffer as it is at delivery. Reading the
    // size after the wait would not show when it shrank.
    connect(pair.client.data(), &Courier::receivedQVariant, this,
            [&] { bufferAtDelivery = QByteArray::number(Vorn::threadLocalBuffer().size()); });

    // 4 MiB of zeros travel as a few KiB, but inflating them takes a buffer of 4 MiB.
    pair.server->sendQVariant(QByteArray(4 * 1024 * 1024, '\0'));

    QTRY_COMPARE_WITH_TIMEOUT(values.count(), 1, 20000);
    QCOMPARE(bufferAtDelivery, QByteArray::number(1024 * 1024));
    QCOMPARE(values.first().first().value<QVariant>().toByteArray().size(), 4 * 1024 * 1024);
}

// The limit is 64 MiB, or 67108864 bytes, of serialised data, counted with the bytes around the
// array. 67108865 are refused.
void tst_CourierFrames::capsInflatedSize_data()
{
    QTest::addColumn<int>("serialisedSize");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("exactly 64 MiB") << 64 * 1024 * 1024 << true;
    QTest::newRow("one byte more") << 64 * 1024 * 1024 + 1 << false;
}

void tst_CourierFrames::capsInflatedSize()
{
    QFETCH(int, serialisedSize);
    QFETCH(bool, accepted);

    const QByteArray serialised = serialisedByteArrayVariant(
        QByteArray(byteArrayLengthForSerialisedSize(serialisedSize), '\0'));
    // Makes sure the helper hit the size to the byte; otherwise neither row would test the limit.
    QCOMPARE(serialised.size(), serialisedSize);

    // The inner scope destroys the first peer before the second connects through the same
    // listener.
    Server listener;
    {
        HandServedClient peer;
        QVERIFY(peer.open(listener));
        QVERIFY(peer.handshake());
        QSignalSpy values(peer.client.data(), &Courier::receivedQVariant);
        QSignalSpy errors(peer.client.data(), &Courier::error);
        peer.serverSocket->sendBinaryMessage(
            handBuiltFrame(peer.key, 1, zlibCompressed(serialised)));
        if (accepted) {
            QTRY_COMPARE_WITH_TIMEOUT(values.count(), 1, 20000);
            QCOMPARE(values.first().first().value<QVariant>().toByteArray().size(),
                     byteArrayLengthForSerialisedSize(serialisedSize));
            QCOMPARE(errors.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
            QCOMPARE(connectionErrorCode(errors), int(Vorn::MessageIntegrityCheckFailedError));
            QCOMPARE(values.count(), 0);
        }
    }

    // The thread's inflate stream serves the next connection.
    HandServedClient next;
    QVERIFY(next.open(listener));
    QVERIFY(next.handshake());
    QSignalSpy values(next.client.data(), &Courier::receivedQVariant);
    next.serverSocket->sendBinaryMessage(
        handBuiltFrame(next.key, 1, zlibCompressed(serialisedFive)));
    QTRY_COMPARE(values.count(), 1);
    QCOMPARE(values.first().first().value<QVariant>(), QVariant(5));
}

// A value that cannot be serialised is dropped by the sender with a logged message. The connection
// stays up, as the 7 arriving after the 6 shows.
void tst_CourierFrames::dropsUnserialisableValueWithoutError()
{
    Server listener;
    CourierPair pair;
    QVERIFY(pair.open(listener, false, 0));
    QSignalSpy values(pair.client.data(), &Courier::receivedQVariant);
    QSignalSpy errors(pair.server.data(), &Courier::error);

    pair.server->sendQVariant(6);
    QTRY_COMPARE(values.count(), 1);
    {
        CriticalLog log;
        pair.server->sendQVariant(QVariant(QRect(1, 2, 3, 4)));
        // Checked without running the event loop, so the failure has to be logged within the
        // sendQVariant() call.
        QVERIFY(log.messages().contains(
            "Failed to send message to peer. Could not convert QVariant to QByteArray or "
            "compression failed."));
    }
    pair.server->sendQVariant(7);
    QTRY_COMPARE(values.count(), 2);
    QCOMPARE(values.at(1).first().value<QVariant>(), QVariant(7));
    QCOMPARE(errors.count(), 0);
}

void tst_CourierFrames::authenticatorMatchesQt_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QByteArray>("key");

    const QByteArray longKey = Vorn::deriveHmacKey(tokenOf('1'), tokenOf('2'));
    // Covers the enum values 0 to 14 with two keys each, which makes 30 rows. The 128-byte key
    // exceeds the 64-byte block of MD5 and SHA-1, so HMAC hashes it first, while it just fills the
    // block of SHA-512. The key "k" is padded.
    for (int algorithm = QCryptographicHash::Md4; algorithm <= QCryptographicHash::RealSha3_512;
         ++algorithm) {
        QTest::addRow("algorithm %d, 128-byte key", algorithm) << algorithm << longKey;
        QTest::addRow("algorithm %d, short key", algorithm) << algorithm << QByteArray("k");
    }
}

void tst_CourierFrames::authenticatorMatchesQt()
{
    QFETCH(int, algorithm);
    QFETCH(QByteArray, key);

    const auto hash = QCryptographicHash::Algorithm(algorithm);
    Vorn::MessageAuthenticator authenticator(algorithm, key);
    QCOMPARE(authenticator.hexLength(), 2 * QCryptographicHash::hashLength(hash));
    for (const QByteArray& data :
         { QByteArray(1, '\0'), QByteArray(65, 'v'), randomBytes(70000) }) {
        const QByteArray expected = QMessageAuthenticationCode::hash(data, key, hash).toHex();
        QByteArray written(authenticator.hexLength(), '\0');
        // Twice, as the keyed state is reused from frame to frame.
        for (int round = 0; round < 2; ++round) {
            authenticator.writeHexMac(data.constData(), data.size(), written.data());
            QCOMPARE(written, expected);
        }
        QVERIFY(authenticator.verifyHexMac(data.constData(), data.size(), expected.constData()));
        // Verification compares the text exactly: the same digest in upper case is refused.
        QVERIFY(!authenticator.verifyHexMac(data.constData(), data.size(),
                                            expected.toUpper().constData()));
    }
}

// The accepted range is 0 to 14. The rows beyond it include the neighbours 15 and -1 and both
// extremes of int.
void tst_CourierFrames::supportsOnlyHashAlgorithms_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<bool>("supported");

    QTest::newRow("MD4") << 0 << true;
    QTest::newRow("SHA-1") << 2 << true;
    QTest::newRow("Keccak-256") << 8 << true;
    QTest::newRow("SHA3-512") << 14 << true;
    QTest::newRow("15") << 15 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("INT_MAX") << INT_MAX << false;
    QTest::newRow("INT_MIN") << INT_MIN << false;
}

void tst_CourierFrames::supportsOnlyHashAlgorithms()
{
    QFETCH(int, algorithm);
    QFETCH(bool, supported);
    QCOMPARE(Vorn::MessageAuthenticator::isSupportedAlgorithm(algorithm), supported);
}

// Starts a QCoreApplication, so the tests have the event loop that sockets need but no display.
QTEST_GUILESS_MAIN(tst_CourierFrames)
#include "tst_courierframes.moc"
