/*
 * Turns a signature in SIGNAL or SLOT coding into the spelling that Qt's meta-object uses, or
 * refuses it. parseMethodSignature reads the leading digit, lets Qt normalise the rest, cuts out
 * the parameter list and passes the parameters one by one to checkParameter, which refuses
 * pointers and unregistered types and maps aliases to the names of the meta-type system. The
 * checked parts are joined and normalised once more. The first refused parameter ends the work,
 * and an empty normalizedSignature is the mark of refusal.
 */
#include "MethodSignature.h"

#include "Types.h"

#include <QByteArrayList>
#include <QHash>
#include <QMetaObject>
#include <QMetaType>
#include <QVariant>

#include <string>

namespace Vorn {

namespace {

const int maximumParameterListLength = 1024;

// Aliases that Qt's meta-object lists under another name, so that a signature written with
// the alias still finds the method.
const QHash<QByteArray, QByteArray>& typeAliases()
{
    // Built once, at first use. The target names come from the meta-type system itself, so they
    // agree with the names that checkParameter gets from it.
    static const QHash<QByteArray, QByteArray> aliases = [] {
        registerStandardTypes();
        const auto nameOf = [](int typeId) { return QByteArray(QMetaType::typeName(typeId)); };
        return QHash<QByteArray, QByteArray> {
            { "qint8", nameOf(QMetaType::SChar) },
            { "quint8", nameOf(QMetaType::UChar) },
            { "qint16", nameOf(QMetaType::Short) },
            { "quint16", nameOf(QMetaType::UShort) },
            { "qint32", nameOf(QMetaType::Int) },
            { "quint32", nameOf(QMetaType::UInt) },
            { "qint64", nameOf(QMetaType::LongLong) },
            { "qintptr", nameOf(QMetaType::LongLong) },
            { "qlonglong", nameOf(QMetaType::LongLong) },
            { "quint64", nameOf(QMetaType::ULongLong) },
            { "quintptr", nameOf(QMetaType::ULongLong) },
            { "qulonglong", nameOf(QMetaType::ULongLong) },
            { "QByteArrayList", nameOf(QMetaType::QByteArrayList) },
            { "QVariantList", nameOf(QMetaType::QVariantList) },
            { "QVariantMap", nameOf(QMetaType::QVariantMap) },
            { "QVariantHash", nameOf(QMetaType::QVariantHash) },
            { "std::string", nameOf(qMetaTypeId<std::string>()) },
            { "std::u16string", nameOf(qMetaTypeId<std::u16string>()) },
            { "std::u32string", nameOf(qMetaTypeId<std::u32string>()) },
        };
    }();
    return aliases;
}

// Counts open angle brackets so that commas between template arguments do not split:
// int,QMap<int,QString> gives int and QMap<int,QString>, because the second comma is met at depth
// 1.
QByteArrayList splitParameters(const QByteArray& parameterList)
{
    QByteArrayList parameters;
    QByteArray current;
    int depth = 0;
    for (const char character : parameterList) {
        if (character == '<')
            ++depth;
        else if (character == '>')
            --depth;
        if (character == ',' && depth == 0) {
            parameters.append(current.trimmed());
            current.clear();
            continue;
        }
        current.append(character);
    }
    parameters.append(current.trimmed());
    parameters.removeAll(QByteArray());
    return parameters;
}

// Replaces every alias among the type names of a (possibly templated) type, keeping the
// separators, so that QList<qint64> becomes QList<qlonglong>.
QByteArray replaceAliases(const QByteArray& type)
{
    QByteArray result;
    QByteArray token;
    const auto flushToken = [&] {
        // A name without an alias comes back unchanged, as the default of the lookup.
        result.append(typeAliases().value(token, token));
        token.clear();
    };
    for (const char character : type) {
        if (character == ',' || character == '<' || character == '>') {
            flushToken();
            result.append(character);
            continue;
        }
        token.append(character);
    }
    // The last name has no separator behind it; a plain type such as qint64 is replaced only by
    // this call.
    flushToken();
    return result;
}

bool isPointer(const QByteArray& parameter)
{
    if (parameter.contains('*'))
        return true;
    // An ampersand at the very end is a plain reference and passes. In int&& the first one is at 3
    // while the last character is at 4, so it is refused.
    const int ampersand = parameter.indexOf('&');
    return ampersand >= 0 && ampersand != parameter.size() - 1;
}

// The parameter in the form the meta-object lists it, or an empty result with the reason.
QByteArray checkParameter(const QByteArray& signature, const QByteArray& parameter,
                          QByteArray* errorText)
{
    if (isPointer(parameter)) {
        *errorText = "Failed to process method signature " + signature + ". Argument " + parameter
            + " is not valid. Pointers are not allowed in remote signal-slot "
              "connections.";
        return QByteArray();
    }

    // The lookup needs the bare type, so qualifier and reference are taken off here and put back
    // around the mapped name. QString& is split into the core QString and the suffix &.
    QByteArray prefix;
    QByteArray core = parameter;
    if (core.startsWith("const "))
        prefix = "const ";
    else if (core.startsWith("volatile "))
        prefix = "volatile ";
    core.remove(0, prefix.size());
    QByteArray suffix;
    if (core.endsWith('&')) {
        suffix = "&";
        core.chop(1);
    }
    if (core.isEmpty() || core.startsWith('<') || core.startsWith('>') || core.startsWith(',')) {
        *errorText = "Argument " + core + " is not valid.";
        return QByteArray();
    }

    // The name is turned into a type id and back, which yields the meta-type system's own
    // spelling: qint64 becomes qlonglong.
    const QByteArray type = replaceAliases(QMetaObject::normalizedType(core.constData()));
    const int typeId = QMetaType::type(type.constData());
    const QByteArray mappedType
        = typeId == QMetaType::UnknownType ? QByteArray() : QByteArray(QMetaType::typeName(typeId));
    // Being known to Qt is not enough; the type must also pass isTypeRegistered.
    if (mappedType.isEmpty() || !isTypeRegistered(mappedType)) {
        *errorText = "Argument " + core + " is not registered.";
        return QByteArray();
    }
    return prefix + mappedType + suffix;
}

} // namespace

MethodSignature parseMethodSignature(const QByteArray& signature)
{
    MethodSignature result;
    result.signature = signature;

    // SIGNAL puts a 2 in front of the text and SLOT a 1. The empty text is ruled out first because
    // at(0) needs a character.
    if (signature.isEmpty() || (signature.at(0) != '2' && signature.at(0) != '1')) {
        result.errorText = "Invalid method signature. Signature must be non empty and must be "
                           "defined enclosed in either SIGNAL or SLOT macros";
        return result;
    }
    result.isSignal = signature.at(0) == '2';
    result.isSlot = signature.at(0) == '1';

    const QByteArray normalized = QMetaObject::normalizedSignature(signature.constData() + 1);
    const int open = normalized.indexOf('(');
    const QByteArray name = open < 0 ? QByteArray() : normalized.left(open).simplified();
    QByteArray parameterList = normalized;
    if (open >= 0) {
        const int close = normalized.indexOf(')', open + 1);
        // In valueChanged(int) the parentheses are at 12 and 16, so three characters are taken
        // from 13. Without a closing one, -1 takes the rest of the text.
        parameterList = normalized.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    parameterList = parameterList.simplified();

    if (parameterList.isEmpty()) {
        result.normalizedSignature
            = QMetaObject::normalizedSignature(QByteArray(name + "()").constData());
        return result;
    }
    // The length is limited before the list is split and its types are looked up. This refusal
    // leaves errorText empty.
    if (parameterList.size() > maximumParameterListLength)
        return result;

    QByteArrayList checkedParameters;
    const QByteArrayList parameters = splitParameters(parameterList);
    for (const QByteArray& parameter : parameters) {
        // One refused parameter refuses the whole signature; checkParameter has already stored the
        // reason.
        const QByteArray checked = checkParameter(signature, parameter, &result.errorText);
        if (checked.isEmpty())
            return result;
        checkedParameters.append(checked);
    }

    const QByteArray checkedSignature = name + '(' + checkedParameters.join(',') + ')';
    // Table keys are made by the same Qt function, so the result can be compared with them text
    // for text.
    result.normalizedSignature = QMetaObject::normalizedSignature(checkedSignature.constData());
    return result;
}

} // namespace Vorn
