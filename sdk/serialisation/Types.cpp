#include "Types.h"

#include "IVornStreamHelper.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>

#include <atomic>

namespace Vorn {

namespace {

QBasicMutex standardTypesMutex;
bool standardTypesPending = true;

int stdStringTypeId = 0;
int stdU16StringTypeId = 0;
int stdU32StringTypeId = 0;

QByteArray normalizedTypename(const QByteArray& typeName)
{
    return QMetaObject::normalizedType(typeName.constData()).simplified();
}

// The built-in ids that the QVariant operators carry without a stream helper (the QVariant id
// among them, although its payload always fails).
bool hasBuiltInPayload(int typeId)
{
    if (typeId >= QMetaType::Bool && typeId <= QMetaType::QLocale)
        return true;
    switch (typeId) {
    case QMetaType::QVariantHash:
    case QMetaType::QUuid:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
    case QMetaType::QVariant:
    case QMetaType::QRegularExpression:
    case QMetaType::QByteArrayList:
    case QMetaType::Nullptr:
    case QMetaType::QCborSimpleType:
        return true;
    default:
        return false;
    }
}

// Type ids below this bound whose values are known to travel, one bit per id. Helpers are never
// removed and Qt never forgets a type, so a bit once set stays right; an id without its bit is
// looked up again, since a helper may have been registered for it since.
constexpr int cachedTypeIdCount = 8192;
std::atomic<quint64> travellingTypeIds[cachedTypeIdCount / 64];

bool isKnownToTravel(int typeId)
{
    return typeId < cachedTypeIdCount
        && (travellingTypeIds[typeId / 64].load(std::memory_order_relaxed)
            & (quint64(1) << (typeId % 64)));
}

void rememberTravels(int typeId)
{
    if (typeId < cachedTypeIdCount)
        travellingTypeIds[typeId / 64].fetch_or(quint64(1) << (typeId % 64),
                                                std::memory_order_relaxed);
}

} // namespace

void registerStandardTypes()
{
    QMutexLocker locker(&standardTypesMutex);
    if (!standardTypesPending)
        return;
    standardTypesPending = false;
    if (stdStringTypeId == 0)
        stdStringTypeId = qRegisterMetaType<std::string>("std::string");
    if (stdU16StringTypeId == 0)
        stdU16StringTypeId = qRegisterMetaType<std::u16string>("std::u16string");
    if (stdU32StringTypeId == 0)
        stdU32StringTypeId = qRegisterMetaType<std::u32string>("std::u32string");
}

bool isArgumentTypeValid(const QByteArray& typeName)
{
    const QByteArray normalized = normalizedTypename(typeName);
    return !(normalized.endsWith("**") || normalized.endsWith("*&") || normalized.endsWith('*'));
}

QByteArray integralTypename(const QByteArray& typeName)
{
    QByteArray name = normalizedTypename(typeName);
    if (name.startsWith("const "))
        name.remove(0, 6);
    if (name.endsWith("**") || name.endsWith("*&"))
        name.chop(2);
    else if (name.endsWith('*') || name.endsWith('&'))
        name.chop(1);
    return name.simplified();
}

bool isTypeRegistered(const QByteArray& typeName)
{
    if (!isArgumentTypeValid(typeName))
        return false;
    const int typeId = QMetaType::type(integralTypename(typeName));
    if (typeId <= 0)
        return false;
    if (hasBuiltInPayload(typeId))
        return true;
    QReadLocker locker(&IVornStreamHelper::mainReadWriteLock());
    return IVornStreamHelper::registeredStreamHelpers().contains(typeId);
}

bool isTypeIdRegistered(int typeId)
{
    if (typeId <= 0)
        return false;
    if (isKnownToTravel(typeId))
        return true;
    const char* const typeName = QMetaType::typeName(typeId);
    if (!typeName || !isTypeRegistered(QByteArray::fromRawData(typeName, int(qstrlen(typeName)))))
        return false;
    rememberTravels(typeId);
    return true;
}

} // namespace Vorn
