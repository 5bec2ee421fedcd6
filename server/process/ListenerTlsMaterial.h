#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslDiffieHellmanParameters>
#include <QSslEllipticCurve>
#include <QString>

namespace Vorn::Server {

// How a listener's TLS settings are read from the configuration, one rule each, shared by the
// validation and the start, so that start never refuses what validation accepted.

// The certificates of a file's content, read as PEM and, when that yields none, as DER.
QList<QSslCertificate> certificatesFromPemOrDer(const QByteArray& contents);

// The Diffie-Hellman parameters of a file's content, read as PEM and, when that is not valid,
// as DER.
QSslDiffieHellmanParameters diffieHellmanParametersFromPemOrDer(const QByteArray& contents);

// The cipher a configured name stands for; null when Qt knows no cipher of that name.
QSslCipher cipherFromName(const QString& name);

// The curve a configured short or long name stands for; invalid when Qt knows none.
QSslEllipticCurve ellipticCurveFromName(const QString& name);

} // namespace Vorn::Server
