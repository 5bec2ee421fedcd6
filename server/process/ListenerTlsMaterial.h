#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslDiffieHellmanParameters>
#include <QSslEllipticCurve>
#include <QString>
#include <QStringList>

namespace Vorn::Server {

// How a listener's TLS settings are read from the configuration, one rule each, shared by the
// validation and the start, so that start never refuses what validation accepted.

// The certificates of a file's content, read as PEM and, when that yields none, as DER.
QList<QSslCertificate> certificatesFromPemOrDer(const QByteArray& contents);

// The Diffie-Hellman parameters of a file's content, read as PEM and, when that is not valid,
// as DER: first as PKCS#3, then as X9.42 (what openssl dhparam -dsaparam writes).
QSslDiffieHellmanParameters diffieHellmanParametersFromPemOrDer(const QByteArray& contents);

// The cipher a configured name stands for; null when Qt knows no cipher of that name.
QSslCipher cipherFromName(const QString& name);

// The curve a configured short or long name stands for; invalid when Qt knows none.
QSslEllipticCurve ellipticCurveFromName(const QString& name);

// The TLS versions ("1.0" to "1.3") that a TLS configuration asks for.
QStringList requestedTlsVersions(const QSslConfiguration& configuration);

// Those of the requested versions with which a server of this configuration really completes a
// handshake, measured on this system's TLS library: its security level and system-wide settings
// can rule out versions that the configuration allows (OpenSSL 3 at its default level completes
// no TLS 1.0 or 1.1 handshake), and so can a cipher list.
QStringList offeredTlsVersions(const QSslConfiguration& configuration);

} // namespace Vorn::Server
