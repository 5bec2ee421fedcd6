#pragma once

// Scalar transfer shared by the stream's translation units; kept inline for the hot paths.

#include "DataStream.h"

#include <QIODevice>
#include <QtEndian>

namespace Vorn {

template<typename T> void DataStream::writeScalar(T value)
{
    if (!canOperate())
        return;
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    if (writeData(bytes, sizeof(T)) != qint64(sizeof(T)))
        m_status = false;
}

template<typename T> bool DataStream::readScalar(T& value)
{
    if (!canOperate())
        return false;
    char bytes[sizeof(T)];
    if (readData(bytes, sizeof(T)) != qint64(sizeof(T))) {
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
    if (m_device->read(bytes, sizeof(T)) != qint64(sizeof(T))) {
        m_status = false;
        knownAvailable = 0;
        return false;
    }
    knownAvailable -= qint64(sizeof(T));
    value = qFromBigEndian<T>(bytes);
    return true;
}

} // namespace Vorn
