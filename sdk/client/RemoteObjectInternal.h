#pragma once

#include "ErrorInfo.h"
#include "ISlotCallAnswerReader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QVariant>
#include <QVector>
#include <QWeakPointer>

namespace Vorn {
class QObjectEndpoint;
}

namespace Vorn::Client {

class RemoteObjectConnection;
class RemoteSlotResponse;

enum RemoteObjectState : int { WaitingForInstantiation = 0, Instantiated = 1, Closed = 2 };

enum PendingRequestKind : int {
    SlotCall = 1,
    LocalSignalToRemoteSlot = 2,
    RemoteSignalToLocalSlot = 3
};

// One signal-slot connection across the wire, as the user asked for it. The pointers are weak:
// a dropped handle or a destroyed local object reads as null.
struct ConnectionRecord
{
    QPointer<RemoteObjectConnection> handle;
    QPointer<QObject> localObject;
    // Exactly as the user passed them, with the leading code character.
    QByteArray signal;
    QByteArray slot;
    // The server has accepted the connection.
    bool established = false;
    // The user disconnected it before the server had answered: it is ended as soon as it
    // stands.
    bool disconnectRequested = false;
};

struct PendingRequest
{
    PendingRequestKind kind = SlotCall;
    QWeakPointer<QObject> slotResponse;
    QByteArray slotName;
    QVector<QVariant> arguments;
    ConnectionRecord connection;
};

// The protocol state of one remote object: its endpoint, how far the instantiation has come,
// the requests made before the instance exists, and the tables that route every answer back to
// the handle the user holds. Every answer reaches its handle within the handling of the message
// that carries it, so the handles and the remote signals of one connection report in the order
// their messages arrived; since messages are handled from the event loop, no handle ever
// reports within the call that made its request.
//
// Everything here, the endpoint and the handles live in the thread that made the remote object;
// the handlers run directly within the endpoint's signals and calls, and nothing is locked.
// - m_state: WaitingForInstantiation until the instantiation answer, then Instantiated, or
//   Closed when it is refused; either becomes Closed when the server's instance goes.
//   Closed is final. The endpoint's error() or finished() stops the listening without changing
//   the state: requests are still taken, but no answer reaches them any more.
// - m_pending: the requests made while WaitingForInstantiation, in their order. They are sent
//   when the instance exists (a connection whose local object has gone is dropped) and dropped
//   unanswered when the instantiation is refused; a disconnect takes out those it matches.
// - Slot calls handed to the endpoint are kept there with their handles, under the ids the
//   endpoint gave them, until their answer: the server's, or the endpoint's own queued refusal.
//   The endpoint hands each answer with its handle straight to this object, its reader.
// - m_localToRemote and m_remoteToLocal: each connection handed to the endpoint, by the kind of
//   its local object (sender or receiver), under the fresh id the endpoint gave it, so an id is
//   in one table only. It stays until the connection fails or ends; its standing only marks it
//   established. Until then the id is in the endpoint's pendingConnections, or its refusal is
//   queued; a disconnect asked before the connection stands marks the record, and it is ended
//   once it stands. Once established, the id is in the endpoint's connectedSignals (local
//   signal) or receivingConnections (remote signal). A disconnection the server asks for
//   removes the record at once; one asked here, or the local object's end, moves the id to the
//   endpoint's pendingDisconnections, and the server's answer then removes the record.
// A handle is told directly, and its slot may make requests of this object or wait in an event
// loop of its own, in which entries come and go and the remote object may go, taking this object
// with it: no handler holds on to a table entry across a report, nor touches this object after
// one without checking that it still stands. Entries still waiting when the endpoint stops
// reporting stay until this object goes.
class RemoteObjectInternal : public QObject, private ISlotCallAnswerReader
{
    Q_OBJECT

public:
    RemoteObjectInternal(const QSharedPointer<QObjectEndpoint>& endpoint,
                         const QByteArray& className);
    ~RemoteObjectInternal() override;

    RemoteObjectState state() const { return m_state; }
    QByteArray className() const { return m_className; }
    QByteArray objectId() const { return m_objectId; }
    void setObjectId(const QByteArray& objectId) { m_objectId = objectId; }
    QSharedPointer<QObjectEndpoint> endpoint() const { return m_endpoint; }

    // The handle is held weakly: the user's shared pointers own it.
    void callRemoteSlot(const QWeakPointer<QObject>& handle, const char* slotName,
                        const QVector<QVariant>& arguments);
    void connectLocalSignal(RemoteObjectConnection* handle, QObject* sender, const char* signal,
                            const char* slot);
    void connectRemoteSignal(RemoteObjectConnection* handle, const char* signal, QObject* receiver,
                             const char* slot);
    void disconnectLocalSignal(QObject* sender, const char* signal, const char* slot);
    void disconnectRemoteSignal(const char* signal, QObject* receiver, const char* slot);

signals:
    void connected();
    void disconnected();
    void error(Vorn::ErrorInfo errorInfo);

private slots:
    void onInstantiated();
    void onInstantiationFailed(const QByteArray& objectId, Vorn::ErrorInfo errorInfo);
    void onInstantiatedQObjectDestroyed();
    void onConnectedToRemoteObject(const QByteArray& connectionId);
    void onConnectionToRemoteObjectFailed(const QByteArray& connectionId,
                                          Vorn::ErrorInfo errorInfo);
    void onDisconnectedFromRemoteObject(const QByteArray& connectionId);
    void onEndpointError(Vorn::ErrorInfo errorInfo);
    void onEndpointFinished();

private:
    void listenToEndpoint();
    void stopListeningToEndpoint();
    // error(), then disconnected() unless a slot of the first has let this object go.
    void reportErrorAndDisconnected(Vorn::ErrorInfo errorInfo);

    // The endpoint tells the answers of slot calls directly.
    void readSlotResult(QObject* handle, const QVariant& result) override;
    void readSlotFailure(QObject* handle, const Vorn::ErrorInfo& errorInfo) override;
    void sendSlotCall(const QWeakPointer<QObject>& handle, const char* slotName,
                      const QVector<QVariant>& arguments);
    // A connection of either kind, made or queued as the state allows.
    void connectSignal(PendingRequestKind kind, RemoteObjectConnection* handle,
                       QObject* localObject, const char* signal, const char* slot);
    void sendConnection(PendingRequestKind kind, const ConnectionRecord& record);
    void flushPending();
    void disconnectMatching(PendingRequestKind kind, QHash<QByteArray, ConnectionRecord>& table,
                            QObject* localObject, const char* signal, const char* slot);
    // The record of a connection id, from the local-to-remote table or else the other one.
    QHash<QByteArray, ConnectionRecord>* tableOf(const QByteArray& connectionId);

    QSharedPointer<QObjectEndpoint> m_endpoint;
    QByteArray m_className;
    QByteArray m_objectId;
    RemoteObjectState m_state = WaitingForInstantiation;
    QList<PendingRequest> m_pending;
    QHash<QByteArray, ConnectionRecord> m_localToRemote;
    QHash<QByteArray, ConnectionRecord> m_remoteToLocal;
};

} // namespace Vorn::Client
