#include "DataStream.h"
#include "MethodSignature.h"
#include "StreamHelper.h"

#include <QByteArrayList>
#include <QList>
#include <QMetaType>
#include <QTest>

namespace Vorn {

// A template of an aliased type, so that a signature can name it with the alias inside.
DataStream& operator<<(DataStream& stream, const QList<qlonglong>& values)
{
    stream << quint64(values.size());
    for (const qlonglong value : values)
        stream << value;
    return stream;
}

DataStream& operator>>(DataStream& stream, QList<qlonglong>& values)
{
    quint64 count = 0;
    stream >> count;
    values.clear();
    for (quint64 index = 0; index < count && stream.status(); ++index) {
        qlonglong value = 0;
        stream >> value;
        values.append(value);
    }
    return stream;
}

} // namespace Vorn

namespace {

// n comma-separated parameters, the first `uints` of them "uint" and the rest "int".
QByteArray parameterList(int count, int uints)
{
    QByteArrayList parameters;
    for (int index = 0; index < count; ++index)
        parameters.append(index < uints ? "uint" : "int");
    return parameters.join(',');
}

const QByteArray pointersRefused = ". Pointers are not allowed in remote signal-slot connections.";

} // namespace

class tst_Signatures : public QObject
{
    Q_OBJECT

private slots:
    void checksAndNormalizesSignatures_data();
    void checksAndNormalizesSignatures();
    void checksParameterListOfAtMost1024Characters_data();
    void checksParameterListOfAtMost1024Characters();
    void acceptsAliasInsideTemplateOnceTheTemplateIsRegistered();
    void registersStandardStringTypesWhenCheckingArguments();
};

void tst_Signatures::checksAndNormalizesSignatures_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("isSignal");
    QTest::addColumn<bool>("isSlot");
    QTest::addColumn<QByteArray>("normalized");
    QTest::addColumn<QByteArray>("errorText");

    const QByteArray invalidCoding = "Invalid method signature. Signature must be non empty and "
                                     "must be defined enclosed in either SIGNAL or SLOT macros";

    QTest::newRow("signal") << QByteArray("2valueChanged(int)") << true << false
                            << QByteArray("valueChanged(int)") << QByteArray();
    QTest::newRow("slot") << QByteArray("1setValue(int)") << false << true
                          << QByteArray("setValue(int)") << QByteArray();
    QTest::newRow("no parameters")
        << QByteArray("1f()") << false << true << QByteArray("f()") << QByteArray();
    QTest::newRow("white space") << QByteArray("1 f ( int , QString ) ") << false << true
                                 << QByteArray("f(int,QString)") << QByteArray();
    QTest::newRow("alias") << QByteArray("1setValue(qint64)") << false << true
                           << QByteArray("setValue(qlonglong)") << QByteArray();
    QTest::newRow("name the alias stands for")
        << QByteArray("1setValue(qlonglong)") << false << true << QByteArray("setValue(qlonglong)")
        << QByteArray();
    QTest::newRow("small aliases")
        << QByteArray("1f(qint8,quint8,qint16,quint16,qint32,quint32)") << false << true
        << QByteArray("f(signed char,uchar,short,ushort,int,uint)") << QByteArray();
    QTest::newRow("wide aliases") << QByteArray("1f(qintptr,quint64,quintptr,qulonglong)") << false
                                  << true
                                  << QByteArray("f(qlonglong,qulonglong,qulonglong,qulonglong)")
                                  << QByteArray();
    QTest::newRow("container aliases")
        << QByteArray("1f(QVariantList,QVariantMap,QVariantHash,QByteArrayList)") << false << true
        << QByteArray("f(QVariantList,QVariantMap,QVariantHash,QByteArrayList)") << QByteArray();
    QTest::newRow("template mapped to its meta-type name")
        << QByteArray("1f(QMap<QString, QVariant>)") << false << true
        << QByteArray("f(QVariantMap)") << QByteArray();
    QTest::newRow("const reference becomes value")
        << QByteArray("1f(const QString&)") << false << true << QByteArray("f(QString)")
        << QByteArray();
    QTest::newRow("reference kept")
        << QByteArray("1f(QString&)") << false << true << QByteArray("f(QString&)") << QByteArray();
    QTest::newRow("empty parameters dropped") << QByteArray("1f(int,,QString)") << false << true
                                              << QByteArray("f(int,QString)") << QByteArray();

    QTest::newRow("empty") << QByteArray() << false << false << QByteArray() << invalidCoding;
    QTest::newRow("unknown coding")
        << QByteArray("3f(int)") << false << false << QByteArray() << invalidCoding;
    QTest::newRow("no coding") << QByteArray("f(int)") << false << false << QByteArray()
                               << invalidCoding;
    QTest::newRow("pointer") << QByteArray("1f(int*)") << false << true << QByteArray()
                             << QByteArray("Failed to process method signature 1f(int*). Argument "
                                           "int* is not valid"
                                           + pointersRefused);
    QTest::newRow("reference to pointer")
        << QByteArray("1f(int*&)") << false << true << QByteArray()
        << QByteArray("Failed to process method signature 1f(int*&). Argument int*& is not valid"
                      + pointersRefused);
    QTest::newRow("inner reference")
        << QByteArray("1f(QList<int&>)") << false << true << QByteArray()
        << QByteArray("Failed to process method signature 1f(QList<int&>). Argument QList<int&> "
                      "is not valid"
                      + pointersRefused);
    QTest::newRow("pointer after valid parameter")
        << QByteArray("2g(int,QObject*)") << true << false << QByteArray()
        << QByteArray("Failed to process method signature 2g(int,QObject*). Argument QObject* is "
                      "not valid"
                      + pointersRefused);
    QTest::newRow("type without stream helper")
        << QByteArray("1f(QRect)") << false << true << QByteArray()
        << QByteArray("Argument QRect is not registered.");
    QTest::newRow("unknown type") << QByteArray("1f(NoSuchType)") << false << true << QByteArray()
                                  << QByteArray("Argument NoSuchType is not registered.");
    QTest::newRow("unregistered template")
        << QByteArray("1f(QMap<QString,int>)") << false << true << QByteArray()
        << QByteArray("Argument QMap<QString,int> is not registered.");
    QTest::newRow("no parentheses") << QByteArray("1setValue") << false << true << QByteArray()
                                    << QByteArray("Argument setValue is not registered.");
    QTest::newRow("starts with angle bracket")
        << QByteArray("1f(<int>)") << false << true << QByteArray()
        << QByteArray("Argument <int> is not valid.");
    QTest::newRow("first failing parameter wins")
        << QByteArray("1f(QRect,int*)") << false << true << QByteArray()
        << QByteArray("Argument QRect is not registered.");
}

void tst_Signatures::checksAndNormalizesSignatures()
{
    QFETCH(QByteArray, signature);
    QFETCH(bool, isSignal);
    QFETCH(bool, isSlot);
    QFETCH(QByteArray, normalized);
    QFETCH(QByteArray, errorText);

    const Vorn::MethodSignature result = Vorn::parseMethodSignature(signature);
    QCOMPARE(result.signature, signature);
    QCOMPARE(result.isSignal, isSignal);
    QCOMPARE(result.isSlot, isSlot);
    QCOMPARE(result.normalizedSignature, normalized);
    QCOMPARE(result.errorText, errorText);
}

void tst_Signatures::checksParameterListOfAtMost1024Characters_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("1024 characters") << parameterList(256, 1) << true;
    QTest::newRow("1025 characters") << parameterList(256, 2) << false;
}

void tst_Signatures::checksParameterListOfAtMost1024Characters()
{
    QFETCH(QByteArray, parameters);
    QFETCH(bool, accepted);

    const Vorn::MethodSignature result = Vorn::parseMethodSignature("1f(" + parameters + ")");
    QCOMPARE(!result.normalizedSignature.isEmpty(), accepted);
    QCOMPARE(result.errorText, QByteArray());
    if (accepted)
        QCOMPARE(result.normalizedSignature, "f(" + parameters + ")");
}

void tst_Signatures::acceptsAliasInsideTemplateOnceTheTemplateIsRegistered()
{
    QCOMPARE(Vorn::parseMethodSignature("1f(QList<qint64>)").errorText,
             QByteArray("Argument QList<qint64> is not registered."));

    QVERIFY(Vorn::registerType<QList<qlonglong>>() > 0);
    const Vorn::MethodSignature result = Vorn::parseMethodSignature("1f(QList<qint64>)");
    QCOMPARE(result.errorText, QByteArray());
    QCOMPARE(result.normalizedSignature, QByteArray("f(QList<qlonglong>)"));
}

void tst_Signatures::registersStandardStringTypesWhenCheckingArguments()
{
    const Vorn::MethodSignature result = Vorn::parseMethodSignature("1f(std::string)");
    QVERIFY(QMetaType::type("std::string") > 0);
    QVERIFY(QMetaType::type("std::u16string") > 0);
    QVERIFY(QMetaType::type("std::u32string") > 0);
    // Known to Qt, but no stream helper carries it.
    QCOMPARE(result.errorText, QByteArray("Argument std::string is not registered."));
}

QTEST_GUILESS_MAIN(tst_Signatures)
#include "tst_signatures.moc"
