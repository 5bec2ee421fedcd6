#pragma once

#include <VornServerSdk/ErrorInfo.h>
#include <VornServerSdk/IRemoteObjectConnection.h>
#include <VornServerSdk/IRemoteSlotResponse.h>
#include <VornServerSdk/RemoteObject.h>

#include <QObject>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>

// Talks to the sample Calculator of an object library served by vorn-server: creates a remote
// Calculator, calls add and prints the sum, connects the remote signal valueChanged to a local
// slot, calls accumulate and prints the value that valueChanged announces. finished() reports
// the exit status: 0 once every answer has arrived, 1 after the first failure, which is printed.
//
// The handle rule: every request (a slot call, a signal connection) returns a QSharedPointer to a
// handle whose signals report the answer later, from the event loop. Dropping the last copy
// deletes the handle at once and it never reports, so this class keeps each handle in a member
// until it has answered.
class CalculatorClient : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QUrl url;
        // For a vorns:// URL: the CAs that verify the server, and the certificate that the
        // client presents when the listener demands one.
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        int initialValue = 0;
        int left = 0;
        int right = 0;
        int amount = 0;
    };

    explicit CalculatorClient(const Request& request, QObject* parent = nullptr);
    ~CalculatorClient() override;

    void start();

signals:
    void finished(int exitStatus);

public slots:
    // The local slot that the remote signal valueChanged is connected to. A slot that receives a
    // remote signal must be a public slot declared in the receiver's own class.
    void showValue(int value);

private slots:
    void on_connected();
    void on_error(Vorn::ErrorInfo error);

private:
    void callAdd();
    void connectValueChanged();
    void callAccumulate();
    void finishWhenAccumulated();
    void fail(const QString& what, const Vorn::ErrorInfo& error);
    void finish(int exitStatus);

    Request m_request;
    std::unique_ptr<Vorn::Client::RemoteObject> m_calculator;
    QSharedPointer<Vorn::Client::IRemoteSlotResponse> m_sum;
    QSharedPointer<Vorn::Client::IRemoteObjectConnection> m_valueChangedConnection;
    QSharedPointer<Vorn::Client::IRemoteSlotResponse> m_accumulation;
    bool m_accumulateAnswered = false;
    bool m_valueChangedArrived = false;
    bool m_finished = false;
};
