/*
 * Checks how type names and type ids are judged fit for streaming, and how stream helpers get into
 * the shared registry. Names go through the functions that validate, strip and look them up; ids
 * are compared against the same table of expectations. The registry and Qt's meta-type table are
 * process-wide and keep what is added, so the tests depend on slot order and use separate value
 * types where a type must start out unregistered. The last test registers one type from several
 * threads at once and streams values through it.
 */
#include "DataStream.h"
#include "StreamHelper.h"
#include "Types.h"

#include <QBuffer>
#include <QReadLocker>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace TypesTest {

// Must stay unregistered until isTypeRegisteredOnlyAfterRegisterType runs, so no earlier slot may
// register it. registerTypeTwiceKeepsTheFirstHelper uses it again later, when that no longer
// matters.
struct LateValue
{
    int number = 0;
};

// Kept apart from LateValue because its test also needs a type that has no helper yet, and by then
// LateValue has one.
struct LaterValue
{
    int number = 0;
};

// Carries text so that each thread can stream a value of its own and recognise it when reading
// back.
struct SharedValue
{
    QString text;
};

// The stream operators sit in the namespace of their types, where argument-dependent lookup finds
// them from the templates that use them.
Vorn::DataStream& operator<<(Vorn::DataStream& stream, const LateValue& value)
{
    return stream << value.number;
}

Vorn::DataStream& operator>>(Vorn::DataStream& stream, LateValue& value)
{
    return stream >> value.number;
}

Vorn::DataStream& operator<<(Vorn::DataStream& stream, const LaterValue& value)
{
    return stream << value.number;
}

Vorn::DataStream& operator>>(Vorn::DataStream& stream, LaterValue& value)
{
    return stream >> value.number;
}

Vorn::DataStream& operator<<(Vorn::DataStream& stream, const SharedValue& value)
{
    return stream << value.text;
}

Vorn::DataStream& operator>>(Vorn::DataStream& stream, SharedValue& value)
{
    return stream >> value.text;
}

} // namespace TypesTest

// Has to stand outside the namespace with fully qualified names, since the macro specialises a Qt
// template. It makes qMetaTypeId and QVariant::fromValue usable for these types, but adds no
// stream helper.
Q_DECLARE_METATYPE(TypesTest::LateValue)
Q_DECLARE_METATYPE(TypesTest::LaterValue)
Q_DECLARE_METATYPE(TypesTest::SharedValue)

namespace {

// Returns a null pointer when the id has no helper. The shared pointer is copied while the read
// lock is held, so the result remains usable after the lock is released.
QSharedPointer<Vorn::IVornStreamHelper> helperFor(int typeId)
{
    QReadLocker locker(&Vorn::IVornStreamHelper::mainReadWriteLock());
    return Vorn::IVornStreamHelper::registeredStreamHelpers().value(typeId);
}

} // namespace

class tst_Types : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void isArgumentTypeValidRejectsPointers_data();
    void isArgumentTypeValidRejectsPointers();
    void integralTypenameStripsDecoration_data();
    void integralTypenameStripsDecoration();
    void isTypeRegisteredAnswersByPayloadOrHelper_data();
    void isTypeRegisteredAnswersByPayloadOrHelper();
    void isTypeRegisteredOnlyAfterRegisterType();
    void isTypeIdRegisteredAnswersAsTheTypeName_data();
    void isTypeIdRegisteredAnswersAsTheTypeName();
    void isTypeIdRegisteredTurnsTrueWhenAHelperArrives();
    void firstStreamInstallsBuiltInHelpers();
    void registersStandardStringTypes();
    void registerTypeTwiceKeepsTheFirstHelper();
    void registryHoldsOneHelperWhenThreadsRegisterAtOnce();
};

// Qt Test runs this before the other slots. The stream is made just for what its construction
// installs, which the rows for qfloat16 rely on; it needs no device for that.
void tst_Types::initTestCase()
{
    Vorn::DataStream stream(nullptr);
    Q_UNUSED(stream)
}

void tst_Types::isArgumentTypeValidRejectsPointers_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("int") << QByteArray("int") << true;
    QTest::newRow("const reference") << QByteArray("const QString &") << true;
    QTest::newRow("reference") << QByteArray("int&") << true;
    QTest::newRow("pointer") << QByteArray("QObject*") << false;
    QTest::newRow("pointer with space") << QByteArray("QObject *") << false;
    QTest::newRow("const pointer") << QByteArray("const char *") << false;
    QTest::newRow("pointer to pointer") << QByteArray("int**") << false;
    // A reference does not hide the pointer beneath it, so this is refused while a plain "int&" is
    // accepted.
    QTest::newRow("reference to pointer") << QByteArray("int*&") << false;
    QTest::newRow("template") << QByteArray("QList<int>") << true;
}

void tst_Types::isArgumentTypeValidRejectsPointers()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, valid);
    QCOMPARE(Vorn::isArgumentTypeValid(name), valid);
}

void tst_Types::integralTypenameStripsDecoration_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("integral");

    QTest::newRow("plain") << QByteArray("int") << QByteArray("int");
    QTest::newRow("const reference")
        << QByteArray("const QVariantMap &") << QByteArray("QVariantMap");
    QTest::newRow("reference") << QByteArray("QString&") << QByteArray("QString");
    // Pointers are stripped here although isArgumentTypeValid refuses them, so a stripped name
    // says nothing about whether the original was acceptable.
    QTest::newRow("pointer") << QByteArray("QObject *") << QByteArray("QObject");
    QTest::newRow("const pointer") << QByteArray("const QObject*") << QByteArray("QObject");
    QTest::newRow("pointer to pointer") << QByteArray("char**") << QByteArray("char");
    QTest::newRow("reference to pointer") << QByteArray("int*&") << QByteArray("int");
    QTest::newRow("white space") << QByteArray("  QList< int > ") << QByteArray("QList<int>");
}

void tst_Types::integralTypenameStripsDecoration()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, integral);
    QCOMPARE(Vorn::integralTypename(name), integral);
}

void tst_Types::isTypeRegisteredAnswersByPayloadOrHelper_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("registered");

    QTest::newRow("int") << QByteArray("int") << true;
    QTest::newRow("QString") << QByteArray("QString") << true;
    QTest::newRow("const reference to QVariantMap") << QByteArray("const QVariantMap&") << true;
    QTest::newRow("QVariant") << QByteArray("QVariant") << true;
    QTest::newRow("QByteArrayList") << QByteArray("QByteArrayList") << true;
    QTest::newRow("std::nullptr_t") << QByteArray("std::nullptr_t") << true;
    QTest::newRow("QCborSimpleType") << QByteArray("QCborSimpleType") << true;
    QTest::newRow("QRegularExpression") << QByteArray("QRegularExpression") << true;
    QTest::newRow("float") << QByteArray("float") << true;
    QTest::newRow("qfloat16 by its helper") << QByteArray("qfloat16") << true;
    QTest::newRow("QObject pointer") << QByteArray("QObject*") << false;
    QTest::newRow("reference to int pointer") << QByteArray("int*&") << false;
    QTest::newRow("QRect") << QByteArray("QRect") << false;
    QTest::newRow("QSize") << QByteArray("QSize") << false;
    QTest::newRow("QRegExp") << QByteArray("QRegExp") << false;
    QTest::newRow("QJsonValue") << QByteArray("QJsonValue") << false;
    QTest::newRow("QModelIndex") << QByteArray("QModelIndex") << false;
    QTest::newRow("void") << QByteArray("void") << false;
    // Looked up before registersStandardStringTypes calls registerStandardTypes, as that slot is
    // declared later.
    QTest::newRow("std::string has no helper") << QByteArray("std::string") << false;
    QTest::newRow("unknown") << QByteArray("No::SuchType") << false;
}

void tst_Types::isTypeRegisteredAnswersByPayloadOrHelper()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, registered);
    QCOMPARE(Vorn::isTypeRegistered(name), registered);
}

void tst_Types::isTypeRegisteredOnlyAfterRegisterType()
{
    // Checked first to show that declaring the meta-type is not enough to make the name count as
    // registered.
    QVERIFY(!Vorn::isTypeRegistered("TypesTest::LateValue"));
    const int id = Vorn::registerType<TypesTest::LateValue>();
    // Ids from QMetaType::User upwards belong to types registered at run time.
    QVERIFY(id >= QMetaType::User);
    QVERIFY(Vorn::isTypeRegistered("TypesTest::LateValue"));
    QVERIFY(Vorn::isTypeRegistered("const TypesTest::LateValue &"));
    // Registering the value type must not let its pointer through.
    QVERIFY(!Vorn::isTypeRegistered("TypesTest::LateValue*"));
}

void tst_Types::isTypeIdRegisteredAnswersAsTheTypeName_data()
{
    // Shares the rows, so a name added there is checked by id as well.
    isTypeRegisteredAnswersByPayloadOrHelper_data();
}

void tst_Types::isTypeIdRegisteredAnswersAsTheTypeName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, registered);
    // Yields 0 for a name Qt does not know, such as "No::SuchType". The check therefore expects
    // true only for a positive id whose row also says true; "QObject*" has an id, but its row says
    // false.
    const int typeId = QMetaType::type(name.constData());
    // Asked twice: the second answer may come from what the first one remembered.
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(Vorn::isTypeIdRegistered(typeId) == (typeId > 0 && registered),
                 qPrintable(QStringLiteral("round %1, id %2").arg(round).arg(typeId)));
    }
}

void tst_Types::isTypeIdRegisteredTurnsTrueWhenAHelperArrives()
{
    // Gives the type a valid id without a helper, the state in which the answer must still be no.
    const int typeId = qMetaTypeId<TypesTest::LaterValue>();
    QVERIFY(!Vorn::isTypeIdRegistered(typeId));
    // Asking again before registration gives a remembered refusal the chance to show itself in the
    // check after it.
    QVERIFY2(!Vorn::isTypeIdRegistered(typeId), "a type without helper is still refused");
    QCOMPARE(Vorn::registerType<TypesTest::LaterValue>(), typeId);
    QVERIFY2(Vorn::isTypeIdRegistered(typeId), "the refusal must not have been remembered");
    QVERIFY(Vorn::isTypeIdRegistered(typeId));
    // 0 is Qt's id for an unknown type and -1 is outside the range; both must be refused.
    QVERIFY(!Vorn::isTypeIdRegistered(0));
    QVERIFY(!Vorn::isTypeIdRegistered(-1));
}

void tst_Types::firstStreamInstallsBuiltInHelpers()
{
    const int halfId = QMetaType::type("qfloat16");
    QVERIFY2(halfId >= QMetaType::User, "qfloat16 must be registered by the first stream");
    for (const int id : { halfId, int(QMetaType::QByteArrayList), int(QMetaType::QStringList),
                          int(QMetaType::QVariantList), int(QMetaType::QVariantMap),
                          int(QMetaType::QVariantHash) })
        QVERIFY2(helperFor(id), QByteArray::number(id).constData());

    // The container helpers read and write the same payloads as the variant operators.
    QBuffer buffer;
    // Opened for both directions because the same buffer is written, rewound and read.
    buffer.open(QIODevice::ReadWrite);
    Vorn::DataStream stream(&buffer);
    // An int and a string together show that each element keeps its own type on the way through.
    const QVariantList list { 1, QString("x") };
    helperFor(QMetaType::QVariantList)->write(stream, &list);
    buffer.seek(0);
    QVariantList read;
    helperFor(QMetaType::QVariantList)->read(stream, &read);
    // Checked before the values, so a failed read is reported as such and not as a difference in
    // content.
    QVERIFY(stream.status());
    QCOMPARE(read, list);
}

void tst_Types::registersStandardStringTypes()
{
    Vorn::registerStandardTypes();
    QCOMPARE(QMetaType::type("std::string"), qMetaTypeId<std::string>());
    // QMetaType::type returns 0 for unknown names, so a positive id shows that this one is known.
    QVERIFY(QMetaType::type("std::u16string") > 0);
    QVERIFY(QMetaType::type("std::u32string") > 0);
}

void tst_Types::registerTypeTwiceKeepsTheFirstHelper()
{
    const int id = Vorn::registerType<TypesTest::LateValue>();
    // Holding this reference keeps the first helper alive, so a replacement could not reuse its
    // address. Shared pointers compare by address, which means even an equivalent new helper would
    // fail the check below.
    const auto first = helperFor(id);
    QCOMPARE(Vorn::registerType<TypesTest::LateValue>(), id);
    QCOMPARE(helperFor(id), first);
}

void tst_Types::registryHoldsOneHelperWhenThreadsRegisterAtOnce()
{
    constexpr int threadCount = 8;
    // Starts with nothing to acquire, so the threads wait at the gate until all eight have been
    // started and then run together.
    QSemaphore start;
    std::atomic<int> failures { 0 };
    // Sized in advance: each thread writes its own element and the vector does not reallocate
    // under them.
    std::vector<int> ids(threadCount, 0);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        // The index is captured by value because the loop changes it while the threads run; the
        // rest is shared by reference and outlives them through the wait below.
        threads.emplace_back(QThread::create([&, i] {
            start.acquire();
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            Vorn::DataStream stream(&buffer);
            ids[i] = Vorn::registerType<TypesTest::SharedValue>();
            // The answer is dropped; the call lets a lookup overlap with registrations in other
            // threads.
            Vorn::isTypeRegistered("TypesTest::SharedValue");
            stream << QVariant::fromValue(TypesTest::SharedValue { QString::number(i) });
            buffer.seek(0);
            QVariant read;
            stream >> read;
            // Thread 3 must read back "3"; any other text or a bad status counts as a failure. The
            // count is atomic and checked later in the main thread, as QVERIFY here would merely
            // return from the lambda.
            if (!stream.status() || read.value<TypesTest::SharedValue>().text != QString::number(i))
                ++failures;
        }));
        threads.back()->start();
    }
    start.release(threadCount);
    // Each wait lasts at most 60 seconds, so a deadlock in the registry fails the test instead of
    // hanging it.
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));

    QCOMPARE(failures.load(), 0);
    // Every thread must have been given the same id, whichever of them registered the type first.
    for (int id : ids)
        QCOMPARE(id, qMetaTypeId<TypesTest::SharedValue>());
    QVERIFY(helperFor(ids.front()));
}

QTEST_GUILESS_MAIN(tst_Types)
#include "tst_types.moc"
