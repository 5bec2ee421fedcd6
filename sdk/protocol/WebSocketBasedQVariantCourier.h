#pragma once

#include "IQVariantCourier.h"
#include "VornServerSdkExport.h"

#include <QAbstractSocket>
#include <QBasicTimer>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QSslError>
#include <QString>

#include <memory>

class QJsonObject;
class QWebSocket;

namespace Vorn {

class MessageAuthenticator;

enum CourierRole {
    // Waits for the hello and answers it.
    ClientRole = 0,
    // Sends the hello and waits for the reply.
    ServerRole = 1
};

// Carries QVariant values over one WebSocket: a JSON handshake settles the stream version, the
// HMAC algorithm, the key and compression; then every value is one binary message made of the
// hexadecimal HMAC, a flag byte and the serialised, possibly compressed, value.
class VORN_SDK_EXPORT WebSocketBasedQVariantCourier : public IQVariantCourier
{
    Q_OBJECT

public:
    static constexpr int defaultPingIntervalInMs = 20000;
    static constexpr int defaultPongTimeoutInMs = 300000;
    // How much output may wait for a peer that does not read, beyond the message being written;
    // past it the connection is aborted as dropped.
    static constexpr qint64 maxUnsentBytesBeyondMessage = 64 * 1024 * 1024;
    // From this frame size on, the transport socket sends without Nagle's algorithm.
    static constexpr int lowDelayFrameSizeInBytes = 16 * 1024;

    // The keep-alive intervals are parameters only so that tests can shorten them.
    WebSocketBasedQVariantCourier(QSharedPointer<QWebSocket> socket, CourierRole role,
                                  bool compress, int compressMinSizeInBytes,
                                  int pingIntervalInMs = defaultPingIntervalInMs,
                                  int pongTimeoutInMs = defaultPongTimeoutInMs);
    ~WebSocketBasedQVariantCourier() override;

    void sendQVariant(const QVariant& qVariant) override;

    // Makes the courier deaf to its socket and its ping timer.
    void stopWatchdog();

    // The largest serialised value a compressed frame may inflate to, so that a frame cannot
    // become larger than a plain frame may be. Held at StreamCompressor's own cap.
    void setMaxInflatedSizeInBytes(int maxInflatedSizeInBytes);

    // The TCP or TLS socket beneath the WebSocket: its buffers hold what waits for the peer, the
    // automatic answers to the peer's pings included, and its reads are when those grow. Without
    // it only the WebSocket's own count is watched, at each message sent. Large frames are sent
    // through it without delay.
    void setTransportSocket(QAbstractSocket* transportSocket);
    // Whether this courier aborted the connection because the peer did not read; its error then
    // says the connection dropped.
    bool outputBoundExceeded() const { return m_outputBoundExceeded; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // How far the handshake has come. The role decides where a courier starts; a failure is no
    // state of its own: the courier then hears nothing more (stopWatchdog) and keeps its state.
    enum class State {
        // ClientRole: the first binary message must be the peer's hello.
        AwaitingHello,
        // ServerRole: the hello has gone; the first binary message must be the peer's reply.
        AwaitingReply,
        // Every binary message is a frame; the authenticator and key exist from here on.
        Established
    };

    void moveTo(State state);
    void wireSocketAndTimer();
    void sendHello();
    bool acceptHello(const QByteArray& message);
    bool acceptReply(const QByteArray& message);
    bool adoptVersionAndAlgorithm(const QJsonObject& message);
    void completeHandshake();
    void failHandshake();
    void receiveFrame(const QByteArray& message);
    void failConnection(ConnectionError error);
    qint64 unsentBytes() const;
    // False when the output waiting beyond the message has passed its bound and the connection
    // has been aborted.
    bool enforceOutputBound(qint64 messageSize);
    void sendWithoutDelayFrom(int frameSize);

    void onBinaryMessageReceived(const QByteArray& message);
    void onTextMessageReceived();
    void onTextFrameReceived();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onSslErrors(const QList<QSslError>& errors);
    void onPong();
    void onPingTimer();

    State m_state = State::AwaitingHello;
    QSharedPointer<QWebSocket> m_socket;
    // Repeating; a timer of the courier's own rather than a QTimer, one object and one
    // connection fewer per connection.
    QBasicTimer m_pingTimer;
    int m_pingIntervalInMs;
    QDeadlineTimer m_pongDeadline;
    int m_pongTimeoutInMs;
    bool m_compress;
    int m_compressMinSizeInBytes;
    int m_dataStreamVersion = 1;
    int m_hmacAlgorithm = 2;
    QString m_helloToken;
    QString m_replyToken;
    QByteArray m_hmacKey;
    QList<QVariant> m_pendingQVariants;
    int m_maxInflatedSizeInBytes;
    QPointer<QAbstractSocket> m_transportSocket;
    bool m_lowDelay = false;
    bool m_outputBoundExceeded = false;
    std::unique_ptr<MessageAuthenticator> m_authenticator;
};

// A new handshake token: 128 lower-case hexadecimal characters.
VORN_SDK_EXPORT QString generateHandshakeToken();

// The key of a connection; both ends pass the hello's token first.
VORN_SDK_EXPORT QByteArray deriveHmacKey(const QString& helloToken, const QString& replyToken);

} // namespace Vorn
