#include "DataStream.h"

#include <QIODevice>

namespace Vorn {

DataStream::DataStream(QIODevice* device)
    : m_device(device)
    , m_timeZoneIds(QTimeZone::availableTimeZoneIds())
    , m_creationTime(QDateTime::currentDateTimeUtc())
{
}

void DataStream::resetStatus()
{
    if (m_device)
        m_device->reset();
    m_status = true;
}

} // namespace Vorn
