#pragma once

#include <QVariant>
#include <QVector>

namespace Vorn {

class DataStream;

// A slot call carries at most this many arguments, and a signal forwarded to the peer has at most
// this many parameters: QMetaMethod::invoke passes no more.
inline constexpr int maximumCallArguments = 10;

inline constexpr bool withinArgumentLimit(int count)
{
    return count <= maximumCallArguments;
}

// The argument vector of a message: an unsigned 64-bit count, then each value as a QVariant.
void writeMessageArguments(DataStream& stream, const QVector<QVariant>& arguments);
void readMessageArguments(DataStream& stream, QVector<QVariant>& arguments);

} // namespace Vorn
