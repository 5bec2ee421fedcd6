#pragma once

// Scalar transfer and batching shared by the stream's translation units; kept inline for the hot
// paths.

#include "DataStream.h"

#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace Vorn {

// The bytes staged by a write batch before they go to the device in one write.
constexpr qint64 stagingCapacity = 16 * 1024;

// Makes the enclosing operation, with everything nested in it, one batch on a QBuffer device:
// written bytes are staged and reach the buffer with one QIODevice::write when the outermost
// scope ends; read bytes are taken straight from the buffer's array and the position is moved
// once at the end. A QBuffer writes all or nothing and holds every byte it reports, so the
// device ends up exactly as with one device call per scalar, including after a failure part-way.
// Other devices, and nested scopes, transfer as before.
class DataStream::BatchScope
{
public:
    BatchScope(DataStream& stream, Batch kind)
        : m_stream(stream)
        , m_owner(stream.m_buffer && stream.m_batch == Batch::None && stream.beginBatch(kind))
    { }
    ~BatchScope()
    {
        if (m_owner)
            m_stream.endBatch();
    }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    DataStream& m_stream;
    bool m_owner;
};

// Brings the device up to date and transfers directly while code outside the stream runs (a
// registered stream helper may use the device itself); the batch resumes afterwards.
class DataStream::BatchSuspension
{
public:
    explicit BatchSuspension(DataStream& stream)
        : m_stream(stream)
        , m_kind(stream.m_batch)
    {
        m_stream.endBatch();
    }
    ~BatchSuspension()
    {
        if (m_kind != Batch::None)
            m_stream.beginBatch(m_kind);
    }
    BatchSuspension(const BatchSuspension&) = delete;
    BatchSuspension& operator=(const BatchSuspension&) = delete;

private:
    DataStream& m_stream;
    Batch m_kind;
};

template<typename T> void DataStream::writeScalar(T value)
{
    if (!canOperate())
        return;
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    if (m_batch == Batch::Write && m_stagedSize + qint64(sizeof(T)) <= stagingCapacity) {
        std::memcpy(m_staging.get() + m_stagedSize, bytes, sizeof(T));
        m_stagedSize += qint64(sizeof(T));
        return;
    }
    if (writeData(bytes, sizeof(T)) != qint64(sizeof(T)))
        m_status = false;
}

template<typename T> bool DataStream::readScalar(T& value)
{
    if (!canOperate())
        return false;
    char bytes[sizeof(T)];
    if (m_batch == Batch::Read) {
        // As readData: bytes that are not all there fail the read and are not consumed.
        if (m_readViewSize - m_consumed < qint64(sizeof(T))) {
            m_status = false;
            return false;
        }
        std::memcpy(bytes, m_readView + m_consumed, sizeof(T));
        m_consumed += qint64(sizeof(T));
    } else if (readData(bytes, sizeof(T)) != qint64(sizeof(T))) {
        m_status = false;
        return false;
    }
    value = qFromBigEndian<T>(bytes);
    return true;
}

// As readScalar, for a caller that has already seen at least knownAvailable bytes on the device
// and so need not ask it again; the result is the same as readScalar's.
template<typename T> bool DataStream::readScalar(T& value, qint64& knownAvailable)
{
    if (knownAvailable < qint64(sizeof(T)) || !canOperate()) {
        knownAvailable = 0;
        return readScalar(value);
    }
    char bytes[sizeof(T)];
    if (deviceRead(bytes, sizeof(T)) != qint64(sizeof(T))) {
        m_status = false;
        knownAvailable = 0;
        return false;
    }
    knownAvailable -= qint64(sizeof(T));
    value = qFromBigEndian<T>(bytes);
    return true;
}

} // namespace Vorn
