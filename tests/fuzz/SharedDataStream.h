#pragma once

#include "DataStream.h"

class QIODevice;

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
