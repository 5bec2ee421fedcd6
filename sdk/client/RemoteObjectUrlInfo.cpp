#include "RemoteObjectUrlInfo.h"

namespace Vorn::Client {

namespace {

RemoteObjectUrlInfo refuse(RemoteObjectUrlInfo info, QString* reason, const QString& text)
{
    // Fields filled before the failed check stay set, so only valid tells whether the result may
    // be used.
    if (reason)
        *reason = text;
    info.valid = false;
    return info;
}

} // namespace

RemoteObjectUrlInfo RemoteObjectUrlInfo::fromUrl(const QUrl& url, QString* reason)
{
    RemoteObjectUrlInfo info;
    info.url = url;
    if (!url.isValid())
        return refuse(info, reason,
                      QStringLiteral("Given URL is invalid. %1").arg(url.errorString()));

    info.host = url.host(QUrl::FullyDecoded).toLower();
    if (info.host.isEmpty())
        return refuse(info, reason,
                      QStringLiteral("Given URL is invalid. A valid host must be specified."));

    const int port = url.port();
    // port() is -1 when the URL names none; a named port is at most 65535, so the cast below loses
    // nothing.
    if (port < 0)
        return refuse(info, reason,
                      QStringLiteral("Given URL is invalid. A port must be specified."));
    info.port = static_cast<quint16>(port);

    const QString scheme = url.scheme();
    if (scheme == QLatin1String("vorn")) {
        info.encrypted = false;
    } else if (scheme == QLatin1String("vorns")) {
        info.encrypted = true;
    } else {
        return refuse(
            info, reason,
            QStringLiteral("Given URL is invalid. Scheme must be set to either vorn for "
                           "unencrypted connections or vorns for encrypted connections."));
    }

    info.valid = true;
    return info;
}

} // namespace Vorn::Client
