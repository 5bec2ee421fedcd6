/*
 * Runs table-driven checks on how DataStream carries double, float and qfloat16 values. Qt Test
 * calls a slot ending in _data first, then runs the slot of the same name once per row. Bytes for
 * reading come from ieeeBytes, or from writtenBytes where the stream's own writer accepts the
 * value, and readInto decodes them into a chosen type. Reading a finite double into a narrower
 * type may yield infinity with a good status, whereas writing an infinity fails, so the last test
 * joins the two rules.
 */
#include "DataStream.h"
#include "DataStreamTestSupport.h"

#include <QBuffer>
#include <QTest>
#include <QVariant>

#include <qfloat16.h>

#include <cmath>
#include <limits>

using Vorn::DataStream;
using namespace DataStreamTest;

// The rules for real numbers: what the reader takes, how a value beyond a narrower type's range
// saturates, and that the writer refuses what the reader would refuse.
class tst_DataStreamReals : public QObject
{
    Q_OBJECT

private slots:
    void readsRealsWithinTheirRules_data();
    void readsRealsWithinTheirRules();
    void saturatesOutOfRangeRealsToInfinity_data();
    void saturatesOutOfRangeRealsToInfinity();
    void refusesToWriteNonFiniteReals_data();
    void refusesToWriteNonFiniteReals();
    void refusesToWriteBackAFloatSaturatedOnReading();
};

void tst_DataStreamReals::readsRealsWithinTheirRules_data()
{
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("read");
    QTest::addColumn<bool>("status");

    QTest::newRow("ordinary") << 3.25 << 3.25 << true;
    // Doubles just above 1.0 lie about 2.2e-16 apart, so 1.0 + 1e-17 rounds back to 1.0 and the
    // value is expected as zero. 1.0 + 1e-15 differs from 1.0, so that row keeps its value.
    QTest::newRow("below resolution at one reads as zero") << 1e-17 << 0.0 << true;
    QTest::newRow("negative below resolution") << -1e-17 << 0.0 << true;
    QTest::newRow("small but resolvable") << 1e-15 << 1e-15 << true;
    QTest::newRow("largest") << std::numeric_limits<double>::max()
                             << std::numeric_limits<double>::max() << true;
    // On a refused value the double is set to 0.0, not left at the 42.0 it held before.
    QTest::newRow("infinity fails") << std::numeric_limits<double>::infinity() << 0.0 << false;
    QTest::newRow("minus infinity fails")
        << -std::numeric_limits<double>::infinity() << 0.0 << false;
    QTest::newRow("NaN fails") << std::numeric_limits<double>::quiet_NaN() << 0.0 << false;
}

void tst_DataStreamReals::readsRealsWithinTheirRules()
{
    QFETCH(double, written);
    QFETCH(double, read);
    QFETCH(bool, status);

    const QByteArray bytes = ieeeBytes(written);
    double value = 42.0;
    QCOMPARE(readInto(bytes, value).status, status);
    // The comparison of doubles is relative, so an expected 0.0 is met by zero itself and not by a
    // leftover 1e-17.
    QCOMPARE(value, read);

    // Unlike the double, a float or qfloat16 target keeps its earlier value when the read is
    // refused.
    if (!status) {
        float single = 42.0f;
        qfloat16 half(42.0f);
        readInto(bytes, single);
        readInto(bytes, half);
        QCOMPARE(single, 42.0f);
        QCOMPARE(float(half), 42.0f);
    }
}

void tst_DataStreamReals::saturatesOutOfRangeRealsToInfinity_data()
{
    QTest::addColumn<double>("written");
    QTest::addColumn<float>("asFloat");
    QTest::addColumn<float>("asHalf");

    const float infinity = std::numeric_limits<float>::infinity();
    QTest::newRow("huge") << 1e300 << infinity << infinity;
    QTest::newRow("huge negative") << -1e300 << -infinity << -infinity;
    QTest::newRow("beyond half precision") << 1e6 << 1e6f << infinity;
    // The largest half is 65504 and the next step would be 65536. 65520 is exactly halfway, and
    // rounding to even takes it up to infinity.
    QTest::newRow("just beyond half precision") << 65520.0 << 65520.0f << infinity;
    QTest::newRow("negative beyond half precision") << -70000.0 << -70000.0f << -infinity;
    QTest::newRow("largest half") << 65504.0 << 65504.0f << 65504.0f;
}

void tst_DataStreamReals::saturatesOutOfRangeRealsToInfinity()
{
    QFETCH(double, written);
    QFETCH(float, asFloat);
    QFETCH(float, asHalf);

    // The rows are finite as doubles, so the writer accepts them. The same bytes are then read at
    // both widths, and saturating still counts as a successful read.
    const QByteArray bytes = writtenBytes(written);
    float single = 0.0f;
    qfloat16 half(0.0f);
    QVERIFY(readInto(bytes, single).status);
    QVERIFY(readInto(bytes, half).status);
    QCOMPARE(single, asFloat);
    QCOMPARE(float(half), asHalf);
}

void tst_DataStreamReals::refusesToWriteNonFiniteReals_data()
{
    // A QVariant column lets one table hold three real types and remember which one each row uses.
    QTest::addColumn<QVariant>("value");

    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("double NaN") << QVariant(nan);
    QTest::newRow("double infinity") << QVariant(infinity);
    QTest::newRow("double minus infinity") << QVariant(-infinity);
    QTest::newRow("float NaN") << QVariant(std::numeric_limits<float>::quiet_NaN());
    QTest::newRow("float infinity") << QVariant(std::numeric_limits<float>::infinity());
    QTest::newRow("float minus infinity") << QVariant(-std::numeric_limits<float>::infinity());
    QTest::newRow("qfloat16 NaN") << QVariant::fromValue(qfloat16(float(nan)));
    QTest::newRow("qfloat16 infinity") << QVariant::fromValue(qfloat16(float(infinity)));
    QTest::newRow("qfloat16 minus infinity") << QVariant::fromValue(qfloat16(float(-infinity)));
}

// What the reader refuses never goes on the wire: the write fails, and with it everything after
// it, so a message holding such a value is refused as a whole.
void tst_DataStreamReals::refusesToWriteNonFiniteReals()
{
    QFETCH(QVariant, value);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    DataStream stream(&buffer);
    stream << 7;
    // Unpacking first selects the stream operator of the concrete type instead of the one for
    // QVariant.
    if (value.userType() == QMetaType::Double)
        stream << value.toDouble();
    else if (value.userType() == QMetaType::Float)
        stream << value.toFloat();
    else
        stream << value.value<qfloat16>();
    QVERIFY2(!stream.status(), "a real that is not finite was written");
    stream << 8;
    // Just the 7 written before the real is in the buffer. Neither the real nor the later 8 left
    // any bytes, so the failure outlasts the call that caused it.
    QCOMPARE(buffer.data().toHex(' '), hex("00000007").toHex(' '));
}

void tst_DataStreamReals::refusesToWriteBackAFloatSaturatedOnReading()
{
    float single = 0.0f;
    QVERIFY(readInto(ieeeBytes(1e300), single).status);
    QVERIFY(std::isinf(single));
    // writtenBytes reports a refused write as this literal text instead of returning partial
    // bytes.
    QCOMPARE(writtenBytes(single), QByteArray("write failed"));
    qfloat16 half(0.0f);
    // 1e6 fits a float but exceeds 65504, so it is enough to saturate a half.
    QVERIFY(readInto(ieeeBytes(1e6), half).status);
    QVERIFY(qIsInf(half));
    QCOMPARE(writtenBytes(half), QByteArray("write failed"));
}

QTEST_GUILESS_MAIN(tst_DataStreamReals)
#include "tst_datastreamreals.moc"
