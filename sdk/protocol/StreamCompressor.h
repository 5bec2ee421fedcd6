#pragma once

#include "DataStream.h"
#include "VornServerSdkExport.h"

#include <QBuffer>
#include <QByteArray>
#include <QVariant>

#include <memory>

struct z_stream_s;

namespace Vorn {

// The per-thread codec of every courier of one thread: serialisation, zlib compression and
// decompression over buffers that are reused from one message to the next. It is used only for
// the duration of one send or one receive, so the couriers of a thread can share it.
class VORN_SDK_EXPORT StreamCompressor
{
public:
    // The largest serialised value that a compressed frame may inflate to.
    static constexpr int maximumInflatedSizeInBytes = 64 * 1024 * 1024;

    // The calling thread's codec, created on first use with the given stream version.
    static StreamCompressor* localInstance(int dataStreamVersion);

    StreamCompressor(int dataStreamVersion, QByteArray* buffer, QByteArray* frame);
    ~StreamCompressor();

    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;

    // Serialises one value into frame() after prefixSize bytes left for the caller to fill, so
    // that a frame is assembled where it is sent from; false when the stream failed.
    bool serialiseIntoFrame(const QVariant& value, int prefixSize);
    // Serialises one value alone into frame(); null when the stream failed.
    const QByteArray* serialise(const QVariant& value);

    // Deflates the whole input into threadLocalBuffer(); returns the compressed size, or -1.
    int compress(const char* data, int size);

    // Inflates one zlib stream into threadLocalBuffer(); returns the inflated size, or -1 when
    // the input is no complete zlib stream. An output above maxInflatedSize (at most
    // maximumInflatedSizeInBytes) is refused with -2.
    int uncompress(const char* data, int size, int maxInflatedSize = maximumInflatedSizeInBytes);

    // Gives back the memory that a message larger than the reserve made threadLocalBuffer()
    // take, once that message is done with.
    void shrinkBuffer();

    // Reads one value from the given bytes; an invalid QVariant when they hold none.
    QVariant deserialise(const char* data, int size);

    // The calling thread's buffers, as threadLocalBuffer() and threadLocalFrame() give them.
    QByteArray& buffer() { return *m_buffer; }
    QByteArray& frame() { return *m_frame; }

private:
    QByteArray* m_buffer;
    QByteArray* m_frame;
    QBuffer m_writeBuffer;
    QByteArray m_received;
    QBuffer m_readBuffer;
    DataStream m_dataStream;
    std::unique_ptr<z_stream_s> m_deflateStream;
    std::unique_ptr<z_stream_s> m_inflateStream;
    bool m_deflateReady = false;
    bool m_inflateReady = false;
};

// The output buffer of deflate and inflate of the calling thread; it only grows.
VORN_SDK_EXPORT QByteArray& threadLocalBuffer();

// The array in which the calling thread assembles each outgoing frame.
VORN_SDK_EXPORT QByteArray& threadLocalFrame();

} // namespace Vorn
