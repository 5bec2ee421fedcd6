/*
 * Turns file contents and configured names into Qt's TLS objects, keeping no state and signalling
 * failure only through an empty, null or invalid result, which the caller must check.
 */
#include "ListenerTlsMaterial.h"

namespace Vorn::Server {

QList<QSslCertificate> certificatesFromPemOrDer(const QByteArray& contents)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(contents, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(contents, QSsl::Der);
    return certificates;
}

QSslDiffieHellmanParameters diffieHellmanParametersFromPemOrDer(const QByteArray& contents)
{
    QSslDiffieHellmanParameters parameters
        = QSslDiffieHellmanParameters::fromEncoded(contents, QSsl::Pem);
    // DER is tried only after PEM fails, so an invalid result means neither encoding fitted.
    if (!parameters.isValid())
        parameters = QSslDiffieHellmanParameters::fromEncoded(contents, QSsl::Der);
    return parameters;
}

QSslCipher cipherFromName(const QString& name)
{
    return QSslCipher(name);
}

QSslEllipticCurve ellipticCurveFromName(const QString& name)
{
    QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(name);
    // A name that matches as a short name is not looked up as a long one.
    if (!curve.isValid())
        curve = QSslEllipticCurve::fromLongName(name);
    return curve;
}

} // namespace Vorn::Server
