// The QVariant operators of DataStream and the containers of variants they carry.

#include "DataStream.h"
#include "DataStream_p.h"

#include "IVornStreamHelper.h"
#include "StreamOnlyHelpers.h"
#include "Types.h"

#include <QMultiHash>
#include <QMultiMap>
#include <QReadLocker>
#include <QVarLengthArray>

#include <limits>
#include <type_traits>

namespace Vorn {

namespace {

// Ids from QMetaType::User on are given at run time and differ between processes, so such
// types travel by name.
constexpr quint32 typeIdByName = 0xFFFFFFFFu;

// A type name read from a peer may be arbitrarily long and hold any bytes; the log shows a
// bounded, printable form of it.
QByteArray printableTypeName(const QByteArray& name)
{
    // The limit counts input bytes. An unprintable byte grows to four characters, so the result
    // can reach 512.
    constexpr int maximumLoggedLength = 128;
    static const char hexDigits[] = "0123456789abcdef";
    QByteArray printable;
    const QByteArray cut = name.left(maximumLoggedLength);
    printable.reserve(cut.size());
    for (const char character : cut) {
        // char may be signed; without the cast a byte such as 0xE9 would be negative, and the
        // shift below would give an index outside hexDigits.
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte <= 0x7E) {
            printable.append(character);
        } else {
            // Byte 0x0A becomes the four characters \x0a: the high half gives digit 0 and the low
            // half, 10, gives a.
            printable.append("\\x");
            printable.append(hexDigits[byte >> 4]);
            printable.append(hexDigits[byte & 0x0F]);
        }
    }
    return printable;
}

QSharedPointer<IVornStreamHelper> findStreamHelper(int typeId, bool& streamOnly)
{
    QReadLocker locker(&IVornStreamHelper::mainReadWriteLock());
    streamOnly = isStreamOnlyHelperLocked(typeId);
    return IVornStreamHelper::registeredStreamHelpers().value(typeId);
}

// The name that messages show: the one read from the wire for a type sent by name, otherwise
// the local name of the id, looked up only when a message needs it.
QByteArray typeNameForLog(int typeId, const QByteArray* wireName)
{
    // For an unknown id Qt returns a null name, which becomes an empty array here.
    return wireName ? *wireName : QByteArray(QMetaType::typeName(typeId));
}

void warnNotRegistered(const QByteArray& typeName)
{
    qWarning("Custom type with name %s has not been registered. Call Vorn::registerType to "
             "register custom types.",
             printableTypeName(typeName).constData());
}

// Only logs. The caller sets m_status, as it also does after warnNotRegistered.
void warnLoadFailed(int typeId, const QByteArray* wireName)
{
    qWarning("DataStream: QVariant stream failed. Failed to load type %s with meta type id %d.",
             printableTypeName(typeNameForLog(typeId, wireName)).constData(), typeId);
}

} // namespace

// Counts how deeply reads are nested, to bound the recursion that input can cause. The counter
// belongs to the stream, so it carries on through nested containers and through helpers that read
// variants from the same stream. The destructor takes the level back on every return path.
class DataStream::ReadDepthGuard
{
public:
    explicit ReadDepthGuard(DataStream& stream)
        : m_stream(stream)
    {
        ++m_stream.m_readDepth;
    }
    ~ReadDepthGuard() { --m_stream.m_readDepth; }
    ReadDepthGuard(const ReadDepthGuard&) = delete;
    ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;

    // The constructor has already counted the current level, so exactly maximumReadDepth levels
    // are accepted and the next one is refused.
    bool exceeded() const { return m_stream.m_readDepth > DataStream::maximumReadDepth; }

private:
    DataStream& m_stream;
};

// --- QVariant

DataStream& DataStream::operator<<(const QVariant& value)
{
    BatchScope batch(*this, Batch::Write);
    const int typeId = value.userType();
    const bool byName = typeId >= QMetaType::User;
    const bool valid = value.isValid();
    const bool null = isNullVariant(value, typeId);
    writeScalar(byName ? typeIdByName : quint32(typeId));
    *this << valid << null;
    if (byName)
        *this << typeFacts(typeId).name;
    if (!valid || null || !canOperate())
        return *this;
    writeVariantPayload(typeId, value.constData());
    return *this;
}

void DataStream::writeVariantPayload(int typeId, const void* data)
{
    if (data) {
        switch (typeId) {
        case QMetaType::Bool:
            *this << *static_cast<const bool*>(data);
            return;
        case QMetaType::Int:
            *this << *static_cast<const int*>(data);
            return;
        case QMetaType::UInt:
            *this << *static_cast<const uint*>(data);
            return;
        case QMetaType::LongLong:
            *this << *static_cast<const qlonglong*>(data);
            return;
        case QMetaType::Long:
            *this << *static_cast<const long*>(data);
            return;
        case QMetaType::ULongLong:
            *this << *static_cast<const qulonglong*>(data);
            return;
        case QMetaType::ULong:
            *this << *static_cast<const ulong*>(data);
            return;
        case QMetaType::Double:
            *this << *static_cast<const double*>(data);
            return;
        case QMetaType::QChar:
            *this << *static_cast<const QChar*>(data);
            return;
        case QMetaType::QVariantMap:
            writeVariantMap(*static_cast<const QVariantMap*>(data));
            return;
        case QMetaType::QVariantList:
            writeList(*static_cast<const QVariantList*>(data));
            return;
        case QMetaType::QString:
            *this << *static_cast<const QString*>(data);
            return;
        case QMetaType::QStringList:
            *this << *static_cast<const QStringList*>(data);
            return;
        case QMetaType::QByteArray:
            *this << *static_cast<const QByteArray*>(data);
            return;
        case QMetaType::QBitArray:
            *this << *static_cast<const QBitArray*>(data);
            return;
        case QMetaType::QDate:
            *this << *static_cast<const QDate*>(data);
            return;
        case QMetaType::QTime:
            *this << *static_cast<const QTime*>(data);
            return;
        case QMetaType::QDateTime:
            *this << *static_cast<const QDateTime*>(data);
            return;
        case QMetaType::QUrl:
            *this << *static_cast<const QUrl*>(data);
            return;
        case QMetaType::QLocale:
            *this << *static_cast<const QLocale*>(data);
            return;
        case QMetaType::QVariantHash:
            writeVariantMap(*static_cast<const QVariantHash*>(data));
            return;
        case QMetaType::QUuid:
            *this << *static_cast<const QUuid*>(data);
            return;
        case QMetaType::Short:
            *this << *static_cast<const short*>(data);
            return;
        case QMetaType::Char:
            *this << *static_cast<const char*>(data);
            return;
        case QMetaType::UShort:
            *this << *static_cast<const ushort*>(data);
            return;
        case QMetaType::UChar:
        case QMetaType::QCborSimpleType:
            *this << *static_cast<const uchar*>(data);
            return;
        case QMetaType::Float:
            *this << *static_cast<const float*>(data);
            return;
        case QMetaType::SChar:
            *this << *static_cast<const signed char*>(data);
            return;
        case QMetaType::QRegularExpression:
            *this << *static_cast<const QRegularExpression*>(data);
            return;
        case QMetaType::QByteArrayList:
            writeList(*static_cast<const QByteArrayList*>(data));
            return;
        case QMetaType::Nullptr:
            return;
        case QMetaType::QVariant:
            break;
        default:
            if (isRegisteredTypeId(typeId) && writeWithHelper(typeId, data))
                return;
            break;
        }
    }
    m_status = false;
    qWarning("DataStream: QVariant stream failed. Failed to save type %s with meta type id %d.",
             printableTypeName(QMetaType::typeName(typeId)).constData(), typeId);
}

IVornStreamHelper* DataStream::streamHelper(int typeId, bool& streamOnly)
{
    const auto known = m_helpers.constFind(typeId);
    if (known != m_helpers.cend()) {
        streamOnly = known->streamOnly;
        return known->helper.data();
    }
    // A missing helper is asked for again next time: it may be registered meanwhile.
    const QSharedPointer<IVornStreamHelper> helper = findStreamHelper(typeId, streamOnly);
    if (!helper)
        return nullptr;
    return m_helpers.insert(typeId, KnownHelper { helper, streamOnly })->helper.data();
}

int DataStream::typeIdOfName(const QByteArray& name)
{
    const auto known = m_typeIdsByName.constFind(name);
    if (known != m_typeIdsByName.cend())
        return *known;
    const int typeId = QMetaType::type(name);
    // A name is remembered only if it is the one Qt itself uses for the type. "unsigned int"
    // resolves to the id of uint but is looked up again each time. The cache thus holds at most
    // one name per type, however many spellings arrive, and an unknown name can still resolve once
    // its type is registered.
    if (typeId != QMetaType::UnknownType && name == QMetaType::typeName(typeId))
        m_typeIdsByName.insert(name, typeId);
    return typeId;
}

const DataStream::TypeFacts& DataStream::typeFacts(int typeId)
{
    const auto known = m_typeFacts.constFind(typeId);
    if (known != m_typeFacts.cend())
        return *known;
    static const TypeFacts unknown;
    // Qt keeps the registered names for the life of the process, so they need no copy.
    const char* name = QMetaType::typeName(typeId);
    if (!name)
        return unknown;
    TypeFacts facts;
    const int length = int(qstrlen(name));
    facts.name = QByteArray::fromRawData(name, length);
    facts.pointer = length > 0 && name[length - 1] == '*';
    return *m_typeFacts.insert(typeId, facts);
}

// As QVariant::isNull, which for a run-time type asks Qt's registry for the name each time: a
// value is null when built as such, or when it is a null pointer.
bool DataStream::isNullVariant(const QVariant& value, int typeId)
{
    if (typeId < QMetaType::User)
        return value.isNull();
    const QVariant::Private& data = const_cast<QVariant&>(value).data_ptr();
    if (data.is_null)
        return true;
    return typeFacts(typeId).pointer && *static_cast<void* const*>(value.constData()) == nullptr;
}

bool DataStream::isRegisteredTypeId(int typeId)
{
    if (typeId < QMetaType::User)
        return QMetaType::isRegistered(typeId);
    return !typeFacts(typeId).name.isNull();
}

bool DataStream::writeWithHelper(int typeId, const void* data)
{
    bool streamOnly = false;
    IVornStreamHelper* const helper = streamHelper(typeId, streamOnly);
    if (!helper) {
        warnNotRegistered(QMetaType::typeName(typeId));
        return false;
    }
    if (streamOnly) {
        helper->write(*this, data);
        return true;
    }
    BatchSuspension suspension(*this);
    helper->write(*this, data);
    return true;
}

// Reads the header, resolves the type, builds a default value of it and then fills that value in
// place. After a failure the value may be invalid, default or partly read, so a caller must check
// the stream's status before using it.
DataStream& DataStream::operator>>(QVariant& value)
{
    value = QVariant();
    if (!canOperate())
        return *this;
    ReadDepthGuard depth(*this);
    // Checked before any byte of this variant is consumed.
    if (depth.exceeded()) {
        m_status = false;
        return *this;
    }
    BatchScope batch(*this, Batch::Read);

    quint32 wireId;
    quint8 valid;
    quint8 null;
    qint64 knownAvailable = 0;
    if (!readVariantHeader(wireId, valid, null, knownAvailable))
        return *this;

    QByteArray nameRead;
    const QByteArray* wireName = nullptr;
    int typeId;
    if (wireId == typeIdByName) {
        *this >> nameRead;
        if (!m_status)
            return *this;
        wireName = &nameRead;
        typeId = typeIdOfName(nameRead);
        // The name has taken bytes that the count seen with the header still includes, and a
        // peer may name a built-in type whose scalar payload would read by that count.
        knownAvailable = 0;
    } else {
        // Run-time ids are local to the sending process; they never travel as ids.
        typeId = wireId < quint32(QMetaType::User) ? int(wireId) : int(QMetaType::UnknownType);
    }

    // A null pointer asks Qt for a default-constructed value of the type, which the payload then
    // overwrites. UnknownType gives an invalid variant.
    value = QVariant(typeId, nullptr);
    if (!value.isValid())
        value = QVariant(); // built from an id, even an invalid variant would not count as null
    // Both sides must agree. A custom type registered only at the sender arrives as valid but
    // resolves to UnknownType here, and fails. A header marked invalid with an id known here fails
    // as well.
    if ((valid != 0) != value.isValid()) {
        qWarning("DataStream: QVariant stream failed. Failed to load type %s. Type is not "
                 "known/registered at both sides.",
                 printableTypeName(typeNameForLog(typeId, wireName)).constData());
        m_status = false;
        return *this;
    }
    // Both sides agree that the variant is invalid, so no payload follows.
    if (!value.isValid())
        return *this;
    if (null != 0) {
        // The default value stands in for the payload. A writer sends it again as null only when
        // the value counts as null (a null QRect, QString...); any other default needs a payload,
        // so a type without one must not get in this way: it would fail only when written on,
        // often in the answer to the very peer that sent it.
        if (value.isNull() || (typeId != QMetaType::QVariant && isTypeIdRegistered(typeId)))
            return *this;
        // The QVariant id is excluded by hand in the test above because isTypeIdRegistered accepts
        // it although its payload cannot be read.
        warnLoadFailed(typeId, wireName);
        value = QVariant();
        m_status = false;
        return *this;
    }
    if (!readVariantPayload(typeId, value.data(), wireName, knownAvailable)) {
        // Set here because a missing helper or a nested QVariant id returns false without touching
        // the status itself.
        m_status = false;
        warnLoadFailed(typeId, wireName);
    }
    return *this;
}

// On success knownAvailable is the number of bytes known to remain after the header, or 0 if the
// header was read field by field. With 10 bytes available, the six-byte header leaves 4, just
// enough for an int.
bool DataStream::readVariantHeader(quint32& wireId, quint8& valid, quint8& null,
                                   qint64& knownAvailable)
{
    // One device read for the whole header when it is there; otherwise field by field, so
    // that a short header is consumed exactly as far as its complete fields reach.
    constexpr qint64 headerSize = sizeof(wireId) + sizeof(valid) + sizeof(null);
    knownAvailable = bytesAvailable();
    if (knownAvailable < headerSize) {
        knownAvailable = 0;
        return readScalar(wireId) && readScalar(valid) && readScalar(null);
    }
    char header[headerSize];
    // The device may deliver less than it announced; a partial header is a failure.
    if (deviceRead(header, headerSize) != headerSize) {
        m_status = false;
        return false;
    }
    knownAvailable -= headerSize;
    // Bytes 0 to 3 hold the id in big-endian order, byte 4 the valid flag and byte 5 the null
    // flag.
    wireId = qFromBigEndian<quint32>(header);
    valid = quint8(header[4]);
    null = quint8(header[5]);
    return true;
}

// Scalar payloads use the byte count seen while reading the header, sparing a device query per
// element in long lists.
bool DataStream::readVariantPayload(int typeId, void* data, const QByteArray* wireName,
                                    qint64 knownAvailable)
{
    // Each case reads into the default value that the variant already holds. Those that break are
    // judged by the canOperate() at the end; those that return bring their own result.
    switch (typeId) {
    case QMetaType::Bool: {
        // Read as a byte and compared with zero, so that any nonzero byte gives a proper true
        // instead of being copied into a bool.
        quint8 byte;
        if (readScalar(byte, knownAvailable))
            *static_cast<bool*>(data) = byte != 0;
        break;
    }
    case QMetaType::Int:
        readScalar(*static_cast<int*>(data), knownAvailable);
        break;
    case QMetaType::UInt:
        readScalar(*static_cast<uint*>(data), knownAvailable);
        break;
    case QMetaType::LongLong:
        readScalar(*static_cast<qlonglong*>(data), knownAvailable);
        break;
    // long has four or eight bytes depending on the platform, so it goes through its own stream
    // operator and not through the fixed-size read used for its neighbours.
    case QMetaType::Long:
        *this >> *static_cast<long*>(data);
        break;
    case QMetaType::ULongLong:
        readScalar(*static_cast<qulonglong*>(data), knownAvailable);
        break;
    case QMetaType::ULong:
        *this >> *static_cast<ulong*>(data);
        break;
    case QMetaType::Double:
        *this >> *static_cast<double*>(data);
        break;
    case QMetaType::QChar:
        *this >> *static_cast<QChar*>(data);
        break;
    case QMetaType::QVariantMap: {
        // Read into a multi-map because a plain insert into QVariantMap would replace the earlier
        // value of a repeated key.
        QMultiMap<QString, QVariant> entries;
        if (!readVariantEntries(entries))
            return false;
        *static_cast<QVariantMap*>(data) = entries;
        break;
    }
    case QMetaType::QVariantList:
        return readList(*static_cast<QVariantList*>(data));
    case QMetaType::QString:
        *this >> *static_cast<QString*>(data);
        break;
    case QMetaType::QStringList:
        *this >> *static_cast<QStringList*>(data);
        break;
    case QMetaType::QByteArray:
        *this >> *static_cast<QByteArray*>(data);
        break;
    case QMetaType::QBitArray:
        *this >> *static_cast<QBitArray*>(data);
        break;
    case QMetaType::QDate:
        *this >> *static_cast<QDate*>(data);
        break;
    case QMetaType::QTime:
        *this >> *static_cast<QTime*>(data);
        break;
    case QMetaType::QDateTime:
        *this >> *static_cast<QDateTime*>(data);
        break;
    case QMetaType::QUrl:
        *this >> *static_cast<QUrl*>(data);
        break;
    case QMetaType::QLocale:
        *this >> *static_cast<QLocale*>(data);
        break;
    case QMetaType::QVariantHash: {
        QMultiHash<QString, QVariant> entries;
        if (!readVariantEntries(entries))
            return false;
        *static_cast<QVariantHash*>(data) = entries;
        break;
    }
    case QMetaType::QUuid:
        *this >> *static_cast<QUuid*>(data);
        break;
    case QMetaType::Short:
        readScalar(*static_cast<short*>(data), knownAvailable);
        break;
    case QMetaType::Char:
        *this >> *static_cast<char*>(data);
        break;
    case QMetaType::UShort:
        readScalar(*static_cast<ushort*>(data), knownAvailable);
        break;
    case QMetaType::UChar:
    case QMetaType::QCborSimpleType:
        readScalar(*static_cast<uchar*>(data), knownAvailable);
        break;
    case QMetaType::Float:
        *this >> *static_cast<float*>(data);
        break;
    case QMetaType::SChar:
        readScalar(*static_cast<qint8*>(data), knownAvailable);
        break;
    case QMetaType::QRegularExpression:
        *this >> *static_cast<QRegularExpression*>(data);
        break;
    case QMetaType::QByteArrayList:
        return readList(*static_cast<QByteArrayList*>(data));
    case QMetaType::Nullptr:
        break;
    case QMetaType::QVariant:
        // writeVariantPayload refuses this id too, so no valid payload exists for it.
        return false;
    default:
        return readWithHelper(typeId, data, wireName);
    }
    return canOperate();
}

bool DataStream::readWithHelper(int typeId, void* data, const QByteArray* wireName)
{
    bool streamOnly = false;
    IVornStreamHelper* const helper = streamHelper(typeId, streamOnly);
    if (!helper) {
        warnNotRegistered(typeNameForLog(typeId, wireName));
        return false;
    }
    if (streamOnly) {
        helper->read(*this, data);
    } else {
        BatchSuspension suspension(*this);
        helper->read(*this, data);
    }
    return canOperate();
}

// --- containers of variants

// QVariantList and QByteArrayList: the count, then each element.
template<typename List> void DataStream::writeList(const List& list)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return;
    // The count goes out before the elements. If one of them fails, the loop stops with fewer
    // written than announced, and the failed status marks the output as incomplete.
    writeScalar(quint64(list.size()));
    for (const auto& element : list) {
        if (!canOperate())
            return;
        *this << element;
    }
}

template<typename List> bool DataStream::readList(List& list)
{
    list.clear();
    quint64 count;
    if (!readLength(count))
        return false;
    if (count == 0)
        return true;
    // An element takes at least one byte, so a count above the bytes at hand cannot be met. A
    // count of 1000000 with 20 bytes left is refused here, before memory is reserved for it.
    if (count > quint64(bytesAvailable())) {
        m_status = false;
        return false;
    }
    // The reservation is capped as well, since an element in memory can be much larger than on the
    // wire; a longer list grows as it is read.
    list.reserve(int(qMin<quint64>(count, quint64(m_containerReserveLimit))));
    for (quint64 i = 0; i < count; ++i) {
        // Appending first lets the element be read in place, without a copy. A failure clears the
        // whole list, so no partly read one is returned.
        list.append(typename List::value_type());
        *this >> list.last();
        if (!m_status) {
            list.clear();
            return false;
        }
    }
    return canOperate();
}

template<typename Map> void DataStream::writeVariantMap(const Map& map)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return;
    // The size counts entries, not distinct keys, which matches the one-by-one writing below.
    writeScalar(quint64(map.size()));
    // The entries of one key are written last to first: the reader inserts each in front of
    // those already read for its key, which restores the original order.
    QVarLengthArray<typename Map::const_iterator, 8> run;
    for (auto entry = map.cbegin(); entry != map.cend() && canOperate();) {
        run.clear();
        // The reference is to the key stored in the container, so it still names the first entry
        // of the run after the iterator moves on. Equal keys are adjacent in both QMap and QHash,
        // so one pass finds the whole run.
        const QString& key = entry.key();
        do {
            run.append(entry);
            ++entry;
        } while (entry != map.cend() && entry.key() == key);
        // Values x, y, z of one key go out as z, y, x. The reader inserts z, puts y before it and
        // x before that, and has x, y, z again.
        for (int i = run.size() - 1; i >= 0 && canOperate(); --i)
            *this << run[i].key() << run[i].value();
    }
}

template<typename MultiMap> bool DataStream::readVariantEntries(MultiMap& entries)
{
    quint64 count;
    if (!readLength(count))
        return false;
    // Each entry takes at least a key length and a variant header.
    if (count > quint64(bytesAvailable()) / 2) {
        // The test halves the bytes instead of doubling the count, because doubling a count of
        // 2^63 would wrap to 0 and pass. With 9 bytes left, at most 4 entries are accepted.
        m_status = false;
        return false;
    }
    // Only the hash has reserve(); the compile-time test keeps the call out of the QMultiMap
    // version, where it would not compile.
    if constexpr (std::is_same<MultiMap, QMultiHash<QString, QVariant>>::value)
        entries.reserve(
            int(qMax<quint64>(1, qMin<quint64>(count, quint64(m_containerReserveLimit)))));
    for (quint64 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        *this >> key >> value;
        if (!m_status) {
            entries.clear();
            return false;
        }
        // insert() on a multi-container keeps the earlier entries of the key and places the new
        // one in front, as the order used by writeVariantMap requires.
        entries.insert(key, value);
    }
    return canOperate();
}

// Writes the same bytes as the payload of a variant holding the list, but without the variant
// header.
DataStream& DataStream::operator<<(const QVariantList& value)
{
    BatchScope batch(*this, Batch::Write);
    writeList(value);
    return *this;
}

DataStream& DataStream::operator<<(const QVariantMap& value)
{
    BatchScope batch(*this, Batch::Write);
    writeVariantMap(value);
    return *this;
}

DataStream& DataStream::operator<<(const QVariantHash& value)
{
    BatchScope batch(*this, Batch::Write);
    writeVariantMap(value);
    return *this;
}

DataStream& DataStream::operator<<(const QByteArrayList& value)
{
    BatchScope batch(*this, Batch::Write);
    writeList(value);
    return *this;
}

DataStream& DataStream::operator>>(QVariantList& value)
{
    // The list counts as one level here and its elements add their own. A list inside a variant is
    // read through readList directly, so there only the variant counts.
    ReadDepthGuard depth(*this);
    BatchScope batch(*this, Batch::Read);
    if (depth.exceeded() || !readList(value)) {
        // Needed when the depth is exceeded: readList is then skipped, and value would keep its
        // old content.
        value.clear();
        m_status = false;
    }
    return *this;
}

DataStream& DataStream::operator>>(QVariantMap& value)
{
    // Cleared first, so that both failure paths below leave an empty map and not the caller's old
    // entries.
    value.clear();
    ReadDepthGuard depth(*this);
    BatchScope batch(*this, Batch::Read);
    QMultiMap<QString, QVariant> entries;
    if (depth.exceeded() || !readVariantEntries(entries)) {
        m_status = false;
        return *this;
    }
    value = entries;
    return *this;
}

DataStream& DataStream::operator>>(QVariantHash& value)
{
    value.clear();
    ReadDepthGuard depth(*this);
    BatchScope batch(*this, Batch::Read);
    QMultiHash<QString, QVariant> entries;
    if (depth.exceeded() || !readVariantEntries(entries)) {
        m_status = false;
        return *this;
    }
    // Assigned only after all entries were read; the repeated keys gathered in the multi-hash are
    // kept.
    value = entries;
    return *this;
}

DataStream& DataStream::operator>>(QByteArrayList& value)
{
    // No depth guard is needed, because byte arrays cannot nest.
    BatchScope batch(*this, Batch::Read);
    if (!readList(value))
        m_status = false;
    return *this;
}

} // namespace Vorn
