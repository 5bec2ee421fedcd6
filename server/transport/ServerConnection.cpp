#include "ServerConnection.h"

#include "CloseDescriptor.h"
#include "DeleteSocketLater.h"
#include "DeleteWebSocketLater.h"
#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "HttpParser.h"
#include "TimerInterval.h"
#include "WebSocketConnection.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QWebSocket>

namespace Vorn::Server {

namespace {

// Bytes held by the socket are examined in one piece; this bounds that piece whatever the
// configured request size, so that no request can ask for more memory than this.
constexpr qint64 maxExaminedRequestBytes = qint64(1) << 30;

void logWarning(const QString& message)
{
    // The text goes in as an argument, not as the format, because it can carry header values from
    // the request and a % in them must not be read as a conversion.
    qWarning("%s", message.toUtf8().constData());
}

void logCritical(const QString& message)
{
    qCritical("%s", message.toUtf8().constData());
}

bool startsWithAllowedMethod(const QByteArray& bytes)
{
    return bytes.startsWith("GET") || bytes.startsWith("PUT") || bytes.startsWith("POST")
        || bytes.startsWith("PATCH") || bytes.startsWith("DELETE");
}

// The bytes of a request that the parser has accepted, up to and including the empty line that
// ends its headers; the empty lines the parser skips before the request line count too.
qint64 upgradeRequestSize(const QByteArray& bytes)
{
    // Leading empty lines are stepped over first, since two of them in a row would otherwise match
    // as the end of the headers.
    int start = 0;
    while (bytes.mid(start, 2) == "\r\n")
        start += 2;
    // For "GET / HTTP/1.1", "Host: a" and the empty line, the match is at 23 and the size is 27.
    // Without a match all the bytes count as the request, so none of them is taken for surplus.
    const int end = bytes.indexOf("\r\n\r\n", start);
    return end < 0 ? bytes.size() : end + 4;
}

// What the proxy headers may carry, with the words that name it in the log.
enum class ProxyValueKind { Address, Port };

// One row of the table in applyProxyHeaders(). Only the pointer that fits kind is set, the other
// is null, and both kinds point at locals of that method, so a row must not outlive the call.
struct ProxyHeader
{
    QString name;
    ProxyValueKind kind;
    const char* meaning; // "proxy IP", "proxied port", ...
    QString* address;
    quint16* port;
};

} // namespace

ServerConnection::ServerConnection(qintptr socketDescriptor, const ConnectionSettings& settings)
    : m_settings(settings)
    , m_webSocketServer(QString(),
                        settings.tlsEnabled ? QWebSocketServer::SecureMode
                                            : QWebSocketServer::NonSecureMode)
{
    if (m_settings.proxyProtocolTimeoutInSecs == 0)
        qFatal("Failed to create server connection. Proxy protocol timeout must be a positive "
               "integer.");
    if (m_settings.sslHandshakeTimeoutInSecs == 0)
        qFatal("Failed to create server connection. Ssl handshake timeout must be a positive "
               "integer.");
    if (m_settings.requestTimeoutInSecs == 0)
        qFatal("Failed to create server connection. Request timeout must be a positive integer.");
    if (m_settings.websocketHandshakeTimeoutInSecs == 0)
        qFatal("Failed to create server connection. Websocket handshake timeout must be a "
               "positive integer.");

    // The WebSocket handshake runs under this connection's own time limit.
    m_webSocketServer.setHandshakeTimeout(-1);

    if (isTlsConfigured()) {
        auto* sslSocket = new QSslSocket;
        sslSocket->setSslConfiguration(m_settings.sslConfiguration);
        m_socket = sslSocket;
    } else {
        m_socket = new QTcpSocket;
    }
    connectSocket();

    if (!m_socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                       QIODevice::ReadWrite)) {
        // The socket did not take the descriptor, so nothing else would ever close it.
        closeDescriptor(socketDescriptor);
        fail();
        return;
    }
    // Options set before the socket has its descriptor are lost, so they follow it. Only the TLS
    // socket gets them.
    if (isTlsConfigured()) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    }

    m_connectionInfo = socketConnectionInfo();

    if (auto* sslSocket = qobject_cast<QSslSocket*>(m_socket)) {
        moveTo(Phase::TlsHandshake);
        sslSocket->startServerEncryption();
        return;
    }
    moveTo(Phase::ReadingRequest);
}

ServerConnection::~ServerConnection()
{
    m_timer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void ServerConnection::moveTo(Phase phase)
{
    m_phase = phase;
    switch (phase) {
    case Phase::TlsHandshake:
        startTimeLimit(m_timer, m_settings.sslHandshakeTimeoutInSecs, this);
        break;
    case Phase::ReadingRequest:
        startTimeLimit(m_timer, m_settings.requestTimeoutInSecs, this);
        break;
    case Phase::WebSocketHandshake:
        startTimeLimit(m_timer, m_settings.websocketHandshakeTimeoutInSecs, this);
        break;
    case Phase::Failed:
        m_timer.stop();
        break;
    }
}

void ServerConnection::fail()
{
    moveTo(Phase::Failed);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->disconnectFromHost();
    }
    Q_EMIT failed();
}

void ServerConnection::timerEvent(QTimerEvent* event)
{
    if (isSingleShotTimeout(m_timer, event))
        on_timeout();
    else
        QObject::timerEvent(event);
}

void ServerConnection::on_timeout()
{
    QString message;
    switch (m_phase) {
    case Phase::ReadingRequest:
        ErrorHandler::handleError(makeErrorInfo(RequestTimeoutError), m_connectionInfo);
        message = QStringLiteral(
                      "Failed to parse HTTP request. Connection timed out after %1 seconds. %2")
                      .arg(m_settings.requestTimeoutInSecs);
        break;
    case Phase::TlsHandshake:
        ErrorHandler::handleError(makeErrorInfo(SslHandshakeTimeoutError), m_connectionInfo);
        message = QStringLiteral("Connection failed. Ssl handshake timed out after %1 seconds. %2")
                      .arg(m_settings.sslHandshakeTimeoutInSecs);
        break;
    case Phase::WebSocketHandshake:
        ErrorHandler::handleError(makeErrorInfo(WebSocketHandshakeTimeoutError), m_connectionInfo);
        message = QStringLiteral("Failed to establish WebSocket connection. Connection timed out "
                                 "after %1 seconds. %2")
                      .arg(m_settings.websocketHandshakeTimeoutInSecs);
        break;
    case Phase::Failed:
        break;
    }
    if (!message.isEmpty())
        logCritical(message.arg(m_connectionInfo.description()));
    fail();
}

void ServerConnection::on_disconnected()
{
    fail();
}

// When the peer closes, Qt reports an error before disconnected(). The fail() at the end removes
// the connection to on_disconnected(), so failed() is not emitted twice. The error is read before
// that, while it is still the one reported.
void ServerConnection::on_error()
{
    logWarning(QStringLiteral("Connection failed. %1. %2")
                   .arg(m_socket->errorString(), m_connectionInfo.description()));
    ErrorHandler::handleError(makeErrorInfo(m_socket->error()), m_connectionInfo);
    fail();
}

// Handshake errors are not ignored here, so any of them ends the connection. Only the first in the
// list is logged and passed to ErrorHandler; with an empty list there is no code to pass, and only
// the log tells of it.
void ServerConnection::on_sslError()
{
    auto* sslSocket = qobject_cast<QSslSocket*>(m_socket);
    const QList<QSslError> errors
        = sslSocket ? sslSocket->sslHandshakeErrors() : QList<QSslError>();
    if (errors.isEmpty()) {
        logWarning(
            QStringLiteral("Failed to establish encrypted connection. SSL handshake failed. %1")
                .arg(m_connectionInfo.description()));
        fail();
        return;
    }
    logWarning(
        QStringLiteral("Failed to establish encrypted connection. SSL handshake failed. %1. %2")
            .arg(errors.first().errorString(), m_connectionInfo.description()));
    ErrorHandler::handleError(makeErrorInfo(errors.first().error()), m_connectionInfo);
    fail();
}

void ServerConnection::on_sslHandshakeCompleted()
{
    moveTo(Phase::ReadingRequest);
    // Bytes that came with the end of the handshake raise no readyRead of their own.
    if (m_socket->bytesAvailable() > 0)
        Q_EMIT m_socket->readyRead();
}

void ServerConnection::on_readyRead()
{
    if (m_phase != Phase::ReadingRequest) {
        fail();
        return;
    }
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 5)
        return;

    // The request stays in the socket: the WebSocket handshake reads the same bytes later.
    const qint64 limit = qint64(quint32(m_settings.maxRequestSizeInBytes));
    const qint64 examinedLimit
        = (limit > 0 ? qMin(limit, maxExaminedRequestBytes) : maxExaminedRequestBytes) + 1;
    const QByteArray bytes = m_socket->peek(qMin(available, examinedLimit));
    if (!startsWithAllowedMethod(bytes)) {
        ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError), m_connectionInfo);
        fail();
        return;
    }

    HttpRequest request;
    bool parsed = false;
    bool parserFailed = false;
    HttpParser parser(HttpParser::RequestMode, limit);
    // The first complete request is the one judged.
    connect(
        &parser, &HttpParser::parsedRequest, &parser,
        [&request, &parsed](const HttpRequest& parsedRequest) {
            if (parsed)
                return;
            request = parsedRequest;
            parsed = true;
        },
        Qt::DirectConnection);
    connect(
        &parser, &HttpParser::failed, &parser, [&parserFailed]() { parserFailed = true; },
        Qt::DirectConnection);
    parser.addData(bytes);

    // More bytes than any acceptable request holds, and still no complete request, can only be
    // a request that is too large.
    if (parserFailed || (!parsed && available >= examinedLimit)) {
        ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError), m_connectionInfo);
        fail();
        return;
    }
    if (!parsed)
        return;
    // The WebSocket handshake reads the request up to its empty line and would take whatever
    // follows (a body, a second request) as WebSocket frames.
    if (available > upgradeRequestSize(bytes)) {
        ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError), m_connectionInfo);
        fail();
        return;
    }

    m_timer.stop();
    applyProxyHeaders(request);
    m_socket->disconnect(this);
    if (!passesUpgradeChecks(request)) {
        fail();
        return;
    }
    startWebSocketHandshake();
}

void ServerConnection::on_newWebSocket()
{
    QWebSocket* webSocket = m_webSocketServer.nextPendingConnection();
    if (!webSocket) {
        logCritical(QStringLiteral("WebSocket server failed to process new connection. %1")
                        .arg(m_connectionInfo.description()));
        fail();
        return;
    }
    m_timer.stop();
    webSocket->setParent(nullptr);
    QTcpSocket* rawSocket = m_socket;
    m_socket = nullptr;
    if (rawSocket)
        rawSocket->disconnect(this);

    QSharedPointer<QTcpSocket> sharedRawSocket(rawSocket, deleteSocketLater);
    QSharedPointer<QWebSocket> sharedWebSocket(webSocket, Vorn::deleteWebSocketLater);
    auto* connection
        = new WebSocketConnection(sharedRawSocket, sharedWebSocket, m_connectionInfo, m_settings);
    Q_EMIT newWebSocketConnection(connection);
}

void ServerConnection::on_webSocketServerError()
{
    fail();
}

void ServerConnection::connectSocket()
{
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::on_disconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ServerConnection::on_error);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServerConnection::on_readyRead);
    if (auto* sslSocket = qobject_cast<QSslSocket*>(m_socket)) {
        // sslErrors is overloaded in QSslSocket, and the list argument selects the signal.
        connect(sslSocket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
                &ServerConnection::on_sslError);
        connect(sslSocket, &QSslSocket::encrypted, this,
                &ServerConnection::on_sslHandshakeCompleted);
    }
}

void ServerConnection::applyProxyHeaders(const HttpRequest& request)
{
    QString proxyAddress;
    quint16 proxyPort = 0;
    QString proxiedAddress;
    quint16 proxiedPort = 0;
    const ProxyHeader proxyHeaders[] = {
        { m_settings.proxyAddressHeader, ProxyValueKind::Address, "proxy IP", &proxyAddress,
          nullptr },
        { m_settings.proxyPortHeader, ProxyValueKind::Port, "proxy port", nullptr, &proxyPort },
        { m_settings.proxiedAddressHeader, ProxyValueKind::Address, "proxied IP", &proxiedAddress,
          nullptr },
        { m_settings.proxiedPortHeader, ProxyValueKind::Port, "proxied port", nullptr,
          &proxiedPort },
    };

    for (const ProxyHeader& header : proxyHeaders) {
        if (header.name.isEmpty())
            continue;
        const QVector<QByteArray> values = request.headers(header.name.toUtf8());
        const QString value = values.isEmpty() ? QString() : QString::fromUtf8(values.last());
        if (value.isEmpty()) {
            logWarning(QStringLiteral("Server has been configured to receive %1 http header "
                                      "containing %2 but header is missing from request.")
                           .arg(header.name, QLatin1String(header.meaning)));
            continue;
        }
        if (header.kind == ProxyValueKind::Address) {
            const QHostAddress address(value);
            if (address.isNull()) {
                logWarning(QStringLiteral("Server received %1 http header containing %2 but %3 is "
                                          "not a valid IP.")
                               .arg(header.name, QLatin1String(header.meaning), value));
                continue;
            }
            *header.address = address.toString();
            continue;
        }
        bool converted = false;
        const qulonglong port = value.toULongLong(&converted, 10);
        if (!converted || port < 1 || port > 65535) {
            logWarning(QStringLiteral("Server received %1 http header containing %2 but %3 is not "
                                      "a valid port.")
                           .arg(header.name, QLatin1String(header.meaning), value));
            continue;
        }
        *header.port = quint16(port);
    }

    if (proxyAddress.isEmpty() && proxyPort == 0 && proxiedAddress.isEmpty() && proxiedPort == 0)
        return;
    m_connectionInfo = socketConnectionInfo(proxyAddress, proxyPort, proxiedAddress, proxiedPort);
    logWarning(QStringLiteral("Fetched proxy information from HTTP request headers. %1")
                   .arg(m_connectionInfo.description()));
}

Vorn::ConnectionInfo ServerConnection::socketConnectionInfo(const QString& proxyAddress,
                                                            quint16 proxyPort,
                                                            const QString& proxiedAddress,
                                                            quint16 proxiedPort) const
{
    return Vorn::ConnectionInfo(m_settings.enableProxyProtocol, m_socket->peerAddress().toString(),
                                m_socket->peerPort(), m_socket->localAddress().toString(),
                                m_socket->localPort(), proxyAddress, proxyPort, proxiedAddress,
                                proxiedPort);
}

bool ServerConnection::passesUpgradeChecks(const HttpRequest& request) const
{
    // Stricter than RFC 6455, which compares case-insensitively and allows a token list in
    // connection; the WebSocket handshake applies the RFC's own checks afterwards. The version
    // is checked here because the WebSocket server would answer another one with an HTTP error,
    // and a refused request gets no answer.
    return request.header("connection") == "Upgrade" && request.header("upgrade") == "websocket"
        && !request.header("Sec-WebSocket-Key").isEmpty()
        && request.header("Sec-WebSocket-Version") == "13";
}

void ServerConnection::startWebSocketHandshake()
{
    moveTo(Phase::WebSocketHandshake);
    connect(&m_webSocketServer, &QWebSocketServer::newConnection, this,
            &ServerConnection::on_newWebSocket);
    connect(&m_webSocketServer, &QWebSocketServer::serverError, this,
            &ServerConnection::on_webSocketServerError);
    m_webSocketServer.handleConnection(m_socket);
    // The WebSocket server would release the socket when it disconnects, but the socket stays
    // this connection's until the WebSocket has taken it; the listener's count of live sockets
    // keeps its own receiver.
    disconnect(m_socket, &QTcpSocket::disconnected, &m_webSocketServer, nullptr);
    connect(m_socket, &QTcpSocket::disconnected, this, &ServerConnection::on_disconnected);
}

} // namespace Vorn::Server
