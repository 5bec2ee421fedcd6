/*
 * Sorts the signals and slots of a class by their tags into the lists and indexes of one table.
 * The constructor walks the signals and then the slots, and readMethodTag() decides where each one
 * goes. Methods with misplaced or invalid tags are left out with a warning, those with other tags
 * silently. sharedTableOf() keeps one table per meta-object for the whole process, behind a mutex.
 */
#include "MethodTagTable.h"

#include "MethodTagType.h"
#include "RemoteObjectInfo.h"

#include <QMetaType>
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace Vorn {

namespace {

// Compares the type by its text, so only these two spellings pass; an alias for the same pointer
// does not.
bool hasHttpBrokerParameter(const MetaMethodInfo& slot)
{
    if (slot.parameterTypeNames.size() != 1)
        return false;
    const QByteArray typeName = slot.parameterTypeNames.first().simplified();
    return typeName == "QSharedPointer<Vorn::Server::HttpBroker>"
        || typeName == "QSharedPointer<HttpBroker>";
}

// Each warning is kept with the table, so that a table shared by later users can give them again.
void warn(MethodTagTable& table, const char* text)
{
    table.warnings.append(text);
    // Printed through a format of its own, so that a percent sign in the text is not taken for a
    // placeholder.
    qWarning("%s", text);
}

void addSignal(MethodTagTable& table, const MetaMethodInfo& signal)
{
    switch (readMethodTag(signal)) {
    case RemoteSignal:
        table.remoteSignals.append(signal);
        // The key is the plain normalized form, such as valueChanged(int), without the leading
        // digit that the SIGNAL macro adds.
        table.remoteSignalIndex.insert(signal.normalizedSignature(), signal.methodIndex);
        break;
    case RemoteSlot:
        warn(table,
             "Added REMOTE_SLOT tag to a signal. To make a signal available to remote "
             "connections, tag it with just the REMOTE_SIGNAL tag.");
        break;
    case HttpHandler:
        warn(table,
             "Added a HTTP tag to a signal. To make a signal available to remote "
             "connections, tag it with just the REMOTE_SIGNAL tag.");
        break;
    case InvalidTags:
        warn(table,
             "Invalid tags for signal. To make a signal available to remote connections, "
             "tag it with just the REMOTE_SIGNAL tag.");
        break;
    case OtherTag:
        break;
    }
}

// The verbs are read from whole tag words, as the repository reads them, so that a word that
// merely contains a verb's tag (HTTP_GETX) never makes a handler of that verb.
void addHttpHandler(MethodTagTable& table, const MetaMethodInfo& slot)
{
    // Checked before anything is stored, so every slot in the handler list and the verb tables
    // takes exactly one broker pointer.
    if (!hasHttpBrokerParameter(slot)) {
        warn(table,
             "Added HTTP tag to a slot with invalid arguments. Http handlers must have the "
             "following signature: <method_name>(QSharedPointer<Vorn::Server::HttpBroker>).");
        return;
    }
    table.httpHandlers.append(slot);
    const QStringList words = slot.tag.split(QLatin1Char(' '));
    const struct
    {
        const char* tag;
        QHash<QByteArray, int>* handlers;
    } verbs[] = { { "HTTP_POST", &table.postHandlers },
                  { "HTTP_GET", &table.getHandlers },
                  { "HTTP_PUT", &table.putHandlers },
                  { "HTTP_PATCH", &table.patchHandlers },
                  { "HTTP_DELETE", &table.deleteHandlers } };
    // A slot may serve several verbs: the tag "HTTP_GET HTTP_PUT" enters its index in both
    // getHandlers and putHandlers. The key is the bare name, so a later slot with the same name
    // and verb replaces the earlier entry.
    for (const auto& verb : verbs) {
        if (words.contains(QLatin1String(verb.tag)))
            verb.handlers->insert(slot.name, slot.methodIndex);
    }
}

void addSlot(MethodTagTable& table, const MetaMethodInfo& slot)
{
    switch (readMethodTag(slot)) {
    case RemoteSignal:
        warn(table,
             "Added REMOTE_SIGNAL tag to a slot. To make a slot available to remote "
             "connections, tag it with just the REMOTE_SLOT tag.");
        break;
    case RemoteSlot:
        table.remoteSlots.append(slot);
        table.remoteSlotIndex.insert(slot.normalizedSignature(), slot.methodIndex);
        // Resolved once, while the table is built: a return type not registered with Qt by then is
        // stored as QMetaType::UnknownType and stays so in a shared table.
        table.remoteSlotReturnTypes.insert(slot.methodIndex,
                                           QMetaType::type(slot.returnTypeName.constData()));
        break;
    case HttpHandler:
        addHttpHandler(table, slot);
        break;
    case InvalidTags:
        warn(table,
             "Invalid tags for slot. To make a slot available to remote connections, tag it "
             "with just the REMOTE_SLOT tag or, to make it a HTTP handler, add only HTTP "
             "tags to it.");
        break;
    case OtherTag:
        break;
    }
}

} // namespace

MethodTagTable::MethodTagTable() = default;

MethodTagTable::MethodTagTable(const QMetaObject* metaObject)
{
    const RemoteObjectInfo info = RemoteObjectInfo::fromMetaObject(metaObject);
    className = info.className;
    for (const MetaMethodInfo& signal : info.signalList)
        addSignal(*this, signal);
    for (const MetaMethodInfo& slot : info.slotList)
        addSlot(*this, slot);
}

MethodTagTable::~MethodTagTable() = default;

QSharedPointer<const MethodTagTable> MethodTagTable::sharedTableOf(const QMetaObject* metaObject)
{
    // Meta-objects are static and the object library is never unloaded, so a class's table never
    // changes; it is built at most once per class.
    static QMutex mutex;
    static QHash<const QMetaObject*, QSharedPointer<const MethodTagTable>> tables;
    // Held while a table is built, so two threads asking for the same new class get one table. The
    // mutex is not recursive, so building a table must never call back into this function.
    QMutexLocker locker(&mutex);
    const auto known = tables.constFind(metaObject);
    if (known == tables.cend())
        return *tables.insert(metaObject, QSharedPointer<const MethodTagTable>::create(metaObject));
    // Building has already logged the warnings for the first caller; this repeats them for later
    // ones. With one mistagged slot, three requests log its warning three times: once from warn()
    // and twice from here.
    for (const char* text : (*known)->warnings)
        qWarning("%s", text);
    return *known;
}

} // namespace Vorn
