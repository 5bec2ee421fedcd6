#include "Ids.h"

#include <QLatin1String>
#include <QRandomGenerator64>
#include <QUuid>

namespace Vorn {

namespace {

constexpr int idLength = 40;
constexpr int uuidDigitCount = 32;

} // namespace

QByteArray generateId()
{
    QByteArray id;
    id.reserve(idLength);
    id.append(QUuid::createUuid().toByteArray(QUuid::Id128));

    quint32 randomBytes = 0;
    QRandomGenerator64::global()->fillRange(&randomBytes, 1);
    id.append(QByteArray::number(randomBytes, 16).rightJustified(8, '0'));
    return id;
}

bool isValidId(const QByteArray& id)
{
    if (id.size() != idLength)
        return false;

    QByteArray uuidText = id.left(uuidDigitCount);
    // From the back, so that each insertion leaves the earlier positions as they were.
    for (int position : { 20, 16, 12, 8 })
        uuidText.insert(position, '-');

    const QUuid uuid = QUuid::fromString(QLatin1String(uuidText));
    return !uuid.isNull();
}

} // namespace Vorn
