#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>

// A client-side object without tags, handed to an endpoint as a local object: it receives the
// server's signals and drives the server's slots with its own. It may live in another thread
// than the test, so what it records is locked.
class LocalPeer : public QObject
{
    Q_OBJECT

public:
    QList<int> values() const;
    QList<QString> texts() const;
    std::atomic<QThread*> lastCallThread { nullptr };

signals:
    void localValue(int value);
    void localText(const QString& text);
    void localVariant(const QVariant& value);

public slots:
    void onValue(int value);
    void onText(const QString& text);
    void onPair(int first, const QString& second);
    QRect onValueReturningRectangle(int value);
    void onValueThrowing(int value);

private:
    void record(int value);

    mutable QMutex m_mutex;
    QList<int> m_values;
    QList<QString> m_texts;
};
