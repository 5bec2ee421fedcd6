#pragma once

// Raw bytes of the client side of a WebSocket, for tests that speak it without QWebSocket.

#include <QByteArray>

inline QByteArray upgradeRequestText(const QByteArray& extraHeaders = QByteArray())
{
    return "GET /calc HTTP/1.1\r\n"
           "Host: localhost\r\n"
           "Connection: Upgrade\r\n"
           "Upgrade: websocket\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n"
        + extraHeaders + "\r\n";
}

// One masked client frame: the first byte holds FIN and the opcode.
inline QByteArray clientFrame(char finAndOpcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(finAndOpcode);
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    }
    const char mask[4] = { 0x11, 0x22, 0x33, 0x44 };
    frame.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

// One masked client frame carrying a whole binary message.
inline QByteArray clientBinaryFrame(const QByteArray& payload)
{
    return clientFrame(char(0x82), payload);
}

// One masked ping; the payload of a control frame holds at most 125 bytes.
inline QByteArray clientPingFrame(const QByteArray& payload)
{
    return clientFrame(char(0x89), payload.left(125));
}
