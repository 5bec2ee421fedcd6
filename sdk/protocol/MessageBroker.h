#pragma once

#include "ErrorInfo.h"
#include "IQVariantCourier.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>

namespace Vorn {

class Messenger;

// Carries the messengers of one connection over its courier and runs the exchange by which an
// end announces that it has dropped a messenger, so that late messages are told apart from
// invalid ones. Every protocol violation is reported as error 11 on the broker and, through
// it, on every messenger in the order of their creation.
class VORN_SDK_EXPORT MessageBroker : public QObject, private IQVariantReader
{
    Q_OBJECT

public:
    explicit MessageBroker(QSharedPointer<IQVariantCourier> courier);
    ~MessageBroker() override;

    // Null, after a critical log, for an empty id or one that is already in use. An id that
    // is not a valid id ends the process: callers pass only ids they made or validated.
    QSharedPointer<Messenger> createMessenger(const QByteArray& messengerId);

signals:
    void error(Vorn::ErrorInfo errorInfo);

private slots:
    void onReceivedQVariant(const QVariant& qVariant);

private:
    friend class Messenger;

    void readQVariant(const QVariant& qVariant) override { onReceivedQVariant(qVariant); }

    void sendToPeer(const QVariant& qVariant);
    void handleFinishedRequest(const QByteArray& messengerId);
    void handleFinishedResponse(const QByteArray& messengerId);
    void handleMessage(const QByteArray& messengerId, const QVariant& data);
    void reportInvalidMessage();
    void reportError(Vorn::ErrorInfo errorInfo);
    // Called by each messenger as it goes.
    void onMessengerDestroyed(Vorn::Messenger* messenger);

    QHash<QByteArray, Messenger*> m_messengers;
    QSet<QByteArray> m_finishingMessengerIds;
    // Every messenger made here that still stands, in the order of their creation: the ones
    // the errors reach. Called directly rather than connected, two connections fewer per
    // messenger.
    QVector<Messenger*> m_liveMessengers;
    QSharedPointer<IQVariantCourier> m_courier;
};

} // namespace Vorn
