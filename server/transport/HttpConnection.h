#pragma once

#include "ConnectionInfo.h"
#include "HttpParser.h"
#include "HttpParserError.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QAbstractSocket>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QTcpSocket;
class QTimer;

namespace Vorn {
class IConnectionInformationFactory;
}

namespace Vorn::Server {

// Reads HTTP requests from one keep-alive socket and writes the responses. A request must
// arrive whole within requestTimeoutInSecs of its first bytes, and the connection may stay idle
// between requests for connectionTimeoutInSecs (no limit when 0 or less).
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of the socket. A maxRequestSizeInBytes of 0 or less means no size limit.
    HttpConnection(QTcpSocket* socket,
                   QSharedPointer<Vorn::IConnectionInformationFactory> connectionInformationFactory,
                   const Vorn::ConnectionInfo& connectionInfo, int requestTimeoutInSecs,
                   int connectionTimeoutInSecs, qint64 maxRequestSizeInBytes);
    ~HttpConnection() override;

    QTcpSocket* socket() const { return m_socket; }
    Vorn::IConnectionInformationFactory* connectionInformationFactory() const
    {
        return m_connectionInformationFactory.data();
    }
    const Vorn::ConnectionInfo& connectionInfo() const { return m_connectionInfo; }

    void sendResponse(const Vorn::Server::HttpResponse& response);
    // Stops reading, aborts the socket and emits finished(), once.
    void finish();

signals:
    void newHttpRequest(Vorn::Server::HttpRequest request);
    void finished();

private slots:
    void on_readyRead();
    void on_disconnected();
    void on_connectionError(QAbstractSocket::SocketError socketError);
    void on_parsedHttpRequest(Vorn::Server::HttpRequest request);
    void on_parserFailed(Vorn::Server::HttpParserError parserError, QString errorMessage);
    void on_timeout();

private:
    QTcpSocket* m_socket = nullptr;
    QTimer* m_idleTimer = nullptr;
    QTimer* m_requestTimer = nullptr;
    QSharedPointer<Vorn::IConnectionInformationFactory> m_connectionInformationFactory;
    Vorn::ConnectionInfo m_connectionInfo;
    qint32 m_requestTimeoutInSecs = 0;
    qint32 m_connectionTimeoutInSecs = 0;
    HttpParser m_parser;
    bool m_finished = false;
};

} // namespace Vorn::Server
