#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QMetaMethod;

namespace Vorn {

// A method's tag and return type as its declaration wrote them. Qt's meta-object compiler splits
// some declarations at the wrong word: it takes a tag followed by a keyword type (REMOTE_SLOT int,
// REMOTE_SLOT unsigned, REMOTE_SLOT long long) for the return type and records no tag, and it
// takes the sign word of REMOTE_SLOT unsigned long for a tag word and records the type long.
// Reading a declaration puts the tag words back into the tag and the type words into the return
// type, which is then normalised as Qt normalises type names.
struct VORN_SDK_EXPORT MethodDeclaration
{
    // Simplified.
    QString tag;
    QByteArray returnTypeName;
};

// The declaration behind a method's recorded tag and type name. Records that the compiler split
// correctly come back as they are, the tag simplified.
VORN_SDK_EXPORT MethodDeclaration readMethodDeclaration(const QByteArray& tag,
                                                        const QByteArray& typeName);
VORN_SDK_EXPORT MethodDeclaration readMethodDeclaration(const QMetaMethod& method);
// The declared return type of a method, by name and by meta-type id (QMetaType::UnknownType when
// Qt knows no such type). Cheap for a method whose record needs no mending.
VORN_SDK_EXPORT QByteArray declaredReturnTypeName(const QMetaMethod& method);
VORN_SDK_EXPORT int declaredReturnType(const QMetaMethod& method);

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
    // The declared return type and tag (see MethodDeclaration).
    QByteArray returnTypeName;
    QList<QByteArray> parameterTypeNames;
    // The tag with its white space simplified.
    QString tag;
    // Absolute index in the class's meta-object.
    int methodIndex = -1;
};

} // namespace Vorn
