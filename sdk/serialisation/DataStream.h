#pragma once

#include "VornServerSdkExport.h"

#include <QBitArray>
#include <QByteArray>
#include <QByteArrayList>
#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QtGlobal>
#include <qfloat16.h>

#include <memory>
#include <string>

class QBuffer;
class QIODevice;

namespace Vorn {

class IVornStreamHelper;

// Big-endian serialiser of every value that crosses a connection. Lengths and counts are
// unsigned 64-bit, all ones marking a null value. The status is sticky: after the first
// failure every operation does nothing until resetStatus().
class VORN_SDK_EXPORT DataStream
{
public:
    explicit DataStream(QIODevice* device);

    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    QIODevice* device() const { return m_device; }
    void setDevice(QIODevice* device);

    bool status() const { return m_status; }
    void resetStatus();

    int version() const { return m_version; }
    void setVersion(int version) { m_version = version; }

    int containerReserveLimit() const { return m_containerReserveLimit; }
    void setContainerReserveLimit(int limit);

    qint64 writeData(const char* data, qint64 length);
    qint64 readData(char* data, qint64 length);
    // The bytes left to read at the stream's position, 0 without a device. A stream helper asks
    // here, not the device, whose position may lag behind the stream's.
    qint64 bytesAvailable() const;

    DataStream& operator<<(signed char value);
    DataStream& operator<<(char value);
    DataStream& operator<<(unsigned char value);
    DataStream& operator<<(bool value);
    DataStream& operator<<(short value);
    DataStream& operator<<(unsigned short value);
    DataStream& operator<<(char16_t value);
    DataStream& operator<<(QChar value);
    DataStream& operator<<(int value);
    DataStream& operator<<(unsigned int value);
    DataStream& operator<<(char32_t value);
    DataStream& operator<<(long value);
    DataStream& operator<<(unsigned long value);
    DataStream& operator<<(long long value);
    DataStream& operator<<(unsigned long long value);
    // A real that is not finite fails the write, as it would fail the peer's read.
    DataStream& operator<<(double value);
    DataStream& operator<<(float value);
    DataStream& operator<<(qfloat16 value);
    // A string literal would otherwise silently convert to bool.
    DataStream& operator<<(const char* value) = delete;

    DataStream& operator<<(const QByteArray& value);
    DataStream& operator<<(const QString& value);
    DataStream& operator<<(const std::string& value);
    DataStream& operator<<(const std::u16string& value);
    DataStream& operator<<(const std::u32string& value);
    DataStream& operator<<(const QStringList& value);
    DataStream& operator<<(const QBitArray& value);
    DataStream& operator<<(const QDate& value);
    DataStream& operator<<(const QTime& value);
    DataStream& operator<<(const QDateTime& value);
    DataStream& operator<<(const QTimeZone& value);
    DataStream& operator<<(const QLocale& value);
    DataStream& operator<<(const QUrl& value);
    DataStream& operator<<(const QUuid& value);
    DataStream& operator<<(const QRegularExpression& value);

    DataStream& operator<<(const QVariant& value);
    DataStream& operator<<(const QVariantList& value);
    DataStream& operator<<(const QVariantMap& value);
    DataStream& operator<<(const QVariantHash& value);
    DataStream& operator<<(const QByteArrayList& value);

    DataStream& operator>>(signed char& value);
    DataStream& operator>>(char& value);
    DataStream& operator>>(unsigned char& value);
    DataStream& operator>>(bool& value);
    DataStream& operator>>(short& value);
    DataStream& operator>>(unsigned short& value);
    DataStream& operator>>(char16_t& value);
    DataStream& operator>>(QChar& value);
    DataStream& operator>>(int& value);
    DataStream& operator>>(unsigned int& value);
    DataStream& operator>>(char32_t& value);
    DataStream& operator>>(long& value);
    DataStream& operator>>(unsigned long& value);
    DataStream& operator>>(long long& value);
    DataStream& operator>>(unsigned long long& value);
    DataStream& operator>>(double& value);
    DataStream& operator>>(float& value);
    DataStream& operator>>(qfloat16& value);

    DataStream& operator>>(QByteArray& value);
    DataStream& operator>>(QString& value);
    DataStream& operator>>(std::string& value);
    DataStream& operator>>(std::u16string& value);
    DataStream& operator>>(std::u32string& value);
    DataStream& operator>>(QStringList& value);
    DataStream& operator>>(QBitArray& value);
    DataStream& operator>>(QDate& value);
    DataStream& operator>>(QTime& value);
    DataStream& operator>>(QDateTime& value);
    DataStream& operator>>(QTimeZone& value);
    DataStream& operator>>(QLocale& value);
    DataStream& operator>>(QUrl& value);
    DataStream& operator>>(QUuid& value);
    DataStream& operator>>(QRegularExpression& value);

    DataStream& operator>>(QVariant& value);
    DataStream& operator>>(QVariantList& value);
    DataStream& operator>>(QVariantMap& value);
    DataStream& operator>>(QVariantHash& value);
    DataStream& operator>>(QByteArrayList& value);

    // Values nested deeper than this (variants inside containers inside variants...) fail to read.
    static constexpr int maximumReadDepth = 256;

private:
    class ReadDepthGuard;
    class BatchScope;
    class BatchSuspension;
    enum class Batch : quint8 { None, Write, Read };

    bool canOperate() const { return m_status && m_device; }
    bool beginBatch(Batch kind);
    void endBatch();
    qint64 deviceWrite(const char* data, qint64 length);
    qint64 deviceRead(char* data, qint64 length);
    qint64 deviceBytesAvailable() const;
    template<typename T> void writeScalar(T value);
    template<typename T> bool readScalar(T& value);
    template<typename T> bool readScalar(T& value, qint64& knownAvailable);
    bool readLength(quint64& length);
    bool readLength(quint64& length, qint64& knownAvailable);
    bool contentAvailable(quint64 length, quint64 unitSize, qint64 knownAvailable) const;
    bool readContent(char* data, qint64 byteCount);
    QByteArray readRecentByteArray(int length);
    template<typename Real> bool readReal(Real& value);
    void writeUtf16(const char16_t* units, qint64 count);
    bool readUtf16(char16_t* units, qint64 count);

    bool readVariantHeader(quint32& wireId, quint8& valid, quint8& null, qint64& knownAvailable);
    void writeVariantPayload(int typeId, const void* data);
    bool readVariantPayload(int typeId, void* data, const QByteArray* wireName,
                            qint64 knownAvailable);
    IVornStreamHelper* streamHelper(int typeId, bool& streamOnly);
    int typeIdOfName(const QByteArray& name);
    struct TypeFacts;
    const TypeFacts& typeFacts(int typeId);
    bool isNullVariant(const QVariant& value, int typeId);
    bool isRegisteredTypeId(int typeId);
    bool writeWithHelper(int typeId, const void* data);
    bool readWithHelper(int typeId, void* data, const QByteArray* wireName);
    template<typename List> void writeList(const List& list);
    template<typename List> bool readList(List& list);
    template<typename Map> void writeVariantMap(const Map& map);
    template<typename MultiMap> bool readVariantEntries(MultiMap& entries);

    int m_version = 1;
    int m_containerReserveLimit = 4096;
    QIODevice* m_device = nullptr;
    bool m_status = true;
    QList<QByteArray> m_timeZoneIds;
    QDateTime m_creationTime;
    // Nesting depth of the value being read; bounded so that hostile input cannot exhaust the
    // stack.
    int m_readDepth = 0;

    // The in-memory fast path. Like its device, a stream is used by one thread at a time (the
    // courier's codec keeps one per thread), so none of this is locked.
    // - m_buffer: the device when it is a plain QBuffer, else null; set with the device. Only
    //   then is there ever a batch, in which one operation's bytes go through one device call.
    // - m_batch: None between operations. The outermost BatchScope of an operation begins the
    //   batch and ends it when the operation returns; nested scopes find one running and leave
    //   it. A BatchSuspension ends it while code outside the stream may use the device (a stream
    //   helper) and begins one of the same kind afterwards; setDevice() ends it. A batch that
    //   cannot begin (failed status, a mode the device would refuse or translate, a position past
    //   the end) leaves None, and the operation transfers directly as on any other device.
    // - Write batch: m_staging (allocated at the first write batch, kept for the stream's life)
    //   holds m_stagedSize bytes, never more than its capacity, that follow everything already on
    //   the device; ending the batch writes them with one call, and a write that would not fit
    //   first flushes them so the order holds.
    // - Read batch: m_readView shows the buffer's bytes from m_readStart, the position where the
    //   batch began, and m_consumed counts those taken. The device's own position stays at
    //   m_readStart until the batch ends and moves it on by m_consumed, so within a batch the
    //   device is read only through deviceRead() and deviceBytesAvailable(). Nothing writes to the
    //   buffer during a read batch, which keeps the view valid; a helper that might runs under a
    //   BatchSuspension, after which the view is taken afresh.
    // - knownAvailable, a count that a read passes along within one operation: bytes known to be
    //   on the device at the read position, taken from bytesAvailable() with a header or length
    //   and lowered by every scalar read through it. It must never exceed what is there, so
    //   whatever takes bytes another way resets it to 0, which means "ask the device"; a count
    //   too high would let a scalar cut short consume its partial bytes, where the plain read
    //   consumes none.
    // Why the device then ends exactly as with one device call per scalar: see BatchScope.
    QBuffer* m_buffer = nullptr;
    Batch m_batch = Batch::None;
    std::unique_ptr<char[]> m_staging;
    qint64 m_stagedSize = 0;
    const char* m_readView = nullptr;
    qint64 m_readViewSize = 0;
    qint64 m_readStart = 0;
    qint64 m_consumed = 0;

    // What this stream has found in the registries, which only ever grow: the stream helpers by
    // meta-type id, and the ids of the type names read, each under its registered name only, so
    // that other spellings a peer sends cannot grow it.
    struct KnownHelper
    {
        QSharedPointer<IVornStreamHelper> helper;
        // See declareStreamOnlyHelper.
        bool streamOnly = false;
    };
    QHash<int, KnownHelper> m_helpers;
    QHash<QByteArray, int> m_typeIdsByName;
    // And what Qt's registry says of each run-time type written: its name, and whether a value
    // of it is a pointer. Qt never drops a registration, and asking it takes its lock each time.
    struct TypeFacts
    {
        QByteArray name;
        bool pointer = false;
    };
    QHash<int, TypeFacts> m_typeFacts;

    // The short byte arrays read last (ids, type names, slot texts, which recur from one message
    // to the next), so that an equal one read again shares the copy kept here instead of
    // allocating its own. A miss replaces the one whose last use is oldest. Sharing is invisible
    // to the reader: a copy that is changed detaches.
    static constexpr quint64 recentByteArrayMaximumLength = 64;
    struct RecentByteArray
    {
        QByteArray bytes;
        quint64 stamp = 0;
    };
    RecentByteArray m_recentByteArrays[8];
    quint64 m_recentByteArrayStamp = 0;
};

} // namespace Vorn
