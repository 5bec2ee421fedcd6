#include "SocketErrorDescription.h"

#include "ErrorInfo.h"

namespace Vorn::Server {

QString socketErrorDescription(QAbstractSocket::SocketError socketError)
{
    if (socketError < QAbstractSocket::UnknownSocketError
        || socketError > QAbstractSocket::TemporaryError)
        return QString();
    // The shared description starts with the kind of error; only the text of the code is wanted.
    static const QString kindPrefix = QStringLiteral("Socket error. ");
    QString description = errorInfoDescription(makeErrorInfo(socketError));
    if (description.startsWith(kindPrefix))
        description.remove(0, kindPrefix.size());
    return description;
}

} // namespace Vorn::Server
