/*
 * Turns the command line into a request, hands it to a CalculatorClient and runs the event loop
 * until an exit status is known. That status comes either from the client's finished signal or
 * from a timer, whichever fires first. Both are set up before the client starts, and nothing is
 * answered until the event loop runs.
 */
#include "CalculatorClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

// vorn-sample-client [URL]: runs CalculatorClient against the sample Calculator, by default the
// one that ./scripts/run-server.sh publishes. Exit status 0 when every answer arrived, 1 when a
// request failed or no answer came within the time limit, 2 for a bad command line.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorn-sample-client"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Calls the sample Calculator published by vorn-server."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("url"),
        QStringLiteral("The Calculator's URL (default vorn://127.0.0.1:8765/calculator)."));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"), QStringLiteral("Seconds to wait for all answers (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    parser.addOption(timeoutOption);
    // Ends the program itself for the help option or an unknown option.
    parser.process(application);

    QTextStream err(stderr);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        err << "Give at most one URL." << Qt::endl;
        return 2;
    }
    bool timeoutIsNumber = false;
    const int timeoutInSecs = parser.value(timeoutOption).toInt(&timeoutIsNumber);
    // Text such as "abc" or "1.5" fails the conversion; 0 and negative numbers convert but are
    // refused here.
    if (!timeoutIsNumber || timeoutInSecs < 1) {
        err << "The time limit must be a positive number of seconds." << Qt::endl;
        return 2;
    }

    CalculatorClient::Request request;
    request.url = QUrl(positional.value(0, QStringLiteral("vorn://127.0.0.1:8765/calculator")));
    request.initialValue = 40;
    request.left = 2;
    request.right = 3;
    request.amount = 2;

    CalculatorClient client(request);
    QObject::connect(&client, &CalculatorClient::finished, &application, &QCoreApplication::exit);
    // The function refers to local variables of main, which stay valid because exec returns before
    // they go. The default of 10 seconds becomes 10,000 ms.
    QTimer::singleShot(timeoutInSecs * 1000, &application, [&] {
        err << "No answer within " << timeoutInSecs << " seconds." << Qt::endl;
        application.exit(1);
    });
    client.start();
    return application.exec();
}
