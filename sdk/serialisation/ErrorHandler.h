#pragma once

#include "VornServerSdkExport.h"

#include <QSharedPointer>

class QMutex;

namespace Vorn {

class ConnectionInfo;
class ErrorInfo;
class IErrorHandler;

// Installs, replaces or removes the process-wide error handler; takes ownership of the handler.
// Passing the handler that is already installed changes nothing.
VORN_SDK_EXPORT void setErrorHandler(IErrorHandler* errorHandler);

// Holds the process-wide error handler.
class VORN_SDK_EXPORT ErrorHandler
{
public:
    ErrorHandler() = delete;

    // Passes the error to the installed handler, if any.
    static void handleError(const ErrorInfo& errorInfo, const ConnectionInfo& connectionInfo);

private:
    friend void setErrorHandler(IErrorHandler* errorHandler);

    // Guards installation, replacement, removal and every call of the handler; not recursive.
    static QMutex& mutex();
    // Deleted through the handler's virtual destructor when replaced, removed or at exit.
    static QSharedPointer<IErrorHandler>& handler();
};

} // namespace Vorn
