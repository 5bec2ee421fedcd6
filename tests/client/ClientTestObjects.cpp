/*
 * Implements the object the test server publishes and the registration that creates a new one for
 * each request. An instance keeps its own argument, value and list; only the live count is shared,
 * raised in the constructor and lowered in the destructor.
 */
#include "ClientTestObjects.h"

#include "ConnectionInformation.h"

int Counter::liveInstances = 0;

Counter::Counter(const QVariant& argument)
    : m_argument(argument)
{
    ++liveInstances;
}

Counter::~Counter()
{
    --liveInstances;
}

qint32 Counter::add(int left, int right)
{
    return left + right;
}

void Counter::setValue(int value)
{
    m_value = value;
    // Emitted on every call, even when the value stays the same.
    emit valueChanged(value);
}

qint32 Counter::value() const
{
    return m_value;
}

qint32 Counter::append(int item)
{
    m_items.append(item);
    return m_items.size() - 1;
}

QVariant Counter::argument() const
{
    return m_argument;
}

QString Counter::echo(const QString& text)
{
    return text;
}

void Counter::destroySelf()
{
    // Deferred, so the call returns first and liveInstances drops only afterwards.
    deleteLater();
}

void Counter::untaggedSlot() { }

CounterRegistration::CounterRegistration(const QString& urlPath)
    : m_urlPath(urlPath)
    , m_hostNames(QStringLiteral("*"))
{ }

const QMetaObject* CounterRegistration::metaObject() const
{
    return &Counter::staticMetaObject;
}

const QString& CounterRegistration::urlPath() const
{
    return m_urlPath;
}

const QString& CounterRegistration::hostNames() const
{
    return m_hostNames;
}

QObject* CounterRegistration::createInstance(
    const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const
{
    // Without connection information the counter gets an invalid QVariant.
    return new Counter(connectionInformation ? connectionInformation->argument() : QVariant());
}
