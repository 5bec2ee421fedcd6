#include "CalculatorClient.h"

#include <QSslError>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include <cstdio>

using Vorn::Client::IRemoteObjectConnection;
using Vorn::Client::IRemoteSlotResponse;
using Vorn::Client::RemoteObject;

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The transport reports the first of the TLS errors; these say that no trusted CA vouches for
// the server's certificate, which the client can fix itself.
bool isUntrustedCertificate(const Vorn::ErrorInfo& error)
{
    if (error.type() != Vorn::SslErrorType)
        return false;
    switch (error.error()) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

} // namespace

CalculatorClient::CalculatorClient(const Request& request, QObject* parent)
    : QObject(parent)
    , m_request(request)
{ }

CalculatorClient::~CalculatorClient() = default;

void CalculatorClient::start()
{
    // The constructor argument becomes the Calculator's initial value. Construction returns at
    // once; connected() or error() follows from the event loop.
    m_calculator = std::make_unique<RemoteObject>("Calculator", m_request.url,
                                                  QVariant::fromValue(m_request.initialValue),
                                                  m_request.sslConfiguration);
    connect(m_calculator.get(), &RemoteObject::connected, this, &CalculatorClient::on_connected);
    connect(m_calculator.get(), &RemoteObject::error, this, &CalculatorClient::on_error);
}

void CalculatorClient::on_connected()
{
    out() << "Connected to " << m_request.url.toString() << "." << Qt::endl;
    callAdd();
    connectValueChanged();
}

void CalculatorClient::on_error(Vorn::ErrorInfo error)
{
    fail(QStringLiteral("The remote Calculator ended"), error);
}

void CalculatorClient::callAdd()
{
    m_sum = m_calculator->callRemoteSlot("add", m_request.left, m_request.right);
    connect(m_sum.data(), &IRemoteSlotResponse::responded, this, [this](const QVariant& sum) {
        out() << "add(" << m_request.left << ", " << m_request.right << ") = " << sum.toInt()
              << Qt::endl;
        m_sum.reset();
        finishWhenAccumulated();
    });
    connect(m_sum.data(), &IRemoteSlotResponse::failed, this,
            [this](const Vorn::ErrorInfo& error) { fail(QStringLiteral("add failed"), error); });
}

void CalculatorClient::connectValueChanged()
{
    m_valueChangedConnection = RemoteObject::connect(m_calculator.get(), SIGNAL(valueChanged(int)),
                                                     this, SLOT(showValue(int)));
    // accumulate is called only once the connection stands, so its announcement is not missed.
    connect(m_valueChangedConnection.data(), &IRemoteObjectConnection::connected, this,
            &CalculatorClient::callAccumulate);
    connect(m_valueChangedConnection.data(), &IRemoteObjectConnection::failed, this,
            [this](const Vorn::ErrorInfo& error) {
                fail(QStringLiteral("Connecting to valueChanged failed"), error);
            });
}

void CalculatorClient::callAccumulate()
{
    m_accumulation = m_calculator->callRemoteSlot("accumulate", m_request.amount);
    connect(m_accumulation.data(), &IRemoteSlotResponse::responded, this, [this] {
        out() << "accumulate(" << m_request.amount << ") done." << Qt::endl;
        m_accumulateAnswered = true;
        m_accumulation.reset();
        finishWhenAccumulated();
    });
    connect(
        m_accumulation.data(), &IRemoteSlotResponse::failed, this,
        [this](const Vorn::ErrorInfo& error) { fail(QStringLiteral("accumulate failed"), error); });
}

void CalculatorClient::showValue(int value)
{
    out() << "valueChanged(" << value << ")" << Qt::endl;
    m_valueChangedArrived = true;
    finishWhenAccumulated();
}

// The answer of accumulate and the signal it causes travel separately and may arrive in either
// order; the client is done when it has both (and the sum, which was asked for first).
void CalculatorClient::finishWhenAccumulated()
{
    if (m_accumulateAnswered && m_valueChangedArrived && !m_sum)
        finish(0);
}

void CalculatorClient::fail(const QString& what, const Vorn::ErrorInfo& error)
{
    err() << what << ": " << Vorn::errorInfoDescription(error) << Qt::endl;
    if (isUntrustedCertificate(error))
        err() << "The server's certificate is not issued by a CA that this client trusts; name "
                 "that CA with --ca-certificates."
              << Qt::endl;
    finish(1);
}

void CalculatorClient::finish(int exitStatus)
{
    if (m_finished)
        return;
    m_finished = true;
    // Releasing the handles and the remote object lets the client close its connection; the
    // status is reported from the event loop, after that release has been scheduled.
    m_sum.reset();
    m_valueChangedConnection.reset();
    m_accumulation.reset();
    m_calculator.reset();
    QTimer::singleShot(0, this, [this, exitStatus] { emit finished(exitStatus); });
}
