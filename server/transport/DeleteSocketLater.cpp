/*
 * Chooses between deleting a socket soon and waiting for its disconnected signal, by its type and
 * its state at the moment of the call; null is ignored.
 */
#include "DeleteSocketLater.h"

#include <QAbstractSocket>

namespace Vorn::Server {

void deleteSocketLater(QObject* socket)
{
    if (!socket)
        return;
    auto* abstractSocket = qobject_cast<QAbstractSocket*>(socket);
    if (!abstractSocket || abstractSocket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(abstractSocket, &QAbstractSocket::disconnected, abstractSocket,
                     &QObject::deleteLater);
}

} // namespace Vorn::Server
