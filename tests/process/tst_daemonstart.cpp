/*
 * Checks how the pid file path is found by searching the raw text of a configuration file, without
 * regard to groups. One test feeds strings straight to the search; the other writes a real file
 * and goes through reading, decoding and searching together. The file is built so that a
 * multi-byte character lies across a block boundary, where decoding block by block would damage
 * it.
 */
#include "DaemonStart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Vorn::Server::findPidFilePath;
using Vorn::Server::readConfigFileText;
using Vorn::Server::readPidFilePath;

class tst_DaemonStart : public QObject
{
    Q_OBJECT

private slots:
    void findsThePidFileByTextMatching_data();
    void findsThePidFileByTextMatching();
    void readsAFileLongerThanOneBlockWithoutSplittingCharacters();
};

void tst_DaemonStart::findsThePidFileByTextMatching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no pid file") << "[Common]\nlogTo = syslog\n" << QString();
    QTest::newRow("without spaces") << "[Common]\npidFile=/run/a.pid\n"
                                    << "/run/a.pid";
    QTest::newRow("with spaces around the equals sign")
        << "[Common]\n  pidFile   =   /run/a.pid  \n"
        << "/run/a.pid";
    QTest::newRow("in double quotes") << "pidFile = \"/run/a b.pid\"\n"
                                      << "/run/a b.pid";
    QTest::newRow("in single quotes") << "pidFile = '/run/a.pid'\n"
                                      << "/run/a.pid";
    QTest::newRow("with a carriage return") << "pidFile = /run/a.pid\r\nx = 1\r\n"
                                            << "/run/a.pid";
    // The first matching line wins even under a listener header, so the later entry in Common is
    // not returned.
    QTest::newRow("the group is not considered")
        << "[Listener.a]\npidFile = /run/l.pid\n[Common]\npidFile = /run/c.pid\n"
        << "/run/l.pid";
    QTest::newRow("another key starting alike is skipped")
        << "pidFileX = /run/x.pid\npidFile = /run/a.pid\n"
        << "/run/a.pid";
    QTest::newRow("the key is case-sensitive") << "pidfile = /run/a.pid\n" << QString();
    QTest::newRow("last line without newline") << "[Common]\npidFile=/run/last.pid"
                                               << "/run/last.pid";
    QTest::newRow("last line without newline, quoted") << "[Common]\npidFile=\"/run/last.pid\""
                                                       << "/run/last.pid";
    // A missing closing quote does not spoil the value: the opening quote is removed and the rest
    // of the text is taken.
    QTest::newRow("last line without newline, single-quoted up to the end")
        << "[Common]\npidFile='/run/last.pid"
        << "/run/last.pid";
    QTest::newRow("last line with spaces") << "[Common]\npidFile = /run/last.pid"
                                           << "/run/last.pid";
    QTest::newRow("a line commented out with a semicolon is skipped")
        << "[Common]\n;pidFile=/run/commented.pid\nlogTo = syslog\n"
        << QString();
    QTest::newRow("a line commented out with a hash is skipped")
        << "[Common]\n  # pidFile = /run/commented.pid\n"
        << QString();
    QTest::newRow("a commented-out last line is skipped")
        << "[Common]\n;pidFile=/run/commented.pid" << QString();
    QTest::newRow("the active line after a commented one")
        << ";pidFile=/run/commented.pid\npidFile = /run/active.pid\n"
        << "/run/active.pid";
    // The key has to be the first thing on its line apart from white space. Otherwise a log
    // setting could decide which path is used as the pid file.
    QTest::newRow("pidFile= inside another key's value is not a pid file")
        << "[Common]\nlogTo = /var/log/a.log pidFile=/etc/passwd\n"
        << QString();
    QTest::newRow("pidFile= inside another key's value on the last line")
        << "[Common]\nlogTo = x;pidFile=/etc/passwd" << QString();
    QTest::newRow("nothing after the key") << "x = 1\n;pidFile=" << QString();
    // QCOMPARE treats null and empty strings as equal, so this row does not settle which of the
    // two is returned.
    QTest::newRow("an empty value on the last line") << "x = 1\npidFile =" << QString();
}

void tst_DaemonStart::findsThePidFileByTextMatching()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(findPidFilePath(text), expected);
}

void tst_DaemonStart::readsAFileLongerThanOneBlockWithoutSplittingCharacters()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("server.conf"));

    // A comment of 4095 bytes puts the two bytes of the first "é" on both sides of the first
    // 4096-byte block.
    const QString pidPath = directory.filePath(QStringLiteral("é-server.pid"));
    // The leading semicolon turns the filler into a comment, so the search skips it. With 4094
    // letters it fills offsets 0 to 4094, and the newline stands at 4095.
    QByteArray contents = ";" + QByteArray(4094, 'x') + "\n";
    contents += "pidFile = " + pidPath.toUtf8() + "\n";
    // Replacing zero bytes is an insertion: the two UTF-8 bytes go to offsets 4095 and 4096, the
    // last of the first block and the first of the second, and the newline moves to 4097.
    contents.replace(4095, 0, "é");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    // The contents must be on disk before the path is read again, and the QFile is still in scope
    // at that point.
    file.close();

    // Comparing the whole text exposes a split character, which would decode to replacement
    // characters and not to "é".
    QCOMPARE(readConfigFileText(path), QString::fromUtf8(contents));
    // The path has an "é" of its own, so the result must also survive the way from UTF-8 through
    // the search unchanged.
    QCOMPARE(readPidFilePath(path), pidPath);
}

QTEST_GUILESS_MAIN(tst_DaemonStart)
#include "tst_daemonstart.moc"
