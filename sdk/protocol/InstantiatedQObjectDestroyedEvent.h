/*
 * Declares a one-field value message with its stream operators, message type id and Qt type
 * traits. The private class is only named, so its fields can change without altering the size of
 * the public class.
 */
#pragma once

#include "MessageTypeId.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Vorn {

class DataStream;
class InstantiatedQObjectDestroyedEventPrivate;

// Tells the peer that an instantiated object is gone.
class VORN_SDK_EXPORT InstantiatedQObjectDestroyedEvent
{
public:
    InstantiatedQObjectDestroyedEvent();
    // Explicit, so that a plain QByteArray is not silently turned into an event where one is
    // expected.
    explicit InstantiatedQObjectDestroyedEvent(const QByteArray& objectId);
    InstantiatedQObjectDestroyedEvent(const InstantiatedQObjectDestroyedEvent& other);
    InstantiatedQObjectDestroyedEvent(InstantiatedQObjectDestroyedEvent&& other) noexcept;
    InstantiatedQObjectDestroyedEvent& operator=(const InstantiatedQObjectDestroyedEvent& other);
    InstantiatedQObjectDestroyedEvent&
    operator=(InstantiatedQObjectDestroyedEvent&& other) noexcept;
    ~InstantiatedQObjectDestroyedEvent();

    QByteArray objectId() const;

private:
    friend VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                                  InstantiatedQObjectDestroyedEvent& message);

    QSharedDataPointer<InstantiatedQObjectDestroyedEventPrivate> d;
};

VORN_SDK_EXPORT DataStream& operator<<(DataStream& stream,
                                       const InstantiatedQObjectDestroyedEvent& message);
VORN_SDK_EXPORT DataStream& operator>>(DataStream& stream,
                                       InstantiatedQObjectDestroyedEvent& message);

// Callers must see this declaration before using the id, or the primary template is instantiated.
template<> VORN_SDK_EXPORT int messageTypeId<InstantiatedQObjectDestroyedEvent>();

} // namespace Vorn

Q_DECLARE_TYPEINFO(Vorn::InstantiatedQObjectDestroyedEvent, Q_MOVABLE_TYPE);
// Placed outside the namespace because the macro specializes a global template; it lets a QVariant
// hold the event.
Q_DECLARE_METATYPE(Vorn::InstantiatedQObjectDestroyedEvent)
