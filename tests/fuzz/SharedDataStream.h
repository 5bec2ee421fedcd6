#pragma once

#include "DataStream.h"

#include <QBuffer>
#include <QByteArray>
#include <QVariant>

#include <optional>

namespace Vorn::Fuzz {

// A data stream on the given device for the time of one use. All uses share one stream: a new
// stream first lists every time zone, which costs more than most inputs.
class SharedDataStream
{
public:
    explicit SharedDataStream(QIODevice* device)
        : m_stream(instance())
    {
        m_stream.setDevice(device);
        m_stream.resetStatus();
    }
    ~SharedDataStream() { m_stream.setDevice(nullptr); }

    SharedDataStream(const SharedDataStream&) = delete;
    SharedDataStream& operator=(const SharedDataStream&) = delete;

    Vorn::DataStream& stream() { return m_stream; }

private:
    static Vorn::DataStream& instance()
    {
        static Vorn::DataStream* const stream = new Vorn::DataStream(nullptr);
        return *stream;
    }

    Vorn::DataStream& m_stream;
};

// The value at the start of the bytes, as the courier reads a frame's; none when the read fails
// or gives an invalid value.
inline std::optional<QVariant> readValue(const QByteArray& serialisation)
{
    QByteArray bytes = serialisation;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    SharedDataStream shared(&buffer);
    QVariant value;
    shared.stream() >> value;
    if (!shared.stream().status() || !value.isValid())
        return std::nullopt;
    return value;
}

// The serialisation of a value; none when the stream cannot write it.
inline std::optional<QByteArray> writtenValue(const QVariant& value)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    SharedDataStream shared(&buffer);
    shared.stream() << value;
    if (!shared.stream().status())
        return std::nullopt;
    return buffer.data();
}

} // namespace Vorn::Fuzz
