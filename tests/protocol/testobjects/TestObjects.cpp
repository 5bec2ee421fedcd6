#include "TestObjects.h"

#include "TestRegistration.h"

#include <QMetaObject>

namespace VornTestObjects {

Calculator::Calculator(QObject* parent)
    : QObject(parent)
{ }

void Calculator::setValue(qint64 newValue)
{
    value = newValue;
    // The signal carries an int, so listeners get a narrowed copy of the 64-bit argument.
    emit valueChanged(int(newValue));
}

qint64 Calculator::add(int left, int right)
{
    return left + right;
}

void Calculator::setOptions(const QVariantMap&) { }
void Calculator::rename(QString&) { }
void Calculator::untaggedSlot() { }
void Calculator::slotTaggedAsSignal() { }
void Calculator::slotTaggedAsSlotAndHttp() { }
void Calculator::slotTaggedTwice() { }
void Calculator::report(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::submit(QSharedPointer<HttpBroker>) { }
void Calculator::store(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::amend(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::erase(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::postNotGet(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::onlyLookalike(QSharedPointer<Vorn::Server::HttpBroker>) { }
void Calculator::twoArguments(QSharedPointer<Vorn::Server::HttpBroker>, int) { }
void Calculator::brokerByReference(QSharedPointer<Vorn::Server::HttpBroker>&) { }
void Calculator::protectedSlot() { }
void Calculator::privateSlot() { }

ScientificCalculator::ScientificCalculator(QObject* parent)
    : Calculator(parent)
{ }

qreal ScientificCalculator::squareRoot(double value)
{
    return value;
}

HttpOnly::HttpOnly(QObject* parent)
    : QObject(parent)
{ }

void HttpOnly::status(QSharedPointer<Vorn::Server::HttpBroker>) { }

Untagged::Untagged(QObject* parent)
    : QObject(parent)
{ }

void Untagged::change(int value)
{
    emit changed(value);
}

KeywordReturnTypes::KeywordReturnTypes(QObject* parent)
    : QObject(parent)
{ }

int KeywordReturnTypes::add(int left, int right)
{
    return left + right;
}

unsigned KeywordReturnTypes::count()
{
    // Above 2147483647, so a detour through a signed 32-bit int would show up as -294967296.
    return 4000000000u;
}

double KeywordReturnTypes::ratio(int numerator, int denominator)
{
    // Both operands are converted before dividing: 1 and 4 give 0.25, where integer division would
    // give 0.
    return double(numerator) / double(denominator);
}

long long KeywordReturnTypes::big()
{
    // This is 1099511627777; cut to 32 bits it would become 1, so a lost upper half is noticed.
    return (1LL << 40) + 1;
}

int KeywordReturnTypes::value() const
{
    return stored;
}

unsigned long KeywordReturnTypes::largeUnsigned()
{
    // Lies above the signed 64-bit maximum of 9223372036854775807, so it needs a 64-bit unsigned
    // long and shows any signed conversion.
    return 18000000000000000000ul;
}

unsigned int KeywordReturnTypes::unsignedInt()
{
    // One more than count() returns, which keeps the two results distinguishable.
    return 4000000001u;
}

void KeywordReturnTypes::setValue(int newValue)
{
    // Stored before the signal goes out, so a directly connected slot that calls value() reads the
    // new number.
    stored = newValue;
    emit valueChanged(newValue);
}

int KeywordReturnTypes::report(QSharedPointer<Vorn::Server::HttpBroker>)
{
    return 0;
}

int KeywordReturnTypes::unknownWord()
{
    return 1;
}

int KeywordReturnTypes::unknownWordBeforeTag()
{
    return 2;
}

KeywordSlotOnly::KeywordSlotOnly(QObject* parent)
    : QObject(parent)
{ }

int KeywordSlotOnly::square(int value)
{
    return value * value;
}

namespace {

// The order of registration is the order of these objects, all in this one translation unit.
const TestRegistration<Calculator> calculatorForAnyHost(QStringLiteral("/calc"),
                                                        QStringLiteral("*"));
const TestRegistration<ScientificCalculator>
    calculatorForNamedHosts(QStringLiteral("/calc/./"), QStringLiteral("Example.ORG,b.example"));
const TestRegistration<HttpOnly> httpOnly(QStringLiteral("/http/api/../status"),
                                          QStringLiteral("*"));
const TestRegistration<Untagged> untagged(QStringLiteral("/untagged"), QStringLiteral("*"));
const TestRegistration<Calculator> calculatorOnOneHost(QStringLiteral("/Calc"),
                                                       QStringLiteral("upper.example"));
const TestRegistration<KeywordReturnTypes> keywordReturnTypes(QStringLiteral("/keywords"),
                                                              QStringLiteral("*"));
const TestRegistration<KeywordSlotOnly> keywordSlotOnly(QStringLiteral("/keyword-slot"),
                                                        QStringLiteral("*"));

// Has to stay below the registrations: objects in one translation unit are initialised in order of
// definition, so all seven are complete when this constructor passes on their addresses. A new
// registration needs both an object above and a call here.
const struct Registrar
{
    Registrar()
    {
        registerRemoteObject(&calculatorForAnyHost);
        registerRemoteObject(&calculatorForNamedHosts);
        registerRemoteObject(&httpOnly);
        registerRemoteObject(&untagged);
        registerRemoteObject(&calculatorOnOneHost);
        registerRemoteObject(&keywordReturnTypes);
        registerRemoteObject(&keywordSlotOnly);
    }
} registrar;

} // namespace

} // namespace VornTestObjects
