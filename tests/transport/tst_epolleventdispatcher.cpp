/*
 * Exercises EpollEventDispatcher through Qt's public interface: socket notifiers, timers, posted
 * events and calls from other threads. main() installs the dispatcher before the application
 * object exists, and two tests give a worker thread a dispatcher of its own. The helpers pair an
 * event source, such as a local socket pair or a timer, with a counter that the tests compare. A
 * typical test triggers an event, waits for the count with a QTRY macro, then keeps the loop
 * running a little longer to show that nothing further is delivered.
 */
#include "EpollEventDispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using Vorn::Server::EpollEventDispatcher;

namespace {

// Both ends of a connected pair of local stream sockets, closed on destruction.
struct SocketPair
{
    // -1 marks an end that is not open; closeEnd() skips it, also when socketpair() failed and
    // left both values as they are.
    int ends[2] = { -1, -1 };

    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~SocketPair()
    {
        closeEnd(0);
        closeEnd(1);
    }

    // May be called again for the same end. The number is forgotten once closed, so the destructor
    // cannot close a descriptor that has since been given the same number.
    void closeEnd(int index)
    {
        if (ends[index] >= 0)
            ::close(ends[index]);
        ends[index] = -1;
    }

    bool send(int index, char byte = 'x') { return ::write(ends[index], &byte, 1) == 1; }
    void drain(int index)
    {
        char buffer[64];
        // MSG_DONTWAIT makes recv() return -1 on an empty socket instead of blocking the event
        // loop. The loop also ends at 0, when the other end is closed.
        while (::recv(ends[index], buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
    }
};

// Counts its timer events; optionally runs a function inside each.
class TimerCounter : public QObject
{
public:
    int count = 0;
    std::function<void(int timerId)> onTimer;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        ++count;
        // The count is raised before the callback runs, so onTimer sees the number of the current
        // event: 1 during the first.
        if (onTimer)
            onTimer(event->timerId());
    }
};

// Calls a function on every activation of a socket notifier.
class ActivationHandler : public QObject
{
    Q_OBJECT

public:
    ActivationHandler(QSocketNotifier* notifier, std::function<void()> handle)
        : m_handle(std::move(handle))
    {
        // The signature text picks one overload of activated(), and the slot may take fewer
        // arguments than the signal. Such a connection is checked only at run time: with a wrong
        // signature Qt prints a warning and the handler is never called.
        connect(notifier, SIGNAL(activated(QSocketDescriptor, QSocketNotifier::Type)), this,
                SLOT(onActivated()));
    }

private slots:
    void onActivated() { m_handle(); }

private:
    std::function<void()> m_handle;
};

// A socket pair whose first end has a read notifier that counts its activations and drains the
// socket each time.
struct DrainedPair
{
    // The order of the members matters. The notifier needs the descriptor from the pair, and
    // destruction runs in reverse, so the notifier is unregistered while its descriptor is still
    // open.
    SocketPair pair;
    QSocketNotifier notifier { pair.ends[0], QSocketNotifier::Read };
    int activations = 0;
    ActivationHandler handler { &notifier, [this] {
                                   ++activations;
                                   pair.drain(0);
                               } };
};

class PostedEventReceiver : public QObject
{
public:
    int received = 0;

protected:
    bool event(QEvent* event) override
    {
        // Other events go to QObject as usual and are not counted.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++received;
        return true;
    }
};

} // namespace

// Runs the whole test with the dispatcher in the main thread, so that every event loop of the
// test, QTRY_* and QSignalSpy::wait included, runs on it.
class tst_EpollEventDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void mainThreadRunsOnTheEpollDispatcher();

    void readNotifierFiresWhenDataArrivesAndNotAfterItIsRead();
    void writeNotifierFiresWhileTheSocketIsWritable();
    void disabledNotifierIsNotActivated();
    void notifierSwitchedOffAndOnInOnePassStillFires();
    void hangUpReachesTheReadNotifier();
    void notifierUnregisteredInsideAnotherCallbackIsNotActivated();
    void notifierDeletedInsideItsOwnCallback();
    void reusedDescriptorNumberIsWatchedAfresh();

    void singleShotTimerFiresOnceNotBeforeItsInterval_data();
    void singleShotTimerFiresOnceNotBeforeItsInterval();
    void preciseTimerFiresCloseToItsInterval();
    void zeroIntervalTimerFiresOnEveryPassWithoutStarvingSockets();
    void timerKilledInsideAnotherTimersEventIsNotDelivered();
    void timerKilledInsideItsOwnEvent();
    void nestedEventLoopInsideATimerEventDoesNotRefireIt();
    void remainingTimeAndRegisteredTimersDescribeTheTimers();
    void timersOfADestroyedObjectAreUnregistered();

    void postedEventsAreDelivered();
    void wakeUpFromAnotherThreadEndsTheWaitAtOnce();
    void quitFromAnotherThreadEndsTheThreadsLoop();
};

void tst_EpollEventDispatcher::mainThreadRunsOnTheEpollDispatcher()
{
    // Without this check the other main thread tests could pass on Qt's default dispatcher and
    // prove nothing about this one.
    QVERIFY2(qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()) != nullptr,
             "the test must run on the epoll dispatcher");
}

void tst_EpollEventDispatcher::readNotifierFiresWhenDataArrivesAndNotAfterItIsRead()
{
    DrainedPair drained;
    QTest::qWait(20);
    QCOMPARE(drained.activations, 0);

    // The same notifier must report each new arrival: one byte raises the count to 1, and after
    // the drain a second byte raises it to 2.
    QVERIFY(drained.pair.send(1));
    QTRY_COMPARE_WITH_TIMEOUT(drained.activations, 1, 5000);
    QTest::qWait(20);
    QVERIFY2(drained.activations == 1, "a drained socket must not be reported again");

    QVERIFY(drained.pair.send(1));
    QTRY_COMPARE_WITH_TIMEOUT(drained.activations, 2, 5000);
}

void tst_EpollEventDispatcher::writeNotifierFiresWhileTheSocketIsWritable()
{
    SocketPair pair;
    QSocketNotifier notifier(pair.ends[0], QSocketNotifier::Write);
    int activations = 0;
    ActivationHandler handler(&notifier, [&] {
        // Nothing is written, so the send buffer keeps its room and the socket stays writable. The
        // notifier must therefore fire again and again without any change on the socket, until the
        // third activation switches it off.
        if (++activations == 3)
            notifier.setEnabled(false);
    });
    QTRY_COMPARE_WITH_TIMEOUT(activations, 3, 5000);
    QTest::qWait(20);
    QCOMPARE(activations, 3);
}

void tst_EpollEventDispatcher::disabledNotifierIsNotActivated()
{
    DrainedPair drained;
    drained.notifier.setEnabled(false);
    // The byte arrives while the notifier is off and stays in the socket. Enabling the notifier
    // must report this waiting data although nothing new arrives afterwards.
    QVERIFY(drained.pair.send(1));
    QTest::qWait(30);
    QCOMPARE(drained.activations, 0);

    drained.notifier.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(drained.activations, 1, 5000);
}

void tst_EpollEventDispatcher::notifierSwitchedOffAndOnInOnePassStillFires()
{
    DrainedPair drained;
    // Lets the loop run with the notifier enabled first. The two switches then follow with no pass
    // between them, so the dispatcher has to end up with the notifier still watched.
    QTest::qWait(10);
    drained.notifier.setEnabled(false);
    drained.notifier.setEnabled(true);
    QVERIFY(drained.pair.send(1));
    QTRY_COMPARE_WITH_TIMEOUT(drained.activations, 1, 5000);
}

void tst_EpollEventDispatcher::hangUpReachesTheReadNotifier()
{
    SocketPair pair;
    QSocketNotifier notifier(pair.ends[0], QSocketNotifier::Read);
    bool sawEndOfFile = false;
    ActivationHandler handler(&notifier, [&] {
        char byte = 0;
        // A result of 0 is the end of the stream, whereas an empty but open socket gives -1. The
        // end of the stream stays readable, so the notifier is switched off to stop further
        // activations.
        if (::recv(pair.ends[0], &byte, 1, MSG_DONTWAIT) == 0) {
            sawEndOfFile = true;
            notifier.setEnabled(false);
        }
    });
    pair.closeEnd(1);
    QTRY_VERIFY_WITH_TIMEOUT(sawEndOfFile, 5000);
}

void tst_EpollEventDispatcher::notifierUnregisteredInsideAnotherCallbackIsNotActivated()
{
    // Both sockets are readable before the loop runs, so both are found ready in one pass;
    // whichever is activated first switches the other off.
    SocketPair first;
    SocketPair second;
    QSocketNotifier firstNotifier(first.ends[0], QSocketNotifier::Read);
    QSocketNotifier secondNotifier(second.ends[0], QSocketNotifier::Read);
    int activations = 0;
    ActivationHandler firstHandler(&firstNotifier, [&] {
        ++activations;
        first.drain(0);
        secondNotifier.setEnabled(false);
    });
    ActivationHandler secondHandler(&secondNotifier, [&] {
        ++activations;
        second.drain(0);
        firstNotifier.setEnabled(false);
    });
    QVERIFY(first.send(1));
    QVERIFY(second.send(1));
    // Each handler drains only its own socket, so the other one keeps its unread byte and stays
    // ready. Only its being switched off keeps the count at 1 during the extra wait.
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 5000);
    QTest::qWait(30);
    QVERIFY2(activations == 1, "a notifier switched off in the same pass was activated");
}

void tst_EpollEventDispatcher::notifierDeletedInsideItsOwnCallback()
{
    SocketPair pair;
    auto* notifier = new QSocketNotifier(pair.ends[0], QSocketNotifier::Read);
    QPointer<QSocketNotifier> watched(notifier);
    int activations = 0;
    ActivationHandler handler(notifier, [&] {
        ++activations;
        // The notifier is deleted while its own signal is being emitted, so the dispatcher must
        // not use it after the callback returns. The byte is left unread, which keeps the socket
        // ready during the later wait. The lambda itself is stored in the handler and outlives the
        // notifier.
        delete notifier;
    });
    QVERIFY(pair.send(1));
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 5000);
    QTest::qWait(20);
    QCOMPARE(activations, 1);
}

void tst_EpollEventDispatcher::reusedDescriptorNumberIsWatchedAfresh()
{
    auto pair = std::make_unique<SocketPair>();
    const int number = pair->ends[0];
    {
        // This notifier gets a few passes of the loop and is destroyed before its socket is
        // closed, so the dispatcher has known the number once before it is reused.
        QSocketNotifier old(number, QSocketNotifier::Read);
        QTest::qWait(10);
    }
    pair.reset();

    // The lowest free number is taken again.
    SocketPair reused;
    // Either end of the new pair may have received the old number. If the old pair was 10 and 11
    // and the new one is too, the minimum is 10 and end is 0; the byte is then sent from end 1.
    QCOMPARE(qMin(reused.ends[0], reused.ends[1]), number);
    const int end = reused.ends[0] == number ? 0 : 1;
    QSocketNotifier notifier(number, QSocketNotifier::Read);
    int activations = 0;
    ActivationHandler handler(&notifier, [&] {
        ++activations;
        reused.drain(end);
    });
    QVERIFY(reused.send(1 - end));
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 5000);
}

void tst_EpollEventDispatcher::singleShotTimerFiresOnceNotBeforeItsInterval_data()
{
    QTest::addColumn<Qt::TimerType>("type");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("earliestMs");

    // The last column is the earliest time accepted. A precise timer may not be early at all. Qt
    // allows a coarse timer 5 percent, which is 2 ms of 40, hence 38. A very coarse timer keeps
    // only to full seconds, so half a second early is accepted.
    QTest::newRow("precise 30 ms") << Qt::PreciseTimer << 30 << 30;
    QTest::newRow("coarse 40 ms") << Qt::CoarseTimer << 40 << 38;
    QTest::newRow("very coarse 1 s") << Qt::VeryCoarseTimer << 1000 << 500;
}

void tst_EpollEventDispatcher::singleShotTimerFiresOnceNotBeforeItsInterval()
{
    QFETCH(Qt::TimerType, type);
    QFETCH(int, intervalMs);
    QFETCH(int, earliestMs);

    QElapsedTimer clock;
    clock.start();
    qint64 firedAfterMs = -1;
    int fired = 0;
    QTimer::singleShot(intervalMs, type, this, [&] {
        ++fired;
        firedAfterMs = clock.elapsed();
    });
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 10000);
    QVERIFY2(firedAfterMs >= earliestMs,
             qPrintable(QStringLiteral("fired after %1 ms").arg(firedAfterMs)));
    // Waits for more than another whole interval, for example 80 ms for the 30 ms timer, so that a
    // timer wrongly repeated would be counted.
    QTest::qWait(intervalMs + 50);
    QCOMPARE(fired, 1);
}

void tst_EpollEventDispatcher::preciseTimerFiresCloseToItsInterval()
{
    // The best of a few runs, so that a loaded machine does not make it fail.
    qint64 bestLatenessMs = std::numeric_limits<qint64>::max();
    // Stops at the first run that is at most 2 ms late: firing after 26 ms gives a lateness of 1
    // and ends the loop. Firing early fails at once in any run.
    for (int run = 0; run < 5 && bestLatenessMs > 2; ++run) {
        // An event loop of its own: QTRY_* sleeps between its checks.
        QEventLoop loop;
        // Ends the loop if the precise timer never fires. firedAfterMs is then still -1 and the
        // check below fails instead of the test hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        qint64 firedAfterMs = -1;
        QTimer::singleShot(25, Qt::PreciseTimer, this, [&] {
            firedAfterMs = clock.elapsed();
            loop.quit();
        });
        loop.exec();
        QVERIFY(firedAfterMs >= 0);
        QVERIFY2(firedAfterMs >= 25, qPrintable(QStringLiteral("early: %1 ms").arg(firedAfterMs)));
        bestLatenessMs = qMin(bestLatenessMs, firedAfterMs - 25);
    }
    QVERIFY2(
        bestLatenessMs <= 2,
        qPrintable(QStringLiteral("a 25 ms precise timer was %1 ms late").arg(bestLatenessMs)));
}

void tst_EpollEventDispatcher::zeroIntervalTimerFiresOnEveryPassWithoutStarvingSockets()
{
    TimerCounter counter;
    // This timer is due on every pass, so the dispatcher has no reason to block. It must look at
    // the sockets all the same, or the byte sent below would never be reported.
    const int timerId = counter.startTimer(0);
    DrainedPair drained;
    QVERIFY(drained.pair.send(1));
    QTRY_COMPARE_WITH_TIMEOUT(drained.activations, 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(counter.count > 10, 5000);

    // One pass delivers a zero-interval timer once.
    const int before = counter.count;
    QCoreApplication::processEvents();
    QCOMPARE(counter.count, before + 1);
    counter.killTimer(timerId);
}

void tst_EpollEventDispatcher::timerKilledInsideAnotherTimersEventIsNotDelivered()
{
    // Two timers due in the same pass: whichever comes first kills the other.
    TimerCounter first;
    TimerCounter second;
    // The callbacks read both ids by reference. They are set before the loop runs again, so
    // neither callback can see the initial 0.
    int firstId = 0;
    int secondId = 0;
    first.onTimer = [&](int) {
        first.killTimer(firstId);
        second.killTimer(secondId);
    };
    second.onTimer = [&](int) {
        second.killTimer(secondId);
        first.killTimer(firstId);
    };
    firstId = first.startTimer(10, Qt::PreciseTimer);
    secondId = second.startTimer(10, Qt::PreciseTimer);
    // Blocks the thread without running its loop, so both 10 ms timers are overdue when the next
    // pass begins.
    QThread::msleep(20);
    QTRY_COMPARE_WITH_TIMEOUT(first.count + second.count, 1, 5000);
    QTest::qWait(40);
    QCOMPARE(first.count + second.count, 1);
}

void tst_EpollEventDispatcher::timerKilledInsideItsOwnEvent()
{
    TimerCounter counter;
    counter.onTimer = [&](int timerId) {
        // Kills the timer during its third event. The dispatcher must not arm it again once that
        // event returns, or the count would pass 3.
        if (counter.count == 3)
            counter.killTimer(timerId);
    };
    counter.startTimer(5);
    QTRY_COMPARE_WITH_TIMEOUT(counter.count, 3, 5000);
    QTest::qWait(40);
    QCOMPARE(counter.count, 3);
}

void tst_EpollEventDispatcher::nestedEventLoopInsideATimerEventDoesNotRefireIt()
{
    TimerCounter counter;
    int depth = 0;
    int deepest = 0;
    counter.onTimer = [&](int timerId) {
        ++depth;
        deepest = qMax(deepest, depth);
        // The first event stays inside a nested loop for 60 ms, while the 5 ms timer comes due
        // again. Delivering it there would raise depth to 2. The second event may arrive only
        // after the first has returned, and it kills the timer.
        if (counter.count == 1) {
            QEventLoop nested;
            QTimer::singleShot(60, &nested, &QEventLoop::quit);
            nested.exec();
        } else {
            counter.killTimer(timerId);
        }
        --depth;
    };
    counter.startTimer(5);
    QTRY_COMPARE_WITH_TIMEOUT(counter.count, 2, 5000);
    QCOMPARE(deepest, 1);
}

void tst_EpollEventDispatcher::remainingTimeAndRegisteredTimersDescribeTheTimers()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(5000);
    const int remaining = timer.remainingTime();
    // The lower bound allows a slow machine a second between start and query.
    QVERIFY2(remaining > 4000 && remaining <= 5000, qPrintable(QString::number(remaining)));

    TimerCounter counter;
    const int first = counter.startTimer(1000, Qt::PreciseTimer);
    const int second = counter.startTimer(3000, Qt::VeryCoarseTimer);
    const QList<QAbstractEventDispatcher::TimerInfo> timers
        = QAbstractEventDispatcher::instance()->registeredTimers(&counter);
    QCOMPARE(timers.size(), 2);
    // The list is checked by timer id, so its order does not matter. The QTimer above belongs to
    // another object and must not be in it, which the size of 2 confirms.
    for (const QAbstractEventDispatcher::TimerInfo& info : timers) {
        if (info.timerId == first) {
            QCOMPARE(info.interval, 1000);
            QCOMPARE(info.timerType, Qt::PreciseTimer);
        } else {
            QCOMPARE(info.timerId, second);
            QCOMPARE(info.interval, 3000);
            QCOMPARE(info.timerType, Qt::VeryCoarseTimer);
        }
    }
    timer.stop();
    QCOMPARE(timer.remainingTime(), -1);
}

void tst_EpollEventDispatcher::timersOfADestroyedObjectAreUnregistered()
{
    // Lives outside the block, because a timer event wrongly delivered after the counter's
    // destruction would be noticed only here. The 60 ms wait covers both intervals.
    int fired = 0;
    {
        TimerCounter counter;
        counter.onTimer = [&](int) { ++fired; };
        counter.startTimer(10);
        counter.startTimer(20);
    }
    QTest::qWait(60);
    QCOMPARE(fired, 0);
}

void tst_EpollEventDispatcher::postedEventsAreDelivered()
{
    PostedEventReceiver receiver;
    for (int index = 0; index < 3; ++index)
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received, 3, 5000);
}

void tst_EpollEventDispatcher::wakeUpFromAnotherThreadEndsTheWaitAtOnce()
{
    // The worker thread waits with no timer and no socket: only a wake-up can end its wait.
    QThread thread;
    // Must come before start(), as Qt accepts a dispatcher only while the thread has none. The
    // thread takes ownership of it.
    thread.setEventDispatcher(new EpollEventDispatcher);
    thread.start();
    auto* context = new QObject;
    context->moveToThread(&thread);
    // Gives the worker time to enter its wait, so that the first call has to interrupt it.
    QTest::qWait(20);

    for (int round = 0; round < 3; ++round) {
        QSemaphore arrived;
        QElapsedTimer clock;
        clock.start();
        // The context object lives in the worker thread, so the call is queued there and this
        // thread blocks on the semaphore. Repeating it shows that a wake-up leaves the dispatcher
        // ready for the next one.
        QMetaObject::invokeMethod(context, [&arrived] { arrived.release(); });
        QVERIFY2(arrived.tryAcquire(1, 2000), "a call queued from another thread did not arrive");
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
    // The deletion is posted to the worker thread, where the object lives; QThread still carries
    // out deferred deletions while it finishes.
    context->deleteLater();
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void tst_EpollEventDispatcher::quitFromAnotherThreadEndsTheThreadsLoop()
{
    QThread thread;
    thread.setEventDispatcher(new EpollEventDispatcher);
    thread.start();
    QTest::qWait(20);
    QElapsedTimer clock;
    clock.start();
    // quit() is called from outside while the worker has no timer or socket of the test to end its
    // wait. The time limit tells a prompt wake-up from a late one.
    thread.quit();
    QVERIFY2(thread.wait(5000), "the thread did not end after quit()");
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

int main(int argc, char** argv)
{
    // Must precede the application object, whose constructor creates Qt's default dispatcher if
    // none is set.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication application(argc, argv);
    tst_EpollEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolleventdispatcher.moc"
