/*
 * Reads the sample systemd unit and runs its commands against the server of this build, without
 * systemd itself. serviceSettings parses the [Service] section once in initTestCase, and command()
 * turns a setting into a program and arguments with the installed paths replaced. The tests then
 * check the unit's static settings, run the ExecStartPre check on a valid and an invalid
 * configuration, and start the service command, stopping it with SIGTERM. The configuration file
 * and port chosen in initTestCase are shared by the tests.
 */
#include "ListeningProcess.h"
#include "ServerProcessFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace ServerProcess;

namespace {

// Both paths must match the words in the unit exactly, since command() replaces whole words. A
// path changed in the unit alone would be left as it is and run or read from the installed
// location.
const QString installedServer = QStringLiteral("/usr/local/bin/vorn-server");
const QString installedConfiguration = QStringLiteral("/etc/vorn-server/vorn-server.conf");

// The settings of the unit's [Service] section, by name (the last one wins, as in systemd).
QHash<QString, QString> serviceSettings()
{
    QFile file(QStringLiteral(VORN_SOURCE_DIR "/samples/systemd/vorn-server.service"));
    // An unreadable file gives an empty map, which initTestCase reports as a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> settings;
    QString section;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
            continue;
        }
        // The line is split at its first equals sign, so "Environment=A=B" gives the name
        // Environment and the value "A=B". Lines without one, or with nothing before it, are
        // ignored.
        const int equals = line.indexOf(QLatin1Char('='));
        if (section == QLatin1String("[Service]") && equals > 0)
            settings.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return settings;
}

} // namespace

// The unit's own commands, run as systemd runs them, with the installed paths replaced by
// those of this build.
class tst_SystemdUnit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void isASimpleServiceInTheForeground();
    void startCheckTellsAValidFromAnInvalidConfiguration();
    void startCommandServesUntilStopSignalAndKeepsTheUmask();

private:
    // The command of a setting, split into program and arguments, on the given configuration.
    QStringList command(const QString& setting, const QString& configuration) const;

    QTemporaryDir m_directory;
    QHash<QString, QString> m_settings;
    Configuration m_configuration;
    QString m_configPath;
    // A member rather than a local variable, so that cleanup() can stop it after a test function
    // that returned early on a failed check.
    QProcess m_server;
};

void tst_SystemdUnit::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_settings = serviceSettings();
    QVERIFY2(!m_settings.isEmpty(), "samples/systemd/vorn-server.service has no [Service].");

    m_configuration.port = freePort();
    QVERIFY(m_configuration.port != 0);
    m_configuration.logFile = m_directory.filePath(QStringLiteral("log/vorn-server.log"));
    QVERIFY(QDir().mkpath(m_directory.filePath(QStringLiteral("log"))));
    m_configPath = m_directory.filePath(QStringLiteral("vorn-server.conf"));
    QVERIFY(writeFile(m_configPath, configurationText(m_configuration)));
}

void tst_SystemdUnit::cleanup()
{
    // Runs after each test function. A start test that passed has already seen its server end, so
    // the kill below is for one left running by a failure.
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(10000);
}

// Splits at spaces without interpreting quotes, so the unit's commands must need none.
// "/usr/local/bin/vorn-server -n -f /etc/vorn-server/vorn-server.conf" becomes this build's
// executable, "-n", "-f" and the given path. A missing setting gives an empty list.
QStringList tst_SystemdUnit::command(const QString& setting, const QString& configuration) const
{
    QStringList words = m_settings.value(setting).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) {
        if (word == installedServer)
            word = executable();
        else if (word == installedConfiguration)
            word = configuration;
    }
    return words;
}

void tst_SystemdUnit::isASimpleServiceInTheForeground()
{
    QCOMPARE(m_settings.value(QStringLiteral("Type")), QStringLiteral("simple"));
    const QStringList start = command(QStringLiteral("ExecStart"), m_configPath);
    QCOMPARE(start.value(0), executable());
    QVERIFY2(start.contains(QStringLiteral("-n")), "A simple service must not become a daemon.");
    // Without "-f" indexOf gives -1, so mid(0, 1) returns the program, which is not the
    // configuration path, and the comparison fails.
    QCOMPARE(start.mid(start.indexOf(QStringLiteral("-f")) + 1, 1), QStringList { m_configPath });
    // A unit without KillSignal passes, since SIGTERM is systemd's default.
    QCOMPARE(m_settings.value(QStringLiteral("KillSignal"), QStringLiteral("SIGTERM")),
             QStringLiteral("SIGTERM"));
}

void tst_SystemdUnit::startCheckTellsAValidFromAnInvalidConfiguration()
{
    const QString invalidPath = m_directory.filePath(QStringLiteral("invalid.conf"));
    QVERIFY(writeFile(invalidPath, "[Common]\nlogTo = syslog\n"));

    for (const QString& path : { m_configPath, invalidPath }) {
        QStringList check = command(QStringLiteral("ExecStartPre"), path);
        QVERIFY2(check.size() == 3 && check.at(1) == QLatin1String("-t"),
                 qPrintable(check.join(QLatin1Char(' '))));
        QProcess process;
        // start() takes its arguments by reference, so takeFirst() has removed the program from
        // the list before start() reads it.
        process.start(check.takeFirst(), check);
        QVERIFY(process.waitForFinished(20000));
        const QByteArray output = process.readAllStandardOutput();
        if (path == m_configPath) {
            QCOMPARE(output, QByteArray("Successfully validated configuration file.\n"));
            QCOMPARE(process.exitCode(), 0);
        } else {
            QVERIFY2(output.startsWith("File is invalid. "), output.constData());
            // systemd starts the service only when the check ends with 0.
            QCOMPARE(process.exitCode(), 1);
        }
    }
}

void tst_SystemdUnit::startCommandServesUntilStopSignalAndKeepsTheUmask()
{
    bool isNumber = false;
    // The mask is octal, as in systemd: "0027" is read as 23 decimal. A missing setting is an
    // empty string, which leaves isNumber false.
    const mode_t unitMask = mode_t(m_settings.value(QStringLiteral("UMask")).toUInt(&isNumber, 8));
    QVERIFY2(isNumber, "The unit sets no UMask.");
    // The umask applies when a file is created, so a log left from earlier would keep its old
    // permissions and prove nothing.
    QFile::remove(m_configuration.logFile);

    // systemd gives the service its UMask; the child inherits it from here.
    QStringList start = command(QStringLiteral("ExecStart"), m_configPath);
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    // The umask belongs to the whole process, so it is changed just around start(), where the
    // child is forked, and restored at once for the files this test writes itself.
    const mode_t previousMask = ::umask(unitMask);
    m_server.start(start.takeFirst(), start);
    ::umask(previousMask);
    // A simple service's main process must stay: a start command that returned would be taken
    // by systemd as the service having ended.
    QVERIFY2(waitUntilListening(m_server, m_configuration.port),
             "The start command did not stay running and listening.");

    const QFileInfo logFile(m_configuration.logFile);
    QVERIFY2(logFile.exists(), qPrintable(m_configuration.logFile));
    // These are Qt's permission flags, hence the hexadecimal number in the message. With a mask of
    // 0027, a file created with mode 0666 ends up as 0640 and has neither flag.
    const mode_t permissions = mode_t(QFile::permissions(m_configuration.logFile));
    QVERIFY2(
        !(permissions & (QFile::ReadOther | QFile::WriteOther)),
        qPrintable(QStringLiteral("The log file is open to others: %1").arg(permissions, 0, 16)));

    QCOMPARE(::kill(pid_t(m_server.processId()), SIGTERM), 0);
    // systemd's default of 90 seconds applies when the unit sets no limit. The value must be a
    // plain number of seconds, because toInt() gives 0 for one with a unit such as "1min".
    const int stopSeconds
        = m_settings.value(QStringLiteral("TimeoutStopSec"), QStringLiteral("90")).toInt();
    QVERIFY2(m_server.waitForFinished(stopSeconds * 1000), "The server did not stop in time.");
    // A process killed by the signal itself would report CrashExit, so this requires the server to
    // handle SIGTERM and exit by itself.
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_SystemdUnit)
#include "tst_systemdunit.moc"
