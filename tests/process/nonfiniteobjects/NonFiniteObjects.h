#pragma once

#include "MethodTags.h"

#include <QObject>

namespace VornNonFiniteObjects {

// Slots and a signal that carry real numbers. A client cannot send a value that is not finite,
// but the object makes one from finite arguments when asked to divide by zero.
class Meter : public QObject
{
    Q_OBJECT

public:
    explicit Meter(QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void reading(double value);

public slots:
    REMOTE_SLOT double twice(double value);
    REMOTE_SLOT double divide(double dividend, double divisor);
    REMOTE_SLOT void emitQuotient(double dividend, double divisor);
    REMOTE_SLOT void record(double value);
    REMOTE_SLOT double lastRecorded();

private:
    double m_lastRecorded = 0.0;
};

// A second object beside the meter on the same connection.
class Counter : public QObject
{
    Q_OBJECT

public:
    explicit Counter(QObject* parent = nullptr);

public slots:
    REMOTE_SLOT int next();

private:
    int m_count = 0;
};

} // namespace VornNonFiniteObjects
