/*
 * Checks how Vorn::setErrorHandler installs, switches and removes the error handler, what each
 * change logs, when a handler is deleted and which handler then receives errors. A test passes in
 * a RecordingHandler and keeps the HandlerProbe it shares with it, so results stay readable after
 * the handler is gone. Log output is caught by captureMessage() between init() and cleanup(), and
 * a test drains its setup messages with takeLog() before the call it checks.
 */
#include "ConnectionInfo.h"
#include "ErrorHandler.h"
#include "ErrorInfo.h"
#include "IErrorHandler.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <memory>
#include <utility>

namespace {

struct LogEntry
{
    QtMsgType type;
    QString category;
    QString text;
};

// Guards logEntries, because Qt calls a message handler in whichever thread logs.
QMutex logMutex;
QList<LogEntry> logEntries;

// Stores messages instead of printing them, so output logged while a test runs is seen only
// through takeLog().
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker locker(&logMutex);
    logEntries.append({ type, QString::fromLatin1(context.category), text });
}

// Reads and empties the log under one lock, so a message logged meanwhile lands in this batch or
// the next, never in both.
QList<LogEntry> takeLog()
{
    QMutexLocker locker(&logMutex);
    return std::exchange(logEntries, {});
}

// Outlives its handler, so a test can see what the handler received and whether it was deleted.
struct HandlerProbe
{
    bool deleted = false;
    QList<Vorn::ErrorInfo> errors;
    QStringList connections;
};

class RecordingHandler final : public Vorn::IErrorHandler
{
public:
    explicit RecordingHandler(std::shared_ptr<HandlerProbe> probe)
        : m_probe(std::move(probe))
    { }
    // The test's own shared_ptr keeps the probe alive after this destructor ends.
    ~RecordingHandler() override { m_probe->deleted = true; }

    void handleError(const Vorn::ErrorInfo& errorInfo,
                     const Vorn::ConnectionInfo& connectionInfo) override
    {
        m_probe->errors.append(errorInfo);
        m_probe->connections.append(connectionInfo.description());
    }

private:
    std::shared_ptr<HandlerProbe> m_probe;
};

const Vorn::ConnectionInfo testConnection(false, QStringLiteral("127.0.0.1"), 1000,
                                          QStringLiteral("127.0.0.1"), 2000, QString(), 0,
                                          QString(), 0);

} // namespace

class TestErrorHandler : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs init() and cleanup() around each data row too, so every row starts with no
    // handler and an empty log.
    void init();
    void cleanup();

    void installsSwitchesAndRemoves_data();
    void installsSwitchesAndRemoves();
    void installingSameHandlerChangesNothing();
    void passesErrorToInstalledHandler();

private:
    QtMessageHandler m_previousHandler = nullptr;
};

void TestErrorHandler::init()
{
    m_previousHandler = qInstallMessageHandler(captureMessage);
    takeLog();
}

void TestErrorHandler::cleanup()
{
    // Leave no handler installed, whatever the test left behind.
    auto probe = std::make_shared<HandlerProbe>();
    // Installing first gives the null call a handler to remove. Both calls run while messages are
    // still captured, so their log lines are dropped below.
    Vorn::setErrorHandler(new RecordingHandler(probe));
    Vorn::setErrorHandler(nullptr);
    qInstallMessageHandler(m_previousHandler);
    takeLog();
}

// The rows cover all four combinations of the first two columns. The old handler is deleted
// exactly when one was installed, and the new one receives errors exactly when the argument is not
// null.
void TestErrorHandler::installsSwitchesAndRemoves_data()
{
    QTest::addColumn<bool>("installedBefore");
    QTest::addColumn<bool>("nullArgument");
    QTest::addColumn<int>("logType");
    QTest::addColumn<QString>("logText");
    QTest::addColumn<bool>("oldDeleted");
    QTest::addColumn<bool>("newInstalled");

    QTest::newRow("install") << false << false << int(QtWarningMsg)
                             << QStringLiteral("Set error handler.") << false << true;
    QTest::newRow("install null")
        << false << true << int(QtCriticalMsg)
        << QStringLiteral("Failed to set error handler. Given error handler is null.") << false
        << false;
    QTest::newRow("switch") << true << false << int(QtWarningMsg)
                            << QStringLiteral("Switched error handler.") << true << true;
    QTest::newRow("remove") << true << true << int(QtWarningMsg)
                            << QStringLiteral("Removed error handler.") << true << false;
}

void TestErrorHandler::installsSwitchesAndRemoves()
{
    QFETCH(bool, installedBefore);
    QFETCH(bool, nullArgument);
    QFETCH(int, logType);
    QFETCH(QString, logText);
    QFETCH(bool, oldDeleted);
    QFETCH(bool, newInstalled);

    auto oldProbe = std::make_shared<HandlerProbe>();
    if (installedBefore) {
        Vorn::setErrorHandler(new RecordingHandler(oldProbe));
        // Drops the message logged by the setup call, so the size check below counts one call
        // only.
        takeLog();
    }
    auto newProbe = std::make_shared<HandlerProbe>();
    auto* newHandler = nullArgument ? nullptr : new RecordingHandler(newProbe);

    Vorn::setErrorHandler(newHandler);

    const QList<LogEntry> log = takeLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(int(log.first().type), logType);
    QCOMPARE(log.first().text, logText);
    QCOMPARE(log.first().category, QStringLiteral("default"));
    QCOMPARE(oldProbe->deleted, oldDeleted);
    QVERIFY2(!newProbe->deleted, "the handler passed in was deleted");

    // The counts are read straight afterwards, so delivery has to happen inside this call.
    Vorn::ErrorHandler::handleError(Vorn::makeErrorInfo(Vorn::ConnectionDroppedError),
                                    testConnection);
    QCOMPARE(newProbe->errors.size(), newInstalled ? 1 : 0);
    QCOMPARE(oldProbe->errors.size(), 0);
}

void TestErrorHandler::installingSameHandlerChangesNothing()
{
    auto probe = std::make_shared<HandlerProbe>();
    auto* handler = new RecordingHandler(probe);
    Vorn::setErrorHandler(handler);
    takeLog();

    Vorn::setErrorHandler(handler);

    const QList<LogEntry> log = takeLog();
    // value(0) yields a default entry for an empty log, where first() would be invalid, and the
    // message may be built even if the check passes.
    QVERIFY2(log.isEmpty(), qPrintable(QStringLiteral("logged: ") + log.value(0).text));
    QVERIFY2(!probe->deleted, "the installed handler was deleted");
    // Shows that the handler is still installed, not merely undeleted.
    Vorn::ErrorHandler::handleError(Vorn::makeErrorInfo(Vorn::ConnectionDroppedError),
                                    testConnection);
    QCOMPARE(probe->errors.size(), 1);
}

void TestErrorHandler::passesErrorToInstalledHandler()
{
    // Without a handler the error goes nowhere.
    Vorn::ErrorHandler::handleError(Vorn::makeErrorInfo(Vorn::InvalidMessageError), testConnection);

    auto probe = std::make_shared<HandlerProbe>();
    Vorn::setErrorHandler(new RecordingHandler(probe));
    Vorn::ErrorHandler::handleError(Vorn::makeErrorInfo(Vorn::InvalidMessageError), testConnection);

    QCOMPARE(probe->errors.size(), 1);
    QVERIFY(probe->errors.first() == Vorn::makeErrorInfo(Vorn::InvalidMessageError));
    QCOMPARE(probe->connections.first(), testConnection.description());
}

QTEST_GUILESS_MAIN(TestErrorHandler)
#include "tst_errorhandler.moc"
