#pragma once

// The input format of the courier fuzz target, shared with its seed writer.
//
// Byte 0 sets the connection up (see Setup). Records follow, each a mode byte, a big-endian
// 16-bit length and that many bytes (fewer when the input ends first). The first record is the
// handshake message that the peer sends: the hello when the courier waits for one, the reply when
// the courier has sent the hello. Every later record is one frame or one send (see FrameMode).

#include "CourierFormulas.h"

#include <QByteArray>
#include <QtGlobal>

namespace CourierFuzzing {

namespace Setup {
// The courier sends the hello and waits for the reply; otherwise it waits for the hello.
inline constexpr quint8 serverRole = 0x01;
// What a courier that sends the hello offers and then does.
inline constexpr quint8 compress = 0x02;
inline constexpr int compressMinSizeShift = 2;
inline constexpr quint8 compressMinSizeMask = 0x07;
inline constexpr int compressMinSizes[8] = { 0, 1, 16, 64, 256, 1024, -1, 4096 };
// The cap on what a compressed frame may inflate to; the first is the courier's own.
inline constexpr int inflateCapShift = 5;
inline constexpr quint8 inflateCapMask = 0x03;
inline constexpr int inflateCaps[4] = { -1, 0, 64, 1024 };
// The courier is told the socket beneath the WebSocket, as the server's courier is.
inline constexpr quint8 transportSocket = 0x80;
} // namespace Setup

// The low three bits of a frame record's mode byte; the bits above pick a position where one is
// needed.
enum FrameMode : quint8 {
    // The bytes are a serialised value; sent with flag 0 and a correct MAC.
    PlainFrame = 0,
    // The bytes are a serialised value; the target compresses them and sends them with flag 1
    // and a correct MAC.
    CompressedFrame = 1,
    // The bytes are flag and payload; sent with a correct MAC.
    AuthenticFrame = 2,
    // The bytes are flag and payload; the MAC has one digit changed.
    WrongMacFrame = 3,
    // The bytes are flag and payload; the MAC is in upper case.
    UpperCaseMacFrame = 4,
    // The bytes are the whole binary message, MAC and all.
    RawFrame = 5,
    // The bytes are a serialised value, which the courier is asked to send.
    SendValue = 6,
    // A text message arrives instead.
    TextMessage = 7,
};
inline constexpr quint8 frameModeMask = 0x07;
inline constexpr int positionShift = 3;

// The first record's mode byte: a text message instead of the binary handshake message, and how
// many values (0 to 3) the courier is asked to send before the handshake.
inline constexpr quint8 handshakeAsText = 0x01;
inline constexpr int queuedValuesShift = 1;
inline constexpr quint8 queuedValuesMask = 0x03;

inline QByteArray record(quint8 mode, const QByteArray& bytes)
{
    const int size = qMin(bytes.size(), 0xffff);
    QByteArray result;
    result.append(char(mode));
    result.append(char(size >> 8));
    result.append(char(size & 0xff));
    result.append(bytes.left(size));
    return result;
}

} // namespace CourierFuzzing
