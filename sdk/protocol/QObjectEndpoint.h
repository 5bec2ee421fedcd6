#pragma once

#include "ErrorInfo.h"
#include "IQVariantReader.h"
#include "VornServerSdkExport.h"

#include <QByteArray>
#include <QObject>
#include <QScopedPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>
#include <QWeakPointer>

namespace Vorn {

namespace Server {
class RemoteObjectRepository;
}

class ConnectedSignalEmittedEvent;
class ISlotCallAnswerReader;
class IConnectionInformationFactory;
class Messenger;
class QObjectEndpointPrivate;

// One end of the channel that serves one remote object. The endpoint factory makes endpoints in
// pairs, one at each end of a connection, each over a messenger of its own. Either end may ask
// the other to create an instance of a registered class, call its remote slots and connect
// signals and slots across the connection; the other end answers. Every outcome is reported
// through the signals below; isRequester is true when it answers a request this endpoint sent.
//
// An endpoint lives in the thread of its connection and needs that thread's event loop. All its
// operations must be called in that thread.
class VORN_SDK_EXPORT QObjectEndpoint : public QObject, private IQVariantReader
{
    Q_OBJECT

public:
    // A null messenger or a null factory ends the process.
    QObjectEndpoint(
        const Vorn::Server::RemoteObjectRepository& registry,
        QSharedPointer<Vorn::Messenger> messenger,
        QSharedPointer<Vorn::IConnectionInformationFactory> connectionInformationFactory);
    ~QObjectEndpoint() override;

    QByteArray id() const;

    // The owner sends instantiation requests itself: it records the new object id here and sends
    // the request over the messenger.
    QSharedPointer<Vorn::Messenger> messenger() const;
    QSet<QByteArray>& pendingInstantiations();

    // Each of these returns a new id at once, also when the request fails before anything is
    // sent; such a failure arrives later through the matching failure signal, so the caller
    // always holds the id first.
    // The handle is the owner's, shared with its user; the endpoint keeps it weakly with the call
    // and names it again by handleOfReportedSlotCall() while its answer is reported.
    QByteArray requestSlotCall(const QByteArray& objectId, const char* slotName,
                               const QVector<QVariant>& arguments,
                               const QWeakPointer<QObject>& handle = {});
    QByteArray requestConnection(const QByteArray& senderObjectId, const QByteArray& signal,
                                 const QByteArray& receiverObjectId, const QByteArray& slot);
    void requestDisconnection(const QByteArray& connectionId);

    // Makes a local object reachable by the peer through the connections this endpoint requests
    // for it; returns its new object id, or an empty id for a null object. The endpoint never
    // deletes a local object.
    QByteArray addLocalObject(QObject* object);

    // The owner told of the answer to every call of requestSlotCall directly, before the signals
    // below report it to anyone else listening; null for none. The endpoint does not own it.
    void setSlotCallAnswerReader(Vorn::ISlotCallAnswerReader* reader);

    // Within the reader's call or slotCalled() or slotCallFailed() reporting the answer to a call
    // of requestSlotCall: the handle given with that call, unless it is gone. Null for any other
    // id.
    QObject* handleOfReportedSlotCall(const QByteArray& slotCallId) const;

signals:
    void connected();
    void instantiatedQObject(QByteArray objectId, bool isRequester);
    void qObjectInstantiationFailed(QByteArray objectId, Vorn::ErrorInfo errorInfo,
                                    bool isRequester);
    void instantiatedQObjectDestroyed(QByteArray objectId, bool isLocal);
    void slotCalled(const QByteArray& slotCallId, const QVariant& slotResult, bool isRequester);
    void slotCallFailed(QByteArray slotCallId, Vorn::ErrorInfo errorInfo, bool isRequester);
    void connectedToRemoteObject(QByteArray connectionId, bool isRequester);
    void connectionToRemoteObjectFailed(QByteArray connectionId, Vorn::ErrorInfo errorInfo,
                                        bool isRequester);
    void disconnectedFromRemoteObject(QByteArray connectionId, bool isRequester);
    void error(Vorn::ErrorInfo errorInfo);
    void finished();
    void endpointDestroyed(Vorn::QObjectEndpoint* endpoint);

private slots:
    void onReceivedMessage(const QVariant& message);
    void
    forwardConnectedSignal(const Vorn::ConnectedSignalEmittedEvent& connectedSignalEmittedEvent);
    void onConnectionLost(const QByteArray& connectionId);
    void onInstantiatedQObjectDestroyed(QObject* object);

private:
    // The messenger calls the dispatcher directly.
    void readQVariant(const QVariant& message) override { onReceivedMessage(message); }

    Q_DECLARE_PRIVATE(QObjectEndpoint)
    QScopedPointer<QObjectEndpointPrivate> d_ptr;
};

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::QObjectEndpoint*)
