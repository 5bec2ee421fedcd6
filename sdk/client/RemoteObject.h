#pragma once

#include "ErrorInfo.h"
#include "IRemoteObjectConnection.h"
#include "IRemoteSlotResponse.h"
#include "VornServerSdkExport.h"

#include <QNetworkProxy>
#include <QObject>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QVariant>
#include <QVector>

namespace Vorn::Client {

class RemoteObjectPrivate;

// The client proxy of one object instantiated on a server, addressed by a vorn:// or vorns://
// URL (host, port and the path under which the class is published). Construction starts the
// instantiation and returns at once: connected() follows when the instance exists, error(...)
// once when the remote object ends or could not be made. Requests made before connected() are
// kept and sent in order right before it.
//
// Remote objects of one thread that name the same scheme, host, port, TLS configuration and
// proxy share one WebSocket connection unless ownConnection is true. A remote object and every
// handle it returns belong to the thread that constructed it and need that thread's event loop.
class VORN_SDK_EXPORT RemoteObject : public QObject
{
    Q_OBJECT

public:
    RemoteObject(const char* className, const QUrl& url, const QVariant& argument = QVariant(),
                 const QSslConfiguration& sslConfiguration
                 = QSslConfiguration::defaultConfiguration(),
                 const QNetworkProxy& proxy = QNetworkProxy(), bool ownConnection = false);
    ~RemoteObject() override;

    // A local signal to a remote slot, with Qt's SIGNAL() and SLOT() strings.
    static QSharedPointer<IRemoteObjectConnection>
    connect(QObject* sender, const char* signal, RemoteObject* receiver, const char* slot);
    // A remote signal to a local slot, with Qt's SIGNAL() and SLOT() strings.
    static QSharedPointer<IRemoteObjectConnection> connect(RemoteObject* sender, const char* signal,
                                                           QObject* receiver, const char* slot);
    // Ends every matching connection made with connect(). A null local object matches the
    // connections whose local object has been destroyed.
    static void disconnect(QObject* sender, const char* signal, RemoteObject* receiver,
                           const char* slot);
    static void disconnect(RemoteObject* sender, const char* signal, QObject* receiver,
                           const char* slot);

    // Calls the remote slot named slotName (a bare name: the signature is made from the
    // arguments' type names).
    QSharedPointer<IRemoteSlotResponse> callRemoteSlotInternal(const char* slotName,
                                                               const QVector<QVariant>& arguments);

    // callRemoteSlotInternal with each argument wrapped in a QVariant of its own type.
    template<typename... Arguments>
    QSharedPointer<IRemoteSlotResponse> callRemoteSlot(const char* slotName,
                                                       const Arguments&... arguments)
    {
        return callRemoteSlotInternal(slotName,
                                      QVector<QVariant> { QVariant::fromValue(arguments)... });
    }

signals:
    void connected();
    // Spelled without its namespace in the meta-object: string-based connections name it
    // "error(ErrorInfo)".
    void error(ErrorInfo errorInfo);

private:
    RemoteObjectPrivate* d;
};

} // namespace Vorn::Client
