#pragma once

#include "HttpBroker.h"
#include "MethodTags.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

// Words beside the real tags; the compiler must not see them either.
#ifndef Q_MOC_RUN
#define MY_MACRO
#define HTTP_GETX
#endif

using Vorn::Server::HttpBroker;

namespace VornTestObjects {

// Remote signals and slots, untagged and misplaced tags, and HTTP handlers of every kind.
class Calculator : public QObject
{
    Q_OBJECT

public:
    explicit Calculator(QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void valueChanged(int value);
    REMOTE_SIGNAL void resultReady(qint64 result, const QString& text);
    void untaggedSignal();
    REMOTE_SLOT void signalTaggedAsSlot();
    HTTP_GET void signalTaggedAsHttpHandler();
    REMOTE_SIGNAL REMOTE_SIGNAL void signalTaggedTwice();

public slots:
    REMOTE_SLOT void setValue(qint64 value);
    REMOTE_SLOT MY_MACRO qint64 add(int left, int right);
    REMOTE_SLOT void setOptions(const QVariantMap& options);
    REMOTE_SLOT void rename(QString& name);
    void untaggedSlot();
    REMOTE_SIGNAL void slotTaggedAsSignal();
    REMOTE_SLOT HTTP_GET void slotTaggedAsSlotAndHttp();
    REMOTE_SLOT REMOTE_SLOT void slotTaggedTwice();

    HTTP_GET HTTP_POST void report(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_POST void submit(QSharedPointer<HttpBroker> broker);
    HTTP_PUT void store(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_PATCH void amend(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_DELETE void erase(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_POST HTTP_GETX void postNotGet(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_GETX void onlyLookalike(QSharedPointer<Vorn::Server::HttpBroker> broker);
    HTTP_GET void twoArguments(QSharedPointer<Vorn::Server::HttpBroker> broker, int extra);
    HTTP_GET void brokerByReference(QSharedPointer<Vorn::Server::HttpBroker>& broker);

protected slots:
    REMOTE_SLOT void protectedSlot();

private slots:
    REMOTE_SLOT void privateSlot();

public:
    qint64 value = 0;
};

// Inherits every method of Calculator; only its own are listed.
class ScientificCalculator : public Calculator
{
    Q_OBJECT

public:
    explicit ScientificCalculator(QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void overflowed();

public slots:
    REMOTE_SLOT qreal squareRoot(double value);
};

// Offers nothing but HTTP handlers.
class HttpOnly : public QObject
{
    Q_OBJECT

public:
    explicit HttpOnly(QObject* parent = nullptr);

public slots:
    HTTP_GET void status(QSharedPointer<Vorn::Server::HttpBroker> broker);
};

// Offers nothing at all to a peer, but every public method to the requesting side.
class Untagged : public QObject
{
    Q_OBJECT

public:
    explicit Untagged(QObject* parent = nullptr);

signals:
    void changed(int value);

public slots:
    void change(int value);
};

// Slots declared with keyword return types. Qt's meta-object compiler records most of them with
// the tag inside the return type ("REMOTE_SLOT int", no tag) and some with a sign word inside the
// tag ("REMOTE_SLOT unsigned" and "long"); each is a remote slot all the same. The values do not
// fit a narrower or signed type, so a wrong return type shows.
class KeywordReturnTypes : public QObject
{
    Q_OBJECT

public:
    explicit KeywordReturnTypes(QObject* parent = nullptr);

signals:
    REMOTE_SIGNAL void valueChanged(int value);

public slots:
    REMOTE_SLOT int add(int left, int right);
    REMOTE_SLOT unsigned count();
    REMOTE_SLOT double ratio(int numerator, int denominator);
    REMOTE_SLOT long long big();
    REMOTE_SLOT int value() const;
    REMOTE_SLOT unsigned long largeUnsigned();
    REMOTE_SLOT unsigned int unsignedInt();
    REMOTE_SLOT void setValue(int newValue);
    HTTP_GET HTTP_POST int report(QSharedPointer<Vorn::Server::HttpBroker> broker);
    // Unknown words in front of the type: no tag.
    MY_MACRO int unknownWord();
    MY_MACRO REMOTE_SLOT int unknownWordBeforeTag();

public:
    int stored = -7;
};

// Offers a single slot with a keyword return type: published only when that slot is read as
// remote.
class KeywordSlotOnly : public QObject
{
    Q_OBJECT

public:
    explicit KeywordSlotOnly(QObject* parent = nullptr);

public slots:
    REMOTE_SLOT int square(int value);
};

} // namespace VornTestObjects
