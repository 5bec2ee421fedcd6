#include "WebSocketBasedQVariantCourier.h"

#include "MessageAuthenticator.h"
#include "StreamCompressor.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimerEvent>
#include <QUuid>
#include <QWebSocket>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Vorn {

namespace {

const QString dataStreamVersionKey = QStringLiteral("dataStreamVersion");
const QString hmacAlgorithmKey = QStringLiteral("hmacAlgorithm");
const QString tokenKey = QStringLiteral("token");
const QString compressKey = QStringLiteral("compress");
const QString compressMinSizeInBytesKey = QStringLiteral("compressMinSizeInBytes");
// Bytes waiting in the socket from which a send hands them to the kernel at once.
constexpr qint64 flushThresholdInBytes = 2048;

// JSON numbers are doubles; a peer may send any of them, so the conversion saturates instead
// of overflowing.
int truncatedToInt(double number)
{
    if (std::isnan(number))
        return 0;
    if (number >= double(INT_MAX))
        return INT_MAX;
    if (number <= double(INT_MIN))
        return INT_MIN;
    return int(number);
}

bool hasNonEmptyToken(const QJsonObject& object)
{
    const QJsonValue token = object.value(tokenKey);
    return token.isString() && !token.toString().isEmpty();
}

// The fields that the hello and the reply both carry, each of its JSON type.
bool hasSharedFields(const QJsonObject& object)
{
    return object.contains(dataStreamVersionKey) && object.contains(hmacAlgorithmKey)
        && object.contains(tokenKey) && object.value(dataStreamVersionKey).isDouble()
        && object.value(hmacAlgorithmKey).isDouble() && hasNonEmptyToken(object);
}

bool parseObject(const QByteArray& message, QJsonObject& object)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

// The compact JSON text that QJsonDocument writes for these fields (keys in sorted order, integers
// as plain digits), written directly: the hello and the reply carry only integers, a boolean and
// a token of hexadecimal digits, which need no escaping, and building the document for them
// costs several allocations per connection.
QByteArray handshakeJson(const char* leadingFields, int dataStreamVersion, int hmacAlgorithm,
                         const QString& token)
{
    QByteArray json;
    json.reserve(int(std::strlen(leadingFields)) + token.size() + 64);
    json += '{';
    json += leadingFields;
    json += "\"dataStreamVersion\":";
    json += QByteArray::number(dataStreamVersion);
    json += ",\"hmacAlgorithm\":";
    json += QByteArray::number(hmacAlgorithm);
    json += ",\"token\":\"";
    json += token.toLatin1();
    json += "\"}";
    return json;
}

} // namespace

QString generateHandshakeToken()
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(QUuid::createUuid().toByteArray(QUuid::Id128));
    for (int i = 0; i < 10; ++i) {
        const quint64 randomBytes = QRandomGenerator::global()->generate64();
        hash.addData(reinterpret_cast<const char*>(&randomBytes), int(sizeof randomBytes));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray deriveHmacKey(const QString& helloToken, const QString& replyToken)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(helloToken.toLatin1().toHex());
    hash.addData(replyToken.toLatin1().toHex());
    return hash.result().toHex();
}

WebSocketBasedQVariantCourier::WebSocketBasedQVariantCourier(QSharedPointer<QWebSocket> socket,
                                                             CourierRole role, bool compress,
                                                             int compressMinSizeInBytes,
                                                             int pingIntervalInMs,
                                                             int pongTimeoutInMs)
    : m_socket(std::move(socket))
    , m_pingIntervalInMs(pingIntervalInMs)
    , m_pongDeadline(pongTimeoutInMs, Qt::CoarseTimer)
    , m_pongTimeoutInMs(pongTimeoutInMs)
    , m_compress(compress)
    , m_compressMinSizeInBytes(compressMinSizeInBytes)
    , m_maxInflatedSizeInBytes(StreamCompressor::maximumInflatedSizeInBytes)
{
    moveTo(role == CourierRole::ServerRole ? State::AwaitingReply : State::AwaitingHello);

    if (m_state == State::AwaitingReply
        && (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)) {
        qCritical("Failed to create broker. WebSocket is not connected.");
        // Queued, so that the creator can connect to the signal first.
        QMetaObject::invokeMethod(
            this, [this]() { emit error(makeErrorInfo(ConnectionDroppedError)); },
            Qt::QueuedConnection);
        return;
    }

    wireSocketAndTimer();
    if (m_state == State::AwaitingReply)
        sendHello();
}

WebSocketBasedQVariantCourier::~WebSocketBasedQVariantCourier()
{
    stopWatchdog();
}

void WebSocketBasedQVariantCourier::wireSocketAndTimer()
{
    if (QWebSocket* socket = m_socket.data()) {
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                &WebSocketBasedQVariantCourier::onBinaryMessageReceived);
        connect(socket, &QWebSocket::textMessageReceived, this,
                &WebSocketBasedQVariantCourier::onTextMessageReceived);
        connect(socket, &QWebSocket::textFrameReceived, this,
                &WebSocketBasedQVariantCourier::onTextFrameReceived);
        connect(socket, &QWebSocket::disconnected, this,
                &WebSocketBasedQVariantCourier::onDisconnected);
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                &WebSocketBasedQVariantCourier::onSocketError);
        connect(socket, &QWebSocket::sslErrors, this, &WebSocketBasedQVariantCourier::onSslErrors);
        connect(socket, &QWebSocket::pong, this, &WebSocketBasedQVariantCourier::onPong);
    }
    m_pingTimer.start(m_pingIntervalInMs, this);
}

void WebSocketBasedQVariantCourier::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_pingTimer.timerId()) {
        IQVariantCourier::timerEvent(event);
        return;
    }
    onPingTimer();
}

void WebSocketBasedQVariantCourier::stopWatchdog()
{
    m_pingTimer.stop();
    if (m_socket)
        QObject::disconnect(m_socket.data(), nullptr, this, nullptr);
    if (m_transportSocket)
        QObject::disconnect(m_transportSocket.data(), nullptr, this, nullptr);
}

void WebSocketBasedQVariantCourier::setMaxInflatedSizeInBytes(int maxInflatedSizeInBytes)
{
    m_maxInflatedSizeInBytes
        = std::clamp(maxInflatedSizeInBytes, 0, int(StreamCompressor::maximumInflatedSizeInBytes));
}

void WebSocketBasedQVariantCourier::setTransportSocket(QAbstractSocket* transportSocket)
{
    if (m_transportSocket)
        QObject::disconnect(m_transportSocket.data(), nullptr, this, nullptr);
    m_transportSocket = transportSocket;
    // Checked as the bytes arrive, before the WebSocket reads them: the output that the last
    // bytes made it write is counted then.
    if (m_transportSocket && m_pingTimer.isActive())
        connect(m_transportSocket.data(), &QIODevice::readyRead, this,
                [this] { enforceOutputBound(0); });
}

qint64 WebSocketBasedQVariantCourier::unsentBytes() const
{
    if (!m_transportSocket)
        return m_socket ? m_socket->bytesToWrite() : 0;
    qint64 unsent = m_transportSocket->bytesToWrite();
    // A TLS socket holds what it has encrypted apart from what it has not encrypted yet.
    if (auto* sslSocket = qobject_cast<QSslSocket*>(m_transportSocket.data()))
        unsent += sslSocket->encryptedBytesToWrite();
    return unsent;
}

bool WebSocketBasedQVariantCourier::enforceOutputBound(qint64 messageSize)
{
    const qint64 unsent = unsentBytes();
    if (unsent - messageSize <= maxUnsentBytesBeyondMessage)
        return true;
    qWarning("%s",
             qUtf8Printable(QStringLiteral("Connection aborted. The peer does not read: %1 bytes "
                                           "wait to be sent to it.")
                                .arg(unsent)));
    m_outputBoundExceeded = true;
    failConnection(ConnectionDroppedError);
    return false;
}

// The WebSocket writes a frame's header and its payload apart when they do not fit one block of
// the socket's write buffer (32 KiB), and the socket hands the kernel one block per write. With
// Nagle's algorithm a payload smaller than a segment then waits for the peer's delayed
// acknowledgement of the header, some 40 ms per message, which made a 64 KiB compressed round
// trip cost 88 ms. So from the first large frame on the connection sends without delay; one
// that carries only small messages keeps Nagle's algorithm, which coalesces the many small
// frames that are in flight at once.
void WebSocketBasedQVariantCourier::sendWithoutDelayFrom(int frameSize)
{
    if (m_lowDelay || frameSize < lowDelayFrameSizeInBytes || !m_transportSocket)
        return;
    m_transportSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_lowDelay = true;
}

void WebSocketBasedQVariantCourier::sendQVariant(const QVariant& qVariant)
{
    if (m_state != State::Established) {
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
            m_pendingQVariants.append(qVariant);
        return;
    }
    // A failed or closed connection takes nothing more.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;

    StreamCompressor* codec = StreamCompressor::localInstance(m_dataStreamVersion);
    const int macLength = m_authenticator->hexLength();
    const int prefixSize = macLength + 1;
    QByteArray& frame = codec->frame();
    if (!codec->serialiseIntoFrame(qVariant, prefixSize)) {
        qCritical("Failed to send message to peer. Could not convert QVariant to QByteArray or "
                  "compression failed.");
        return;
    }

    char flag = 0;
    const int serialisedSize = frame.size() - prefixSize;
    // Compared unsigned, so a negative minimum never compresses.
    if (m_compress && quint32(serialisedSize) >= quint32(m_compressMinSizeInBytes)) {
        const int compressedSize = codec->compress(frame.constData() + prefixSize, serialisedSize);
        if (compressedSize >= 0 && compressedSize <= INT_MAX - prefixSize) {
            flag = 1;
            frame.resize(prefixSize + compressedSize);
            std::memcpy(frame.data() + prefixSize, codec->buffer().constData(),
                        size_t(compressedSize));
        }
    }

    char* frameData = frame.data();
    frameData[macLength] = flag;
    m_authenticator->writeHexMac(frameData + macLength, frame.size() - macLength, frameData);
    // Before the frame is written: the socket writes it from the event loop.
    sendWithoutDelayFrom(frame.size());
    m_socket->sendBinaryMessage(frame);
    codec->shrinkBuffer();
    // The socket writes from the event loop, so a batch of messages handled in one pass (answers
    // to many calls in flight) would reach the peer only after the whole batch, and the two ends
    // would take turns instead of working at once. Once a few frames wait, hand them over.
    if (m_socket->bytesToWrite() >= flushThresholdInBytes) {
        const QPointer<WebSocketBasedQVariantCourier> alive(this);
        m_socket->flush();
        if (!alive || !m_socket)
            return;
    }
    enforceOutputBound(frame.size());
}

void WebSocketBasedQVariantCourier::sendHello()
{
    m_helloToken = generateHandshakeToken();
    const QByteArray compressFields = QByteArrayLiteral("\"compress\":")
        + (m_compress ? "true" : "false")
        + ",\"compressMinSizeInBytes\":" + QByteArray::number(m_compressMinSizeInBytes) + ',';
    m_socket->sendBinaryMessage(handshakeJson(compressFields.constData(), m_dataStreamVersion,
                                              m_hmacAlgorithm, m_helloToken));
}

bool WebSocketBasedQVariantCourier::acceptHello(const QByteArray& message)
{
    QJsonObject hello;
    if (!parseObject(message, hello))
        return false;

    const bool wellFormed = hello.size() == 5 && hasSharedFields(hello)
        && hello.contains(compressKey) && hello.contains(compressMinSizeInBytesKey)
        && hello.value(compressKey).isBool() && hello.value(compressMinSizeInBytesKey).isDouble();
    if (!wellFormed || !adoptVersionAndAlgorithm(hello))
        return false;

    m_compress = hello.value(compressKey).toBool();
    m_compressMinSizeInBytes = truncatedToInt(hello.value(compressMinSizeInBytesKey).toDouble());
    m_helloToken = hello.value(tokenKey).toString();

    m_replyToken = generateHandshakeToken();
    m_hmacKey = deriveHmacKey(m_helloToken, m_replyToken);

    m_socket->sendBinaryMessage(
        handshakeJson("", m_dataStreamVersion, m_hmacAlgorithm, m_replyToken));
    return true;
}

// The stream version and the HMAC algorithm, as the hello and the reply both carry them: the
// connection takes the lower of the two versions and the peer's algorithm, both checked first.
bool WebSocketBasedQVariantCourier::adoptVersionAndAlgorithm(const QJsonObject& message)
{
    const int peerVersion = truncatedToInt(message.value(dataStreamVersionKey).toDouble());
    if (peerVersion <= 0)
        return false;
    const int hmacAlgorithm = truncatedToInt(message.value(hmacAlgorithmKey).toDouble());
    if (!MessageAuthenticator::isSupportedAlgorithm(hmacAlgorithm))
        return false;
    m_dataStreamVersion = std::min(m_dataStreamVersion, peerVersion);
    m_hmacAlgorithm = hmacAlgorithm;
    return true;
}

bool WebSocketBasedQVariantCourier::acceptReply(const QByteArray& message)
{
    QJsonObject reply;
    if (!parseObject(message, reply))
        return false;

    if (reply.size() != 3 || !hasSharedFields(reply) || !adoptVersionAndAlgorithm(reply))
        return false;

    m_replyToken = reply.value(tokenKey).toString();
    m_hmacKey = deriveHmacKey(m_helloToken, m_replyToken);
    return true;
}

void WebSocketBasedQVariantCourier::moveTo(State state)
{
    switch (state) {
    case State::AwaitingHello:
    case State::AwaitingReply:
        // Where the role makes a courier start; it never goes back to either.
        break;
    case State::Established:
        m_authenticator.reset(new MessageAuthenticator(m_hmacAlgorithm, m_hmacKey));
        // The authenticator keeps what it needs of the key; the texts it came from have no use
        // left.
        m_helloToken = QString();
        m_replyToken = QString();
        m_hmacKey = QByteArray();
        break;
    }
    m_state = state;
}

void WebSocketBasedQVariantCourier::completeHandshake()
{
    moveTo(State::Established);
    const QList<QVariant> pending = std::move(m_pendingQVariants);
    m_pendingQVariants.clear();
    for (const QVariant& qVariant : pending)
        sendQVariant(qVariant);
}

void WebSocketBasedQVariantCourier::failHandshake()
{
    failConnection(VornHandshakeFailedError);
}

void WebSocketBasedQVariantCourier::failConnection(ConnectionError connectionError)
{
    stopWatchdog();
    // Others may hear the socket close and release this courier meanwhile.
    const QPointer<WebSocketBasedQVariantCourier> alive(this);
    if (m_socket)
        m_socket->abort();
    if (alive)
        emit error(makeErrorInfo(connectionError));
}

void WebSocketBasedQVariantCourier::receiveFrame(const QByteArray& message)
{
    const int macLength = m_authenticator->hexLength();
    if (message.size() <= macLength) {
        failConnection(MessageIntegrityCheckFailedError);
        return;
    }
    const char* flagAndPayload = message.constData() + macLength;
    const int flagAndPayloadSize = message.size() - macLength;
    if (!m_authenticator->verifyHexMac(flagAndPayload, flagAndPayloadSize, message.constData())) {
        failConnection(MessageIntegrityCheckFailedError);
        return;
    }

    StreamCompressor* codec = StreamCompressor::localInstance(m_dataStreamVersion);
    const char flag = flagAndPayload[0];
    const char* serialisation = flagAndPayload + 1;
    int serialisationSize = flagAndPayloadSize - 1;
    if (flag == 1) {
        const int inflatedSize = serialisationSize > 0
            ? codec->uncompress(serialisation, serialisationSize, m_maxInflatedSizeInBytes)
            : -1;
        if (inflatedSize < 0) {
            codec->shrinkBuffer();
            failConnection(MessageIntegrityCheckFailedError);
            return;
        }
        serialisation = codec->buffer().constData();
        serialisationSize = inflatedSize;
    } else if (flag != 0) {
        failConnection(MessageIntegrityCheckFailedError);
        return;
    }

    const QVariant qVariant = codec->deserialise(serialisation, serialisationSize);
    codec->shrinkBuffer();
    if (!qVariant.isValid()) {
        failConnection(MessageIntegrityCheckFailedError);
        return;
    }
    deliver(qVariant);
}

void WebSocketBasedQVariantCourier::onBinaryMessageReceived(const QByteArray& message)
{
    bool accepted = false;
    switch (m_state) {
    case State::Established:
        receiveFrame(message);
        return;
    case State::AwaitingHello:
        accepted = acceptHello(message);
        break;
    case State::AwaitingReply:
        accepted = acceptReply(message);
        break;
    }
    if (!accepted) {
        failHandshake();
        return;
    }
    completeHandshake();
}

void WebSocketBasedQVariantCourier::onTextMessageReceived()
{
    failConnection(InvalidMessageError);
}

void WebSocketBasedQVariantCourier::onTextFrameReceived()
{
    failConnection(InvalidMessageError);
}

void WebSocketBasedQVariantCourier::onDisconnected()
{
    stopWatchdog();
    // A connection attempt that fails (refused, host unreachable) reports its state change to
    // unconnected before its error; the socket already holds that error, and it, not a dropped
    // connection, is what the peer's user needs to see.
    const QAbstractSocket::SocketError socketError
        = m_socket ? m_socket->error() : QAbstractSocket::UnknownSocketError;
    if (m_state != State::Established && socketError != QAbstractSocket::UnknownSocketError
        && socketError != QAbstractSocket::RemoteHostClosedError) {
        emit error(makeErrorInfo(socketError));
        return;
    }
    emit error(makeErrorInfo(ConnectionDroppedError));
}

void WebSocketBasedQVariantCourier::onSocketError(QAbstractSocket::SocketError socketError)
{
    stopWatchdog();
    if (socketError == QAbstractSocket::RemoteHostClosedError)
        emit error(makeErrorInfo(ConnectionDroppedError));
    else
        emit error(makeErrorInfo(socketError));
}

void WebSocketBasedQVariantCourier::onSslErrors(const QList<QSslError>& errors)
{
    stopWatchdog();
    emit error(
        makeErrorInfo(errors.isEmpty() ? QSslError::UnspecifiedError : errors.first().error()));
}

void WebSocketBasedQVariantCourier::onPong()
{
    m_pongDeadline = QDeadlineTimer(m_pongTimeoutInMs, Qt::CoarseTimer);
}

void WebSocketBasedQVariantCourier::onPingTimer()
{
    if (!m_socket) {
        stopWatchdog();
        return;
    }
    if (m_pongDeadline.hasExpired()) {
        failConnection(PeerNotRespondingError);
        return;
    }
    // Before it is open a socket has nowhere to send the ping.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->ping();
}

} // namespace Vorn
