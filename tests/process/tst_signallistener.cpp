/*
 * Checks the signal listener by sending real signals to its own process with kill() and watching
 * the Qt signal that reports them. One listener serves all tests in the process, because creating
 * a second one is fatal. main() blocks the signals before any other thread starts, so they stay
 * pending until the event loop lets the listener read them. Cases that need a fresh process or end
 * it run in a child, which is this executable started again with a scenario name in the
 * environment.
 */
#include "UnixSignalListener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

using Vorn::Server::blockAllSignalsInThread;
using Vorn::Server::UnixSignalListener;

namespace {

const char childScenarioVariable[] = "VORN_SIGNAL_LISTENER_SCENARIO";

// Prints the bare message so that the parent can compare standard error exactly. For a fatal
// message it exits before qFatal() can abort; the status -1 reaches the parent as 255 with a
// normal exit.
void printingMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    fprintf(stderr, "%s\n", qPrintable(message));
    fflush(stderr);
    if (type == QtFatalMsg)
        exit(-1);
}

bool isEverySignalBlockedInThisThread()
{
    sigset_t mask;
    // A null set leaves the mask as it is and just reads it.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // The standard signals; glibc reserves 32 and 33 for itself and never blocks them.
    for (int signalNumber = 1; signalNumber < 32; ++signalNumber) {
        // The kernel never lets SIGKILL and SIGSTOP be blocked.
        if (signalNumber == SIGKILL || signalNumber == SIGSTOP)
            continue;
        if (!sigismember(&mask, signalNumber))
            return false;
    }
    return true;
}

// Runs in a child process whose threads have not blocked any signal beforehand.
int runChildScenario(const QByteArray& scenario, int argc, char** argv)
{
    qInstallMessageHandler(printingMessageHandler);
    QCoreApplication application(argc, argv);

    if (scenario == "second") {
        UnixSignalListener first;
        UnixSignalListener second;
        // Reached only if the second listener was accepted, in which case the 0 makes the parent's
        // check for 255 fail.
        return 0;
    }
    if (scenario == "afterFirstDestroyed") {
        // The first listener is gone before the second is created. This must be fatal all the
        // same, so the limit covers the whole life of the process and not just listeners that
        // exist together.
        delete new UnixSignalListener;
        UnixSignalListener second;
        return 0;
    }
    if (scenario == "terminate") {
        UnixSignalListener listener;
        QObject::connect(&listener, &UnixSignalListener::receivedSignal, [](int signalNumber) {
            printf("received %d\n", signalNumber);
            fflush(stdout);
            QCoreApplication::exit(0);
        });
        // Sent before the event loop runs. The signal has to stay pending until exec() lets the
        // listener report it, and the connected lambda then ends the loop with 0.
        kill(getpid(), SIGTERM);
        return application.exec();
    }
    return 2;
}

// Starts out as a failed run, so a child that never finished does not pass the check for
// NormalExit.
struct ChildResult
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString standardOutput;
    QString standardError;
};

ChildResult runChild(const QString& scenario)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childScenarioVariable), scenario);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildResult result;
    // False on a timeout and also when the child could not be started; the result then keeps its
    // initial values.
    if (!child.waitForFinished(60000))
        return result;
    result.exitCode = child.exitCode();
    result.exitStatus = child.exitStatus();
    result.standardOutput = QString::fromUtf8(child.readAllStandardOutput());
    result.standardError = QString::fromUtf8(child.readAllStandardError());
    return result;
}

} // namespace

class TestSignalListener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void reportsEachHandledSignalOnce_data();
    void reportsEachHandledSignalOnce();
    void reportsTwoPendingSignalsOneRecordEach();
    void blocksSignalsInConstructingThreadSoTheyDoNotTerminate();
    void blockAllSignalsInThreadBlocksEverySignal();
    void secondListenerIsFatal_data();
    void secondListenerIsFatal();

private:
    // Has no parent object: initTestCase() creates it once and cleanupTestCase() deletes it. Tests
    // must share it and not create their own.
    UnixSignalListener* listener = nullptr;
};

void TestSignalListener::initTestCase()
{
    listener = new UnixSignalListener;
}

void TestSignalListener::cleanupTestCase()
{
    delete listener;
    // Carries out deletions requested with deleteLater(), as no event loop runs here to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The expected values are written as plain numbers to check what is reported independently of the
// macros. They are those of Linux on common processors such as x86 and ARM; some architectures
// number SIGUSR1 differently.
void TestSignalListener::reportsEachHandledSignalOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("reportedNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 15;
    QTest::newRow("SIGINT") << int(SIGINT) << 2;
    QTest::newRow("SIGUSR1") << int(SIGUSR1) << 10;
    QTest::newRow("SIGUSR2") << int(SIGUSR2) << 12;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("SIGWINCH") << int(SIGWINCH) << 28;
}

void TestSignalListener::reportsEachHandledSignalOnce()
{
    QFETCH(int, signalNumber);
    QFETCH(int, reportedNumber);
    QSignalSpy spy(listener, &UnixSignalListener::receivedSignal);

    QCOMPARE(kill(getpid(), signalNumber), 0);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), reportedNumber);

    // A later, different signal is the next report: the first one was not repeated.
    const int markerSignal = signalNumber == SIGWINCH ? SIGHUP : SIGWINCH;
    QCOMPARE(kill(getpid(), markerSignal), 0);
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), markerSignal);
}

void TestSignalListener::reportsTwoPendingSignalsOneRecordEach()
{
    QSignalSpy spy(listener, &UnixSignalListener::receivedSignal);

    // Both are pending before the event loop runs again; the kernel hands out the lower first.
    QCOMPARE(kill(getpid(), SIGUSR2), 0);
    QCOMPARE(kill(getpid(), SIGUSR1), 0);
    QTRY_COMPARE(spy.count(), 2);
    // SIGUSR2 was sent first but is reported second, as 12 is the higher number. Both reports must
    // arrive, so reading one signal may not lose the other.
    QCOMPARE(spy.at(0).at(0).toInt(), 10);
    QCOMPARE(spy.at(1).at(0).toInt(), 12);
}

void TestSignalListener::blocksSignalsInConstructingThreadSoTheyDoNotTerminate()
{
    const ChildResult child = runChild(QStringLiteral("terminate"));
    QVERIFY2(child.exitStatus == QProcess::NormalExit, qPrintable(child.standardError));
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.standardOutput, QStringLiteral("received 15\n"));
}

void TestSignalListener::blockAllSignalsInThreadBlocksEverySignal()
{
    // Both flags start with the value that fails the test, so a thread that never ran its work
    // cannot pass.
    bool blockedBefore = true;
    bool blockedAfter = false;
    QScopedPointer<QThread> thread(QThread::create([&] {
        sigset_t none;
        sigemptyset(&none);
        // The thread inherits the fully blocked mask from main(). Without emptying it first, the
        // check would succeed even if blockAllSignalsInThread() did nothing.
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        blockedBefore = isEverySignalBlockedInThisThread();
        blockAllSignalsInThread();
        blockedAfter = isEverySignalBlockedInThisThread();
    }));
    thread->start();
    // The thread writes to locals of this function, so they are read only after it has ended.
    QVERIFY(thread->wait(10000));
    QVERIFY2(!blockedBefore, "the thread's mask was not emptied first");
    QVERIFY2(blockedAfter, "a signal was left unblocked");
}

void TestSignalListener::secondListenerIsFatal_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("while the first lives") << QStringLiteral("second");
    QTest::newRow("after the first was destroyed") << QStringLiteral("afterFirstDestroyed");
}

void TestSignalListener::secondListenerIsFatal()
{
    QFETCH(QString, scenario);
    const ChildResult child = runChild(scenario);
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, 255);
    QCOMPARE(child.standardError,
             QStringLiteral("Only one instance of UnixSignalListener can be created.\n"));
}

int main(int argc, char** argv)
{
    // Decided before the signals are blocked below, so a child does not run that call and leaves
    // the blocking to the listener it creates.
    const QByteArray scenario = qgetenv(childScenarioVariable);
    if (!scenario.isEmpty())
        return runChildScenario(scenario, argc, argv);

    // Every thread of the test, QtTest's own included, inherits this mask, so the signals sent
    // to the process wait for the listener's descriptor.
    blockAllSignalsInThread();
    QCoreApplication application(argc, argv);
    TestSignalListener test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signallistener.moc"
