#pragma once

#include <VornServerSdk/MethodTags.h>

#include <QObject>
#include <QString>
#include <QtGlobal>

// A published class: clients create one per remote object, call its remote slots and connect to
// its remote signals. The tags in front of the declarations are what makes a method reachable.
class Calculator : public QObject
{
    Q_OBJECT

public:
    explicit Calculator(qint32 initialValue = 0, QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void valueChanged(qint32 value);

public slots:
    // Return types are written as type names (qint32, not int): see MethodTags.h.
    REMOTE_SLOT qint32 add(qint32 left, qint32 right);
    REMOTE_SLOT qint32 value() const;
    // Adds to the stored value and announces the new value through valueChanged.
    REMOTE_SLOT void accumulate(qint32 amount);
    REMOTE_SLOT QString describe() const;

private:
    qint32 m_value;
};
