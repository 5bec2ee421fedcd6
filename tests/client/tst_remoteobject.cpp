/*
 * Drives RemoteObject over real local sockets against a TestServer in the same process, from
 * construction and slot calls to connections in both directions and deletion inside signals.
 * init() starts a fresh server before a test and cleanup() waits until no WebSocket and no Counter
 * instance is left, so a leak fails the test that caused it. Requests move only while an event
 * loop runs, which here means inside QTRY_COMPARE, a spy's wait() or letEventLoopPass(). Tests can
 * therefore make a call first and attach spies to its handle afterwards. Order of arrival serves
 * as proof: an answered later call shows that earlier requests were dealt with.
 */
#include "ClientTestObjects.h"
#include "ClientTestSupport.h"
#include "RemoteObject.h"
#include "TestServer.h"

#include <QEventLoop>
#include <QMetaType>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace ClientTest;
using Vorn::ErrorInfo;
using Vorn::Client::IRemoteObjectConnection;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

// Receives errors through connections made with signal strings, as a client program may write
// them: the parameter is spelled ErrorInfo in the meta-object.
class ErrorProbe : public QObject
{
    Q_OBJECT

public slots:
    void onError(ErrorInfo errorInfo) { errors.append(errorInfo); }
    // A string-based connection finds a method by the parameter spelling moc recorded, so a SLOT()
    // text with the qualified name needs a slot declared with the qualified name.
    void onQualifiedError(Vorn::ErrorInfo errorInfo) { errors.append(errorInfo); }

public:
    QList<ErrorInfo> errors;
};

// Writes every remote signal it receives into a log that the test shares with the handles.
class SignalLog : public QObject
{
    Q_OBJECT

public:
    explicit SignalLog(QStringList* log)
        : m_log(log)
    { }

public slots:
    void onValue(int value) { m_log->append(QStringLiteral("signal %1").arg(value)); }

private:
    // Not owned; the list must outlive this object, so a test declares it first.
    QStringList* m_log;
};

class tst_RemoteObject : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesBadConstructionArgumentsFromTheEventLoop_data();
    void refusesBadConstructionArgumentsFromTheEventLoop();
    void acceptsUrlsThatPassTheCheck_data();
    void acceptsUrlsThatPassTheCheck();
    void callsRemoteSlotsAndReturnsTheirResults();
    void passesTheConstructorArgumentToTheInstance();
    void sendsRequestsMadeBeforeInstantiationInOrderBeforeConnected();
    void reportsFailedSlotCalls_data();
    void reportsFailedSlotCalls();
    void carriesOutCallsWhoseHandleWasDropped();
    void deliversRemoteSignalsToLocalSlots();
    void deliversLocalSignalsToRemoteSlots();
    void reportsAnswersAndRemoteSignalsInTheOrderTheyArrived();
    void reportsConnectArgumentErrors_data();
    void reportsConnectArgumentErrors();
    void handlesOfRemoteObjectWithoutInternalNeverReport();
    void closedRemoteObjectReportsOnlyANullSlotName();
    void disconnectEndsEstablishedConnection();
    void disconnectBeforeInstantiationDropsEveryMatchingQueuedConnection();
    void disconnectOfUnansweredConnectionEndsItOnceItStands();
    void disconnectOfUnansweredConnectionThatFailsOnlyFails();
    void connectedSlotMayDisconnectAndWaitForTheEnd();
    void connectedSlotMayDeleteTheRemoteObjectWithADisconnectPending();
    void errorSlotMayDeleteTheRemoteObject();
    void destroyingLocalReceiverEndsItsConnection();
    void queuedConnectionOfDestroyedLocalObjectIsDropped();
    void serverDestroyingTheInstanceReportsConnectionDropped();
    void errorSignalsWorkWithStringBasedQueuedConnections();
    void releasedBeforeTheSocketStandsLeavesNothingOpen_data();
    void releasedBeforeTheSocketStandsLeavesNothingOpen();
    void mayBeDeletedFromItsOwnSignals();
    void answerMayDeleteTheRemoteObjectAndWaitInAnEventLoop();

private:
    // Constructs a remote object on the test server and waits for connected().
    std::unique_ptr<RemoteObject> connectedRemoteObject(const char* className = "Counter");
    // Lets a few passes of the event loop go by: handles report on the second pass at the
    // latest, so one that has not reported by then never will for this cause.
    static void letEventLoopPass();

    // Holds a server only between init() and cleanup(). The _data() functions run outside that
    // span and must not use it.
    std::unique_ptr<TestServer> m_server;
};

void tst_RemoteObject::init()
{
    // QTestLib calls init() for every data row too, so counters such as acceptedConnections()
    // start from zero in each row.
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->listen(), "The test server does not listen.");
}

void tst_RemoteObject::cleanup()
{
    // What a deleted RemoteObject leaves for deferred deletion has to go first, because the server
    // sees a connection close only after the client has let it go. Both counts are then polled, as
    // the closing takes some passes of the event loop. The server is destroyed last, while its
    // counts are no longer needed, and the second round clears the deletions that its own
    // destruction scheduled.
    runDeferredDeletions();
    QTRY_COMPARE(m_server->openConnections(), 0);
    QTRY_COMPARE(Counter::liveInstances, 0);
    m_server.reset();
    runDeferredDeletions();
}

// Returns null when connected() does not come within five seconds, so callers check the result
// with QVERIFY before using it. By the time the object is handed over its connected() has been
// emitted, and a spy attached later sees only a repeated one.
std::unique_ptr<RemoteObject> tst_RemoteObject::connectedRemoteObject(const char* className)
{
    auto remoteObject = std::make_unique<RemoteObject>(className, plainUrl(m_server->port()));
    QSignalSpy connectedSpy(remoteObject.get(), &RemoteObject::connected);
    if (!connectedSpy.wait(5000))
        return nullptr;
    return remoteObject;
}

void tst_RemoteObject::letEventLoopPass()
{
    for (int pass = 0; pass < 5; ++pass)
        QCoreApplication::processEvents();
}

void tst_RemoteObject::refusesBadConstructionArgumentsFromTheEventLoop_data()
{
    // The URLs carry %1 in place of the port, because QTestLib runs this function before init()
    // and no server is listening yet. The test puts the port in.
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("expectedError");
    QTest::addColumn<QString>("expectedLog");

    const QString nullName
        = QStringLiteral("Failed to create remote object. Given class name is null.");
    const QString badUrl = QStringLiteral(
        "Failed to create remote object. Given url is invalid. Valid urls must have vorn or vorns "
        "as scheme, a non-empty host and a positive integer as port number.");

    // A null and an empty class name are treated alike: both give RemoteObjectNotFoundError and
    // the same log text.
    QTest::newRow("null class name") << QByteArray() << "vorn://localhost:%1/counter"
                                     << int(Vorn::RemoteObjectNotFoundError) << nullName;
    QTest::newRow("empty class name") << QByteArray("") << "vorn://localhost:%1/counter"
                                      << int(Vorn::RemoteObjectNotFoundError) << nullName;
    // Without a port in the text QUrl::port() returns -1, which is not a positive integer.
    QTest::newRow("no port") << QByteArray("Counter") << "vorn://localhost/counter"
                             << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
    QTest::newRow("empty host") << QByteArray("Counter") << "vorn://:%1/counter"
                                << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
    QTest::newRow("ws scheme") << QByteArray("Counter") << "ws://localhost:%1/counter"
                               << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
    QTest::newRow("https scheme") << QByteArray("Counter") << "https://localhost:%1/counter"
                                  << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
    // The space in the host makes QUrl itself reject the text.
    QTest::newRow("invalid url") << QByteArray("Counter") << "vorn://local host:%1/counter"
                                 << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
    // This text has no %1, so it reaches QUrl unchanged and gives an empty URL.
    QTest::newRow("empty url") << QByteArray("Counter") << QString()
                               << int(Vorn::InvalidRemoteObjectUrlError) << badUrl;
}

void tst_RemoteObject::refusesBadConstructionArgumentsFromTheEventLoop()
{
    QFETCH(QByteArray, className);
    QFETCH(QString, url);
    QFETCH(int, expectedError);
    QFETCH(QString, expectedLog);

    // Announced before the constructor runs, so that the message is expected whenever it is
    // logged. QTestLib fails the test if an announced message does not appear.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expectedLog));
    // QString::arg() on a text without a placeholder would log a warning of its own, so rows
    // without %1 are used as they are.
    const QUrl remoteUrl(url.contains(QLatin1String("%1")) ? url.arg(m_server->port()) : url);
    // constData() of a null QByteArray points to an empty string and is not null. The explicit
    // nullptr keeps the null row different from the empty one.
    RemoteObject remoteObject(className.isNull() ? nullptr : className.constData(), remoteUrl);
    // Connected only now: the error must still arrive.
    QSignalSpy errorSpy(&remoteObject, &RemoteObject::error);
    QSignalSpy connectedSpy(&remoteObject, &RemoteObject::connected);
    QCOMPARE(errorSpy.count(), 0);

    QTRY_COMPARE(errorSpy.count(), 1);
    COMPARE_ERROR(errorAt(errorSpy), connectionError(Vorn::ConnectionError(expectedError)));
    // The first report satisfied the wait above; these passes give a second error or a late
    // connected() time to show up before the counts are checked.
    letEventLoopPass();
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(connectedSpy.count(), 0);
    // Refused locally: nothing reached the server.
    QCOMPARE(m_server->acceptedConnections(), 0);
}

void tst_RemoteObject::acceptsUrlsThatPassTheCheck_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("connects");

    // QUrl stores the scheme in lower case, so a check against vorn also accepts VORN.
    QTest::newRow("scheme in capitals") << "VORN://localhost:%1/counter" << true;
    QTest::newRow("host in capitals") << "vorn://LocalHost:%1/counter" << true;
    // Counter is published under /counter, so a connected() in this row also shows that
    // /x/../counter was resolved to that path on the way.
    QTest::newRow("path not cleaned") << "vorn://localhost:%1/x/../counter" << true;
    // Nothing listens there: the URL passes, the socket fails.
    QTest::newRow("port 0") << "vorn://127.0.0.1:0/counter" << false;
}

void tst_RemoteObject::acceptsUrlsThatPassTheCheck()
{
    QFETCH(QString, url);
    QFETCH(bool, connects);

    RemoteObject remoteObject(
        "Counter", QUrl(url.contains(QLatin1String("%1")) ? url.arg(m_server->port()) : url));
    QSignalSpy errorSpy(&remoteObject, &RemoteObject::error);
    QSignalSpy connectedSpy(&remoteObject, &RemoteObject::connected);
    if (connects) {
        QTRY_COMPARE(connectedSpy.count(), 1);
        QCOMPARE(errorSpy.count(), 0);
        return;
    }
    QTRY_COMPARE(errorSpy.count(), 1);
    // Which error the socket gives for port 0 depends on the platform. Only the URL check's own
    // error is ruled out, since that would mean the URL was refused before a socket was tried.
    QVERIFY2(errorAt(errorSpy) != connectionError(Vorn::InvalidRemoteObjectUrlError),
             qPrintable(describe(errorAt(errorSpy))));
}

void tst_RemoteObject::callsRemoteSlotsAndReturnsTheirResults()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);

    // All three calls are sent before a spy exists on their handles. This works because answers
    // are reported from the event loop, which does not run before the first QTRY_COMPARE.
    auto sum = remoteObject->callRemoteSlot("add", 2, 3);
    auto echo = remoteObject->callRemoteSlotInternal("echo", { QStringLiteral("héllo") });
    auto nothing = remoteObject->callRemoteSlot("setValue", 4);
    QSignalSpy sumSpy(sum.data(), &IRemoteSlotResponse::responded);
    QSignalSpy echoSpy(echo.data(), &IRemoteSlotResponse::responded);
    QSignalSpy nothingSpy(nothing.data(), &IRemoteSlotResponse::responded);
    QCOMPARE(sumSpy.count(), 0);

    QTRY_COMPARE(nothingSpy.count(), 1);
    QTRY_COMPARE(sumSpy.count(), 1);
    QTRY_COMPARE(echoSpy.count(), 1);
    // QSignalSpy stores an argument of type QVariant as it is, not wrapped in a second QVariant,
    // so at(0).at(0) is the slot's result itself.
    QCOMPARE(sumSpy.at(0).at(0), QVariant(5));
    QCOMPARE(echoSpy.at(0).at(0), QVariant(QStringLiteral("héllo")));
    QVERIFY2(!nothingSpy.at(0).at(0).isValid(), "A void slot answers with an invalid result.");
}

void tst_RemoteObject::passesTheConstructorArgumentToTheInstance()
{
    // A string and an integer in one map show that the argument keeps its nesting and its value
    // types across the wire.
    const QVariantMap argument { { QStringLiteral("user"), QStringLiteral("ada") },
                                 { QStringLiteral("level"), 3 } };
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()), argument);
    // Called without waiting for connected(), so the request is queued until the instance exists
    // and its argument has been stored.
    auto response = remoteObject.callRemoteSlot("argument");
    QSignalSpy respondedSpy(response.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(respondedSpy.count(), 1);
    QCOMPARE(respondedSpy.at(0).at(0).value<QVariant>().toMap(), argument);
}

void tst_RemoteObject::sendsRequestsMadeBeforeInstantiationInOrderBeforeConnected()
{
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()));
    QList<QSharedPointer<IRemoteSlotResponse>> responses;
    QList<int> answers;
    for (int item = 0; item < 5; ++item) {
        // append() answers with the number of items that came before, so five calls with 0, 10,
        // 20, 30 and 40 must answer 0, 1, 2, 3 and 4. The factor of ten tells a position from an
        // item that was merely sent back.
        responses.append(remoteObject.callRemoteSlot("append", item * 10));
        QObject::connect(
            responses.last().data(), &IRemoteSlotResponse::responded,
            [&answers](const QVariant& response) { answers.append(response.toInt()); });
    }
    // A call made from connected() must come after every call queued before it.
    QSharedPointer<IRemoteSlotResponse> callFromConnected;
    QVariant answerFromConnected;
    QObject::connect(&remoteObject, &RemoteObject::connected, [&] {
        // Stored outside the lambda: a handle held only inside would be destroyed when the lambda
        // returns, and its answer would reach nobody.
        callFromConnected = remoteObject.callRemoteSlot("append", 99);
        QObject::connect(callFromConnected.data(), &IRemoteSlotResponse::responded,
                         [&](const QVariant& response) { answerFromConnected = response; });
    });

    QTRY_COMPARE(answers.size(), 5);
    // The answers are listed in the order they arrived, so this checks both the order on the
    // server and the order of reporting.
    QCOMPARE(answers, (QList<int> { 0, 1, 2, 3, 4 }));
    QTRY_VERIFY(answerFromConnected.isValid());
    // Five items were already there, so 5 means that the call made from connected() came last. A
    // smaller number would mean that it overtook a queued call.
    QCOMPARE(answerFromConnected.toInt(), 5);
}

void tst_RemoteObject::reportsFailedSlotCalls_data()
{
    QTest::addColumn<QByteArray>("slotName");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("expectedError");

    // A null name is an InvalidSlotError, while a name that the server cannot match is a
    // RemoteSlotNotFoundError.
    QTest::newRow("null slot name")
        << QByteArray() << QVariantList { 1 } << int(Vorn::InvalidSlotError);
    QTest::newRow("unknown slot") << QByteArray("nope") << QVariantList {}
                                  << int(Vorn::RemoteSlotNotFoundError);
    // Counter does have a public slot of this name, but without the REMOTE_SLOT tag. A client gets
    // the same error as for a slot that does not exist.
    QTest::newRow("untagged slot")
        << QByteArray("untaggedSlot") << QVariantList {} << int(Vorn::RemoteSlotNotFoundError);
    QTest::newRow("wrong argument types")
        << QByteArray("add") << QVariantList { QStringLiteral("one"), 2 }
        << int(Vorn::RemoteSlotNotFoundError);
    // Eleven arguments are refused as an invalid message. Were only the slot looked up, the error
    // would be RemoteSlotNotFoundError, because add() takes two.
    QTest::newRow("more than ten arguments")
        << QByteArray("add") << QVector<QVariant>(11, 1).toList() << int(Vorn::InvalidMessageError);
}

void tst_RemoteObject::reportsFailedSlotCalls()
{
    QFETCH(QByteArray, slotName);
    QFETCH(QVariantList, arguments);
    QFETCH(int, expectedError);

    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    auto response = remoteObject->callRemoteSlotInternal(
        slotName.isNull() ? nullptr : slotName.constData(), arguments.toVector());
    QSignalSpy failedSpy(response.data(), &IRemoteSlotResponse::failed);
    QSignalSpy respondedSpy(response.data(), &IRemoteSlotResponse::responded);
    // The failure must not be reported from inside the call, not even for a null name that can be
    // judged on the spot; otherwise the caller could not connect to failed() in time.
    QCOMPARE(failedSpy.count(), 0);

    QTRY_COMPARE(failedSpy.count(), 1);
    COMPARE_ERROR(errorAt(failedSpy), connectionError(Vorn::ConnectionError(expectedError)));
    QCOMPARE(respondedSpy.count(), 0);
}

void tst_RemoteObject::carriesOutCallsWhoseHandleWasDropped()
{
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()));
    // Dropped before the instance exists and again after: both calls still happen.
    remoteObject.callRemoteSlot("setValue", 5).reset();
    // With its handle gone the first call cannot be observed directly. Requests are carried out in
    // order, so reading 5 here proves that setValue(5) ran.
    auto value = remoteObject.callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    QCOMPARE(valueSpy.at(0).at(0), QVariant(5));

    // The same check with the instance in place, where the call is sent without waiting in the
    // queue for instantiation.
    remoteObject.callRemoteSlot("setValue", 6).reset();
    value = remoteObject.callRemoteSlot("value");
    QSignalSpy secondValueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(secondValueSpy.count(), 1);
    QCOMPARE(secondValueSpy.at(0).at(0), QVariant(6));
}

void tst_RemoteObject::deliversRemoteSignalsToLocalSlots()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalReceiver receiver;
    // The remote side is known only by name and signature, so the connection is made with SIGNAL()
    // and SLOT() texts. The local slot's int must match the int of the signal.
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &receiver, SLOT(onValue(int)));
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QSignalSpy failedSpy(connection.data(), &IRemoteObjectConnection::failed);
    QTRY_COMPARE(connectedSpy.count(), 1);

    remoteObject->callRemoteSlot("setValue", 7);
    remoteObject->callRemoteSlot("setValue", 8);
    // Comparing the whole list checks that each change arrives once and in the order of the calls,
    // 7 before 8.
    QTRY_COMPARE(receiver.values, (QList<int> { 7, 8 }));
    QCOMPARE(failedSpy.count(), 0);
}

void tst_RemoteObject::deliversLocalSignalsToRemoteSlots()
{
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()));
    LocalSender sender;
    // Made before the instance exists: queued and sent right before connected().
    auto connection
        = RemoteObject::connect(&sender, SIGNAL(changed(int)), &remoteObject, SLOT(setValue(int)));
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QTRY_COMPARE(connectedSpy.count(), 1);

    // The emission is sent as a request before the value call below, so the answer 9 shows that
    // the remote slot ran with the signal's argument.
    emit sender.changed(9);
    auto value = remoteObject.callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    QCOMPARE(valueSpy.at(0).at(0), QVariant(9));
}

void tst_RemoteObject::reportsAnswersAndRemoteSignalsInTheOrderTheyArrived()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    QStringList log;
    SignalLog signalLog(&log);
    // Logs an answer as its name, a space and the result. A void slot answers with an invalid
    // QVariant, whose text is empty, which is why its entry is "set " with a trailing space.
    const auto logResponse
        = [&log](const QSharedPointer<IRemoteSlotResponse>& response, const QString& name) {
              QObject::connect(response.data(), &IRemoteSlotResponse::responded,
                               [&log, name](const QVariant& result) {
                                   // The log is captured by reference and lives as long as the
                                   // test. The name is copied, because the caller's temporary is
                                   // gone when the answer comes.
                                   log.append(name + QLatin1Char(' ') + result.toString());
                               });
          };

    // The server answers the connection before it runs the call that emits the signal, and
    // the call's answer follows the signal.
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &signalLog, SLOT(onValue(int)));
    QObject::connect(connection.data(), &IRemoteObjectConnection::connected,
                     [&log] { log.append(QStringLiteral("connected")); });
    auto firstSet = remoteObject->callRemoteSlot("setValue", 1);
    logResponse(firstSet, QStringLiteral("set"));
    // Three entries are due from the first round: connected, signal 1 and the empty answer of
    // setValue. Waiting for them separates the two rounds.
    QTRY_COMPARE(log.size(), 3);

    // An answer that the server sent before a signal reaches the user before the signal.
    auto before = remoteObject->callRemoteSlot("value");
    logResponse(before, QStringLiteral("value"));
    // Between two reads of the value, so one answer precedes the signal and two follow it. The
    // second round adds value 1, signal 2, the empty answer and value 2, which makes seven
    // entries.
    auto secondSet = remoteObject->callRemoteSlot("setValue", 2);
    logResponse(secondSet, QStringLiteral("set"));
    auto after = remoteObject->callRemoteSlot("value");
    logResponse(after, QStringLiteral("value"));
    QTRY_COMPARE(log.size(), 7);

    // Answers and signals reach the user by different objects, the call handles and the
    // connection. One shared log is what makes their relative order visible.
    QCOMPARE(log,
             (QStringList { QStringLiteral("connected"), QStringLiteral("signal 1"),
                            QStringLiteral("set "), QStringLiteral("value 1"),
                            QStringLiteral("signal 2"), QStringLiteral("set "),
                            QStringLiteral("value 2") }));
}

void tst_RemoteObject::reportsConnectArgumentErrors_data()
{
    QTest::addColumn<bool>("remoteSignal");
    QTest::addColumn<bool>("nullRemoteObject");
    QTest::addColumn<bool>("nullLocalObject");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("expectedError");

    // The same eight cases run for both directions, which gives sixteen rows. In the last case the
    // missing method is the remote one, so the error is InvalidSignalError for a remote signal and
    // InvalidSlotError for a remote slot.
    for (const bool remoteSignal : { true, false }) {
        // SIGNAL() puts the digit 2 before the signature and SLOT() the digit 1. That digit is
        // what tells a slot text given as a signal from a real signal text.
        const QByteArray signal = remoteSignal ? SIGNAL(valueChanged(int)) : SIGNAL(changed(int));
        const QByteArray slot = remoteSignal ? SLOT(onValue(int)) : SLOT(setValue(int));
        const char* direction = remoteSignal ? "remote to local: " : "local to remote: ";
        const auto row = [direction](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString::fromLatin1(direction) + QLatin1String(name)));
        };
        row("null remote object") << remoteSignal << true << false << signal << slot
                                  << int(Vorn::InvalidObjectError);
        // Signal and slot are swapped as well as the object being null, so three errors would
        // apply. InvalidObjectError must win, which fixes the order of the checks.
        row("null remote object beats bad strings")
            << remoteSignal << true << false << slot << signal << int(Vorn::InvalidObjectError);
        row("null local object") << remoteSignal << false << true << signal << slot
                                 << int(Vorn::InvalidObjectError);
        row("null signal") << remoteSignal << false << false << QByteArray() << slot
                           << int(Vorn::InvalidSignalError);
        row("slot string as signal")
            << remoteSignal << false << false << slot << slot << int(Vorn::InvalidSignalError);
        row("null slot") << remoteSignal << false << false << signal << QByteArray()
                         << int(Vorn::InvalidSlotError);
        row("signal string as slot")
            << remoteSignal << false << false << signal << signal << int(Vorn::InvalidSlotError);
        // Refused by the server, which alone knows the remote side.
        row("remote method not found")
            << remoteSignal << false << false
            << (remoteSignal ? QByteArray(SIGNAL(nope(int))) : signal)
            << (remoteSignal ? slot : QByteArray(SLOT(nope(int))))
            << int(remoteSignal ? Vorn::InvalidSignalError : Vorn::InvalidSlotError);
    }
}

void tst_RemoteObject::reportsConnectArgumentErrors()
{
    QFETCH(bool, remoteSignal);
    QFETCH(bool, nullRemoteObject);
    QFETCH(bool, nullLocalObject);
    QFETCH(QByteArray, signal);
    QFETCH(QByteArray, slot);
    QFETCH(int, expectedError);

    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalSender sender;
    LocalReceiver receiver;
    RemoteObject* remote = nullRemoteObject ? nullptr : remoteObject.get();
    // As with a class name, a null QByteArray has to be turned into nullptr by hand, since
    // constData() would give an empty string.
    const char* signalText = signal.isNull() ? nullptr : signal.constData();
    const char* slotText = slot.isNull() ? nullptr : slot.constData();
    // The type of the arguments selects the overload and with it the direction. Both conditionals
    // keep the pointer type even when they yield null, so a null object still takes the intended
    // overload.
    const QSharedPointer<IRemoteObjectConnection> connection = remoteSignal
        ? RemoteObject::connect(remote, signalText, nullLocalObject ? nullptr : &receiver, slotText)
        : RemoteObject::connect(nullLocalObject ? nullptr : &sender, signalText, remote, slotText);
    // Even a refused connect() returns a handle, and the refusal is reported through it later, so
    // this spy is in time.
    QSignalSpy failedSpy(connection.data(), &IRemoteObjectConnection::failed);
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QTRY_COMPARE(failedSpy.count(), 1);
    COMPARE_ERROR(errorAt(failedSpy), connectionError(Vorn::ConnectionError(expectedError)));
    QCOMPARE(connectedSpy.count(), 0);
}

// A URL refused in the constructor leaves an object on which calls, connects and disconnects must
// be harmless. Their handles stay silent, even for errors that would otherwise be reported, such
// as a null slot name. Only the object itself reports, once.
void tst_RemoteObject::handlesOfRemoteObjectWithoutInternalNeverReport()
{
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Given url is invalid"));
    RemoteObject remoteObject("Counter", QUrl(QStringLiteral("vorn://localhost/counter")));
    QSignalSpy errorSpy(&remoteObject, &RemoteObject::error);
    LocalReceiver receiver;
    auto connection = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)), &receiver,
                                            SLOT(onValue(int)));
    // Everything is null here except the remote object. On a working object this would fail with
    // an error; here it must stay silent.
    auto badConnection = RemoteObject::connect(&remoteObject, nullptr, nullptr, nullptr);
    auto call = remoteObject.callRemoteSlot("add", 1, 2);
    auto nullNameCall = remoteObject.callRemoteSlotInternal(nullptr, {});
    RemoteObject::disconnect(&remoteObject, SIGNAL(valueChanged(int)), &receiver,
                             SLOT(onValue(int)));
    QList<QSharedPointer<QSignalSpy>> spies;
    for (QObject* handle :
         { static_cast<QObject*>(connection.data()), static_cast<QObject*>(badConnection.data()),
           static_cast<QObject*>(call.data()), static_cast<QObject*>(nullNameCall.data()) }) {
        // methodOffset() is the index of the first method that the handle's class declares itself.
        // Starting there leaves out inherited signals such as QObject::destroyed.
        for (int method = handle->metaObject()->methodOffset();
             method < handle->metaObject()->methodCount(); ++method) {
            if (handle->metaObject()->method(method).methodType() == QMetaMethod::Signal)
                spies.append(QSharedPointer<QSignalSpy>::create(
                    handle, handle->metaObject()->method(method)));
        }
    }

    // Waiting for the object's own error first shows that reports from the event loop have begun,
    // so the silence of the handles checked below means something.
    QTRY_COMPARE(errorSpy.count(), 1);
    COMPARE_ERROR(errorAt(errorSpy), connectionError(Vorn::InvalidRemoteObjectUrlError));
    letEventLoopPass();
    for (const QSharedPointer<QSignalSpy>& spy : qAsConst(spies))
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
}

void tst_RemoteObject::closedRemoteObjectReportsOnlyANullSlotName()
{
    // The server refuses this class name, so unlike an object with a bad URL this one got as far
    // as a connection and was closed afterwards. In that state a null slot name is still reported,
    // while other requests are ignored.
    RemoteObject remoteObject("NoSuchClass", plainUrl(m_server->port()));
    QSignalSpy errorSpy(&remoteObject, &RemoteObject::error);
    QTRY_COMPARE(errorSpy.count(), 1);
    COMPARE_ERROR(errorAt(errorSpy), connectionError(Vorn::RemoteObjectNotFoundError));

    auto nullName = remoteObject.callRemoteSlotInternal(nullptr, {});
    auto call = remoteObject.callRemoteSlot("add", 1, 2);
    LocalReceiver receiver;
    // Signal and slot are null, which would be an error on an open object. After closing even that
    // is not reported.
    auto connection = RemoteObject::connect(&remoteObject, nullptr, &receiver, nullptr);
    QSignalSpy nullNameSpy(nullName.data(), &IRemoteSlotResponse::failed);
    QSignalSpy callFailedSpy(call.data(), &IRemoteSlotResponse::failed);
    QSignalSpy callRespondedSpy(call.data(), &IRemoteSlotResponse::responded);
    QSignalSpy connectionSpy(connection.data(), &IRemoteObjectConnection::failed);

    QTRY_COMPARE(nullNameSpy.count(), 1);
    COMPARE_ERROR(errorAt(nullNameSpy), connectionError(Vorn::InvalidSlotError));
    letEventLoopPass();
    // Counts cannot be negative, so a sum of zero means that all three are zero.
    QCOMPARE(callFailedSpy.count() + callRespondedSpy.count() + connectionSpy.count(), 0);
    QCOMPARE(errorSpy.count(), 1);
}

void tst_RemoteObject::disconnectEndsEstablishedConnection()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalReceiver receiver;
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &receiver, SLOT(onValue(int)));
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QSignalSpy disconnectedSpy(connection.data(), &IRemoteObjectConnection::disconnected);
    QTRY_COMPARE(connectedSpy.count(), 1);

    // Matched after normalisation.
    RemoteObject::disconnect(remoteObject.get(), "2valueChanged( int )", &receiver,
                             "1onValue (int)");
    QTRY_COMPARE(disconnectedSpy.count(), 1);

    // The answer to value() is sent after anything that setValue(3) causes. Once it is here, a
    // signal that was still being forwarded would have arrived too, so the empty list is not just
    // a matter of timing.
    remoteObject->callRemoteSlot("setValue", 3);
    auto value = remoteObject->callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    letEventLoopPass();
    QVERIFY2(receiver.values.isEmpty(), "A disconnected signal still arrived.");
}

void tst_RemoteObject::disconnectBeforeInstantiationDropsEveryMatchingQueuedConnection()
{
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()));
    LocalReceiver receiver;
    LocalReceiver otherReceiver;
    auto first = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)), &receiver,
                                       SLOT(onValue(int)));
    // The same four arguments as the first connection, which makes two separate queued requests.
    // One disconnect() has to remove both.
    auto second = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)), &receiver,
                                        SLOT(onValue(int)));
    // Differs only in its receiver, and must survive. It also shows when the queue has been sent.
    auto kept = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)), &otherReceiver,
                                      SLOT(onValue(int)));
    QSignalSpy firstSpy(first.data(), &IRemoteObjectConnection::connected);
    QSignalSpy secondSpy(second.data(), &IRemoteObjectConnection::connected);
    QSignalSpy keptSpy(kept.data(), &IRemoteObjectConnection::connected);

    RemoteObject::disconnect(&remoteObject, "2valueChanged(int)", &receiver, "1onValue( int )");

    QTRY_COMPARE(keptSpy.count(), 1);
    remoteObject.callRemoteSlot("setValue", 4);
    // The kept connection delivers the change, so the signal was emitted. The other receiver's
    // empty list then means that its connections were dropped and not that nothing happened.
    QTRY_COMPARE(otherReceiver.values, QList<int> { 4 });
    letEventLoopPass();
    QCOMPARE(firstSpy.count() + secondSpy.count(), 0);
    QVERIFY(receiver.values.isEmpty());
}

void tst_RemoteObject::disconnectOfUnansweredConnectionEndsItOnceItStands()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalReceiver receiver;
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &receiver, SLOT(onValue(int)));
    // One list for all three signals, because the order matters: connected() has to come before
    // disconnected(), and failed() not at all.
    QStringList reports;
    QObject::connect(connection.data(), &IRemoteObjectConnection::connected,
                     [&reports] { reports.append(QStringLiteral("connected")); });
    QObject::connect(connection.data(), &IRemoteObjectConnection::disconnected,
                     [&reports] { reports.append(QStringLiteral("disconnected")); });
    QObject::connect(connection.data(), &IRemoteObjectConnection::failed,
                     [&reports] { reports.append(QStringLiteral("failed")); });

    // The server has not answered the connection request yet.
    RemoteObject::disconnect(remoteObject.get(), SIGNAL(valueChanged(int)), &receiver,
                             SLOT(onValue(int)));

    // The early disconnect neither cancels the request silently nor gets lost. It waits for the
    // server's answer and then ends the connection, so the handle reports both steps.
    QTRY_COMPARE(reports,
                 (QStringList { QStringLiteral("connected"), QStringLiteral("disconnected") }));
    remoteObject->callRemoteSlot("setValue", 3);
    auto value = remoteObject->callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    letEventLoopPass();
    QVERIFY2(receiver.values.isEmpty(), "A disconnected signal still arrived.");
}

void tst_RemoteObject::disconnectOfUnansweredConnectionThatFailsOnlyFails()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalSender sender;
    // The server has no slot nope(int), so this request will be refused. The disconnect asked for
    // meanwhile then has nothing to end and must not be reported.
    auto connection
        = RemoteObject::connect(&sender, SIGNAL(changed(int)), remoteObject.get(), SLOT(nope(int)));
    QSignalSpy failedSpy(connection.data(), &IRemoteObjectConnection::failed);
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QSignalSpy disconnectedSpy(connection.data(), &IRemoteObjectConnection::disconnected);
    RemoteObject::disconnect(&sender, SIGNAL(changed(int)), remoteObject.get(), SLOT(nope(int)));

    QTRY_COMPARE(failedSpy.count(), 1);
    COMPARE_ERROR(errorAt(failedSpy), connectionError(Vorn::InvalidSlotError));
    // The connection still works as a whole: a later call is answered.
    auto value = remoteObject->callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    letEventLoopPass();
    // Checked after a complete round trip and some passes of the event loop, so a disconnected()
    // that came late would be counted as well.
    QCOMPARE(connectedSpy.count() + disconnectedSpy.count(), 0);
}

// The handle's connected() is emitted while its record is being marked as standing; a slot of the
// user's may end the connection and wait for the end in an event loop of its own, in which the
// record goes. The sanitizer build sees a read of the ended record.
void tst_RemoteObject::connectedSlotMayDisconnectAndWaitForTheEnd()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalReceiver receiver;
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &receiver, SLOT(onValue(int)));
    QSignalSpy disconnectedSpy(connection.data(), &IRemoteObjectConnection::disconnected);
    bool endedWithinTheSlot = false;
    QObject::connect(connection.data(), &IRemoteObjectConnection::connected, [&] {
        RemoteObject::disconnect(remoteObject.get(), SIGNAL(valueChanged(int)), &receiver,
                                 SLOT(onValue(int)));
        // This runs a nested event loop while connected() is still being emitted. It gives true
        // only if disconnected() arrives before the slot returns.
        endedWithinTheSlot = disconnectedSpy.wait(5000);
    });

    QTRY_VERIFY2(endedWithinTheSlot, "The disconnection did not end within the connected() slot.");
    // A call after the nested loop shows that the remote object still works once control has come
    // back through the interrupted emission.
    auto value = remoteObject->callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    QCOMPARE(disconnectedSpy.count(), 1);
}

// A disconnect asked before the connection stands is sent once connected() has been reported; a
// slot of the user's may have deleted the remote object by then, and an event loop of its own (here
// the deferred deletions it runs) takes the remote object's internals with it. The sanitizer build
// sees a read of the deleted internals.
void tst_RemoteObject::connectedSlotMayDeleteTheRemoteObjectWithADisconnectPending()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    LocalReceiver receiver;
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            &receiver, SLOT(onValue(int)));
    // No event loop has run since connect(), so the request is still unanswered and the disconnect
    // is pending when connected() comes.
    RemoteObject::disconnect(remoteObject.get(), SIGNAL(valueChanged(int)), &receiver,
                             SLOT(onValue(int)));
    bool deletedWithinTheSlot = false;
    QObject::connect(connection.data(), &IRemoteObjectConnection::connected, [&] {
        remoteObject.reset();
        // Deletions posted at the current loop level are not carried out by a plain
        // processEvents(). Asking for DeferredDelete by name runs them here, before control
        // returns to the code that emitted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deletedWithinTheSlot = true;
    });

    QTRY_VERIFY2(deletedWithinTheSlot, "The connection never reported connected().");
    // Gives the library time to act on the pending disconnect, which is when it would touch what
    // has been deleted.
    letEventLoopPass();
}

// A refused instantiation reports error() and then disconnected(); a slot of the user's may
// delete the remote object on error() and run the deferred deletions, which take the remote
// object's internals with it. The sanitizer build sees the deleted internals emit.
void tst_RemoteObject::errorSlotMayDeleteTheRemoteObject()
{
    auto remoteObject = std::make_unique<RemoteObject>("NoSuchClass", plainUrl(m_server->port()));
    bool deletedWithinTheSlot = false;
    QObject::connect(remoteObject.get(), &RemoteObject::error, [&] {
        // The sender is deleted during its own emission, so after error() the library may use
        // neither the object nor its internals without checking that they still exist.
        remoteObject.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deletedWithinTheSlot = true;
    });

    QTRY_VERIFY2(deletedWithinTheSlot, "The remote object never reported error().");
    letEventLoopPass();
}

void tst_RemoteObject::destroyingLocalReceiverEndsItsConnection()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    auto receiver = std::make_unique<LocalReceiver>();
    auto connection = RemoteObject::connect(remoteObject.get(), SIGNAL(valueChanged(int)),
                                            receiver.get(), SLOT(onValue(int)));
    QSignalSpy connectedSpy(connection.data(), &IRemoteObjectConnection::connected);
    QSignalSpy disconnectedSpy(connection.data(), &IRemoteObjectConnection::disconnected);
    QTRY_COMPARE(connectedSpy.count(), 1);

    // No disconnect() is called: the destruction of the receiver alone has to end the connection,
    // and the handle reports it like a requested end.
    receiver.reset();
    QTRY_COMPARE(disconnectedSpy.count(), 1);
    // The server no longer emits towards it, and the remote object goes on working.
    auto result = remoteObject->callRemoteSlot("setValue", 2);
    QSignalSpy resultSpy(result.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(resultSpy.count(), 1);
}

void tst_RemoteObject::queuedConnectionOfDestroyedLocalObjectIsDropped()
{
    RemoteObject remoteObject("Counter", plainUrl(m_server->port()));
    QSignalSpy remoteConnectedSpy(&remoteObject, &RemoteObject::connected);
    auto receiver = std::make_unique<LocalReceiver>();
    auto connection = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)),
                                            receiver.get(), SLOT(onValue(int)));
    // All three signals are watched. A connection dropped from the queue has neither stood nor
    // failed, so its handle has nothing to report.
    QList<QSharedPointer<QSignalSpy>> spies {
        QSharedPointer<QSignalSpy>::create(connection.data(), &IRemoteObjectConnection::connected),
        QSharedPointer<QSignalSpy>::create(connection.data(), &IRemoteObjectConnection::failed),
        QSharedPointer<QSignalSpy>::create(connection.data(),
                                           &IRemoteObjectConnection::disconnected)
    };
    // Destroyed before any event loop has run, while the request is still in the queue and holds
    // on to an object that is about to go.
    receiver.reset();

    QTRY_COMPARE(remoteConnectedSpy.count(), 1);
    // Queued connection requests are sent before connected(). If this one had been sent, its
    // answer would have come before the answer to this call.
    auto value = remoteObject.callRemoteSlot("value");
    QSignalSpy valueSpy(value.data(), &IRemoteSlotResponse::responded);
    QTRY_COMPARE(valueSpy.count(), 1);
    letEventLoopPass();
    for (const QSharedPointer<QSignalSpy>& spy : qAsConst(spies))
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
}

void tst_RemoteObject::serverDestroyingTheInstanceReportsConnectionDropped()
{
    auto remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    QSignalSpy errorSpy(remoteObject.get(), &RemoteObject::error);
    // The object has reported connected() already, so the zero expected below means that it is not
    // instantiated a second time after the drop.
    QSignalSpy connectedSpy(remoteObject.get(), &RemoteObject::connected);
    // The handle is dropped at once. The test follows the effect on the object and not the answer
    // to this call.
    remoteObject->callRemoteSlot("destroySelf");

    QTRY_COMPARE(errorSpy.count(), 1);
    COMPARE_ERROR(errorAt(errorSpy), connectionError(Vorn::ConnectionDroppedError));
    // Closed now: later requests are ignored, and nothing more is reported.
    auto call = remoteObject->callRemoteSlot("value");
    QSignalSpy callSpy(call.data(), &IRemoteSlotResponse::responded);
    letEventLoopPass();
    QCOMPARE(callSpy.count(), 0);
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(connectedSpy.count(), 0);
    // Its connection had no other remote object: it is given up.
    QTRY_COMPARE(m_server->openConnections(), 0);
}

void tst_RemoteObject::errorSignalsWorkWithStringBasedQueuedConnections()
{
    RemoteObject remoteObject("NoSuchClass", plainUrl(m_server->port()));
    QCOMPARE(QMetaType::typeName(qMetaTypeId<Vorn::ErrorInfo>()), "Vorn::ErrorInfo");
    // A queued connection copies its arguments through the meta type found by the parameter's
    // name. The short spelling must therefore be registered as an alias of the same type, or the
    // connections below could not queue an ErrorInfo.
    QCOMPARE(QMetaType::type("ErrorInfo"), qMetaTypeId<Vorn::ErrorInfo>());

    ErrorProbe remoteObjectProbe;
    QVERIFY(QObject::connect(&remoteObject, SIGNAL(error(ErrorInfo)), &remoteObjectProbe,
                             SLOT(onError(ErrorInfo)), Qt::QueuedConnection));
    // A spy made from a signal text finds its signal by name, like the connections under test.
    // isValid() tells whether that lookup succeeded.
    QSignalSpy stringSpy(&remoteObject, SIGNAL(error(ErrorInfo)));
    QVERIFY(stringSpy.isValid());

    // The null receiver makes the connection fail with InvalidObjectError, which provides a
    // failed() signal to observe.
    auto connection = RemoteObject::connect(&remoteObject, SIGNAL(valueChanged(int)), nullptr,
                                            SLOT(onValue(int)));
    ErrorProbe connectionProbe;
    QVERIFY(QObject::connect(connection.data(), SIGNAL(failed(ErrorInfo)), &connectionProbe,
                             SLOT(onError(ErrorInfo)), Qt::QueuedConnection));

    // The null slot name makes this call fail with InvalidSlotError, again only to provoke a
    // report. Here the parameter is spelled with its namespace, where the connection's signal uses
    // the short name.
    auto response = remoteObject.callRemoteSlotInternal(nullptr, {});
    ErrorProbe responseProbe;
    QVERIFY(QObject::connect(response.data(), SIGNAL(failed(Vorn::ErrorInfo)), &responseProbe,
                             SLOT(onQualifiedError(Vorn::ErrorInfo)), Qt::QueuedConnection));

    QTRY_COMPARE(remoteObjectProbe.errors.size(), 1);
    COMPARE_ERROR(remoteObjectProbe.errors.first(),
                  connectionError(Vorn::RemoteObjectNotFoundError));
    QCOMPARE(stringSpy.count(), 1);
    COMPARE_ERROR(errorAt(stringSpy), connectionError(Vorn::RemoteObjectNotFoundError));
    QTRY_COMPARE(connectionProbe.errors.size(), 1);
    COMPARE_ERROR(connectionProbe.errors.first(), connectionError(Vorn::InvalidObjectError));
    QTRY_COMPARE(responseProbe.errors.size(), 1);
    COMPARE_ERROR(responseProbe.errors.first(), connectionError(Vorn::InvalidSlotError));
}

void tst_RemoteObject::releasedBeforeTheSocketStandsLeavesNothingOpen_data()
{
    // With true the remote object asks for a WebSocket of its own, with false it may share one
    // with others for the same server. Each kind has to be given up when its only user goes early.
    QTest::addColumn<bool>("ownConnection");
    QTest::newRow("shared connection") << false;
    QTest::newRow("own connection") << true;
}

void tst_RemoteObject::releasedBeforeTheSocketStandsLeavesNothingOpen()
{
    QFETCH(bool, ownConnection);
    {
        // Constructed and destroyed in this block without an event loop in between, so the
        // WebSocket cannot have been established when its user goes.
        RemoteObject remoteObject("Counter", plainUrl(m_server->port()), QVariant(),
                                  QSslConfiguration::defaultConfiguration(), QNetworkProxy(),
                                  ownConnection);
    }
    // cleanup() checks that no WebSocket and no instance stays behind.
    runDeferredDeletions();
    // Another object for the same server must still connect. An abandoned attempt that stayed
    // behind could otherwise be reused or stand in its way.
    RemoteObject next("Counter", plainUrl(m_server->port()));
    QSignalSpy nextConnected(&next, &RemoteObject::connected);
    QTRY_COMPARE(nextConnected.count(), 1);
}

void tst_RemoteObject::mayBeDeletedFromItsOwnSignals()
{
    // One connection for all three: the refused one ends it for the others.
    auto* connectedOne = new RemoteObject("Counter", plainUrl(m_server->port()));
    int ended = 0;
    Vorn::ErrorInfo droppedError;
    Vorn::ErrorInfo refusedError;
    QObject::connect(connectedOne, &RemoteObject::connected, this, [&] {
        delete connectedOne;
        ++ended;
        // Created inside the slot, directly after the first object was deleted, so that the two
        // new objects join the connection it has just left.
        auto* dropped = new RemoteObject("Counter", plainUrl(m_server->port()));
        auto* refused = new RemoteObject("NoSuchClass", plainUrl(m_server->port()));
        for (RemoteObject* remoteObject : { dropped, refused }) {
            // Each object writes its error to a variable of its own, because the two are expected
            // to fail for different reasons.
            Vorn::ErrorInfo* reported = remoteObject == dropped ? &droppedError : &refusedError;
            QObject::connect(remoteObject, &RemoteObject::error, this,
                             [&ended, remoteObject, reported](const Vorn::ErrorInfo& errorInfo) {
                                 *reported = errorInfo;
                                 delete remoteObject;
                                 // The slot is still running although its sender is gone. Qt keeps
                                 // the functor until the call returns, so the captured values can
                                 // still be used.
                                 ++ended;
                             });
        }
    });
    // One count for connected() and one for each error() make three. A deletion that stopped the
    // others from reporting would leave it lower.
    QTRY_COMPARE(ended, 3);
    COMPARE_ERROR(refusedError, connectionError(Vorn::RemoteObjectNotFoundError));
    // This object's class exists, but the server's refusal of the other one ended the connection
    // they shared, so it reports a drop.
    COMPARE_ERROR(droppedError, connectionError(Vorn::ConnectionDroppedError));
}

// The answer's slot deletes the remote object and waits in an event loop of its own, in which what
// the remote object leaves behind goes and the other call's answer may still arrive.
void tst_RemoteObject::answerMayDeleteTheRemoteObjectAndWaitInAnEventLoop()
{
    std::unique_ptr<RemoteObject> remoteObject = connectedRemoteObject();
    QVERIFY(remoteObject);
    const auto first = remoteObject->callRemoteSlot("add", 2, 3);
    // Still unanswered or just arriving when the first answer's slot deletes the object, which is
    // the situation under test.
    const auto second = remoteObject->callRemoteSlot("add", 4, 5);
    QSignalSpy secondAnswered(second.data(), &IRemoteSlotResponse::responded);
    QSignalSpy secondFailed(second.data(), &IRemoteSlotResponse::failed);
    QVariant firstResult;
    QObject::connect(first.data(), &IRemoteSlotResponse::responded, [&](const QVariant& result) {
        firstResult = result;
        // Deletes the remote object while its answer is being reported. The handles are held by
        // the test and stay valid.
        remoteObject.reset();
        // Long enough for the deferred deletions to run in this loop.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QTRY_VERIFY(!remoteObject);
    QCOMPARE(firstResult.toInt(), 5);
    runDeferredDeletions();
    // Whether the second answer still gets through depends on timing, so none is accepted as well
    // as one. What must not happen is both responded() and failed(), or either of them twice.
    QVERIFY2(secondAnswered.count() + secondFailed.count() <= 1,
             "the other call's handle reported more than once");
}

// The tests need an event loop but no window system, so this main() creates a QCoreApplication and
// they run without a display.
QTEST_GUILESS_MAIN(tst_RemoteObject)

#include "tst_remoteobject.moc"
