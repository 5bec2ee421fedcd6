/*
 * Pins the values that default-constructed listener settings carry and checks that the settings
 * behave as plain values when copied. The two table-driven tests build one const object in their
 * data function, put each numeric default in a row beside its expected number, and let a one-line
 * comparison run once per row. The remaining two tests look at non-numeric defaults and at whether
 * changing a copy reaches its source. No socket is opened, so no order among the tests matters.
 */
#include "ListenerSettings.h"

#include <QtTest>

using namespace Vorn::Server;

class tst_ListenerSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionSettingsHaveListenerDefaults_data();
    void connectionSettingsHaveListenerDefaults();
    void remoteObjectSettingsHaveListenerDefaults_data();
    void remoteObjectSettingsHaveListenerDefaults();
    void listenerWithoutTlsKeepsDefaultConfigurationAndIsPlainTcp();
    void copiesAreIndependentValues();
};

void tst_ListenerSettings::connectionSettingsHaveListenerDefaults_data()
{
    // Column names and types must match the QFETCH calls in the test function, which looks the
    // values up by name at run time.
    QTest::addColumn<int>("actual");
    QTest::addColumn<int>("expected");

    const ConnectionSettings settings;
    // The bool goes through int() because QtTest checks each streamed value against the column's
    // declared type, here int.
    QTest::newRow("enableProxyProtocol") << int(settings.enableProxyProtocol) << 0;
    QTest::newRow("maxConnections") << settings.maxConnections << -1;
    QTest::newRow("proxyProtocolTimeoutInSecs") << settings.proxyProtocolTimeoutInSecs << 20;
    QTest::newRow("sslHandshakeTimeoutInSecs") << settings.sslHandshakeTimeoutInSecs << 20;
    QTest::newRow("websocketHandshakeTimeoutInSecs")
        << settings.websocketHandshakeTimeoutInSecs << 20;
    QTest::newRow("vornHandshakeTimeoutInSecs") << settings.vornHandshakeTimeoutInSecs << 20;
    QTest::newRow("requestTimeoutInSecs") << settings.requestTimeoutInSecs << 30;
    QTest::newRow("connectionTimeoutInSecs") << settings.connectionTimeoutInSecs << -1;
    QTest::newRow("maxRequestSizeInBytes") << settings.maxRequestSizeInBytes << 8192;
}

void tst_ListenerSettings::connectionSettingsHaveListenerDefaults()
{
    QFETCH(int, actual);
    QFETCH(int, expected);
    QCOMPARE(actual, expected);
}

void tst_ListenerSettings::remoteObjectSettingsHaveListenerDefaults_data()
{
    QTest::addColumn<int>("actual");
    QTest::addColumn<int>("expected");

    const VornConnectionSettings settings;
    // Converted to int for the same reason as the flag in the other table: false arrives as 0.
    QTest::newRow("compress") << int(settings.compress) << 0;
    QTest::newRow("compressMinSizeInBytes") << settings.compressMinSizeInBytes << 1200;
    QTest::newRow("maxRemoteObjectsPerConnection") << settings.maxRemoteObjectsPerConnection << 256;
    QTest::newRow("vornHandshakeTimeoutInSecs") << settings.vornHandshakeTimeoutInSecs << 20;
    QTest::newRow("maxRemoteSignalSlotConnectionsPerRemoteObject")
        << settings.maxRemoteSignalSlotConnectionsPerRemoteObject << 64;
}

void tst_ListenerSettings::remoteObjectSettingsHaveListenerDefaults()
{
    QFETCH(int, actual);
    QFETCH(int, expected);
    QCOMPARE(actual, expected);
}

void tst_ListenerSettings::listenerWithoutTlsKeepsDefaultConfigurationAndIsPlainTcp()
{
    const ListenerSettings settings;
    QVERIFY2(settings.connectionSettings.sslConfiguration
                 == QSslConfiguration::defaultConfiguration(),
             "a listener without TLS files must keep the default configuration");
    QVERIFY(settings.connectionSettings.proxyAddressHeader.isEmpty());
    QVERIFY(settings.connectionSettings.proxiedPortHeader.isEmpty());
    QVERIFY(settings.address.isNull());
    // QCOMPARE needs the same type on both sides, so the literal is cast to the port's quint16.
    QCOMPARE(settings.port, quint16(0));
    QVERIFY(settings.repository.isEmpty());
}

void tst_ListenerSettings::copiesAreIndependentValues()
{
    ListenerSettings original;
    original.address = QHostAddress(QStringLiteral("127.0.0.1"));
    original.port = 4242;
    original.connectionSettings.proxiedAddressHeader = QStringLiteral("X-Forwarded-For");
    original.connectionSettings.maxConnections = 2;
    original.vornConnectionSettings.compress = true;

    // Only three fields of the copy are changed afterwards. maxConnections, for example, becomes 5
    // in the copy and must still be 2 in the original, while address and port stay untouched and
    // so show that the copy took them over.
    ListenerSettings copy = original;
    copy.connectionSettings.proxiedAddressHeader = QStringLiteral("X-Real-IP");
    copy.connectionSettings.maxConnections = 5;
    copy.vornConnectionSettings.compress = false;

    QCOMPARE(original.connectionSettings.proxiedAddressHeader, QStringLiteral("X-Forwarded-For"));
    QCOMPARE(original.connectionSettings.maxConnections, 2);
    QCOMPARE(original.vornConnectionSettings.compress, true);
    QCOMPARE(copy.address, original.address);
    QCOMPARE(copy.port, quint16(4242));
}

// Runs on a QCoreApplication without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ListenerSettings)
#include "tst_listenersettings.moc"
