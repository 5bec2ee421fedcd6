#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QMetaMethod;

namespace Vorn {

// One public signal or slot of a class, as its meta-object describes it.
class VORN_SDK_EXPORT MetaMethodInfo
{
public:
    MetaMethodInfo();
    explicit MetaMethodInfo(const QMetaMethod& method);
    virtual ~MetaMethodInfo();

    // name(parameter types), normalised the way Qt normalises signatures.
    QByteArray normalizedSignature() const;

    QByteArray name;
    QByteArray returnTypeName;
    QList<QByteArray> parameterTypeNames;
    // The tag with its white space simplified.
    QString tag;
    // Absolute index in the class's meta-object.
    int methodIndex = -1;
};

} // namespace Vorn
