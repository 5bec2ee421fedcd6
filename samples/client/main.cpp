/*
 * Turns the command line into a CalculatorClient::Request and runs one client under the Qt event
 * loop. The helpers return a problem as a sentence instead of printing it, so main alone writes to
 * stderr and picks the exit status. The TLS configuration is completed inside the request before
 * the client is built from it. After that the client's finished signal and the time limit compete,
 * and whichever comes first ends exec() and sets the status.
 */
#include "CalculatorClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTextStream>
#include <QTimer>

#include <optional>

namespace {

// A file named on the command line, or the sentence that says why it cannot be used.
struct FileContents
{
    QByteArray data;
    QString problem;
};

// An empty but readable file gives empty data and no problem, so callers test problem and leave it
// to the parsers to turn down the data.
FileContents readOptionFile(const QString& option, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {
            {},
            QStringLiteral("Cannot read the %1 file %2: %3.").arg(option, path, file.errorString())
        };
    return { file.readAll(), {} };
}

// Tries DER only when the data yields no PEM certificate. An empty result and a list with a null
// certificate both become nullopt, so a caller that gets a list can use each entry.
std::optional<QList<QSslCertificate>> certificatesFromPemOrDer(const QByteArray& data)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(data, QSsl::Der);
    if (certificates.isEmpty())
        return std::nullopt;
    for (const QSslCertificate& certificate : qAsConst(certificates))
        if (certificate.isNull())
            return std::nullopt;
    return certificates;
}

// QSslKey has to be told the algorithm and the encoding, so the six combinations are tried in
// turn, PEM before DER, and the first that parses wins. No pass phrase is handed over, so an
// encrypted key ends as nullopt.
std::optional<QSslKey> privateKeyFromPemOrDer(const QByteArray& data)
{
    for (const QSsl::EncodingFormat format : { QSsl::Pem, QSsl::Der })
        for (const QSsl::KeyAlgorithm algorithm : { QSsl::Rsa, QSsl::Ec, QSsl::Dsa }) {
            const QSslKey key(data, algorithm, format, QSsl::PrivateKey);
            if (!key.isNull())
                return key;
        }
    return std::nullopt;
}

// Builds the TLS configuration that --ca-certificates, --certificate and --private-key ask for,
// from the default one. The CAs are trusted in addition to the system's. Returns the sentence of
// the first problem, or an empty text.
QString applyTlsOptions(const QString& caPath, const QString& certificatePath,
                        const QString& keyPath, QSslConfiguration& configuration)
{
    // True when just one of the two is given: --certificate alone compares false with true. Past
    // this check an empty certificatePath means that keyPath is empty too.
    if (certificatePath.isEmpty() != keyPath.isEmpty())
        return QStringLiteral("Give --certificate and --private-key together.");
    if (!caPath.isEmpty()) {
        const FileContents file = readOptionFile(QStringLiteral("--ca-certificates"), caPath);
        if (!file.problem.isEmpty())
            return file.problem;
        const auto certificates = certificatesFromPemOrDer(file.data);
        if (!certificates)
            return QStringLiteral("The --ca-certificates file %1 holds no certificate in PEM or "
                                  "DER form.")
                .arg(caPath);
        // setCaCertificates replaces the whole list, so the system's CAs have to be put back in
        // along with the new ones.
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + *certificates);
    }
    if (certificatePath.isEmpty())
        return {};
    const FileContents certificateFile
        = readOptionFile(QStringLiteral("--certificate"), certificatePath);
    if (!certificateFile.problem.isEmpty())
        return certificateFile.problem;
    const auto chain = certificatesFromPemOrDer(certificateFile.data);
    if (!chain)
        return QStringLiteral("The --certificate file %1 holds no certificate in PEM or DER form.")
            .arg(certificatePath);
    const FileContents keyFile = readOptionFile(QStringLiteral("--private-key"), keyPath);
    if (!keyFile.problem.isEmpty())
        return keyFile.problem;
    const auto key = privateKeyFromPemOrDer(keyFile.data);
    if (!key)
        return QStringLiteral("The --private-key file %1 holds no RSA, EC or DSA private key "
                              "without a pass phrase, in PEM or DER form.")
            .arg(keyPath);
    // Set only after both files have parsed, so a bad key never leaves a certificate without its
    // key in the configuration. The chain keeps the order of the file, and Qt takes the first
    // entry as the client's own certificate.
    configuration.setLocalCertificateChain(*chain);
    configuration.setPrivateKey(*key);
    return {};
}

} // namespace

// vorn-sample-client [URL]: runs CalculatorClient against the sample Calculator, by default the
// one that ./scripts/run-server.sh publishes. Exit status 0 when every answer arrived, 1 when a
// request failed (a TLS failure among them) or no answer came within the time limit, 2 for a bad
// command line.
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
    const QCommandLineOption caOption(
        QStringLiteral("ca-certificates"),
        QStringLiteral("For vorns://: CA certificates (PEM or DER) that verify the server, in "
                       "addition to the system's CAs."),
        QStringLiteral("file"));
    parser.addOption(caOption);
    const QCommandLineOption certificateOption(
        QStringLiteral("certificate"),
        QStringLiteral("For vorns:// with mutual TLS: the client certificate (PEM or DER), "
                       "with --private-key."),
        QStringLiteral("file"));
    parser.addOption(certificateOption);
    const QCommandLineOption keyOption(
        QStringLiteral("private-key"),
        QStringLiteral("The private key (PEM or DER) of --certificate."), QStringLiteral("file"));
    parser.addOption(keyOption);
    // Needs the options added above. For --help or an unknown option process() ends the program
    // itself and does not return.
    parser.process(application);

    QTextStream err(stderr);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        err << "Give at most one URL." << Qt::endl;
        return 2;
    }
    bool timeoutIsNumber = false;
    const int timeoutInSecs = parser.value(timeoutOption).toInt(&timeoutIsNumber);
    // Text such as "abc" or "1.5" and numbers beyond int fail the conversion, while "0" and "-3"
    // convert and are caught by the second test.
    if (!timeoutIsNumber || timeoutInSecs < 1) {
        err << "The time limit must be a positive number of seconds." << Qt::endl;
        return 2;
    }

    CalculatorClient::Request request;
    // Changes request.sslConfiguration in place, starting from the default configuration that
    // Request gives it, and so has to run before the client is constructed.
    const QString tlsProblem
        = applyTlsOptions(parser.value(caOption), parser.value(certificateOption),
                          parser.value(keyOption), request.sslConfiguration);
    if (!tlsProblem.isEmpty()) {
        err << tlsProblem << Qt::endl;
        return 2;
    }
    request.url = QUrl(positional.value(0, QStringLiteral("vorn://127.0.0.1:8765/calculator")));
    // With these numbers add(2, 3) gives 5, and a Calculator that starts at 40 announces 42 after
    // accumulate(2).
    request.initialValue = 40;
    request.left = 2;
    request.right = 3;
    request.amount = 2;

    CalculatorClient client(request);
    // Connected before start() so that no result is missed. The status that finished carries
    // becomes the return value of exec().
    QObject::connect(&client, &CalculatorClient::finished, &application, &QCoreApplication::exit);
    // The default of 10 seconds becomes 10000 ms. The lambda refers to locals of main, which
    // outlive exec(), and it cannot fire once the loop has ended.
    QTimer::singleShot(timeoutInSecs * 1000, &application, [&] {
        err << "No answer within " << timeoutInSecs << " seconds." << Qt::endl;
        application.exit(1);
    });
    client.start();
    return application.exec();
}
