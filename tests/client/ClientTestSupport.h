#pragma once

#include "ErrorInfo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ClientTest {

inline QUrl url(const char* scheme, const QString& host, quint16 port, const QString& path)
{
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(QLatin1String(scheme), host, QString::number(port), path));
}

inline QUrl plainUrl(quint16 port, const QString& path = QStringLiteral("/counter"))
{
    return url("vorn", QStringLiteral("localhost"), port, path);
}

inline QUrl tlsUrl(quint16 port, const QString& path = QStringLiteral("/counter"))
{
    return url("vorns", QStringLiteral("localhost"), port, path);
}

// The error value recorded by a spy on a signal whose first argument is an ErrorInfo.
inline Vorn::ErrorInfo errorAt(const QSignalSpy& spy, int index = 0)
{
    return spy.at(index).at(0).value<Vorn::ErrorInfo>();
}

inline QString describe(const Vorn::ErrorInfo& errorInfo);

// What a spy on an error signal recorded, for failure messages.
inline QString describeErrors(const QSignalSpy& spy)
{
    QStringList texts;
    for (int index = 0; index < spy.count(); ++index)
        texts.append(describe(errorAt(spy, index)));
    return texts.join(QStringLiteral("; "));
}

inline QString describe(const Vorn::ErrorInfo& errorInfo)
{
    return QStringLiteral("{%1, %2} %3")
        .arg(int(errorInfo.type()))
        .arg(errorInfo.error())
        .arg(errorInfo.description());
}

inline Vorn::ErrorInfo connectionError(Vorn::ConnectionError error)
{
    return Vorn::makeErrorInfo(error);
}

// Lets everything that is scheduled for deletion go, so that nothing of one test outlives it.
inline void runDeferredDeletions()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace ClientTest

#define COMPARE_ERROR(actual, expected)                                                            \
    QVERIFY2((actual) == (expected),                                                               \
             qPrintable(QStringLiteral("error %1, expected %2")                                    \
                            .arg(ClientTest::describe(actual), ClientTest::describe(expected))))
