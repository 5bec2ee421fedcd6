/*
 * Slots with small, predictable results, so that a test can compare what came back over the
 * connection with what ran here. Slots that count do so before their work, so a call that throws
 * or deletes the object has still been counted.
 */
#include "Calculator.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

// A plain int without a lock, so instances must be created and destroyed in one thread.
int Calculator::liveInstances = 0;
bool Calculator::survivedNestedEventLoop = false;

Calculator::Calculator(QSharedPointer<Vorn::ConnectionInformation> connectionInformation)
    : connectionInformation(std::move(connectionInformation))
{
    ++liveInstances;
}

Calculator::~Calculator()
{
    --liveInstances;
}

int Calculator::add(int value)
{
    ++invocations;
    total += value;
    return total;
}

QByteArray Calculator::echo(const QByteArray& bytes)
{
    ++invocations;
    return bytes;
}

void Calculator::setValue(int value)
{
    ++invocations;
    total = value;
    emit valueChanged(value);
}

void Calculator::setText(const QString& text)
{
    ++invocations;
    emit textChanged(text);
}

void Calculator::doNothing()
{
    ++invocations;
}

qlonglong Calculator::twice(qint64 value)
{
    ++invocations;
    return 2 * value;
}

QString Calculator::argument() const
{
    // Leaves invocations alone, being const; without connection information the answer is an empty
    // string.
    return connectionInformation ? connectionInformation->argument().toString() : QString();
}

int Calculator::throwing(int value)
{
    ++invocations;
    // With -1 the exception leaves after the count has risen; 0 and above come back unchanged.
    if (value < 0)
        throw std::runtime_error("negative");
    return value;
}

QVariant Calculator::variantResult(int value)
{
    ++invocations;
    return QVariant(QStringLiteral("value %1").arg(value));
}

QVariant Calculator::unsendableVariantResult()
{
    ++invocations;
    return QVariant(QRect(1, 2, 3, 4));
}

QRect Calculator::rectangle()
{
    ++invocations;
    return QRect(1, 2, 3, 4);
}

void Calculator::takesVariant(const QVariant&)
{
    ++invocations;
}

int Calculator::sumOfTen(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
{
    ++invocations;
    return a + b + c + d + e + f + g + h + i + j;
}

void Calculator::eleven(int, int, int, int, int, int, int, int, int, int, int)
{
    ++invocations;
}

void Calculator::deleteSelf()
{
    ++invocations;
    // No member may be touched after this, and the object must have been created with new.
    delete this;
}

void Calculator::emitWhileCalled(int value)
{
    ++invocations;
    emit valueChanged(value);
}

int Calculator::spinEventLoop(int milliseconds)
{
    ++invocations;
    // Lives on the stack and turns null if the object is deleted while the loop runs. After exec()
    // only locals and the static flag are used, so returning works even then.
    QPointer<Calculator> self(this);
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    emit spinning();
    loop.exec();
    survivedNestedEventLoop = !self.isNull();
    return milliseconds;
}

int Calculator::untaggedSlot(int value)
{
    ++invocations;
    return value;
}
