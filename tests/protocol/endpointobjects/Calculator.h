#pragma once

#include "ConnectionInformation.h"
#include "MethodTags.h"

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

// The class the test server publishes. Its tagged slots cover every answer of a slot call; its
// tagged signals every kind of connection. Counters tell whether a slot actually ran.
class Calculator : public QObject
{
    Q_OBJECT

public:
    explicit Calculator(QSharedPointer<Vorn::ConnectionInformation> connectionInformation = {});
    ~Calculator() override;

    QSharedPointer<Vorn::ConnectionInformation> connectionInformation;
    int total = 0;
    int invocations = 0;

    static int liveInstances;
    // Whether the object still existed when the nested event loop of spinEventLoop returned.
    static bool survivedNestedEventLoop;

signals:
    REMOTE_SIGNAL void valueChanged(int value);
    REMOTE_SIGNAL void textChanged(const QString& text);
    REMOTE_SIGNAL void pairChanged(int first, const QString& second);
    REMOTE_SIGNAL void variantChanged(const QVariant& value);
    void untaggedSignal(int value);
    // Emitted by spinEventLoop just before its nested event loop starts.
    void spinning();

public slots:
    REMOTE_SLOT int add(int value);
    REMOTE_SLOT QByteArray echo(const QByteArray& bytes);
    REMOTE_SLOT void setValue(int value);
    REMOTE_SLOT void setText(const QString& text);
    REMOTE_SLOT void doNothing();
    REMOTE_SLOT qlonglong twice(qint64 value);
    REMOTE_SLOT QString argument() const;
    REMOTE_SLOT int throwing(int value);
    REMOTE_SLOT QVariant variantResult(int value);
    REMOTE_SLOT QVariant unsendableVariantResult();
    REMOTE_SLOT QRect rectangle();
    REMOTE_SLOT void takesVariant(const QVariant& value);
    REMOTE_SLOT int sumOfTen(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j);
    REMOTE_SLOT void eleven(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j,
                            int k);
    REMOTE_SLOT void deleteSelf();
    REMOTE_SLOT void emitWhileCalled(int value);
    REMOTE_SLOT int spinEventLoop(int milliseconds);
    int untaggedSlot(int value);
};
