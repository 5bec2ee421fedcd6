#include "MetaMethodInfo.h"

#include <QByteArrayList>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>

#include <cstring>
#include <utility>

namespace Vorn {

namespace {

bool isTagWord(const QByteArray& word)
{
    static const QByteArrayList tagWords
        = { "REMOTE_SIGNAL", "REMOTE_SLOT", "HTTP_POST",  "HTTP_GET",
            "HTTP_PUT",      "HTTP_PATCH",  "HTTP_DELETE" };
    return tagWords.contains(word);
}

// The words that the compiler leaves at the end of a tag when a sign word follows the tag.
bool isLeadingTypeWord(const QByteArray& word)
{
    return word == "unsigned" || word == "signed" || word == "const";
}

QByteArrayList wordsOf(const QByteArray& text)
{
    const QByteArray simplified = text.simplified();
    return simplified.isEmpty() ? QByteArrayList() : simplified.split(' ');
}

// Every wrongly split record has a space in its type name (a tag word in front of the type) or a
// sign word in its tag; any other record is taken as it is without looking at its words.
bool mayBeSplitWrongly(const char* tag, const char* typeName)
{
    return (typeName && std::strchr(typeName, ' ')) || (tag && std::strstr(tag, "signed"));
}

} // namespace

MethodDeclaration readMethodDeclaration(const QByteArray& tag, const QByteArray& typeName)
{
    QByteArrayList tagWords = wordsOf(tag);
    QByteArrayList typeWords = wordsOf(typeName);
    bool mended = false;

    // Tag words in front of the type; at least one word stays the type.
    while (typeWords.size() > 1 && isTagWord(typeWords.first())) {
        tagWords.append(typeWords.takeFirst());
        mended = true;
    }

    // Sign words (and a const among them) at the end of the tag. Only unsigned, and signed in
    // front of char, make another type; the compiler has already written long long as qlonglong.
    int firstTypeWord = tagWords.size();
    while (firstTypeWord > 0 && isLeadingTypeWord(tagWords.at(firstTypeWord - 1)))
        --firstTypeWord;
    const QByteArrayList trailingWords = tagWords.mid(firstTypeWord);
    const bool isChar = typeWords == QByteArrayList { "char" };
    if (trailingWords.contains("unsigned") || (isChar && trailingWords.contains("signed"))) {
        if (typeWords == QByteArrayList { "qlonglong" })
            typeWords = QByteArrayList { "long", "long" };
        typeWords = trailingWords + typeWords;
        tagWords.erase(tagWords.begin() + firstTypeWord, tagWords.end());
        mended = true;
    }

    if (!mended)
        return { QString::fromUtf8(tag).simplified(), typeName };
    return { QString::fromUtf8(tagWords.join(' ')),
             QMetaObject::normalizedType(typeWords.join(' ').constData()) };
}

MethodDeclaration readMethodDeclaration(const QMetaMethod& method)
{
    return readMethodDeclaration(QByteArray(method.tag()), QByteArray(method.typeName()));
}

QByteArray declaredReturnTypeName(const QMetaMethod& method)
{
    if (!mayBeSplitWrongly(method.tag(), method.typeName()))
        return QByteArray(method.typeName());
    return readMethodDeclaration(method).returnTypeName;
}

int declaredReturnType(const QMetaMethod& method)
{
    if (!mayBeSplitWrongly(method.tag(), method.typeName()))
        return method.returnType();
    return QMetaType::type(readMethodDeclaration(method).returnTypeName);
}

MetaMethodInfo::MetaMethodInfo() = default;

MetaMethodInfo::MetaMethodInfo(const QMetaMethod& method)
    : name(method.name())
    , parameterTypeNames(method.parameterTypes())
    , methodIndex(method.methodIndex())
{
    MethodDeclaration declaration = readMethodDeclaration(method);
    returnTypeName = std::move(declaration.returnTypeName);
    tag = std::move(declaration.tag);
}

MetaMethodInfo::~MetaMethodInfo() = default;

QByteArray MetaMethodInfo::normalizedSignature() const
{
    const QByteArray signature = name + '(' + parameterTypeNames.join(',') + ')';
    return QMetaObject::normalizedSignature(signature.constData());
}

} // namespace Vorn
