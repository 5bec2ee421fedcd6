#include "ServerConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

using Vorn::Server::CommonConfig;
using Vorn::Server::ListenerConfig;
using Vorn::Server::parseConfigFile;
using Vorn::Server::ServerConfig;

namespace {

const QString commonGroup = QStringLiteral("Common");
const QString listenerGroup = QStringLiteral("Listener");

// Every field of the records, by the name of its key.
QVariantMap commonValues(const CommonConfig& config)
{
    return {
        { QStringLiteral("logTo"), config.logTo },
        { QStringLiteral("logLevel"), config.logLevel },
        { QStringLiteral("maxLogFileSizeInBytes"), config.maxLogFileSizeInBytes },
        { QStringLiteral("maxPreviousLogFilesToKeep"), config.maxPreviousLogFilesToKeep },
        { QStringLiteral("pidFile"), config.pidFile },
        { QStringLiteral("remoteObjectsLib"), config.remoteObjectsLib },
        { QStringLiteral("workerCount"), config.workerCount },
        { QStringLiteral("workersAffinity"), config.workersAffinity },
    };
}

QVariantMap listenerValues(const ListenerConfig& config)
{
    return {
        { QStringLiteral("address"), config.address },
        { QStringLiteral("port"), config.port },
        { QStringLiteral("certificate"), config.certificate },
        { QStringLiteral("certificateEncodingFormat"), config.certificateEncodingFormat },
        { QStringLiteral("privateKey"), config.privateKey },
        { QStringLiteral("privateKeyAlgorithm"), config.privateKeyAlgorithm },
        { QStringLiteral("privateKeyEncodingFormat"), config.privateKeyEncodingFormat },
        { QStringLiteral("addDefaultCaCerts"), config.addDefaultCaCerts },
        { QStringLiteral("twoWaySSL"), config.twoWaySSL },
        { QStringLiteral("caCertificates"), config.caCertificates },
        { QStringLiteral("ciphers"), config.ciphers },
        { QStringLiteral("ellipticCurves"), config.ellipticCurves },
        { QStringLiteral("dhParametersFile"), config.dhParametersFile },
        { QStringLiteral("tlsProtocol"), config.tlsProtocol },
        { QStringLiteral("acceptNewerTlsProtocols"), config.acceptNewerTlsProtocols },
        { QStringLiteral("maxRequestSizeInBytes"), config.maxRequestSizeInBytes },
        { QStringLiteral("connectionTimeoutInSecs"), config.connectionTimeoutInSecs },
        { QStringLiteral("sslHandshakeTimeoutInSecs"), config.sslHandshakeTimeoutInSecs },
        { QStringLiteral("requestTimeoutInSecs"), config.requestTimeoutInSecs },
        { QStringLiteral("remoteObjectConnectionTimeoutInSecs"),
          config.remoteObjectConnectionTimeoutInSecs },
        { QStringLiteral("vornHandshakeTimeoutInSecs"), config.vornHandshakeTimeoutInSecs },
        { QStringLiteral("proxyProtocolTimeoutInSecs"), config.proxyProtocolTimeoutInSecs },
        { QStringLiteral("websocketHandshakeTimeoutInSecs"),
          config.websocketHandshakeTimeoutInSecs },
        { QStringLiteral("proxyAddressHeader"), config.proxyAddressHeader },
        { QStringLiteral("proxyPortHeader"), config.proxyPortHeader },
        { QStringLiteral("proxiedAddressHeader"), config.proxiedAddressHeader },
        { QStringLiteral("proxiedPortHeader"), config.proxiedPortHeader },
        { QStringLiteral("enableProxyProtocol"), config.enableProxyProtocol },
        { QStringLiteral("maxConnections"), config.maxConnections },
        { QStringLiteral("compress"), config.compress },
        { QStringLiteral("compressMinSizeInBytes"), config.compressMinSizeInBytes },
        { QStringLiteral("maxRemoteObjectsPerConnection"), config.maxRemoteObjectsPerConnection },
        { QStringLiteral("maxRemoteSignalSlotConnectionsPerRemoteObject"),
          config.maxRemoteSignalSlotConnectionsPerRemoteObject },
    };
}

// One key row of a table of docs/configuration.md.
struct DocumentedKey
{
    QString group; // commonGroup or listenerGroup
    QString key;
    QString type; // text, list, bool, integer, port
    QString defaultColumn;
};

// The key rows of the [Common] section and of the listener sections, which end at the example.
QList<DocumentedKey> documentedKeys()
{
    QFile file(QStringLiteral(VORN_SOURCE_DIR "/docs/configuration.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression row(
        QStringLiteral("^\\| `([A-Za-z0-9]+)` \\| ([a-z]+) \\| ([^|]*) \\|"));
    QList<DocumentedKey> keys;
    QString group;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("## ")))
            group = line == QLatin1String("## [Common]")      ? commonGroup
                : line == QLatin1String("## Listener groups") ? listenerGroup
                                                              : QString();
        const QRegularExpressionMatch match = row.match(line);
        if (!group.isEmpty() && match.hasMatch())
            keys.append(
                { group, match.captured(1), match.captured(2), match.captured(3).trimmed() });
    }
    return keys;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The keys that the sample configuration shows, set or commented out, by group.
QMultiHash<QString, QString> sampleKeys()
{
    static const QRegularExpression keyLine(QStringLiteral("^;? ?([A-Za-z0-9]+) =.*$"));
    QMultiHash<QString, QString> keys;
    QString group;
    const QStringList lines
        = readText(QStringLiteral(VORN_SAMPLE_CONFIGURATION)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('[')))
            group = line.startsWith(QLatin1String("[Listener.")) ? listenerGroup : commonGroup;
        const QRegularExpressionMatch match = keyLine.match(line);
        if (!group.isEmpty() && match.hasMatch())
            keys.insert(group, match.captured(1));
    }
    return keys;
}

} // namespace

class tst_ConfigurationDocs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sampleConfigurationIsValid();
    void documentsEveryKeyOnceAndTheSampleShowsIt();
    void documentedDefaultIsTheDefault_data();
    void documentedDefaultIsTheDefault();

private:
    ServerConfig parseWith(const QString& group, const QString& line);

    QTemporaryDir m_directory;
    QList<DocumentedKey> m_documented;
};

void tst_ConfigurationDocs::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_documented = documentedKeys();
    QVERIFY2(!m_documented.isEmpty(), "docs/configuration.md lists no key.");
}

void tst_ConfigurationDocs::sampleConfigurationIsValid()
{
    const ServerConfig config = parseConfigFile(QStringLiteral(VORN_SAMPLE_CONFIGURATION));
    QVERIFY2(config.ok && config.error.isEmpty(), qPrintable(config.error));
    // The plain listener and the TLS one.
    QCOMPARE(config.listeners.size(), 2);
}

void tst_ConfigurationDocs::documentsEveryKeyOnceAndTheSampleShowsIt()
{
    const QHash<QString, QStringList> recordKeys {
        { commonGroup, commonValues(CommonConfig()).keys() },
        { listenerGroup, listenerValues(ListenerConfig()).keys() },
    };
    const QMultiHash<QString, QString> shown = sampleKeys();
    for (const QString& group : { commonGroup, listenerGroup }) {
        QStringList documented;
        for (const DocumentedKey& key : qAsConst(m_documented))
            if (key.group == group)
                documented.append(key.key);
        QStringList sorted = documented;
        sorted.sort();
        sorted.removeDuplicates();
        QCOMPARE(documented.size(), sorted.size());
        QStringList expected = recordKeys.value(group);
        expected.sort();
        QCOMPARE(sorted, expected);

        QStringList inSample = shown.values(group);
        inSample.sort();
        inSample.removeDuplicates();
        QCOMPARE(inSample, expected);
    }
}

ServerConfig tst_ConfigurationDocs::parseWith(const QString& group, const QString& line)
{
    QByteArray text = "[Common]\nremoteObjectsLib = " VORN_SAMPLE_OBJECTS_LIBRARY "\n";
    if (group == commonGroup)
        text += line.toUtf8() + '\n';
    text += "[Listener.docs]\naddress = 127.0.0.1\nport = 8765\n";
    if (group == listenerGroup)
        text += line.toUtf8() + '\n';
    const QString path = m_directory.filePath(QStringLiteral("docs.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    file.close();
    return parseConfigFile(path);
}

void tst_ConfigurationDocs::documentedDefaultIsTheDefault_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Only defaults that can be written as a value: a literal, or an empty text. An empty list
    // has no written form (an empty value is a list of one empty entry).
    static const QRegularExpression literal(QStringLiteral("^`([^`]*)`$"));
    for (const DocumentedKey& key : documentedKeys()) {
        const QRegularExpressionMatch match = literal.match(key.defaultColumn);
        QString value;
        if (match.hasMatch())
            value = match.captured(1);
        else if (!(key.defaultColumn.startsWith(QLatin1String("empty")) && key.type == "text"))
            continue;
        QTest::addRow("%s %s", qPrintable(key.group), qPrintable(key.key))
            << key.group << key.key << value;
    }
}

// Writing the documented default gives the record that leaving the key out gives.
void tst_ConfigurationDocs::documentedDefaultIsTheDefault()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const ServerConfig without = parseWith(group, QString());
    QVERIFY2(without.ok, qPrintable(without.error));
    const ServerConfig with = parseWith(group, key + QStringLiteral(" = ") + value);
    QVERIFY2(with.ok, qPrintable(with.error));
    const QVariantMap expected = group == commonGroup ? commonValues(without.common)
                                                      : listenerValues(without.listeners.value(0));
    const QVariantMap actual = group == commonGroup ? commonValues(with.common)
                                                    : listenerValues(with.listeners.value(0));
    QVERIFY2(expected.contains(key), qPrintable(key));
    QCOMPARE(actual.value(key), expected.value(key));
}

QTEST_GUILESS_MAIN(tst_ConfigurationDocs)
#include "tst_configurationdocs.moc"
