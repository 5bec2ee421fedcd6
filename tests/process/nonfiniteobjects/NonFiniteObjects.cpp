#include "NonFiniteObjects.h"

#include "IRegisteredRemoteObject.h"

namespace VornNonFiniteObjects {

Meter::Meter(QObject* parent)
    : QObject(parent)
{ }

double Meter::twice(double value)
{
    return 2 * value;
}

double Meter::divide(double dividend, double divisor)
{
    return dividend / divisor;
}

void Meter::emitQuotient(double dividend, double divisor)
{
    emit reading(dividend / divisor);
}

void Meter::record(double value)
{
    m_lastRecorded = value;
}

double Meter::lastRecorded()
{
    return m_lastRecorded;
}

Counter::Counter(QObject* parent)
    : QObject(parent)
{ }

int Counter::next()
{
    return ++m_count;
}

namespace {

template<typename T> class Registration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    explicit Registration(const QString& urlPath)
        : m_urlPath(urlPath)
    { }

    const QMetaObject* metaObject() const override { return &T::staticMetaObject; }
    const QString& urlPath() const override { return m_urlPath; }
    const QString& hostNames() const override { return m_hostNames; }
    QObject* createInstance(const QSharedPointer<Vorn::ConnectionInformation>&) const override
    {
        return new T;
    }

private:
    const QString m_urlPath;
    const QString m_hostNames = QStringLiteral("*");
};

const Registration<Meter> meter(QStringLiteral("/meter"));
const Registration<Counter> counter(QStringLiteral("/counter"));

const struct Registrar
{
    Registrar()
    {
        registerRemoteObject(&meter);
        registerRemoteObject(&counter);
    }
} registrar;

} // namespace

} // namespace VornNonFiniteObjects
