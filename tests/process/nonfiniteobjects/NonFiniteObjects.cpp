/*
 * Answers simple arithmetic and counting calls on two objects and registers both, each under its
 * own path, during static initialisation.
 */
#include "NonFiniteObjects.h"

#include "TestRegistration.h"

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

const TestRegistration<Meter> meter(QStringLiteral("/meter"));
const TestRegistration<Counter> counter(QStringLiteral("/counter"));

// Namespace-scope objects in one source file are constructed from top to bottom, so this must stay
// below meter and counter, whose addresses it passes on.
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
