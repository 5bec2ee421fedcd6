/*
 * Releases a QWebSocket, letting a connected one disconnect first.
 */
#include "DeleteWebSocketLater.h"

#include <QWebSocket>

namespace Vorn {

void deleteWebSocketLater(QWebSocket* webSocket)
{
    if (!webSocket)
        return;
    if (webSocket->state() != QAbstractSocket::ConnectedState) {
        webSocket->deleteLater();
        return;
    }
    // Connected before close(), so a disconnected signal emitted during that call is not missed.
    QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, &QObject::deleteLater);
    webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

} // namespace Vorn
