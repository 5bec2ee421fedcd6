/*
 * Lets tests create objects that expect connection details without opening a socket. The factory
 * wraps each argument it receives in a new handle and raises its counter, so a test can check both
 * what an object was given and how many handles were requested. The argument is the one answer
 * that varies; the rest are constants describing a plain, unproxied connection.
 */
#pragma once

#include "ConnectionInformation.h"
#include "IConnectionInformationFactory.h"

#include <QList>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>
#include <QVariant>

namespace TestSupport {

// The handle an object created for a peer receives in tests that have no real connection: the
// constructor argument, and fixed loopback addresses that no test relies on.
class TestConnectionInformation : public Vorn::ConnectionInformation
{
public:
    explicit TestConnectionInformation(const QVariant& argument)
        : m_argument(argument)
    { }

    QVariant argument() const override { return m_argument; }
    // Has no effect and leaves no trace, so a test cannot tell from this handle whether an object
    // aborted its connection.
    void abort() override { }
    bool proxyProtocolEnabled() const override { return false; }
    QString localIp() const override { return QStringLiteral("127.0.0.1"); }
    quint16 localPort() const override { return 0; }
    QString peerIp() const override { return QStringLiteral("127.0.0.1"); }
    quint16 peerPort() const override { return 0; }
    // The empty proxy addresses and zero ports agree with proxyProtocolEnabled() returning false;
    // change them together.
    QString proxyIp() const override { return QString(); }
    quint16 proxyPort() const override { return 0; }
    QString proxiedIp() const override { return QString(); }
    quint16 proxiedPort() const override { return 0; }
    bool isEncrypted() const override { return false; }
    // The TLS answers are default-constructed or empty, in keeping with isEncrypted() being false.
    QSslConfiguration sslConfiguration() const override { return QSslConfiguration(); }
    QSslCipher sessionCipher() const override { return QSslCipher(); }
    QSsl::SslProtocol sessionProtocol() const override { return QSsl::UnknownProtocol; }
    QSslCertificate localCertificate() const override { return QSslCertificate(); }
    QList<QSslCertificate> localCertificateChain() const override { return {}; }
    QSslCertificate peerCertificate() const override { return QSslCertificate(); }
    QList<QSslCertificate> peerCertificateChain() const override { return {}; }

private:
    QVariant m_argument;
};

// Makes a TestConnectionInformation for every instantiation and counts them.
class TestConnectionInformationFactory : public Vorn::IConnectionInformationFactory
{
public:
    QSharedPointer<Vorn::ConnectionInformation> create(const QVariant& argument) override
    {
        ++created;
        return QSharedPointer<Vorn::ConnectionInformation>(new TestConnectionInformation(argument));
    }

    // Starts at 0 and is not reset by create(), so a test that shares one factory between steps
    // must compare differences.
    int created = 0;
};

} // namespace TestSupport
