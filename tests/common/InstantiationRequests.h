#pragma once

#include "Ids.h"
#include "InstantiateQObjectRequest.h"
#include "Messenger.h"
#include "QObjectEndpoint.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QUrl>
#include <QVariant>

// Instantiation requests sent the way the client connection sends them, from a bare endpoint.

// Sends the request; returns the new object's id.
inline QByteArray requestInstantiation(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                       const QByteArray& className, const QUrl& url,
                                       const QVariant& argument = QVariant())
{
    const QByteArray objectId = Vorn::generateId();
    endpoint->pendingInstantiations().insert(objectId);
    endpoint->messenger()->sendMessage(
        QVariant::fromValue(Vorn::InstantiateQObjectRequest(className, objectId, url, argument)));
    return objectId;
}

// Sends the request and waits for the answer; the object id, or empty when none came.
inline QByteArray instantiateAndWait(const QSharedPointer<Vorn::QObjectEndpoint>& endpoint,
                                     const QByteArray& className, const QUrl& url,
                                     const QVariant& argument = QVariant())
{
    QSignalSpy instantiated(endpoint.data(), &Vorn::QObjectEndpoint::instantiatedQObject);
    const QByteArray objectId = requestInstantiation(endpoint, className, url, argument);
    if (!instantiated.wait(5000))
        return QByteArray();
    return objectId;
}
