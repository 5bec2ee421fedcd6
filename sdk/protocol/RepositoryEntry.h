#pragma once

#include "VornServerSdkExport.h"

#include <QVector>
#include <QtGlobal>

namespace Vorn::Server {

class IRegisteredRemoteObject;

// What the repository holds for one URL.
struct VORN_SDK_EXPORT RepositoryEntry
{
    enum Kind : qint32 {
        NoEntry = 0, // what a failed lookup returns
        RemoteObjectKind = 1,
        GetHandlerKind = 2,
        PostHandlerKind = 3,
        PutHandlerKind = 4,
        PatchHandlerKind = 5,
        DeleteHandlerKind = 6,
        MultipleVerbsHandlerKind = 7
    };

    qint32 kind = NoEntry;
    // Only for a handler of several verbs: the kinds of its verbs in the order of its tag.
    QVector<int> verbs;
    // Not owned; null for NoEntry.
    const IRegisteredRemoteObject* registeredObject = nullptr;
};

VORN_SDK_EXPORT bool operator==(const RepositoryEntry& left, const RepositoryEntry& right);
VORN_SDK_EXPORT bool operator!=(const RepositoryEntry& left, const RepositoryEntry& right);

} // namespace Vorn::Server
