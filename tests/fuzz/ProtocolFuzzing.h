#pragma once

// What the protocol fuzz target and its seed writer share. An input is a sequence of QVariant
// values written one after the other with Vorn::DataStream, each one value as the courier hands
// it to the message broker after reading a frame. The target feeds them to the server's stack in
// turn.

#include <QByteArray>

namespace ProtocolFuzzing {

// The class the target publishes, and where.
inline constexpr char publishedClassName[] = "FuzzedCounter";
inline constexpr char publishedPath[] = "/counter";
inline constexpr char publishedUrl[] = "vorn://fuzz.example/counter";
inline constexpr char hostedPath[] = "/hosted";
inline constexpr char hostedHostNames[] = "fuzz.example,other.example";

// The server names the slot calls by which it forwards a connected signal's emissions with ids
// of its own, which no input can know. A slot-call response whose slot-call id is this mark
// followed by one byte n answers the n-th of those calls (counted modulo their number).
inline constexpr char forwardedCallMark = '#';

// The settings of the served connection: small limits, so that short inputs reach them.
inline constexpr int maxRemoteObjectsPerConnection = 3;
inline constexpr int maxSignalSlotConnectionsPerObject = 3;

// The ids the seeds use; any 40 characters whose first 32 form a non-null UUID will do.
inline QByteArray seedId(char digit)
{
    return QByteArray(32, digit) + QByteArray("0000000") + digit;
}

} // namespace ProtocolFuzzing
