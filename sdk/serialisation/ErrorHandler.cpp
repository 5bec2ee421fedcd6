/*
 * Keeps one error handler for the process and passes errors to it. The same mutex is held during
 * the handler's call and during every change of handler, so a handler is not replaced while it
 * runs. A handler must therefore not call setErrorHandler or ErrorHandler::handleError from its
 * own handleError, as it would wait for a lock its thread already holds.
 */
#include "ErrorHandler.h"

#include "ConnectionInfo.h"
#include "ErrorInfo.h"
#include "IErrorHandler.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

namespace Vorn {

IErrorHandler::~IErrorHandler() = default;

QMutex& ErrorHandler::mutex()
{
    // Created on first use, so errors can be reported even during static initialisation.
    static QMutex handlerMutex;
    return handlerMutex;
}

QSharedPointer<IErrorHandler>& ErrorHandler::handler()
{
    static QSharedPointer<IErrorHandler> installedHandler;
    return installedHandler;
}

void ErrorHandler::handleError(const ErrorInfo& errorInfo, const ConnectionInfo& connectionInfo)
{
    QMutexLocker locker(&mutex());
    if (handler())
        handler()->handleError(errorInfo, connectionInfo);
}

void setErrorHandler(IErrorHandler* errorHandler)
{
    QMutexLocker locker(&ErrorHandler::mutex());
    QSharedPointer<IErrorHandler>& installed = ErrorHandler::handler();
    // Installing the same object again must not delete the object being installed.
    if (installed && installed.data() == errorHandler)
        return;
    if (!installed) {
        if (!errorHandler) {
            qCritical("Failed to set error handler. Given error handler is null.");
            return;
        }
        installed.reset(errorHandler);
        qWarning("Set error handler.");
        return;
    }
    if (!errorHandler) {
        installed.reset();
        qWarning("Removed error handler.");
        return;
    }
    installed.reset(errorHandler);
    qWarning("Switched error handler.");
}

} // namespace Vorn
