#include "MetaMethodInfo.h"

#include <QMetaMethod>
#include <QMetaObject>

namespace Vorn {

MetaMethodInfo::MetaMethodInfo() = default;

MetaMethodInfo::MetaMethodInfo(const QMetaMethod& method)
    : name(method.name())
    , returnTypeName(method.typeName())
    , parameterTypeNames(method.parameterTypes())
    , tag(QString::fromUtf8(method.tag()).simplified())
    , methodIndex(method.methodIndex())
{ }

MetaMethodInfo::~MetaMethodInfo() = default;

QByteArray MetaMethodInfo::normalizedSignature() const
{
    const QByteArray signature = name + '(' + parameterTypeNames.join(',') + ')';
    return QMetaObject::normalizedSignature(signature.constData());
}

} // namespace Vorn
