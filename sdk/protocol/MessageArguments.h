#pragma once

#include <QVariant>
#include <QVector>

namespace Vorn {

class DataStream;

// The argument vector of a message: an unsigned 64-bit count, then each value as a QVariant.
void writeMessageArguments(DataStream& stream, const QVector<QVariant>& arguments);
void readMessageArguments(DataStream& stream, QVector<QVariant>& arguments);

} // namespace Vorn
