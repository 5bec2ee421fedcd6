/*
 * Classifies a method by the known words in its tag and ignores the others. A lone remote tag
 * gives its own kind, HTTP tags by themselves make a handler, and other mixtures are invalid.
 */
#include "MethodTagType.h"

#include "MetaMethodInfo.h"

#include <QStringList>

namespace Vorn {

namespace {

const QStringList& knownTags()
{
    static const QStringList tags
        = { QStringLiteral("REMOTE_SIGNAL"), QStringLiteral("REMOTE_SLOT"),
            QStringLiteral("HTTP_POST"),     QStringLiteral("HTTP_GET"),
            QStringLiteral("HTTP_PUT"),      QStringLiteral("HTTP_PATCH"),
            QStringLiteral("HTTP_DELETE") };
    return tags;
}

bool isHttpTag(const QString& word)
{
    // The prefix is enough because the caller passes only words found in knownTags.
    return word.startsWith(QLatin1String("HTTP_"));
}

} // namespace

MethodTagType readMethodTag(const MetaMethodInfo& method)
{
    QStringList keptWords;
    const QStringList words = method.tag.split(QLatin1Char(' '));
    for (const QString& word : words) {
        if (knownTags().contains(word))
            keptWords.append(word);
    }

    if (keptWords.isEmpty())
        return OtherTag;
    // The size test makes a repeated tag invalid: REMOTE_SLOT REMOTE_SLOT keeps two words, fails
    // both comparisons and is refused in the loop below.
    if (keptWords.size() == 1 && keptWords.first() == QLatin1String("REMOTE_SIGNAL"))
        return RemoteSignal;
    if (keptWords.size() == 1 && keptWords.first() == QLatin1String("REMOTE_SLOT"))
        return RemoteSlot;
    for (const QString& word : qAsConst(keptWords)) {
        if (!isHttpTag(word))
            return InvalidTags;
    }
    return HttpHandler;
}

} // namespace Vorn
