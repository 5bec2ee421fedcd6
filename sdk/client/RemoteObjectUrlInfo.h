#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace Vorn::Client {

// The result of checking a remote object's URL.
struct RemoteObjectUrlInfo
{
    // Checks, in order, that the URL is valid, has a non-empty host, has a port and has the
    // scheme "vorn" or "vorns". The first failed check ends the check with valid false and puts
    // its reason into reason, when one is given.
    static RemoteObjectUrlInfo fromUrl(const QUrl& url, QString* reason = nullptr);

    QUrl url; // unchanged
    QString host; // fully decoded, lower case
    quint16 port = 0;
    bool encrypted = false; // true for vorns
    bool valid = false;
};

} // namespace Vorn::Client
