#pragma once

// Connections for the courier tests: real WebSockets on 127.0.0.1, with either couriers at both
// ends or the test speaking the protocol by hand at one end.

#include "CourierFormulas.h"
#include "DeleteWebSocketLater.h"
#include "WebSocketBasedQVariantCourier.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace CourierTest {

using Courier = Vorn::WebSocketBasedQVariantCourier;
using Vorn::CourierRole;

inline QSharedPointer<QWebSocket> shareSocket(QWebSocket* socket)
{
    return QSharedPointer<QWebSocket>(socket, &Vorn::deleteWebSocketLater);
}

inline QByteArray bigEndian64(quint64 value)
{
    QByteArray bytes(8, '\0');
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xff);
    return bytes;
}

// A QVariant holding a QByteArray, serialised by hand: header (id 12, valid, not null), length,
// bytes.
inline QByteArray serialisedByteArrayVariant(const QByteArray& bytes)
{
    return QByteArray::fromHex("0000000c0100") + bigEndian64(quint64(bytes.size())) + bytes;
}

// The size of a QByteArray variant whose serialisation takes the given number of bytes.
inline int byteArrayLengthForSerialisedSize(int serialisedSize)
{
    return serialisedSize - 14;
}

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QString tokenOf(char digit)
{
    return QString(128, QLatin1Char(digit));
}

inline QJsonObject validHello(const QString& token = tokenOf('a'))
{
    return QJsonObject { { "dataStreamVersion", 1 },
                         { "hmacAlgorithm", 2 },
                         { "token", token },
                         { "compress", false },
                         { "compressMinSizeInBytes", 1024 } };
}

// A listening WebSocket server on 127.0.0.1 and a port chosen by the kernel.
class Server
{
public:
    Server()
        : m_server(QStringLiteral("courier test"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()));
    }

    // Waits for the next accepted socket.
    QSharedPointer<QWebSocket> accept()
    {
        if (!QTest::qWaitFor([this]() { return m_server.hasPendingConnections(); }, 5000))
            return {};
        return shareSocket(m_server.nextPendingConnection());
    }

private:
    QWebSocketServer m_server;
};

// Couriers in both roles over one connection.
struct CourierPair
{
    QSharedPointer<QWebSocket> clientSocket;
    QSharedPointer<QWebSocket> serverSocket;
    QSharedPointer<Courier> client;
    QSharedPointer<Courier> server;

    bool open(Server& listener, bool compress, int compressMinSizeInBytes,
              int pingIntervalInMs = Courier::defaultPingIntervalInMs,
              int pongTimeoutInMs = Courier::defaultPongTimeoutInMs)
    {
        clientSocket = shareSocket(new QWebSocket);
        client.reset(new Courier(clientSocket, CourierRole::ClientRole, false, 0, pingIntervalInMs,
                                 pongTimeoutInMs));
        clientSocket->open(listener.url());
        serverSocket = listener.accept();
        if (!serverSocket)
            return false;
        server.reset(new Courier(serverSocket, CourierRole::ServerRole, compress,
                                 compressMinSizeInBytes, pingIntervalInMs, pongTimeoutInMs));
        return true;
    }
};

// A client courier whose server end the test plays by hand.
struct HandServedClient
{
    QSharedPointer<QWebSocket> clientSocket;
    QSharedPointer<QWebSocket> serverSocket;
    QSharedPointer<Courier> client;
    std::unique_ptr<QSignalSpy> received; // binary messages at the test's end
    std::unique_ptr<QSignalSpy> disconnected; // of the test's end
    std::unique_ptr<QSignalSpy> closing; // close frames at the test's end; none when aborted
    QString replyToken;
    QByteArray key;

    bool open(Server& listener)
    {
        clientSocket = shareSocket(new QWebSocket);
        client.reset(new Courier(clientSocket, CourierRole::ClientRole, false, 0));
        clientSocket->open(listener.url());
        serverSocket = listener.accept();
        if (!serverSocket)
            return false;
        received.reset(new QSignalSpy(serverSocket.data(), &QWebSocket::binaryMessageReceived));
        disconnected.reset(new QSignalSpy(serverSocket.data(), &QWebSocket::disconnected));
        closing.reset(new QSignalSpy(serverSocket.data(), &QWebSocket::aboutToClose));
        return true;
    }

    // Sends the given hello and waits for the courier's answer; true when one arrived.
    bool sendHello(const QByteArray& hello)
    {
        serverSocket->sendBinaryMessage(hello);
        return QTest::qWaitFor([this]() { return !received->isEmpty(); }, 5000);
    }

    QJsonObject reply() const
    {
        return QJsonDocument::fromJson(received->first().first().toByteArray()).object();
    }

    // Completes a handshake with the given hello token; the key is then known.
    bool handshake(const QString& helloToken = tokenOf('a'))
    {
        if (!sendHello(compact(validHello(helloToken))))
            return false;
        replyToken = reply().value("token").toString();
        key = Vorn::deriveHmacKey(helloToken, replyToken);
        received->clear();
        return true;
    }
};

// A server courier whose client end the test plays by hand.
struct HandServedServer
{
    QSharedPointer<QWebSocket> clientSocket;
    QSharedPointer<QWebSocket> serverSocket;
    QSharedPointer<Courier> server;
    std::unique_ptr<QSignalSpy> received; // binary messages at the test's end
    std::unique_ptr<QSignalSpy> disconnected;
    std::unique_ptr<QSignalSpy> closing; // close frames at the test's end; none when aborted

    bool open(Server& listener, bool compress = false, int compressMinSizeInBytes = 1024)
    {
        clientSocket = shareSocket(new QWebSocket);
        received.reset(new QSignalSpy(clientSocket.data(), &QWebSocket::binaryMessageReceived));
        disconnected.reset(new QSignalSpy(clientSocket.data(), &QWebSocket::disconnected));
        closing.reset(new QSignalSpy(clientSocket.data(), &QWebSocket::aboutToClose));
        clientSocket->open(listener.url());
        serverSocket = listener.accept();
        if (!serverSocket)
            return false;
        server.reset(
            new Courier(serverSocket, CourierRole::ServerRole, compress, compressMinSizeInBytes));
        return QTest::qWaitFor([this]() { return !received->isEmpty(); }, 5000);
    }

    QJsonObject hello() const
    {
        return QJsonDocument::fromJson(received->first().first().toByteArray()).object();
    }

    // Answers the hello; returns the key both ends then hold.
    QByteArray reply(const QString& replyToken = tokenOf('b'))
    {
        const QString helloToken = hello().value("token").toString();
        clientSocket->sendBinaryMessage(compact(QJsonObject {
            { "dataStreamVersion", 1 }, { "hmacAlgorithm", 2 }, { "token", replyToken } }));
        received->clear();
        return Vorn::deriveHmacKey(helloToken, replyToken);
    }
};

inline int connectionErrorCode(const QSignalSpy& errorSpy, int index = 0)
{
    const auto errorInfo = errorSpy.at(index).first().value<Vorn::ErrorInfo>();
    return errorInfo.type() == Vorn::ConnectionErrorType ? errorInfo.error() : -1000;
}

} // namespace CourierTest
