#pragma once

#include "IRegisteredRemoteObject.h"
#include "MethodTags.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// Published by the test server. Keeps a count of its live instances so that tests can see the
// server side let an instance go.
class Counter : public QObject
{
    Q_OBJECT

public:
    explicit Counter(const QVariant& argument);
    ~Counter() override;

    static int liveInstances;

signals:
    REMOTE_SIGNAL void valueChanged(int value);

public slots:
    // qint32 rather than int: moc reads a single tag followed by int, unsigned, double or const
    // as part of the return type, which leaves the slot untagged.
    REMOTE_SLOT qint32 add(int left, int right);
    REMOTE_SLOT void setValue(int value);
    REMOTE_SLOT qint32 value() const;
    // Returns how many items came before this one, so callers can see the order of arrival.
    REMOTE_SLOT qint32 append(int item);
    REMOTE_SLOT QVariant argument() const;
    REMOTE_SLOT QString echo(const QString& text);
    REMOTE_SLOT void destroySelf();
    void untaggedSlot();

private:
    QVariant m_argument;
    int m_value = 0;
    QList<int> m_items;
};

class CounterRegistration : public Vorn::Server::IRegisteredRemoteObject
{
public:
    explicit CounterRegistration(const QString& urlPath);

    const QMetaObject* metaObject() const override;
    const QString& urlPath() const override;
    const QString& hostNames() const override;
    QObject* createInstance(
        const QSharedPointer<Vorn::ConnectionInformation>& connectionInformation) const override;

private:
    QString m_urlPath;
    QString m_hostNames;
};

// Client-side objects that take part in connections across the wire.
class LocalSender : public QObject
{
    Q_OBJECT

signals:
    void changed(int value);
};

class LocalReceiver : public QObject
{
    Q_OBJECT

public slots:
    void onValue(int value) { values.append(value); }

public:
    QList<int> values;
};
