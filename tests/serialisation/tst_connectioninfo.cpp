/*
 * Checks that a ConnectionInfo hands back the values it was constructed with and describes itself
 * in one line of text. Peer and local address appear in that text even when they are empty, while
 * each proxy value appears only when it is set. The wording is tested by rows that pair
 * constructor values with the full expected sentence, so a change of label, order or punctuation
 * fails here.
 */
#include "ConnectionInfo.h"

#include <QTest>

using Vorn::ConnectionInfo;

class TestConnectionInfo : public QObject
{
    Q_OBJECT

private slots:
    void keepsConstructorValues();
    void describesKnownAddressesOnly_data();
    void describesKnownAddressesOnly();
    void defaultDescribesNoAddresses();
};

void TestConnectionInfo::keepsConstructorValues()
{
    // The four addresses and four ports all differ, so two arguments stored in each other's place
    // would show up below.
    const ConnectionInfo info(true, QStringLiteral("10.0.0.1"), 4001, QStringLiteral("10.0.0.2"),
                              443, QStringLiteral("10.0.0.3"), 8080, QStringLiteral("192.0.2.7"),
                              5555);
    QCOMPARE(info.proxyProtocolEnabled(), true);
    QCOMPARE(info.peerIp(), QStringLiteral("10.0.0.1"));
    QCOMPARE(info.peerPort(), quint16(4001));
    QCOMPARE(info.localIp(), QStringLiteral("10.0.0.2"));
    QCOMPARE(info.localPort(), quint16(443));
    QCOMPARE(info.proxyIp(), QStringLiteral("10.0.0.3"));
    QCOMPARE(info.proxyPort(), quint16(8080));
    QCOMPARE(info.proxiedIp(), QStringLiteral("192.0.2.7"));
    QCOMPARE(info.proxiedPort(), quint16(5555));

    const ConnectionInfo copy = info;
    QCOMPARE(copy.description(), info.description());
}

void TestConnectionInfo::describesKnownAddressesOnly_data()
{
    QTest::addColumn<QString>("peerIp");
    // Qt Test requires a row's value to have exactly the column's type. The literals are int, so
    // the ports are int here and are narrowed to quint16 when the object is built.
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<QString>("proxyIp");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<QString>("proxiedIp");
    QTest::addColumn<int>("proxiedPort");
    QTest::addColumn<QString>("description");

    // Holds the local address and port that the test function passes for every row. The closing
    // full stop is left out because the proxy parts come before it.
    const QString base = QStringLiteral("Peer IP: 127.0.0.1, peer port: 50000, local IP: "
                                        "127.0.0.2, local port: 443");
    const QString ip = QStringLiteral("127.0.0.1");

    QTest::newRow("no proxy") << ip << 50000 << QString() << 0 << QString() << 0
                              << base + QLatin1Char('.');
    QTest::newRow("all proxy fields")
        << ip << 50000 << QStringLiteral("10.1.1.1") << 3128 << QStringLiteral("192.0.2.9") << 61000
        << base
            + QStringLiteral(
                ", proxyIp: 10.1.1.1, proxyPort: 3128, proxiedIp: 192.0.2.9, proxiedPort: 61000.");
    QTest::newRow("proxy IP without port")
        << ip << 50000 << QStringLiteral("10.1.1.1") << 0 << QString() << 0
        << base + QStringLiteral(", proxyIp: 10.1.1.1.");
    QTest::newRow("proxy port without IP") << ip << 50000 << QString() << 3128 << QString() << 0
                                           << base + QStringLiteral(", proxyPort: 3128.");
    QTest::newRow("proxied address only")
        << ip << 50000 << QString() << 0 << QStringLiteral("::1") << 7
        << base + QStringLiteral(", proxiedIp: ::1, proxiedPort: 7.");
    // 65535 is the highest quint16; handled as a signed 16-bit number it would print as -1.
    QTest::newRow("highest ports")
        << ip << 65535 << QString() << 65535 << QString() << 0
        << QStringLiteral("Peer IP: 127.0.0.1, peer port: 65535, local IP: 127.0.0.2, local "
                          "port: 443, proxyPort: 65535.");
    // Proxy values come from a peer's request headers; placeholders in them are plain text.
    QTest::newRow("placeholders in values")
        << QStringLiteral("%2%1") << 50000 << QStringLiteral("%1") << 3128 << QStringLiteral("a%1b")
        << 0
        << QStringLiteral("Peer IP: %2%1, peer port: 50000, local IP: 127.0.0.2, local port: "
                          "443, proxyIp: %1, proxyPort: 3128, proxiedIp: a%1b.");
}

void TestConnectionInfo::describesKnownAddressesOnly()
{
    QFETCH(QString, peerIp);
    QFETCH(int, peerPort);
    QFETCH(QString, proxyIp);
    QFETCH(int, proxyPort);
    QFETCH(QString, proxiedIp);
    QFETCH(int, proxiedPort);
    QFETCH(QString, description);

    const ConnectionInfo info(false, peerIp, quint16(peerPort), QStringLiteral("127.0.0.2"), 443,
                              proxyIp, quint16(proxyPort), proxiedIp, quint16(proxiedPort));
    // Building the text with chained arg() calls would fail the placeholder row, as a later value
    // would replace the "%1" inside the peer IP.
    QCOMPARE(info.description(), description);
}

void TestConnectionInfo::defaultDescribesNoAddresses()
{
    const ConnectionInfo info;
    QCOMPARE(info.proxyProtocolEnabled(), false);
    QCOMPARE(info.peerPort(), quint16(0));
    // The labels stay although both addresses are empty, which leaves "Peer IP: ," with nothing
    // between.
    QCOMPARE(info.description(),
             QStringLiteral("Peer IP: , peer port: 0, local IP: , local port: 0."));
}

QTEST_GUILESS_MAIN(TestConnectionInfo)
#include "tst_connectioninfo.moc"
