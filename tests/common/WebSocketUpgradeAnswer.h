/*
 * Builds the 101 response that completes a WebSocket handshake, deriving the accept value from the
 * key found in the request text.
 */
#pragma once

// The server's answer to a WebSocket upgrade request, for tests that play the server by hand.

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>

inline QByteArray webSocketUpgradeAnswer(const QByteArray& request)
{
    const QRegularExpression keyLine(QStringLiteral("Sec-WebSocket-Key:\\s*(\\S+)"),
                                     QRegularExpression::CaseInsensitiveOption);
    // Without a key header the capture is empty, and an answer is still built, from the hash of
    // the fixed suffix alone.
    const QByteArray key = keyLine.match(QString::fromLatin1(request)).captured(1).toLatin1();
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n";
}
