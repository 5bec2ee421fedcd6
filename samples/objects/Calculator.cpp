#include "Calculator.h"

#include <VornServerSdk/ConnectionInformation.h>
#include <VornServerSdk/IRegisteredRemoteObject.h>

Calculator::Calculator(int initialValue, QObject* parent)
    : QObject(parent)
    , m_value(initialValue)
{ }

int Calculator::add(int left, int right)
{
    // Wraps around instead of overflowing, whatever a client sends.
    return int(unsigned(left) + unsigned(right));
}

int Calculator::value() const
{
    return m_value;
}

void Calculator::accumulate(int amount)
{
    m_value = int(unsigned(m_value) + unsigned(amount));
    emit valueChanged(m_value);
}

QString Calculator::describe() const
{
    return QStringLiteral("Calculator holding %1").arg(m_value);
}

namespace {

// Publishes Calculator at /calculator for any host. The client's constructor argument, when it
// is a number, becomes the initial value.
class CalculatorRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    const QMetaObject* metaObject() const override { return &Calculator::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QString description() const override { return QStringLiteral("A small calculator."); }

    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override
    {
        bool isNumber = false;
        const int initialValue
            = connectionInformation ? connectionInformation->argument().toInt(&isNumber) : 0;
        return new Calculator(isNumber ? initialValue : 0);
    }

private:
    const QString m_urlPath = QStringLiteral("/calculator");
    const QString m_hostNames = QStringLiteral("*");
};

const CalculatorRegistration calculatorRegistration;

// Registration runs while the server loads the library, before it reads the list.
const struct Registrar
{
    Registrar() { registerRemoteObject(&calculatorRegistration); }
} registrar;

} // namespace
