/*
 * Checks how a DynamicConnectedSignalPrivate watches one signal of an emitter, picked by method
 * index, and turns its emissions into ConnectedSignalEmittedEvent values. The tests build one
 * through capture(), attach spies or lambdas to its signals, then emit, delete the emitter or
 * delete the captured signal, and compare what was reported. The outcome of construction,
 * connected or failed, arrives only through the event loop, so a spy attached afterwards still
 * sees it, whereas emissions in the same thread are reported at once. The last three tests move
 * the emitter to a second thread, whose emissions are queued and show up only when the test's own
 * event loop runs.
 */
#include "ConnectedSignalEmittedEvent.h"
#include "DynamicConnectedSignalPrivate.h"
#include "ErrorInfo.h"

#include <QPointer>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using Vorn::ConnectedSignalEmittedEvent;
using Vorn::DynamicConnectedSignalPrivate;

// Has signals with none to eleven parameters, and slots whose indexes must be refused. QObject
// keeps receivers() protected; the using declaration makes it public so that the tests can count
// the live connections of a signal.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    void noArguments();
    void values(int number, const QString& text);
    void ten(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10);
    // One parameter more than ten(), which is still accepted, so the two signals mark both sides
    // of the limit.
    void eleven(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                int a11);

public:
    using QObject::receivers;

public slots:
    void aSlot() { }

protected slots:
    void aProtectedSlot() { }
};

// Gives the captured signal the signal's index as its sender would name it.
int signalIndex(const char* signature)
{
    // The signature must be in Qt's normalized form, as in "values(int,QString)" for a const
    // QString& parameter. A misspelt one gives -1, which the captured signal would refuse as an
    // index that does not exist.
    return Emitter::staticMetaObject.indexOfSignal(signature);
}

// The caller owns the result. The five texts are mere labels: "2signal()" and "1slot()" have the
// form that SIGNAL() and SLOT() produce, but they do not choose what is watched. Only the index
// does that, so the labels stay the same whichever signal a test captures.
DynamicConnectedSignalPrivate* capture(QObject* emitter, int index)
{
    return new DynamicConnectedSignalPrivate(emitter, index, "connection", "sender", "2signal()",
                                             "receiver", "1slot()");
}

class tst_CapturedSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void watchesOwnSignalAndReportsConnected();
    void refusesSignalsItCannotWatch_data();
    void refusesSignalsItCannotWatch();
    void watchesSignalWithTenParameters();

    void capturesEveryEmissionWithItsOwnArguments();
    void capturesSignalWithoutParametersWithNoArguments();
    void reportsEmitterDestroyedOnce();
    void stopsCapturingWhenDeleted();

    void capturesEmissionsOfEmitterInAnotherThreadInOrder();
    void deliversEmissionsQueuedBeforeEmitterInAnotherThreadWasDeleted();
    void survivesDeletionWhileAnotherThreadEmits();
};

void tst_CapturedSignals::initTestCase()
{
    // The spies store arguments as QVariant and the tests read them back with value<T>(), and
    // queued delivery needs to copy them by type, so both types are registered before the first
    // test.
    qRegisterMetaType<ConnectedSignalEmittedEvent>();
    qRegisterMetaType<Vorn::ErrorInfo>();
}

void tst_CapturedSignals::watchesOwnSignalAndReportsConnected()
{
    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(&emitter, signalIndex("values(int,QString)")));
    // Attached after the constructor has already decided to watch; the spy misses nothing because
    // the report waits for the event loop.
    QSignalSpy connected(captured.data(), &Vorn::ConnectedSignalPrivate::connected);
    QSignalSpy failed(captured.data(), &Vorn::ConnectedSignalPrivate::failed);

    QVERIFY(captured->watching);
    QCOMPARE(captured->emitter, &emitter);
    QCOMPARE(captured->signalIndex, signalIndex("values(int,QString)"));
    QCOMPARE(connected.count(), 0); // only from the event loop, once the caller holds the object
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(connected.first().first().toByteArray(), QByteArray("connection"));
    QCOMPARE(failed.count(), 0);
}

void tst_CapturedSignals::refusesSignalsItCannotWatch_data()
{
    QTest::addColumn<bool>("nullEmitter");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("error");

    const QMetaObject& meta = Emitter::staticMetaObject;
    // The index in this row is valid, so the missing emitter alone can cause the refusal, and it
    // has an error code of its own.
    QTest::newRow("null emitter") << true << signalIndex("noArguments()")
                                  << int(Vorn::InvalidSignalEmitterError);
    // indexOfSignal also searches base classes, so this index is a real one that Emitter objects
    // answer to. It lies below Emitter's own methods, and only signals declared by the class
    // itself may be watched.
    QTest::newRow("inherited signal") << false << meta.indexOfSignal("objectNameChanged(QString)")
                                      << int(Vorn::RemoteSignalNotFoundError);
    // Signals and slots share one method numbering, so a slot's index is in range and belongs to
    // the class; it must be refused because of its kind.
    QTest::newRow("slot") << false << meta.indexOfSlot("aSlot()")
                          << int(Vorn::RemoteSignalNotFoundError);
    QTest::newRow("protected slot")
        << false << meta.indexOfSlot("aProtectedSlot()") << int(Vorn::RemoteSignalNotFoundError);
    QTest::newRow("negative index") << false << -1 << int(Vorn::RemoteSignalNotFoundError);
    // Valid indexes run from 0 to methodCount() - 1, so this is the first one out of range.
    QTest::newRow("index past the class")
        << false << meta.methodCount() << int(Vorn::RemoteSignalNotFoundError);
    QTest::newRow("eleven parameters")
        << false << signalIndex("eleven(int,int,int,int,int,int,int,int,int,int,int)")
        << int(Vorn::SignalTooBigError);
}

void tst_CapturedSignals::refusesSignalsItCannotWatch()
{
    QFETCH(bool, nullEmitter);
    QFETCH(int, index);
    QFETCH(int, error);

    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(nullEmitter ? nullptr : &emitter, index));
    QSignalSpy connected(captured.data(), &Vorn::ConnectedSignalPrivate::connected);
    QSignalSpy failed(captured.data(), &Vorn::ConnectedSignalPrivate::failed);

    QVERIFY(!captured->watching);
    // The refusal is already settled, as the line above shows, but is not reported before the
    // event loop runs. Reporting it inside the constructor would be lost on a caller that has had
    // no chance to connect yet.
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toByteArray(), QByteArray("connection"));
    QCOMPARE(failed.first().at(1).value<Vorn::ErrorInfo>(),
             Vorn::makeErrorInfo(Vorn::ConnectionError(error)));
    QCOMPARE(connected.count(), 0);
    // A refused signal must leave no connection behind. This bites in the eleven-parameter row,
    // where the signal exists and could have been connected before its size was noticed; in the
    // other rows the count is 0 in any case.
    QCOMPARE(
        emitter.receivers(SIGNAL(eleven(int, int, int, int, int, int, int, int, int, int, int))),
        0);
}

void tst_CapturedSignals::watchesSignalWithTenParameters()
{
    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(&emitter, signalIndex("ten(int,int,int,int,int,int,int,int,int,int)")));
    QSignalSpy emitted(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted);
    QVERIFY(captured->watching);

    emit emitter.ten(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);

    QCOMPARE(emitted.count(), 1);
    const auto event = emitted.first().first().value<ConnectedSignalEmittedEvent>();
    // The order matters as much as the count: ten different numbers would show two swapped or
    // repeated positions.
    QCOMPARE(event.arguments(), QVector<QVariant>({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
}

void tst_CapturedSignals::capturesEveryEmissionWithItsOwnArguments()
{
    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(&emitter, signalIndex("values(int,QString)")));
    QSignalSpy emitted(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted);

    // Two emissions with different values before anything is read: if events shared storage for
    // their arguments, the first would show 2 and "two".
    emit emitter.values(1, QStringLiteral("one"));
    emit emitter.values(2, QStringLiteral("two"));

    // Emissions in the captured signal's own thread are caught at once.
    QCOMPARE(emitted.count(), 2);
    const auto first = emitted.at(0).first().value<ConnectedSignalEmittedEvent>();
    const auto second = emitted.at(1).first().value<ConnectedSignalEmittedEvent>();
    QCOMPARE(first.arguments(), QVector<QVariant>({ 1, QStringLiteral("one") }));
    QCOMPARE(second.arguments(), QVector<QVariant>({ 2, QStringLiteral("two") }));
    // Comparing two QVariants may convert one to the type of the other, so the equality above does
    // not prove that the types survived. They are checked on their own.
    QCOMPARE(first.arguments().at(0).userType(), int(QMetaType::Int));
    QCOMPARE(first.arguments().at(1).userType(), int(QMetaType::QString));
    // The labels given to capture() come back unchanged, including "2signal()", although the
    // signal that fired was values(int,QString).
    QCOMPARE(second.connectionId(), QByteArray("connection"));
    QCOMPARE(second.senderObjectId(), QByteArray("sender"));
    QCOMPARE(second.signal(), QByteArray("2signal()"));
    QCOMPARE(second.receiverObjectId(), QByteArray("receiver"));
    QCOMPARE(second.slot(), QByteArray("1slot()"));
}

void tst_CapturedSignals::capturesSignalWithoutParametersWithNoArguments()
{
    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(&emitter, signalIndex("noArguments()")));
    QSignalSpy emitted(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted);

    emit emitter.noArguments();

    QCOMPARE(emitted.count(), 1);
    QVERIFY(emitted.first().first().value<ConnectedSignalEmittedEvent>().arguments().isEmpty());
}

void tst_CapturedSignals::reportsEmitterDestroyedOnce()
{
    // On the heap because it has to die before the captured signal that watches it.
    auto* emitter = new Emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(emitter, signalIndex("noArguments()")));
    QSignalSpy destroyed(captured.data(), &Vorn::ConnectedSignalPrivate::emitterDestroyed);

    delete emitter;
    // Gives a queued or repeated report the chance to arrive, so that the count of one below also
    // rules out a second.
    QCoreApplication::processEvents();

    QCOMPARE(destroyed.count(), 1);
    QCOMPARE(destroyed.first().first().toByteArray(), QByteArray("connection"));
}

void tst_CapturedSignals::stopsCapturingWhenDeleted()
{
    Emitter emitter;
    auto* captured = capture(&emitter, signalIndex("noArguments()"));
    // Makes sure the connection exists first; otherwise the 0 after the deletion would prove
    // nothing.
    QCOMPARE(emitter.receivers(SIGNAL(noArguments())), 1);

    delete captured;

    // The destructor must disconnect at once, without waiting for the event loop. The emission
    // that follows then has no one left to call.
    QCOMPARE(emitter.receivers(SIGNAL(noArguments())), 0);
    emit emitter.noArguments();
}

// Emissions from another thread reach the capturing thread as events, in emission order, each
// with its own arguments.
void tst_CapturedSignals::capturesEmissionsOfEmitterInAnotherThreadInOrder()
{
    const int emissions = 100;
    Emitter emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(&emitter, signalIndex("values(int,QString)")));
    QVector<QVariant> numbers;
    bool allInCapturingThread = true;
    connect(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted, this,
            [&](const ConnectedSignalEmittedEvent& event) {
                allInCapturingThread = allInCapturingThread && QThread::currentThread() == thread();
                // The text is the number in decimal, so emission 42 carries 42 and "42". A
                // mismatch would mean that arguments of two emissions got mixed while they were
                // queued.
                QCOMPARE(event.arguments().at(1).toString(),
                         QString::number(event.arguments().at(0).toInt()));
                numbers.append(event.arguments().at(0));
            });

    // The lambda uses this function's locals by reference, so the thread has to be finished before
    // they go out of scope.
    std::unique_ptr<QThread> emitting(QThread::create([&] {
        for (int number = 0; number < emissions; ++number)
            emit emitter.values(number, QString::number(number));
    }));
    // An object can be pushed to another thread only from the thread it lives in, so this comes
    // before the start. The signal was captured while both objects still shared a thread, and the
    // watch has to hold after the move.
    emitter.moveToThread(emitting.get());
    emitting->start();
    // wait() blocks without running the event loop, so the emissions pile up as events and are
    // delivered only by the QTRY_COMPARE below. The numbers 0 to 99 therefore pass through one
    // long queue, where a wrong order would show.
    QVERIFY(emitting->wait(30000));

    QTRY_COMPARE(numbers.size(), emissions);
    for (int number = 0; number < emissions; ++number)
        QCOMPARE(numbers.at(number).toInt(), number);
    QVERIFY(allInCapturingThread);
}

// The emitter is deleted in its own thread while its emissions are still queued to the captured
// signal: they arrive intact, followed by emitterDestroyed.
void tst_CapturedSignals::deliversEmissionsQueuedBeforeEmitterInAnotherThreadWasDeleted()
{
    auto* emitter = new Emitter;
    QScopedPointer<DynamicConnectedSignalPrivate> captured(
        capture(emitter, signalIndex("values(int,QString)")));
    QStringList received;
    connect(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted, this,
            [&](const ConnectedSignalEmittedEvent& event) {
                received.append(event.arguments().at(1).toString());
            });
    connect(captured.data(), &Vorn::ConnectedSignalPrivate::emitterDestroyed, this,
            [&](const QByteArray& connectionId) { received.append("destroyed " + connectionId); });

    // The pointer is captured by value, and the thread deletes the emitter after its second
    // emission. By the time wait() returns the object is gone, while nothing has been delivered to
    // this thread yet.
    std::unique_ptr<QThread> emitting(QThread::create([emitter] {
        emit emitter->values(1, QStringLiteral("one"));
        emit emitter->values(2, QStringLiteral("two"));
        delete emitter;
    }));
    emitter->moveToThread(emitting.get());
    emitting->start();
    QVERIFY(emitting->wait(30000));

    QTRY_COMPARE(received.size(), 3);
    // Events to one receiver keep the order in which they were posted, so the notice of
    // destruction must not overtake the two emissions before it.
    QCOMPARE(received, QStringList({ "one", "two", "destroyed connection" }));
}

// Captured signals are created and deleted over and over while another thread emits without
// pause. Under the address sanitizer any use of a deleted captured signal fails the test.
void tst_CapturedSignals::survivesDeletionWhileAnotherThreadEmits()
{
    Emitter emitter;
    std::atomic<bool> stop { false };
    std::atomic<int> emitted { 0 };
    std::unique_ptr<QThread> emitting(QThread::create([&] {
        while (!stop.load()) {
            emit emitter.values(emitted.load(), QStringLiteral("text"));
            ++emitted;
            // Keep the queue of the capturing thread short.
            QThread::yieldCurrentThread();
        }
    }));
    emitter.moveToThread(emitting.get());
    emitting->start();

    for (int round = 0; round < 200; ++round) {
        // A QPointer instead of a scoped one: the deletion below happens at a chosen moment, and
        // the pointer turning null confirms it.
        QPointer<DynamicConnectedSignalPrivate> captured(
            capture(&emitter, signalIndex("values(int,QString)")));
        QVERIFY(captured->watching);
        int received = 0;
        // The lambda refers to a counter of this round only. Deleting the captured signal also
        // removes this connection, so no later round can call it.
        connect(captured.data(), &Vorn::ConnectedSignalPrivate::connectedSignalEmitted, this,
                [&received] { ++received; });
        // Waits until emissions are really coming through, so that the deletion falls into live
        // traffic and not before the other thread has begun.
        QTRY_VERIFY(received > 0);
        delete captured.data();
        QVERIFY(captured.isNull());
        const int receivedWhenDeleted = received;
        // Events already on their way to the deleted object would be delivered here. They must
        // have vanished with it, leaving the counter where it was.
        QCoreApplication::processEvents();
        QCOMPARE(received, receivedWhenDeleted);
    }

    // Has to precede wait(): the emitting loop ends only when it sees this flag, and wait() would
    // otherwise run into its 30 seconds.
    stop = true;
    QVERIFY(emitting->wait(30000));
    QVERIFY(emitted.load() > 0);
}

// Provides a QCoreApplication, whose event loop the queued deliveries need, but no GUI. The moc
// file is included afterwards because the Q_OBJECT classes are declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_CapturedSignals)
#include "tst_capturedsignals.moc"
