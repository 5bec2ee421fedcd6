/*
 * Turns Qt values and standard strings into bytes on a QIODevice and back. Scalars go out at a
 * fixed width, and values of variable size put a 64-bit count before their content. A refused
 * value or short transfer clears m_status, which then blocks further transfers until
 * resetStatus(). Readers compare an announced size with the bytes on the device before they
 * allocate for it. On a plain QBuffer a batch stages writes in memory or reads straight from the
 * buffer's bytes, so the device's content or position is up to date only once endBatch() has run.
 */
#include "DataStream.h"
#include "DataStream_p.h"

#include "StreamHelper.h"
#include "Types.h"

#include <QBuffer>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QVarLengthArray>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace Vorn {

// Defined with the protocol's message types.
void registerProtocolMessageTypes();

namespace {

// Stands in the length field for a null value, which keeps null apart from empty (length 0).
// Readers must test for it before they test the upper bounds, since it exceeds them all and would
// otherwise be refused as too long.
constexpr quint64 nullLength = std::numeric_limits<quint64>::max();

// Qt 5 containers allocate at most INT_MAX bytes including their header (and, for the byte
// array and the string, a terminating null). The standard strings are held to the same bounds:
// every message reaches a stream through a byte array, so no longer value can be genuine.
constexpr quint64 maxByteArrayLength = quint64(INT_MAX) - sizeof(QArrayData) - 1;
// Counted in UTF-16 units, not bytes. With a 24-byte array header this gives (2147483647 - 24) / 2
// - 1 = 1073741810 units.
constexpr quint64 maxStringLength = (quint64(INT_MAX) - sizeof(QArrayData)) / sizeof(char16_t) - 1;

// Constant-initialised, so a stream constructed during the static initialisation of another source
// file already finds it usable.
QBasicMutex firstStreamMutex;
// Read and written only while firstStreamMutex is held.
bool firstStreamPending = true;

// The id is handed out at run time, unlike the container types below, whose ids are constants of
// QMetaType. Zero means not registered yet.
int qfloat16MetaTypeId = 0;

void registerSerialisationTypes()
{
    registerStandardTypes();
    if (qfloat16MetaTypeId == 0)
        qfloat16MetaTypeId = qRegisterMetaType<qfloat16>("qfloat16");
    installStreamHelper<qfloat16>(qfloat16MetaTypeId);
    installStreamHelper<QByteArrayList>(QMetaType::QByteArrayList);
    installStreamHelper<QStringList>(QMetaType::QStringList);
    installStreamHelper<QVariantList>(QMetaType::QVariantList);
    installStreamHelper<QVariantMap>(QMetaType::QVariantMap);
    installStreamHelper<QVariantHash>(QMetaType::QVariantHash);
}

// The registrations that every stream relies on, done by the first stream of the process. Other
// threads constructing streams at the same time wait on the mutex until they are complete.
void performFirstStreamRegistrations()
{
    // Held until both registrations are done, so no thread can go on with half of them. The mutex
    // is not recursive: if either registration function constructed a DataStream, the thread would
    // wait for itself here.
    QMutexLocker locker(&firstStreamMutex);
    if (!firstStreamPending)
        return;
    firstStreamPending = false;
    registerSerialisationTypes();
    registerProtocolMessageTypes();
}

// Finite values beyond the target's range saturate to infinity, as an IEEE conversion would;
// converting them with a plain cast would be undefined.
float toFloat(double value)
{
    // A NaN fails both comparisons and reaches the plain cast, which is defined for it. A finite
    // 1e39 becomes positive infinity, so a finite number in the stream can still give an infinite
    // float, and operator<< would refuse to write that one again.
    if (value > double(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (value < -double(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

void convertRead(double from, double& to)
{
    to = from;
}

void convertRead(double from, float& to)
{
    to = toFloat(from);
}

void convertRead(double from, qfloat16& to)
{
    // Narrowed in two steps, double to float to half, with the limits tested in between: 70000.0
    // fits a float but exceeds 65504 and becomes infinity.
    constexpr float largestHalf = 65504.0f;
    const float value = toFloat(from);
    if (value > largestHalf)
        to = qfloat16(std::numeric_limits<float>::infinity());
    else if (value < -largestHalf)
        to = qfloat16(-std::numeric_limits<float>::infinity());
    else
        to = qfloat16(value);
}

// Only QBuffer itself: a subclass may transfer its bytes in its own way.
QBuffer* plainBuffer(QIODevice* device)
{
    // The null test must come first, because typeid throws on a dereferenced null pointer.
    // Comparing exact types is what keeps subclasses out; a qobject_cast would let them in.
    return device && typeid(*device) == typeid(QBuffer) ? static_cast<QBuffer*>(device) : nullptr;
}

} // namespace

DataStream::DataStream(QIODevice* device)
    : m_device(device)
    , m_timeZoneIds(QTimeZone::availableTimeZoneIds())
    , m_creationTime(QDateTime::currentDateTimeUtc())
    , m_buffer(plainBuffer(device))
{
    // Runs in the constructor so that the registrations are complete before the first value passes
    // through any stream.
    performFirstStreamRegistrations();
}

void DataStream::setDevice(QIODevice* device)
{
    // Must precede the two assignments: staged bytes and the read position belong to the old
    // buffer, and endBatch() reaches it through m_buffer. The status is left alone, so a failed
    // stream stays failed on its new device.
    endBatch();
    m_device = device;
    m_buffer = plainBuffer(device);
}

void DataStream::resetStatus()
{
    // Besides clearing the failure this rewinds a random-access device to its start, so the next
    // transfer begins at the first byte.
    if (m_device)
        m_device->reset();
    m_status = true;
}

void DataStream::setContainerReserveLimit(int limit)
{
    // The limit bounds only the memory reserved in advance, not the number of elements: longer
    // containers still load and grow as they are filled. A limit of zero or less ends the process.
    if (limit <= 0)
        qFatal("Container reserve limit must be a positive integer.");
    m_containerReserveLimit = limit;
}

qint64 DataStream::writeData(const char* data, qint64 length)
{
    // These refusals return -1 but leave m_status as it is. Callers that want a missing device
    // recorded as a failure must do that themselves, as the operators for strings and byte arrays
    // do.
    if (!m_status || !m_device || !data || length < 0)
        return -1;
    if (length == 0)
        return 0;
    const qint64 written = deviceWrite(data, length);
    // A partial write fails the stream, because the bytes already out cannot be taken back and the
    // reader would lose its place in them.
    if (written != length)
        m_status = false;
    return written;
}

qint64 DataStream::readData(char* data, qint64 length)
{
    if (!m_status || !m_device || !data || length < 0)
        return -1;
    if (length == 0)
        return 0;
    // All or nothing: asking for 8 bytes when 5 are left fails the stream and leaves those 5
    // unread.
    if (deviceBytesAvailable() < length) {
        m_status = false;
        return -1;
    }
    const qint64 read = deviceRead(data, length);
    if (read != length)
        m_status = false;
    return read;
}

qint64 DataStream::bytesAvailable() const
{
    return m_device ? qMax<qint64>(0, deviceBytesAvailable()) : 0;
}

// --- batches on a QBuffer (see BatchScope)

bool DataStream::beginBatch(Batch kind)
{
    // False is no error. It means that no batch is open, and deviceWrite() and deviceRead() then
    // go to the device directly.
    if (!m_buffer || !canOperate())
        return false;
    // Text mode would translate line ends on the way.
    const QIODevice::OpenMode mode = m_buffer->openMode();
    if (mode & QIODevice::Text)
        return false;
    if (kind == Batch::Write) {
        // Other modes take the device's own path, with its warning.
        if (!(mode & QIODevice::WriteOnly))
            return false;
        // Allocated by the first write batch and kept for later ones, so streams that only read
        // never pay for it.
        if (!m_staging)
            m_staging.reset(new char[stagingCapacity]);
        m_stagedSize = 0;
    } else {
        if (!(mode & QIODevice::ReadOnly))
            return false;
        // The view is a bare pointer into the buffer's own bytes, not a copy. Nothing may change
        // the buffer's content until endBatch() has dropped the pointer. A position equal to the
        // size is valid and gives an empty view.
        const QByteArray& bytes = m_buffer->data();
        const qint64 position = m_buffer->pos();
        if (position < 0 || position > bytes.size())
            return false;
        m_readStart = position;
        m_readView = bytes.constData() + position;
        m_readViewSize = bytes.size() - position;
        m_consumed = 0;
    }
    m_batch = kind;
    return true;
}

void DataStream::endBatch()
{
    // The batch is closed before its bytes are handed over. For writes this is where a device
    // error first shows, since deviceWrite() reports staged bytes as written.
    const Batch kind = m_batch;
    m_batch = Batch::None;
    if (kind == Batch::Write && m_stagedSize > 0) {
        const qint64 staged = m_stagedSize;
        m_stagedSize = 0;
        if (m_buffer->write(m_staging.get(), staged) != staged)
            m_status = false;
    } else if (kind == Batch::Read) {
        // The buffer's own position has not moved during the batch. A batch that started at 100
        // and consumed 12 bytes leaves it at 112.
        if (m_consumed > 0)
            m_buffer->seek(m_readStart + m_consumed);
        m_readView = nullptr;
    }
}

qint64 DataStream::deviceWrite(const char* data, qint64 length)
{
    if (m_batch != Batch::Write)
        return m_device->write(data, length);
    // A write that fills the staging block exactly still fits; only one that goes past it empties
    // the block first.
    if (m_stagedSize + length > stagingCapacity) {
        // Keeps the order of the bytes: what is staged goes first.
        endBatch();
        if (!m_status)
            return -1;
        // Content larger than the whole block goes out directly. No batch is open after that, so
        // the writes that follow take the direct path as well.
        if (length > stagingCapacity || !beginBatch(Batch::Write))
            return m_device->write(data, length);
    }
    std::memcpy(m_staging.get() + m_stagedSize, data, size_t(length));
    m_stagedSize += length;
    return length;
}

qint64 DataStream::deviceRead(char* data, qint64 length)
{
    if (m_batch != Batch::Read)
        return m_device->read(data, length);
    // May return fewer bytes than asked for, as a device would; the callers compare the count and
    // fail the stream.
    const qint64 count = qMin(length, m_readViewSize - m_consumed);
    std::memcpy(data, m_readView + m_consumed, size_t(count));
    m_consumed += count;
    return count;
}

qint64 DataStream::deviceBytesAvailable() const
{
    // The buffer would still count the bytes consumed in this batch, because its position moves
    // only in endBatch().
    if (m_batch == Batch::Read)
        return m_readViewSize - m_consumed;
    return m_device->bytesAvailable();
}

bool DataStream::readLength(quint64& length)
{
    return readScalar(length);
}

bool DataStream::readLength(quint64& length, qint64& knownAvailable)
{
    knownAvailable = bytesAvailable();
    return readScalar(length, knownAvailable);
}

// Whether length units of unitSize bytes are on the device, compared without overflow. The
// count seen with the length usually answers, which spares a device query per value.
bool DataStream::contentAvailable(quint64 length, quint64 unitSize, qint64 knownAvailable) const
{
    // Dividing the available bytes avoids multiplying the length: 2^63 units of 2 bytes would wrap
    // to 0 and seem to fit. With 5 bytes available and units of 2, at most 2 units pass.
    return length <= quint64(knownAvailable) / unitSize
        || length <= quint64(bytesAvailable()) / unitSize;
}

// Reads content whose bytes contentAvailable() has found on the device.
bool DataStream::readContent(char* data, qint64 byteCount)
{
    if (deviceRead(data, byteCount) == byteCount)
        return true;
    m_status = false;
    return false;
}

// --- scalars

DataStream& DataStream::operator<<(signed char value)
{
    writeScalar(qint8(value));
    return *this;
}

DataStream& DataStream::operator<<(char value)
{
    // Whether plain char is signed depends on the platform; the cast to qint8 gives the same byte
    // either way.
    writeScalar(qint8(value));
    return *this;
}

DataStream& DataStream::operator<<(unsigned char value)
{
    writeScalar(quint8(value));
    return *this;
}

DataStream& DataStream::operator<<(bool value)
{
    // Written as exactly 0 or 1, while the reader takes any non-zero byte as true.
    writeScalar(quint8(value ? 1 : 0));
    return *this;
}

DataStream& DataStream::operator<<(short value)
{
    writeScalar(qint16(value));
    return *this;
}

DataStream& DataStream::operator<<(unsigned short value)
{
    writeScalar(quint16(value));
    return *this;
}

DataStream& DataStream::operator<<(char16_t value)
{
    writeScalar(quint16(value));
    return *this;
}

DataStream& DataStream::operator<<(QChar value)
{
    writeScalar(quint16(value.unicode()));
    return *this;
}

DataStream& DataStream::operator<<(int value)
{
    writeScalar(qint32(value));
    return *this;
}

DataStream& DataStream::operator<<(unsigned int value)
{
    writeScalar(quint32(value));
    return *this;
}

DataStream& DataStream::operator<<(char32_t value)
{
    writeScalar(quint32(value));
    return *this;
}

DataStream& DataStream::operator<<(long value)
{
    // Widened to 64 bits because long has 32 bits on Windows and 64 on most other 64-bit
    // platforms; the stream must not depend on that.
    writeScalar(qint64(value));
    return *this;
}

DataStream& DataStream::operator<<(unsigned long value)
{
    writeScalar(quint64(value));
    return *this;
}

DataStream& DataStream::operator<<(long long value)
{
    writeScalar(qint64(value));
    return *this;
}

DataStream& DataStream::operator<<(unsigned long long value)
{
    writeScalar(quint64(value));
    return *this;
}

DataStream& DataStream::operator<<(double value)
{
    // The reader refuses these, and its refusal would end the whole connection.
    if (!std::isfinite(value)) {
        // No byte of the value goes out, and writeData() refuses whatever follows until
        // resetStatus().
        m_status = false;
        return *this;
    }
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeScalar(bits);
    return *this;
}

DataStream& DataStream::operator<<(float value)
{
    // All three floating-point types travel as a 64-bit double, so a value written as one of them
    // can be read as another.
    return *this << double(value);
}

DataStream& DataStream::operator<<(qfloat16 value)
{
    return *this << double(float(value));
}

DataStream& DataStream::operator>>(signed char& value)
{
    value = 0;
    qint8 read;
    if (readScalar(read))
        value = read;
    return *this;
}

DataStream& DataStream::operator>>(char& value)
{
    value = 0;
    qint8 read;
    if (readScalar(read))
        value = char(read);
    return *this;
}

DataStream& DataStream::operator>>(unsigned char& value)
{
    value = 0;
    readScalar(value);
    return *this;
}

DataStream& DataStream::operator>>(bool& value)
{
    // A failed read leaves the target as it was. The character types, float and qfloat16 behave
    // the same way, whereas the integer operators and double set it to zero first.
    quint8 read;
    if (readScalar(read))
        value = read != 0;
    return *this;
}

DataStream& DataStream::operator>>(short& value)
{
    value = 0;
    readScalar(value);
    return *this;
}

DataStream& DataStream::operator>>(unsigned short& value)
{
    value = 0;
    readScalar(value);
    return *this;
}

DataStream& DataStream::operator>>(char16_t& value)
{
    quint16 read;
    if (readScalar(read))
        value = char16_t(read);
    return *this;
}

DataStream& DataStream::operator>>(QChar& value)
{
    quint16 read;
    if (readScalar(read))
        value = QChar(read);
    return *this;
}

DataStream& DataStream::operator>>(int& value)
{
    value = 0;
    readScalar(value);
    return *this;
}

DataStream& DataStream::operator>>(unsigned int& value)
{
    value = 0;
    readScalar(value);
    return *this;
}

DataStream& DataStream::operator>>(char32_t& value)
{
    quint32 read;
    if (readScalar(read))
        value = char32_t(read);
    return *this;
}

DataStream& DataStream::operator>>(long& value)
{
    value = 0;
    qint64 read;
    if (readScalar(read))
        value = long(read);
    return *this;
}

DataStream& DataStream::operator>>(unsigned long& value)
{
    value = 0;
    quint64 read;
    if (readScalar(read))
        value = static_cast<unsigned long>(read);
    return *this;
}

DataStream& DataStream::operator>>(long long& value)
{
    value = 0;
    qint64 read;
    if (readScalar(read))
        value = read;
    return *this;
}

DataStream& DataStream::operator>>(unsigned long long& value)
{
    value = 0;
    quint64 read;
    if (readScalar(read))
        value = read;
    return *this;
}

// Shared by the three floating-point readers; it assigns the value only on success. Non-finite
// bits fail the stream. Tiny values become zero, so 1e-17 reads as 0.0 while 1e-15 survives. The
// test for 0.0 keeps a negative zero as it is.
template<typename Real> bool DataStream::readReal(Real& value)
{
    quint64 bits;
    if (!readScalar(bits))
        return false;
    double read;
    std::memcpy(&read, &bits, sizeof read);
    if (!std::isfinite(read)) {
        m_status = false;
        return false;
    }
    // Values below the double's resolution at 1.0 are noise from the sender's arithmetic.
    if (read != 0.0 && 1.0 + read == 1.0)
        read = 0.0;
    convertRead(read, value);
    return true;
}

DataStream& DataStream::operator>>(double& value)
{
    value = 0.0;
    readReal(value);
    return *this;
}

DataStream& DataStream::operator>>(float& value)
{
    readReal(value);
    return *this;
}

DataStream& DataStream::operator>>(qfloat16& value)
{
    readReal(value);
    return *this;
}

// --- length-prefixed values

void DataStream::writeUtf16(const char16_t* units, qint64 count)
{
    // Converted in blocks so that each block reaches the device with one write.
    constexpr qint64 blockUnits = 2048;
    // Holds 4096 bytes. A string of 5000 units goes out as blocks of 2048, 2048 and 904 units, and
    // an empty one writes nothing.
    char block[blockUnits * 2];
    for (qint64 done = 0; done < count && canOperate();) {
        const qint64 blockCount = qMin(blockUnits, count - done);
        qToBigEndian<quint16>(units + done, blockCount, block);
        if (writeData(block, blockCount * 2) != blockCount * 2)
            m_status = false;
        done += blockCount;
    }
}

bool DataStream::readUtf16(char16_t* units, qint64 count)
{
    // The caller has checked that 2 * count bytes are available.
    if (!readContent(reinterpret_cast<char*>(units), count * 2))
        return false;
    // Swapped in place: the raw big-endian bytes were read into the target array itself, so no
    // second buffer is needed.
    qFromBigEndian<quint16>(units, count, units);
    return true;
}

DataStream& DataStream::operator<<(const QByteArray& value)
{
    // writeData() turns a missing device away without recording it, so the failure is noted here.
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    BatchScope batch(*this, Batch::Write);
    if (value.isNull()) {
        writeScalar(nullLength);
        return *this;
    }
    writeScalar(quint64(value.size()));
    if (canOperate() && !value.isEmpty())
        writeData(value.constData(), value.size());
    return *this;
}

DataStream& DataStream::operator>>(QByteArray& value)
{
    // Empty but not null. This is what the caller gets for length 0 and after any failure; only
    // the null marker gives a null array.
    value = QByteArray("", 0);
    if (!m_device)
        m_status = false;
    BatchScope batch(*this, Batch::Read);
    quint64 length;
    qint64 knownAvailable;
    if (!readLength(length, knownAvailable) || length == 0)
        return *this;
    if (length == nullLength) {
        value = QByteArray();
        return *this;
    }
    // Checked before the allocation, so a corrupt length costs a failed stream and not up to 2 GiB
    // of memory.
    if (length > maxByteArrayLength || !contentAvailable(length, 1, knownAvailable)) {
        m_status = false;
        return *this;
    }
    // Only a read batch has the bytes in memory to compare with earlier values, hence the test of
    // m_batch.
    if (m_batch == Batch::Read && length <= recentByteArrayMaximumLength) {
        value = readRecentByteArray(int(length));
        return *this;
    }
    // Filled apart from value, so a short read leaves the caller with the empty array and not with
    // uninitialised bytes.
    QByteArray bytes(int(length), Qt::Uninitialized);
    if (!readContent(bytes.data(), qint64(length)))
        return *this;
    value = std::move(bytes);
    return *this;
}

// The caller has found the bytes in the read view.
QByteArray DataStream::readRecentByteArray(int length)
{
    // A small cache that replaces the least recently used entry. A hit returns the stored array,
    // whose data Qt shares, and spares an allocation for values that repeat. On a miss with stamps
    // 7, 3 and 9, the entry stamped 3 is overwritten and gets the newest stamp. Length 0 never
    // arrives here, so an unfilled entry cannot match.
    const char* bytes = m_readView + m_consumed;
    m_consumed += length;
    ++m_recentByteArrayStamp;
    RecentByteArray* oldest = &m_recentByteArrays[0];
    for (RecentByteArray& recent : m_recentByteArrays) {
        if (recent.bytes.size() == length
            && std::memcmp(recent.bytes.constData(), bytes, size_t(length)) == 0) {
            recent.stamp = m_recentByteArrayStamp;
            return recent.bytes;
        }
        if (recent.stamp < oldest->stamp)
            oldest = &recent;
    }
    oldest->bytes = QByteArray(bytes, length);
    oldest->stamp = m_recentByteArrayStamp;
    return oldest->bytes;
}

DataStream& DataStream::operator<<(const QString& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    BatchScope batch(*this, Batch::Write);
    if (value.isNull()) {
        writeScalar(nullLength);
        return *this;
    }
    writeScalar(quint64(value.size()));
    writeUtf16(reinterpret_cast<const char16_t*>(value.utf16()), value.size());
    return *this;
}

DataStream& DataStream::operator>>(QString& value)
{
    value = QString(QLatin1String(""));
    if (!m_device)
        m_status = false;
    BatchScope batch(*this, Batch::Read);
    quint64 length;
    qint64 knownAvailable;
    if (!readLength(length, knownAvailable) || length == 0)
        return *this;
    if (length == nullLength) {
        value = QString();
        return *this;
    }
    if (length > maxStringLength || !contentAvailable(length, 2, knownAvailable)) {
        m_status = false;
        return *this;
    }
    QString text(int(length), Qt::Uninitialized);
    if (!readUtf16(reinterpret_cast<char16_t*>(text.data()), qint64(length)))
        return *this;
    value = std::move(text);
    return *this;
}

DataStream& DataStream::operator<<(const std::string& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    // A standard string has no null state, so empty is written with the null marker. The reader
    // takes both the marker and length 0 as empty.
    if (value.empty()) {
        writeScalar(nullLength);
        return *this;
    }
    writeScalar(quint64(value.size()));
    if (canOperate())
        writeData(value.data(), qint64(value.size()));
    return *this;
}

DataStream& DataStream::operator>>(std::string& value)
{
    value.clear();
    if (!m_device)
        m_status = false;
    quint64 length;
    if (!readLength(length) || length == 0 || length == nullLength)
        return *this;
    if (length > maxByteArrayLength || length > quint64(bytesAvailable())) {
        m_status = false;
        return *this;
    }
    std::string text(size_t(length), '\0');
    if (!readContent(&text[0], qint64(length)))
        return *this;
    value = std::move(text);
    return *this;
}

DataStream& DataStream::operator<<(const std::u16string& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    if (value.empty()) {
        writeScalar(nullLength);
        return *this;
    }
    writeScalar(quint64(value.size()));
    writeUtf16(value.data(), qint64(value.size()));
    return *this;
}

DataStream& DataStream::operator>>(std::u16string& value)
{
    value.clear();
    if (!m_device)
        m_status = false;
    quint64 length;
    if (!readLength(length) || length == 0 || length == nullLength)
        return *this;
    // The length counts 2-byte units, so the available bytes are halved; doubling the length
    // instead could overflow.
    if (length > maxStringLength || length > quint64(bytesAvailable()) / 2) {
        m_status = false;
        return *this;
    }
    std::u16string text(size_t(length), u'\0');
    if (!readUtf16(&text[0], qint64(length)))
        return *this;
    value = std::move(text);
    return *this;
}

DataStream& DataStream::operator<<(const std::u32string& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    if (value.empty()) {
        writeScalar(nullLength);
        return *this;
    }
    writeScalar(quint64(value.size()));
    for (char32_t unit : value) {
        if (!canOperate())
            break;
        writeScalar(quint32(unit));
    }
    return *this;
}

DataStream& DataStream::operator>>(std::u32string& value)
{
    value.clear();
    quint64 length;
    if (!readLength(length) || length == 0 || length == nullLength)
        return *this;
    if (length > maxByteArrayLength / 4 || length > quint64(bytesAvailable()) / 4) {
        m_status = false;
        return *this;
    }
    // Only the reservation is capped; longer strings grow through push_back. A read that fails
    // midway clears the string, so no partial text is returned.
    value.reserve(size_t(qMin<quint64>(length, quint64(m_containerReserveLimit))));
    for (quint64 i = 0; i < length; ++i) {
        quint32 unit;
        if (!readScalar(unit)) {
            value.clear();
            return *this;
        }
        value.push_back(char32_t(unit));
    }
    return *this;
}

DataStream& DataStream::operator<<(const QStringList& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    BatchScope batch(*this, Batch::Write);
    writeScalar(quint64(value.size()));
    for (const QString& element : value) {
        if (!canOperate())
            break;
        *this << element;
    }
    return *this;
}

DataStream& DataStream::operator>>(QStringList& value)
{
    value.clear();
    if (!m_device)
        m_status = false;
    BatchScope batch(*this, Batch::Read);
    quint64 count;
    if (!readLength(count) || count == 0)
        return *this;
    // A coarse bound that needs no element size: every element takes at least its 8-byte length,
    // so a count above the remaining bytes cannot be true.
    if (count > quint64(bytesAvailable())) {
        m_status = false;
        return *this;
    }
    value.reserve(int(qMin<quint64>(count, quint64(m_containerReserveLimit))));
    for (quint64 i = 0; i < count; ++i) {
        // The element is read directly into its place in the list, which avoids a temporary
        // string. If it fails, the whole list is dropped.
        value.append(QString());
        *this >> value.last();
        if (!m_status) {
            value.clear();
            return *this;
        }
    }
    return *this;
}

DataStream& DataStream::operator<<(const QBitArray& value)
{
    if (!m_device)
        m_status = false;
    if (!canOperate())
        return *this;
    if (value.isNull()) {
        writeScalar(nullLength);
        return *this;
    }
    // The bit count goes first and the packed bits follow as a byte array with a length of its
    // own. Ten bits give the count 10, the length 2 and 2 bytes; an empty array stops after the
    // count.
    writeScalar(quint64(value.size()));
    if (value.size() > 0)
        *this << QByteArray::fromRawData(value.bits(), (value.size() + 7) / 8);
    return *this;
}

DataStream& DataStream::operator>>(QBitArray& value)
{
    value = QBitArray();
    quint64 count;
    if (!readLength(count) || count == nullLength)
        return *this;
    if (count == 0) {
        value = QBitArray(0);
        return *this;
    }
    // Read through the byte array operator, which applies its own length checks. A count of 10
    // needs at least 2 bytes here: a single byte fails the stream, while surplus bytes are
    // ignored.
    QByteArray bytes;
    *this >> bytes;
    if (!m_status)
        return *this;
    // The packed bytes must cover every bit that the count announces.
    if (count > quint64(INT_MAX) || quint64(bytes.size()) < (count + 7) / 8) {
        m_status = false;
        return *this;
    }
    value = QBitArray::fromBits(bytes.constData(), int(count));
    return *this;
}

} // namespace Vorn
