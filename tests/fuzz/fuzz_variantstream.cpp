// One QVariant read from the input, as every message a peer sends is read. The stream reads a
// plain QBuffer through its in-memory path and any other device through the device calls; both
// must agree. What was read is written back, and the written bytes must read again and write to
// the same bytes: reading may normalise a value once (a URL, a time zone), never twice. Bytes
// are compared rather than values, since QVariant's operator== means little for custom types and
// nothing for NaN.

#include "FuzzSupport.h"
#include "SharedDataStream.h"

#include "DataStream.h"
#include "ErrorInfo.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QBuffer>
#include <QVariant>

namespace {

// Not a QBuffer by type, so the stream takes the path of every other device.
class DeviceBuffer : public QBuffer
{
};

struct ReadResult
{
    bool status = false;
    QVariant value;
    qint64 consumed = 0;
};

// One stream serves every read and write, as one serves a connection's messages.
ReadResult readVariant(const QByteArray& bytes, QBuffer& buffer)
{
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Vorn::Fuzz::SharedDataStream shared(&buffer);
    ReadResult result;
    shared.stream() >> result.value;
    result.status = shared.stream().status();
    result.consumed = buffer.pos();
    return result;
}

ReadResult readFromMemory(const QByteArray& bytes)
{
    QBuffer buffer;
    return readVariant(bytes, buffer);
}

ReadResult readFromDevice(const QByteArray& bytes)
{
    DeviceBuffer buffer;
    return readVariant(bytes, buffer);
}

QByteArray written(const QVariant& value)
{
    const std::optional<QByteArray> bytes = Vorn::Fuzz::writtenValue(value);
    VORN_FUZZ_CHECK(bytes.has_value(), "a value the stream has read could not be written");
    return *bytes;
}

// A finite double beyond a float's (or a half's) range reads as infinity, which the writer
// writes and every reader refuses: a known one-way street, not a fault of the round trip. The
// eight bytes may also turn up inside some other value, which only skips the check once more.
bool holdsInfinity(const QByteArray& bytes)
{
    static const QByteArray plus = QByteArray::fromHex("7ff0000000000000");
    static const QByteArray minus = QByteArray::fromHex("fff0000000000000");
    return bytes.contains(plus) || bytes.contains(minus);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Vorn::Fuzz::silenceWarnings();
    // The types a server process has registered before its first message: the stream's own and
    // the protocol's (registered by the first stream), the error record and the HTTP values.
    QBuffer buffer;
    Vorn::Fuzz::SharedDataStream firstStream(&buffer);
    Vorn::errorInfoTypeId();
    qMetaTypeId<Vorn::Server::HttpRequest>();
    qMetaTypeId<Vorn::Server::HttpResponse>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = Vorn::Fuzz::inputBytes(data, size);

    const ReadResult fromMemory = readFromMemory(input);
    const ReadResult fromDevice = readFromDevice(input);
    VORN_FUZZ_CHECK(fromMemory.status == fromDevice.status,
                    "the in-memory and the device read disagree on success");
    if (!fromMemory.status)
        return 0;
    VORN_FUZZ_CHECK(fromMemory.consumed == fromDevice.consumed,
                    "the in-memory and the device read consumed different byte counts");

    const QByteArray first = written(fromMemory.value);
    VORN_FUZZ_CHECK(written(fromDevice.value) == first,
                    "the values read in memory and from the device write differently");

    const ReadResult again = readFromMemory(first);
    if (!again.status && holdsInfinity(first))
        return 0;
    VORN_FUZZ_CHECK(again.status, "the bytes written for a value read could not be read back");
    VORN_FUZZ_CHECK(again.consumed == first.size(),
                    "reading back the written bytes left some of them unread");
    VORN_FUZZ_CHECK(written(again.value) == first,
                    "a value read back from its written bytes writes different bytes");
    return 0;
}
