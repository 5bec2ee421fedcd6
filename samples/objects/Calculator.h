#pragma once

#include <VornServerSdk/MethodTags.h>

#include <QObject>
#include <QString>

// A published class: clients create one per remote object, call its remote slots and connect to
// its remote signals. The tags in front of the declarations are what makes a method reachable.
class Calculator : public QObject
{
    Q_OBJECT

public:
    explicit Calculator(int initialValue = 0, QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void valueChanged(int value);

public slots:
    REMOTE_SLOT int add(int left, int right);
    REMOTE_SLOT int value() const;
    // Adds to the stored value and announces the new value through valueChanged.
    REMOTE_SLOT void accumulate(int amount);
    REMOTE_SLOT QString describe() const;

private:
    int m_value;
};
