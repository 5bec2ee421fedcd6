/*
 * Records what its slots receive under a mutex; the getters return copies taken under the same
 * lock, so another thread can read meanwhile.
 */
#include "LocalPeer.h"

#include <QMutexLocker>

#include <stdexcept>

QList<int> LocalPeer::values() const
{
    QMutexLocker locker(&m_mutex);
    return m_values;
}

QList<QString> LocalPeer::texts() const
{
    QMutexLocker locker(&m_mutex);
    return m_texts;
}

void LocalPeer::record(int value)
{
    lastCallThread = QThread::currentThread();
    QMutexLocker locker(&m_mutex);
    m_values.append(value);
}

void LocalPeer::onValue(int value)
{
    record(value);
}

void LocalPeer::onText(const QString& text)
{
    QMutexLocker locker(&m_mutex);
    m_texts.append(text);
}

void LocalPeer::onPair(int first, const QString& second)
{
    // Must come before the lock below: record() takes the same non-recursive mutex and would
    // deadlock if it were already held.
    record(first);
    QMutexLocker locker(&m_mutex);
    m_texts.append(second);
}

QRect LocalPeer::onValueReturningRectangle(int value)
{
    record(value);
    return QRect(0, 0, value, value);
}

void LocalPeer::onValueThrowing(int value)
{
    record(value);
    throw std::runtime_error("thrown by a local slot");
}
