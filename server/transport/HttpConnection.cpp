/*
 * Joins a socket, a parser and two timers: arriving bytes go to the parser, parsed requests leave
 * as newHttpRequest(), and responses go straight to the socket in the order of the sendResponse()
 * calls. Disconnects, socket errors, parse failures and timeouts end in finish(), which silences
 * the socket, the parser and the timers before it emits finished().
 */
#include "HttpConnection.h"

#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "IConnectionInformationFactory.h"
#include "SocketErrorDescription.h"
#include "TimerInterval.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimer>

namespace Vorn::Server {

namespace {

constexpr int responseBufferReserve = 1048576;

// Each response is written here before it goes to the socket, so that a thread reuses one
// buffer instead of allocating per response.
QByteArray& responseBuffer()
{
    static QThreadStorage<QByteArray> buffers;
    if (!buffers.hasLocalData()) {
        QByteArray buffer;
        buffer.reserve(responseBufferReserve);
        buffers.setLocalData(buffer);
    }
    return buffers.localData();
}

} // namespace

HttpConnection::HttpConnection(
    QTcpSocket* socket,
    QSharedPointer<Vorn::IConnectionInformationFactory> connectionInformationFactory,
    const Vorn::ConnectionInfo& connectionInfo, int requestTimeoutInSecs,
    int connectionTimeoutInSecs, qint64 maxRequestSizeInBytes)
    : m_socket(socket)
    , m_idleTimer(new QTimer(this))
    , m_requestTimer(new QTimer(this))
    , m_connectionInformationFactory(std::move(connectionInformationFactory))
    , m_connectionInfo(connectionInfo)
    , m_requestTimeoutInSecs(requestTimeoutInSecs)
    , m_connectionTimeoutInSecs(connectionTimeoutInSecs)
    , m_parser(HttpParser::RequestMode, maxRequestSizeInBytes)
{
    // Checked before the first use of the pointer below; qFatal() ends the process.
    if (!m_socket)
        qFatal("Http connection socket is null.");
    m_socket->setParent(this);

    m_idleTimer->setSingleShot(true);
    m_requestTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &HttpConnection::on_timeout);
    connect(m_requestTimer, &QTimer::timeout, this, &HttpConnection::on_timeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::on_readyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::on_disconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::on_connectionError);
    connect(&m_parser, &HttpParser::parsedRequest, this, &HttpConnection::on_parsedHttpRequest);
    connect(&m_parser, &HttpParser::failed, this, &HttpConnection::on_parserFailed);

    // The idle limit starts at once, so a client that connects and sends nothing is covered too.
    startIdleLimit(m_idleTimer, m_connectionTimeoutInSecs);
}

HttpConnection::~HttpConnection()
{
    // The socket is a child object and is deleted after the members of this class are gone, so its
    // signals are cut first.
    m_socket->disconnect(this);
    m_parser.disconnect(this);
}

void HttpConnection::sendResponse(const Vorn::Server::HttpResponse& response)
{
    QByteArray& buffer = responseBuffer();
    response.write(buffer);
    m_socket->write(buffer);
}

void HttpConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;

    m_idleTimer->disconnect(this);
    m_requestTimer->disconnect(this);
    m_idleTimer->stop();
    m_requestTimer->stop();
    // Requests the parser still holds must not reach anyone once the connection has ended.
    m_parser.disconnect(this);
    // Cut before abort(), which emits disconnected() on a connected socket and would otherwise log
    // a termination from on_disconnected().
    m_socket->disconnect(this);
    m_socket->abort();
    emit finished();
}

void HttpConnection::on_readyRead()
{
    if (m_socket->bytesAvailable() <= 0)
        return;
    // Later bytes do not restart a running timer: with a limit of 30 seconds, a request begun at
    // second 0 ends the connection at second 30, even if bytes still came at second 29.
    if (!m_requestTimer->isActive())
        startTimeLimit(m_requestTimer, m_requestTimeoutInSecs);
    m_idleTimer->stop();
    // The parser's signals arrive inside this call, so on_parsedHttpRequest() or finish() may
    // already have run when it returns.
    m_parser.addData(m_socket->readAll());
}

void HttpConnection::on_disconnected()
{
    qWarning(
        "%s",
        qUtf8Printable(
            QStringLiteral("Http connection terminated. %1.").arg(m_connectionInfo.description())));
    finish();
}

void HttpConnection::on_connectionError(QAbstractSocket::SocketError socketError)
{
    qWarning("%s",
             qUtf8Printable(
                 QStringLiteral("Http connection failed. %1 %2.")
                     .arg(socketErrorDescription(socketError), m_connectionInfo.description())));
    // When the peer closes, Qt reports an error before disconnected(); finish() cuts the socket's
    // signals, so the end is logged once.
    finish();
}

// The parser does not tell how many bytes of a further request it already holds, so whether the
// next request has begun is judged from the bytes still waiting on the socket.
void HttpConnection::on_parsedHttpRequest(Vorn::Server::HttpRequest request)
{
    if (m_socket->bytesAvailable() <= 0) {
        m_requestTimer->stop();
        startIdleLimit(m_idleTimer, m_connectionTimeoutInSecs);
    } else {
        startTimeLimit(m_requestTimer, m_requestTimeoutInSecs);
        m_idleTimer->stop();
    }
    // Emitted after the timers are set: a receiver may abort the socket and so reach finish(), and
    // timers started after that would run on an ended connection.
    emit newHttpRequest(request);
}

void HttpConnection::on_parserFailed(Vorn::Server::HttpParserError parserError,
                                     QString errorMessage)
{
    Q_UNUSED(parserError)
    qWarning(
        "%s",
        qUtf8Printable(QStringLiteral("Connection failed. Failed to parse http request. %1. %2.")
                           .arg(errorMessage, m_connectionInfo.description())));
    // Each parse failure, an oversized request included, is reported under this one code; the
    // parser's own text goes to the log only. The client gets no response.
    ErrorHandler::handleError(makeErrorInfo(InvalidHttpRequestError), m_connectionInfo);
    finish();
}

void HttpConnection::on_timeout()
{
    // Both timers end here, without a response to the client.
    finish();
}

} // namespace Vorn::Server
