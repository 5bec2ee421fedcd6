// Drives the WebSocket courier through its handshake and its frames. The courier sits on a real,
// upgraded QWebSocket whose peer end is a plain socket of a socket pair: the target reads there
// what the courier sends (the hello, the reply, frames) and plays the peer's messages to it.
//
// The handshake message comes from the input as it stands, so the unauthenticated side is fuzzed
// raw: the courier must accept it or refuse it cleanly. Once a handshake stands, the target knows
// the key from the two tokens and computes correct MACs over the fuzzed payloads, compressing
// them when the input asks, so the fuzzer gets past the MAC check into the frame parser; it also
// sends frames whose MAC is wrong or in upper case, which must be refused. Each outcome is checked
// against what the target expects from its own reading of the frame, and everything the courier
// sends is checked against the key and its own serialisation of the value.

#include "CourierFuzzing.h"
#include "FuzzSupport.h"
#include "SharedDataStream.h"
#include "WebSocketTestFrames.h"

#include "DeleteWebSocketLater.h"
#include "ErrorInfo.h"
#include "StreamCompressor.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QSharedPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

using namespace CourierFuzzing;
using Vorn::Fuzz::readValue;
using Vorn::Fuzz::runPendingEvents;
using Vorn::Fuzz::writtenValue;
using Courier = Vorn::WebSocketBasedQVariantCourier;

namespace {

// Created once in LLVMFuzzerInitialize and shared by every WebSocketPair. It never listens on a
// port: each pair hands it a ready transport through handleConnection.
QWebSocketServer* upgrader = nullptr;

// One upgraded WebSocket in the server's part, over one end of a socket pair; the other end is
// read and written by hand.
class WebSocketPair
{
public:
    // Returns only when the upgrade is complete and its answer has been taken out of m_incoming.
    // The first descriptor goes to the QTcpSocket, the second stays here as m_peer and is closed
    // by the destructor.
    WebSocketPair()
    {
        int descriptors[2];
        VORN_FUZZ_CHECK(
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, descriptors) == 0,
            "no socket pair");
        m_peer = descriptors[1];
        transport = new QTcpSocket;
        VORN_FUZZ_CHECK(transport->setSocketDescriptor(descriptors[0]),
                        "the socket pair is no socket");
        // The request waits in the socket pair's buffer, so the upgrader finds it complete as soon
        // as events are processed.
        writeToSocket(upgradeRequestText());
        upgrader->handleConnection(transport);
        // The upgrade needs the event loop to run. The bound on the rounds turns an upgrade that
        // never comes into a failed check instead of a hang.
        for (int round = 0; round < 1000 && !upgrader->hasPendingConnections(); ++round)
            QCoreApplication::processEvents();
        VORN_FUZZ_CHECK(upgrader->hasPendingConnections(), "the WebSocket was not upgraded");
        socket = QSharedPointer<QWebSocket>(upgrader->nextPendingConnection(),
                                            &Vorn::deleteWebSocketLater);
        VORN_FUZZ_CHECK(socket->state() == QAbstractSocket::ConnectedState,
                        "the WebSocket is not open");

        // The answer may still sit in Qt's write buffer. Without the flush the peer end could find
        // nothing to read yet.
        socket->flush();
        readFromSocket();
        const int end = m_incoming.indexOf("\r\n\r\n");
        VORN_FUZZ_CHECK(m_incoming.startsWith("HTTP/1.1 101") && end > 0, "no upgrade answer");
        // The 4 bytes are the blank line that ends the HTTP header. What remains must start at a
        // frame boundary, because sentMessages reads a frame header at byte 0.
        m_incoming.remove(0, end + 4);
    }

    // The courier shares the socket, so Session drops its courier before this runs. Pending events
    // are run after the last reference here is gone, so that deletions put off to the event loop
    // happen within this input and do not pile up over many.
    ~WebSocketPair()
    {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
        socket.reset();
        runPendingEvents();
        ::close(m_peer);
    }

    // The binary messages that reached the peer since the last call.
    QList<QByteArray> sentMessages()
    {
        // An aborted socket has nothing to flush, but bytes it wrote earlier can still be read
        // from the peer end, so reading goes on in either state.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->flush();
        readFromSocket();
        QList<QByteArray> messages;
        // Parses WebSocket frames by hand. For example, 0x82 0x7e 0x01 0x00 is a final binary
        // frame: the length field is 126, so the next two bytes give 256, the payload starts at
        // byte 4 and the whole frame takes 260 bytes.
        while (m_incoming.size() >= 2) {
            const quint8 first = quint8(m_incoming.at(0));
            const quint8 second = quint8(m_incoming.at(1));
            qint64 length = second & 0x7f;
            int offset = 2;
            if (length == 126) {
                if (m_incoming.size() < 4)
                    break;
                length = (quint8(m_incoming.at(2)) << 8) | quint8(m_incoming.at(3));
                offset = 4;
            } else if (length == 127) {
                if (m_incoming.size() < 10)
                    break;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | quint8(m_incoming.at(i));
                offset = 10;
            }
            VORN_FUZZ_CHECK(!(second & 0x80), "the server's part masked a frame");
            // Nothing has been removed yet, so an incomplete frame stays in m_incoming and the
            // next call parses it again from its header.
            if (m_incoming.size() < offset + length)
                break;
            const QByteArray payload = m_incoming.mid(offset, int(length));
            m_incoming.remove(0, offset + int(length));
            const int opcode = first & 0x0f;
            // Opcodes 1 and 2 start a message and 0 continues one. Control frames are skipped
            // without touching m_message, since they may arrive between the fragments of a
            // message.
            if (opcode == 0x1 || opcode == 0x2)
                m_message = payload;
            else if (opcode == 0x0)
                m_message += payload;
            else
                continue;
            VORN_FUZZ_CHECK(opcode != 0x1, "the courier sent a text message");
            // The top bit marks the last fragment. Until it comes, m_message keeps the parts, even
            // from one call to the next.
            if (first & 0x80)
                messages.append(m_message);
        }
        return messages;
    }

    QSharedPointer<QWebSocket> socket;
    // Beneath the WebSocket, which owns it.
    QPointer<QTcpSocket> transport;

private:
    void writeToSocket(const QByteArray& bytes)
    {
        VORN_FUZZ_CHECK(::write(m_peer, bytes.constData(), size_t(bytes.size())) == bytes.size(),
                        "the upgrade request was not written");
    }

    void readFromSocket()
    {
        char chunk[16384];
        for (;;) {
            // The descriptor is non-blocking: read gives -1 once the buffer is empty and 0 once
            // the other end is closed. Either ends the loop; on a blocking descriptor this would
            // hang.
            const ssize_t count = ::read(m_peer, chunk, sizeof chunk);
            if (count <= 0)
                break;
            m_incoming.append(chunk, int(count));
        }
    }

    int m_peer = -1;
    // Bytes read from the peer end but not yet parsed as frames. It may end in the middle of one.
    QByteArray m_incoming;
    QByteArray m_message;
};

// The input, record by record.
class Records
{
public:
    // Keeps only the pointer, so the data must outlive this object. The bytes handed out by next
    // are copies.
    Records(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    { }

    // A record is a mode byte, a big-endian length of two bytes and that many bytes of content.
    // Every input is valid: with 00 00 03 61 62 the length 3 is cut to the 2 bytes left, giving
    // mode 0 and "ab". Each successful call consumes at least the mode byte, so loops over the
    // records end.
    bool next(quint8& mode, QByteArray& bytes)
    {
        if (m_position >= m_size)
            return false;
        mode = m_data[m_position++];
        size_t length = 0;
        // When the input ends inside the length, the missing bytes are left out: a single 07 is
        // read as 7, then cut to 0.
        for (int i = 0; i < 2 && m_position < m_size; ++i)
            length = (length << 8) | m_data[m_position++];
        length = std::min(length, m_size - m_position);
        bytes = QByteArray(reinterpret_cast<const char*>(m_data + m_position), int(length));
        m_position += length;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// One complete zlib stream at the start of the bytes, inflated; none when it is incomplete,
// broken or larger than the cap.
std::optional<QByteArray> inflated(const QByteArray& bytes, int cap)
{
    // The zeroed structure makes zlib use its default allocator; inflateInit reads those fields.
    z_stream stream {};
    VORN_FUZZ_CHECK(inflateInit(&stream) == Z_OK, "zlib failed to start inflating");
    QByteArray output;
    char chunk[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    int result = Z_OK;
    // The size is tested after each chunk, so the output exceeds the cap by at most one chunk
    // however far the data would expand. Equality must go on: with a cap of 16384 and as much
    // output, the first call may fill the chunk and return Z_OK, and only the next one reports the
    // end of the stream.
    while (result == Z_OK && output.size() <= cap) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        output.append(chunk, int(sizeof chunk - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || output.size() > cap)
        return std::nullopt;
    return output;
}

bool isToken(const QJsonValue& value)
{
    return value.isString() && value.toString().size() == 128
        && isLowerCaseHex(value.toString().toLatin1());
}

// Bytes that are not JSON, or whose top level is no object, give an empty object. The callers'
// checks of size and members then fail on it.
QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// One connection: the courier, the peer's view of it and what the courier reported.
class Session
{
public:
    // The bits of the setup byte choose the role and the options. The pair is the first member, so
    // the WebSocket is already open when the courier is made on it.
    explicit Session(quint8 setup)
        : m_serverRole(setup & Setup::serverRole)
        , m_compress(setup & Setup::compress)
        , m_compressMinSize(Setup::compressMinSizes[(setup >> Setup::compressMinSizeShift)
                                                    & Setup::compressMinSizeMask])
        , m_inflateCap(
              Setup::inflateCaps[(setup >> Setup::inflateCapShift) & Setup::inflateCapMask])
    {
        m_courier.reset(new Courier(m_pair.socket,
                                    m_serverRole ? Vorn::ServerRole : Vorn::ClientRole, m_compress,
                                    m_compressMinSize));
        if (setup & Setup::transportSocket)
            m_courier->setTransportSocket(m_pair.transport);
        // A negative entry leaves the courier at its own limit. The target's copy is then set to
        // that limit, because frame and valueOfFlagAndPayload use it to predict which compressed
        // frames are refused.
        if (m_inflateCap >= 0)
            m_courier->setMaxInflatedSizeInBytes(m_inflateCap);
        else
            m_inflateCap = Vorn::StreamCompressor::maximumInflatedSizeInBytes;
        QObject::connect(m_courier.data(), &Vorn::IQVariantCourier::receivedQVariant,
                         [this](const QVariant& value) { m_received.append(value); });
        QObject::connect(m_courier.data(), &Vorn::IQVariantCourier::error,
                         [this](const Vorn::ErrorInfo& errorInfo) { m_errors.append(errorInfo); });
        // In the server's role the courier speaks first. Its hello must be taken out here, or
        // handshake would mistake it for a value sent too early.
        if (m_serverRole)
            takeHello();
    }

    // The courier goes first because its signals are connected to lambdas that append to
    // m_received and m_errors. Left to the members' own destruction, those lists would be gone
    // before it.
    ~Session()
    {
        m_courier.reset();
        runPendingEvents();
    }

    bool failed() const { return !m_errors.isEmpty(); }

    void handshake(quint8 mode, const QByteArray& message)
    {
        if (mode & handshakeAsText) {
            // The socket's signal is raised directly, so the message needs no framing or masking
            // by the peer, and the outcome can be checked on the next line.
            emit m_pair.socket->textMessageReceived(QString::fromUtf8(message));
            expectRefusal(Vorn::InvalidMessageError, "a text message");
            return;
        }
        // Values sent before the handshake wait for it.
        const int queued = (mode >> queuedValuesShift) & queuedValuesMask;
        for (int i = 0; i < queued; ++i)
            m_courier->sendQVariant(i);
        VORN_FUZZ_CHECK(m_pair.sentMessages().isEmpty(), "a value was sent before the handshake");

        emit m_pair.socket->binaryMessageReceived(message);
        QList<QByteArray> sent = m_pair.sentMessages();
        // The target does not predict whether the fuzzed handshake is accepted. It follows the
        // courier's verdict and checks that everything after it agrees.
        if (failed()) {
            VORN_FUZZ_CHECK(sent.isEmpty(), "a refused handshake was answered");
            expectRefusal(Vorn::VornHandshakeFailedError, "a refused handshake");
            return;
        }
        const QJsonObject peerMessage = objectOf(message);
        // In the server's role the input plays the reply to the hello already taken; otherwise it
        // plays the hello, and the courier's own reply supplies the second token.
        if (m_serverRole) {
            m_replyToken = peerMessage.value(QStringLiteral("token")).toString();
            m_algorithm = int(peerMessage.value(QStringLiteral("hmacAlgorithm")).toDouble());
        } else {
            VORN_FUZZ_CHECK(!sent.isEmpty(), "the hello was accepted without a reply");
            // Taken off the list, so that in both roles only the queued values remain in it for
            // the count below.
            const QJsonObject reply = objectOf(sent.takeFirst());
            VORN_FUZZ_CHECK(reply.size() == 3 && isToken(reply.value(QStringLiteral("token")))
                                && reply.value(QStringLiteral("dataStreamVersion")).toDouble() == 1
                                && reply.value(QStringLiteral("hmacAlgorithm")).isDouble(),
                            "the reply is malformed");
            m_helloToken = peerMessage.value(QStringLiteral("token")).toString();
            m_replyToken = reply.value(QStringLiteral("token")).toString();
            adoptCompression(peerMessage);
            m_algorithm = reply.value(QStringLiteral("hmacAlgorithm")).toInt();
            VORN_FUZZ_CHECK(
                m_algorithm == int(peerMessage.value(QStringLiteral("hmacAlgorithm")).toDouble()),
                "the reply names another algorithm than the hello");
        }
        // The hello's token comes first in either role, since both ends must derive the same key.
        m_key = Vorn::deriveHmacKey(m_helloToken, m_replyToken);
        // The MAC is sent as hexadecimal digits, two for each byte: a 20-byte digest takes 40
        // characters. An unknown algorithm has a hash length of 0, which the next check catches.
        m_macLength
            = 2 * QCryptographicHash::hashLength(QCryptographicHash::Algorithm(m_algorithm));
        VORN_FUZZ_CHECK(m_macLength > 0, "a handshake with an algorithm without a digest stood");

        // The waiting values follow at once, in order.
        VORN_FUZZ_CHECK(sent.size() == queued, "the values sent before the handshake were lost");
        for (int i = 0; i < queued; ++i)
            checkSentFrame(sent.at(i), *writtenValue(i));
    }

    // Needs a handshake that stood, since it uses the key and the MAC length. The low bits of the
    // mode choose the kind of frame, the high bits the digit that WrongMacFrame alters.
    void frame(quint8 mode, const QByteArray& bytes)
    {
        const int position = mode >> positionShift;
        switch (mode & frameModeMask) {
        case PlainFrame:
            return receive(authenticated(QByteArray(1, '\0') + bytes), valueOf(bytes));
        case CompressedFrame:
            // The expected value comes from the bytes before compression. Content larger than the
            // cap must be refused even though its MAC is right.
            return receive(authenticated(QByteArray(1, '\1') + compressedBytes(bytes)),
                           bytes.size() <= m_inflateCap ? valueOf(bytes) : std::nullopt);
        case AuthenticFrame:
            // The input supplies the flag byte too, so unknown flags and broken zlib streams get
            // past the MAC check.
            return receive(authenticated(bytes), valueOfFlagAndPayload(bytes));
        case WrongMacFrame: {
            QByteArray message = authenticated(bytes);
            const int digit = position % m_macLength;
            // The new digit always differs from the old one: '7' becomes '0' and '0' becomes '1'.
            // Exactly one digit of the MAC is wrong.
            message[digit] = message.at(digit) == '0' ? '1' : '0';
            return receive(message, std::nullopt);
        }
        case UpperCaseMacFrame: {
            const QByteArray message = authenticated(bytes);
            const QByteArray mac = message.left(m_macLength);
            // A MAC made only of decimal digits has no upper-case form of its own. The frame is
            // then unchanged and is judged like an authentic one.
            return receive(mac.toUpper() + bytes,
                           mac == mac.toUpper() ? valueOfFlagAndPayload(bytes) : std::nullopt);
        }
        case RawFrame:
            emit m_pair.socket->binaryMessageReceived(bytes);
            // No value is predicted for a raw frame. The list is emptied because receive later
            // expects exactly one entry in it.
            m_received.clear();
            if (failed())
                expectRefusal(Vorn::MessageIntegrityCheckFailedError, "a refused frame");
            return;
        case SendValue:
            return send(bytes);
        case TextMessage:
            emit m_pair.socket->textMessageReceived(QString::fromUtf8(bytes));
            return expectRefusal(Vorn::InvalidMessageError, "a text message");
        }
    }

private:
    void takeHello()
    {
        const QList<QByteArray> sent = m_pair.sentMessages();
        VORN_FUZZ_CHECK(sent.size() == 1, "no hello");
        const QJsonObject hello = objectOf(sent.first());
        VORN_FUZZ_CHECK(hello.size() == 5 && isToken(hello.value(QStringLiteral("token")))
                            && hello.value(QStringLiteral("dataStreamVersion")).toDouble() == 1
                            && hello.value(QStringLiteral("hmacAlgorithm")).toDouble() == 2
                            && hello.value(QStringLiteral("compress")).toBool() == m_compress
                            && hello.value(QStringLiteral("compressMinSizeInBytes")).toDouble()
                                == m_compressMinSize,
                        "the hello is malformed");
        m_helloToken = hello.value(QStringLiteral("token")).toString();
    }

    // A courier that waits for the hello compresses as the hello says. A minimum beyond the
    // range of int is the implementation's to round; the flag is then not checked.
    void adoptCompression(const QJsonObject& hello)
    {
        m_compress = hello.value(QStringLiteral("compress")).toBool();
        const double minimum = hello.value(QStringLiteral("compressMinSizeInBytes")).toDouble();
        // The range is tested before the cast because converting a double outside int's range is
        // undefined in C++. A minimum of 3000000000 clears the flag, while 10.7 is in range and
        // becomes 10.
        m_compressionKnown = minimum >= double(INT_MIN) && minimum <= double(INT_MAX);
        if (m_compressionKnown)
            m_compressMinSize = int(minimum);
    }

    // Gives the MAC digits followed by the unchanged flag and payload. frame and checkSentFrame
    // rely on this layout when they split a message at m_macLength.
    QByteArray authenticated(const QByteArray& flagAndPayload) const
    {
        return authenticatedFrame(m_key, flagAndPayload,
                                  QCryptographicHash::Algorithm(m_algorithm));
    }

    static std::optional<QVariant> valueOf(const QByteArray& serialisation)
    {
        return readValue(serialisation);
    }

    static QByteArray compressedBytes(const QByteArray& bytes)
    {
        const QByteArray compressed = zlibCompressed(bytes);
        VORN_FUZZ_CHECK(!compressed.isEmpty(), "zlib failed to compress");
        return compressed;
    }

    // The target's own reading of a frame's content, against which the courier is judged. Flag 0
    // means a plain payload and flag 1 a zlib stream within the inflate cap; anything else gives
    // no value, which receive takes as a refusal.
    std::optional<QVariant> valueOfFlagAndPayload(const QByteArray& flagAndPayload) const
    {
        if (flagAndPayload.isEmpty())
            return std::nullopt;
        const QByteArray payload = flagAndPayload.mid(1);
        if (flagAndPayload.at(0) == 0)
            return valueOf(payload);
        if (flagAndPayload.at(0) != 1 || payload.isEmpty())
            return std::nullopt;
        const std::optional<QByteArray> serialisation = inflated(payload, m_inflateCap);
        return serialisation ? valueOf(*serialisation) : std::nullopt;
    }

    // An empty expectation means that the courier must refuse the message, which ends the session.
    // Otherwise it must deliver exactly one value and stay connected.
    void receive(const QByteArray& message, const std::optional<QVariant>& expected)
    {
        emit m_pair.socket->binaryMessageReceived(message);
        if (!expected) {
            VORN_FUZZ_CHECK(m_received.isEmpty(), "a frame that should fail delivered a value");
            expectRefusal(Vorn::MessageIntegrityCheckFailedError, "a refused frame");
            return;
        }
        VORN_FUZZ_CHECK(!failed(), "an authentic frame was refused");
        VORN_FUZZ_CHECK(m_received.size() == 1, "an authentic frame delivered no value");
        // The serialisations are compared, not the variants, because equality of values can
        // mislead: a NaN is not equal to itself, yet its bytes are.
        const std::optional<QByteArray> expectedBytes = writtenValue(*expected);
        const std::optional<QByteArray> receivedBytes = writtenValue(m_received.first());
        VORN_FUZZ_CHECK(expectedBytes == receivedBytes,
                        "the delivered value differs from the frame's");
        m_received.clear();
    }

    void send(const QByteArray& serialisation)
    {
        // Bytes that give no value are no fault of the courier, so the record is passed over.
        const std::optional<QVariant> value = readValue(serialisation);
        if (!value)
            return;
        m_courier->sendQVariant(*value);
        const QList<QByteArray> sent = m_pair.sentMessages();
        // Checked before asking whether the value can be written: one that cannot must be dropped
        // without ending the connection.
        VORN_FUZZ_CHECK(!failed(), "sending failed the connection");
        const std::optional<QByteArray> expected = writtenValue(*value);
        if (!expected) {
            VORN_FUZZ_CHECK(sent.isEmpty(), "a value that cannot be written was sent");
            return;
        }
        VORN_FUZZ_CHECK(sent.size() == 1, "a value was not sent");
        checkSentFrame(sent.first(), *expected);
    }

    void checkSentFrame(const QByteArray& message, const QByteArray& serialisation) const
    {
        VORN_FUZZ_CHECK(message.size() > m_macLength + 1, "a frame without payload was sent");
        const QByteArray flagAndPayload = message.mid(m_macLength);
        // The MAC is computed anew over the rest of the message. As authenticated appends that
        // same rest, the two can differ only in the MAC.
        VORN_FUZZ_CHECK(authenticated(flagAndPayload) == message,
                        "a frame was sent with a wrong MAC");
        const char flag = flagAndPayload.at(0);
        const QByteArray payload = flagAndPayload.mid(1);
        if (m_compressionKnown) {
            // The unsigned comparison matters for a negative minimum: -1 becomes 4294967295, so a
            // serialisation of 20 bytes is expected uncompressed. A minimum of 0 compresses every
            // value.
            const bool compressed
                = m_compress && quint32(serialisation.size()) >= quint32(m_compressMinSize);
            VORN_FUZZ_CHECK(flag == (compressed ? 1 : 0), "a frame was sent with the wrong flag");
        }
        VORN_FUZZ_CHECK(flag == 0 || flag == 1, "a frame was sent with an unknown flag");
        // The inflate cap limits only what the courier receives, so a frame it sent is inflated
        // with a cap near the largest int. A broken stream gives no value, which is unequal to any
        // serialisation and fails the check below.
        const std::optional<QByteArray> sentSerialisation
            = flag == 0 ? std::optional<QByteArray>(payload) : inflated(payload, INT_MAX - 1);
        VORN_FUZZ_CHECK(sentSerialisation == serialisation, "a frame was sent with another value");
    }

    // Expects exactly one error, of the given kind, and an aborted socket. It then raises both
    // message signals again to see that neither an error nor a value follows. The recorded error
    // stays, so failed() is true from here on and no further record is played.
    void expectRefusal(Vorn::ConnectionError connectionError, const char* what)
    {
        VORN_FUZZ_CHECK(
            m_errors.size() == 1 && m_errors.first() == Vorn::makeErrorInfo(connectionError), what);
        VORN_FUZZ_CHECK(m_pair.socket->state() == QAbstractSocket::UnconnectedState,
                        "a failed connection was not aborted");
        // A failed courier hears nothing more.
        emit m_pair.socket->binaryMessageReceived(QByteArray(64, '0'));
        emit m_pair.socket->textMessageReceived(QString());
        VORN_FUZZ_CHECK(m_errors.size() == 1 && m_received.isEmpty(), "a failed courier went on");
    }

    WebSocketPair m_pair;
    QSharedPointer<Courier> m_courier;
    bool m_serverRole;
    bool m_compress;
    int m_compressMinSize;
    // Stays true in the server's role, where the options come from the setup byte; only a received
    // hello can clear it.
    bool m_compressionKnown = true;
    int m_inflateCap;
    QString m_helloToken;
    QString m_replyToken;
    int m_algorithm = 0;
    // 0 until a handshake stands, and positive from then on, as the modulo in frame requires.
    int m_macLength = 0;
    QByteArray m_key;
    QList<QVariant> m_received;
    QList<Vorn::ErrorInfo> m_errors;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Vorn::Fuzz::silenceWarnings();
    // Sockets and event processing need an application object. It is never deleted and serves
    // every input.
    new QCoreApplication(*argc, *argv);
    qRegisterMetaType<Vorn::ErrorInfo>();
    upgrader = new QWebSocketServer(QStringLiteral("fuzz"), QWebSocketServer::NonSecureMode);
    return 0;
}

// The first byte sets up the session, the first record is the handshake message and each later one
// a frame or an action. Every input gets a new connection, so no protocol state passes from one to
// the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Records records(data + 1, size - 1);
    Session session(data[0]);
    quint8 mode = 0;
    QByteArray bytes;
    // An input of one byte still tests something: building the session upgrades a WebSocket and,
    // in the server's role, checks the hello.
    if (!records.next(mode, bytes))
        return 0;
    session.handshake(mode, bytes);
    // A refused message ends the session, and the records after it are ignored. The order of the
    // condition keeps frame from running without a key after a failed handshake.
    while (!session.failed() && records.next(mode, bytes))
        session.frame(mode, bytes);
    return 0;
}
