#include "AcceptedConnectionFixture.h"
#include "ConnectionListener.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using Vorn::Server::ConnectionListener;
using Vorn::Server::ConnectionSettings;

namespace {

const char childModeVariable[] = "VORN_ACCEPT_ERROR_CHILD";
const char acceptErrorLine[] = "Failed to accept connection to client.";
constexpr int servedFirstCount = 2;

// Child mode: a listener in a process whose descriptors are all used up. It prints its port,
// frees the descriptors 300 ms after the first accept error and ends once two connections have
// been upgraded, printing how many accept errors it saw. With the value "served" the listener
// first upgrades two connections, one after the other, and its descriptors are used up only then.
// (Two: the undefined-behaviour sanitizer needs a descriptor to check a type it has not seen
// before, such as that of the first event that the listener's own accepting sees.)
int runListenerWithoutDescriptors(int argc, char** argv)
{
    const bool servesFirst = qgetenv(childModeVariable) == "served";
    QCoreApplication application(argc, argv);
    ConnectionSettings settings;
    settings.requestTimeoutInSecs = 5;
    settings.websocketHandshakeTimeoutInSecs = 5;
    ConnectionListener listener(settings);
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return 2;

    int acceptErrors = 0;
    std::vector<int> fillers;
    const auto freeDescriptors = [&fillers] {
        for (int descriptor : fillers)
            ::close(descriptor);
        fillers.clear();
    };
    QObject::connect(&listener, &QTcpServer::acceptError, &listener, [&] {
        if (++acceptErrors == 1)
            QTimer::singleShot(300, &listener, freeDescriptors);
    });
    const auto useUpDescriptors = [&fillers] {
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int descriptor = ::dup(0); descriptor >= 0; descriptor = ::dup(0))
            fillers.push_back(descriptor);
    };
    int upgraded = servesFirst ? -servedFirstCount : 0;
    std::vector<std::unique_ptr<QObject>> servedFirst;
    QObject::connect(&listener, &ConnectionListener::newWebSocketConnection, &listener, [&] {
        while (auto* connection = listener.takeLastPendingWebSocketConnection()) {
            // Those served first keep their descriptors, which would otherwise come free again.
            if (++upgraded <= 0)
                servedFirst.emplace_back(connection);
            else
                connection->deleteLater();
        }
        if (upgraded <= 0) {
            std::printf("served %d\n", upgraded + servedFirstCount);
            std::fflush(stdout);
            if (upgraded == 0)
                useUpDescriptors();
            return;
        }
        std::printf("upgraded %d\n", upgraded);
        std::fflush(stdout);
        if (upgraded < 2)
            return;
        std::printf("accept errors %d\n", acceptErrors);
        std::fflush(stdout);
        QTimer::singleShot(100, &application, &QCoreApplication::quit);
    });
    QTimer::singleShot(20000, &application, &QCoreApplication::quit);

    std::printf("port %d\n", int(listener.serverPort()));
    std::fflush(stdout);
    if (!servesFirst)
        useUpDescriptors();

    const int status = application.exec();
    freeDescriptors();
    return status;
}

} // namespace

class tst_AcceptErrors : public QObject
{
    Q_OBJECT

private slots:
    void pausesAcceptingAfterErrorLogsOnceAndResumes_data();
    void pausesAcceptingAfterErrorLogsOnceAndResumes();
};

void tst_AcceptErrors::pausesAcceptingAfterErrorLogsOnceAndResumes_data()
{
    QTest::addColumn<bool>("servesFirst");

    QTest::newRow("out of descriptors from the start") << false;
    // The round of accepts that served the first connection ended with "try again", which the
    // socket engine would go on reporting in place of the later "too many open files".
    QTest::newRow("out of descriptors after serving") << true;
}

void tst_AcceptErrors::pausesAcceptingAfterErrorLogsOnceAndResumes()
{
    QFETCH(bool, servesFirst);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childModeVariable),
                       servesFirst ? QStringLiteral("served") : QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
    const QByteArray portLine = child.readLine().trimmed();
    QVERIFY2(portLine.startsWith("port "), portLine.constData());
    const quint16 port = quint16(portLine.mid(5).toUInt());
    QTcpSocket firstClients[servedFirstCount];
    if (servesFirst) {
        // One after the other, each in a round of accepts of its own.
        for (int index = 0; index < servedFirstCount; ++index) {
            firstClients[index].connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(firstClients[index].waitForConnected(5000));
            firstClients[index].write(upgradeRequestText());
            QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
            QCOMPARE(child.readLine(), QStringLiteral("served %1\n").arg(index + 1).toLatin1());
        }
    }

    // The kernel completes the connection; the listener's accept fails until descriptors are
    // free again, and it tries again only after its pause.
    QTest::qWait(200);
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(upgradeRequestText());
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("\r\n\r\n"), 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    QVERIFY2(sinceConnect.elapsed() >= 900,
             qPrintable(QStringLiteral("served %1 ms after connecting, within the pause")
                            .arg(sinceConnect.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
    QCOMPARE(child.readLine(), QByteArray("upgraded 1\n"));

    // Once resumed, the listener accepts again without another error, warning or pause.
    QTcpSocket secondClient;
    secondClient.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(secondClient.waitForConnected(5000));
    secondClient.write(upgradeRequestText());
    answer.clear();
    QTRY_VERIFY_WITH_TIMEOUT((answer += secondClient.readAll()).contains("\r\n\r\n"), 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());

    QVERIFY(child.waitForFinished(10000));
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(output.contains("upgraded 2\naccept errors 1\n"), (output + errors).constData());
    QCOMPARE(errors.count(acceptErrorLine), 1);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(childModeVariable))
        return runListenerWithoutDescriptors(argc, argv);
    QCoreApplication application(argc, argv);
    tst_AcceptErrors test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accepterrors.moc"
