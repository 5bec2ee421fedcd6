#pragma once

#include "DataStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <cstring>

// What the data stream tests share: bytes from hex text, the bytes the writer makes of a value,
// and a reader's outcome over given bytes.
namespace DataStreamTest {

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

template<typename T> QByteArray writtenBytes(const T& value)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Vorn::DataStream stream(&buffer);
    stream << value;
    return stream.status() ? buffer.data() : QByteArray("write failed");
}

// The big-endian IEEE 754 bytes of a double as a peer might send them, made without the writer,
// which refuses the values that are not finite.
inline QByteArray ieeeBytes(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(bits, bytes.data());
    return bytes;
}

struct ReadOutcome
{
    bool status;
    qint64 position;
};

template<typename T> ReadOutcome readInto(const QByteArray& bytes, T& target)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Vorn::DataStream stream(&buffer);
    stream >> target;
    return { stream.status(), buffer.pos() };
}

} // namespace DataStreamTest
