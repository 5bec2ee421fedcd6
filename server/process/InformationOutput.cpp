/*
 * Prints the answer to one information option, or a configuration or command line error, to
 * standard output. The entry function tests the options in a fixed order and acts on the first one
 * that is set. All text goes through one line writer that flushes after each line. The lists of
 * ciphers, curves and certificates come from Qt's SSL configuration, and the certificates are
 * sorted and stripped of repeats before they are printed.
 */
#include "InformationOutput.h"

#include "ICommandLineOptions.h"
#include "ServerConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Vorn::Server {

namespace {

void writeLine(QTextStream& out, const QString& line)
{
    // A plain '\n' does not flush a QTextStream, so the explicit flush is what hands each line on
    // before the next one is built.
    out << line << '\n';
    out.flush();
}

void writeInvalidConfig(QTextStream& out, const ServerConfig& config)
{
    writeLine(out, QStringLiteral("File is invalid. %1").arg(config.error));
}

bool writeValidation(QTextStream& out, const QString& path)
{
    const ServerConfig config = parseConfigFile(path);
    if (!isValidConfig(config)) {
        writeInvalidConfig(out, config);
        return false;
    }
    writeLine(out, QStringLiteral("Successfully validated configuration file."));
    return true;
}

void writeCiphers(QTextStream& out)
{
    writeLine(out, QStringLiteral("Available ciphers:"));
    const QList<QSslCipher> ciphers = QSslConfiguration::supportedCiphers();
    for (const QSslCipher& cipher : ciphers) {
        if (!cipher.name().isEmpty())
            writeLine(out, QStringLiteral("    ") + cipher.name());
    }
}

void writeEllipticCurves(QTextStream& out)
{
    writeLine(out, QStringLiteral("Available curves:"));
    const QVector<QSslEllipticCurve> curves = QSslConfiguration::supportedEllipticCurves();
    for (const QSslEllipticCurve& curve : curves) {
        if (!curve.shortName().isEmpty())
            writeLine(out, QStringLiteral("    ") + curve.shortName());
    }
}

void writeSingleIssuerEntry(QTextStream& out, const QSslCertificate& certificate,
                            QSslCertificate::SubjectInfo info, const char* label)
{
    // A name may hold the same attribute several times, so Qt returns a list. Only a single value
    // is printed: an issuer with two organizational units gets no such line, just like an issuer
    // with none.
    const QStringList entries = certificate.issuerInfo(info);
    if (entries.size() == 1)
        writeLine(out, QStringLiteral("    ") + QLatin1String(label) + entries.constFirst());
}

void writeUnlessEmpty(QTextStream& out, const char* label, const QString& value)
{
    if (!value.isEmpty())
        writeLine(out, QStringLiteral("    ") + QLatin1String(label) + value);
}

// The system's list comes in an order that changes from run to run; sorted by issuer name, then
// by fingerprint, and without repeats, the output is the same on every run.
QList<QSslCertificate> sortedSystemCaCertificates()
{
    struct Entry
    {
        QString issuerName;
        QByteArray fingerprint;
        QSslCertificate certificate;
    };
    std::vector<Entry> entries;
    const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    // Several common names are joined with commas into one sort key. The digest is computed once
    // per certificate here instead of in every comparison.
    for (const QSslCertificate& certificate : certificates)
        entries.push_back({ certificate.issuerInfo(QSslCertificate::CommonName).join(','),
                            certificate.digest(QCryptographicHash::Sha256), certificate });
    std::sort(entries.begin(), entries.end(), [](const Entry& first, const Entry& second) {
        // Names that differ only in case count as equal here, so the fingerprint settles their
        // order and the result does not depend on the input order.
        const int byName = first.issuerName.compare(second.issuerName, Qt::CaseInsensitive);
        if (byName != 0)
            return byName < 0;
        return first.fingerprint < second.fingerprint;
    });
    QList<QSslCertificate> sorted;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // The same certificate has the same name and fingerprint, so sorting puts repeats side by
        // side and a look at the previous entry is enough. Fingerprints A, A, B keep the entries
        // at 0 and 2. Testing index 0 first keeps index - 1 from wrapping around.
        if (index == 0 || entries[index].fingerprint != entries[index - 1].fingerprint)
            sorted.append(entries[index].certificate);
    }
    return sorted;
}

void writeCaCertificates(QTextStream& out)
{
    writeLine(out, QStringLiteral("Available certificates:"));
    const QList<QSslCertificate> certificates = sortedSystemCaCertificates();
    bool first = true;
    for (const QSslCertificate& certificate : certificates) {
        // The blank line separates entries: three certificates give two blank lines and none after
        // the last.
        if (!first)
            writeLine(out, QString());
        first = false;
        writeSingleIssuerEntry(out, certificate, QSslCertificate::Organization, "Organization: ");
        writeSingleIssuerEntry(out, certificate, QSslCertificate::OrganizationalUnitName,
                               "Organizational Unit: ");
        writeSingleIssuerEntry(out, certificate, QSslCertificate::CommonName, "Certificate Name: ");
        writeSingleIssuerEntry(out, certificate, QSslCertificate::SerialNumber,
                               "Certificate Serial Number: ");
        writeUnlessEmpty(
            out, "SHA-256 Fingerprint: ",
            QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()));
        // An invalid date becomes an empty string, so its line is dropped.
        writeUnlessEmpty(out, "Valid From: ", certificate.effectiveDate().toString(Qt::ISODate));
        writeUnlessEmpty(out, "Valid To: ", certificate.expiryDate().toString(Qt::ISODate));
    }
}

// Serves both the help option and command line errors; with an empty error message the usage text
// follows a blank line.
void writeErrorAndUsage(QTextStream& out, const ICommandLineOptions& options)
{
    writeLine(out, options.errorMessage());
    writeLine(out, options.usage());
}

} // namespace

bool writeInformationOutput(const ICommandLineOptions& options)
{
    QTextStream out(stdout);
    if (options.validateConfigFile())
        return writeValidation(out, options.validationFilePath());
    if (options.showCiphers())
        writeCiphers(out);
    else if (options.showEllipticCurves())
        writeEllipticCurves(out);
    else if (options.showCaCertificates())
        writeCaCertificates(out);
    else if (options.showVersion())
        writeLine(out, QStringLiteral("vorn-server-startup 16593725752d5a3543ac"));
    else if (options.showHelp())
        writeErrorAndUsage(out, options);
    // Also reached when no option is set: nothing is written and the result is still true.
    return true;
}

void writeInvalidConfig(const ServerConfig& config)
{
    QTextStream out(stdout);
    writeInvalidConfig(out, config);
}

void writeCommandLineError(const ICommandLineOptions& options)
{
    QTextStream out(stdout);
    writeErrorAndUsage(out, options);
}

} // namespace Vorn::Server
