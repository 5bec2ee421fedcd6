/*
 * Turns QVariant values into frames and back, and deflates and inflates blocks of bytes, with one
 * codec per thread that is set up on first use. Serialised values go into the frame, while
 * compress() and uncompress() both leave their output in the other buffer and return only its
 * length. A result therefore has to be used before the next call on the same thread overwrites it.
 * The zlib streams live as long as the codec and are reset after each block, so no block depends
 * on the one before.
 */
#include "StreamCompressor.h"

#include <QThreadStorage>
#include <QtDebug>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace Vorn {

namespace {

constexpr int reservedSizeInBytes = 1024 * 1024;
constexpr int inflateHeadroomInBytes = 1024;

const char zlibErrorText[] = "Failed to compress/uncompress data. Internal zlib error.";

// The compressor holds the addresses of buffer and frame, so a codec is allocated once and stays
// where it is.
struct ThreadLocalCodec
{
    std::unique_ptr<StreamCompressor> compressor;
    QByteArray buffer;
    QByteArray frame;
    bool buffersReady = false;
};

QThreadStorage<ThreadLocalCodec*>* createThreadStorage()
{
    try {
        return new QThreadStorage<ThreadLocalCodec*>();
    } catch (...) {
        qFatal("QThreadStorage threw an exception in its constructor.");
    }
    return nullptr;
}

ThreadLocalCodec& threadLocalCodec()
{
    // Never destroyed: the storage must outlive every thread that still holds a codec.
    static QThreadStorage<ThreadLocalCodec*>* storage = createThreadStorage();
    // One look-up per use: a thread without a codec yet reads null.
    ThreadLocalCodec* codec = storage->localData();
    if (!codec) {
        codec = new ThreadLocalCodec;
        storage->setLocalData(codec);
    }
    if (!codec->buffersReady) {
        codec->buffer = QByteArray(reservedSizeInBytes, '\0');
        codec->frame.reserve(reservedSizeInBytes);
        codec->buffersReady = true;
    }
    return *codec;
}

} // namespace

// The version counts only on a thread's first call; later calls get the existing codec, whatever
// version they pass.
StreamCompressor* StreamCompressor::localInstance(int dataStreamVersion)
{
    ThreadLocalCodec& codec = threadLocalCodec();
    if (!codec.compressor)
        codec.compressor.reset(
            new StreamCompressor(dataStreamVersion, &codec.buffer, &codec.frame));
    return codec.compressor.get();
}

QByteArray& threadLocalBuffer()
{
    return threadLocalCodec().buffer;
}

QByteArray& threadLocalFrame()
{
    return threadLocalCodec().frame;
}

// The parentheses in new z_stream_s() zero the structs, which matters because zlib's init
// functions read the allocator fields.
StreamCompressor::StreamCompressor(int dataStreamVersion, QByteArray* buffer, QByteArray* frame)
    : m_buffer(buffer)
    , m_frame(frame)
    , m_dataStream(nullptr)
    , m_deflateStream(new z_stream_s())
    , m_inflateStream(new z_stream_s())
{
    // Values are written straight into the frame that goes to the socket.
    m_writeBuffer.setBuffer(m_frame);
    m_writeBuffer.open(QIODevice::WriteOnly);
    // Stays open: each read points the array at the received bytes without copying them.
    m_readBuffer.setBuffer(&m_received);
    m_readBuffer.open(QIODevice::ReadOnly);
    m_dataStream.setVersion(dataStreamVersion);

    m_deflateReady = deflateInit2(m_deflateStream.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9,
                                  Z_DEFAULT_STRATEGY)
        == Z_OK;
    m_inflateReady = inflateInit2(m_inflateStream.get(), 15) == Z_OK;
    if (!m_deflateReady || !m_inflateReady)
        qCritical(zlibErrorText);
}

StreamCompressor::~StreamCompressor()
{
    if (m_deflateReady)
        deflateEnd(m_deflateStream.get());
    if (m_inflateReady)
        inflateEnd(m_inflateStream.get());
}

bool StreamCompressor::serialiseIntoFrame(const QVariant& value, int prefixSize)
{
    // Cuts off the previous message and leaves the prefix unwritten: with a prefixSize of 4, bytes
    // 0 to 3 await the caller and the value starts at byte 4.
    m_frame->resize(prefixSize);
    m_writeBuffer.seek(prefixSize);
    // One data stream serves both directions, so each operation has to set its own device first.
    m_dataStream.setDevice(&m_writeBuffer);
    m_dataStream << value;
    if (!m_dataStream.status()) {
        m_dataStream.resetStatus();
        return false;
    }
    return true;
}

const QByteArray* StreamCompressor::serialise(const QVariant& value)
{
    return serialiseIntoFrame(value, 0) ? m_frame : nullptr;
}

// The input must not lie in m_buffer, which is resized and overwritten here; the frame is a
// separate array and can be passed.
int StreamCompressor::compress(const char* data, int size)
{
    if (!m_deflateReady)
        return -1;
    z_stream_s* stream = m_deflateStream.get();
    // deflateBound covers the worst case, so incompressible input always fits.
    const uLong bound = deflateBound(stream, uLong(size));
    if (bound > uLong(std::numeric_limits<int>::max())) {
        qCritical(zlibErrorText);
        return -1;
    }
    QByteArray& output = *m_buffer;
    if (uLong(output.size()) < bound)
        output.resize(int(bound));

    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream->avail_in = uInt(size);
    stream->next_out = reinterpret_cast<Bytef*>(output.data());
    stream->avail_out = uInt(output.size());
    const int result = deflate(stream, Z_FINISH);
    // Read before deflateReset(), which sets total_out back to zero.
    const int compressedSize = int(stream->total_out);
    if (result != Z_STREAM_END || deflateReset(stream) != Z_OK) {
        qCritical(zlibErrorText);
        deflateReset(stream);
        return -1;
    }
    return compressedSize;
}

int StreamCompressor::uncompress(const char* data, int size, int maxInflatedSize)
{
    maxInflatedSize = std::clamp(maxInflatedSize, 0, int(maximumInflatedSizeInBytes));
    if (!m_inflateReady) {
        qCritical(zlibErrorText);
        return -1;
    }
    z_stream_s* stream = m_inflateStream.get();
    QByteArray& output = *m_buffer;
    // The output never offers more than one byte beyond the cap, which is enough to tell a
    // stream that ends at the cap from one that goes beyond it.
    const int outputLimit = maxInflatedSize + 1;
    if (output.size() < size + inflateHeadroomInBytes)
        output.resize(std::min(size + inflateHeadroomInBytes, outputLimit));

    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream->avail_in = uInt(size);
    int result = Z_OK;
    for (;;) {
        const int produced = int(stream->total_out);
        int capacity = std::min(output.size(), outputLimit);
        // Output grows by doubling up to outputLimit. With maxInflatedSize 10 the limit is 11: a
        // stream of 10 bytes ends and returns 10, while one of 25 fills all 11, leaves the loop
        // here and is refused, as 11 > 10.
        if (produced == capacity) {
            if (capacity == outputLimit)
                break;
            output.resize(int(std::min<qint64>(qint64(capacity) * 2, outputLimit)));
            capacity = std::min(output.size(), outputLimit);
        }
        // Worked out anew in each round, since resize() may have moved the array; total_out
        // carries the position across.
        stream->next_out = reinterpret_cast<Bytef*>(output.data()) + produced;
        stream->avail_out = uInt(capacity - produced);
        result = inflate(stream, Z_FINISH);
        if (result == Z_STREAM_END)
            break;
        // With output space left, Z_BUF_ERROR means the input ended before the stream did.
        const bool outputFull = stream->avail_out == 0;
        if (!outputFull || (result != Z_OK && result != Z_BUF_ERROR))
            break;
    }

    const qint64 inflatedSize = qint64(stream->total_out);
    const bool complete = result == Z_STREAM_END;
    if (complete && inflatedSize <= maxInflatedSize && inflateReset(stream) == Z_OK)
        return int(inflatedSize);

    // A failed stream is reset too, or its state would spoil the next message.
    inflateReset(stream);
    // The size is judged first, so a stream that passed the cap gives -2 even if it is also
    // damaged or cut short.
    if (inflatedSize > maxInflatedSize)
        return -2;
    qCritical(zlibErrorText);
    return -1;
}

void StreamCompressor::shrinkBuffer()
{
    // Assigning a fresh array lets the large allocation go, while m_buffer itself keeps pointing
    // at the same QByteArray.
    if (m_buffer->size() > reservedSizeInBytes)
        *m_buffer = QByteArray(reservedSizeInBytes, '\0');
}

QVariant StreamCompressor::deserialise(const char* data, int size)
{
    // Nothing is copied, so the caller's bytes must stay valid and unchanged until this call
    // returns.
    m_received.setRawData(data, uint(size));
    m_readBuffer.seek(0);
    m_dataStream.setDevice(&m_readBuffer);

    QVariant value;
    m_dataStream >> value;
    const bool good = m_dataStream.status();
    if (!good)
        m_dataStream.resetStatus();
    // The bytes belong to the caller; nothing may read them through the buffer later.
    m_received.setRawData("", 0);
    m_readBuffer.seek(0);
    if (!good)
        return QVariant();
    return value;
}

} // namespace Vorn
