// One QVariant read from the input, as every message a peer sends is read. The stream reads a
// plain QBuffer through its in-memory path and any other device through the device calls; both
// must agree. What was read is written back, and the written bytes must read again and write to
// the same bytes: reading may normalise a value once (a URL, a time zone), never twice. Bytes
// are compared rather than values, since QVariant's operator== means little for custom types and
// nothing for NaN.

#include "FuzzSupport.h"
#include "SharedDataStream.h"

#include "CallSlotRequest.h"
#include "CallSlotResponse.h"
#include "ConnectedSignalEmittedEvent.h"
#include "DataStream.h"
#include "ErrorInfo.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "InstantiateQObjectRequest.h"
#include "InstantiateQObjectResponse.h"
#include "Message.h"

#include <QBuffer>
#include <QVariant>
#include <qfloat16.h>

#include <algorithm>
#include <cmath>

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

// A finite double beyond a float's (or a half's) range reads into one as infinity, which the
// writer refuses, as every reader does: a known one-way street, not a fault of the round trip.
// The values that can hold such a real: the containers and the protocol's messages.
bool holdsInfinity(const QVariant& value);

bool holdsInfinity(const QVector<QVariant>& values)
{
    return std::any_of(values.cbegin(), values.cend(),
                       [](const QVariant& element) { return holdsInfinity(element); });
}

bool holdsInfinity(const QVariant& value)
{
    const int type = value.userType();
    if (type == QMetaType::Float)
        return std::isinf(value.value<float>());
    if (type == qMetaTypeId<qfloat16>())
        return qIsInf(value.value<qfloat16>());
    if (type == QMetaType::QVariantList)
        return holdsInfinity(value.toList().toVector());
    if (type == QMetaType::QVariantMap)
        return holdsInfinity(value.toMap().values().toVector());
    if (type == QMetaType::QVariantHash)
        return holdsInfinity(value.toHash().values().toVector());
    if (type == qMetaTypeId<Vorn::Message>())
        return holdsInfinity(value.value<Vorn::Message>().data());
    if (type == qMetaTypeId<Vorn::CallSlotRequest>())
        return holdsInfinity(value.value<Vorn::CallSlotRequest>().arguments());
    if (type == qMetaTypeId<Vorn::CallSlotResponse>())
        return holdsInfinity(value.value<Vorn::CallSlotResponse>().result());
    if (type == qMetaTypeId<Vorn::ConnectedSignalEmittedEvent>())
        return holdsInfinity(value.value<Vorn::ConnectedSignalEmittedEvent>().arguments());
    if (type == qMetaTypeId<Vorn::InstantiateQObjectRequest>())
        return holdsInfinity(value.value<Vorn::InstantiateQObjectRequest>().argument());
    if (type == qMetaTypeId<Vorn::InstantiateQObjectResponse>())
        return holdsInfinity(value.value<Vorn::InstantiateQObjectResponse>().request().argument());
    return false;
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

    const std::optional<QByteArray> first = Vorn::Fuzz::writtenValue(fromMemory.value);
    VORN_FUZZ_CHECK(first.has_value() != holdsInfinity(fromMemory.value),
                    first ? "a value holding an infinity was written"
                          : "a value the stream has read could not be written");
    VORN_FUZZ_CHECK(Vorn::Fuzz::writtenValue(fromDevice.value) == first,
                    "the values read in memory and from the device write differently");
    if (!first)
        return 0;

    const ReadResult again = readFromMemory(*first);
    VORN_FUZZ_CHECK(again.status, "the bytes written for a value read could not be read back");
    VORN_FUZZ_CHECK(again.consumed == first->size(),
                    "reading back the written bytes left some of them unread");
    VORN_FUZZ_CHECK(Vorn::Fuzz::writtenValue(again.value) == first,
                    "a value read back from its written bytes writes different bytes");
    return 0;
}
