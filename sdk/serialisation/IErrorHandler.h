#pragma once

#include "VornServerSdkExport.h"

namespace Vorn {

class ConnectionInfo;
class ErrorInfo;

// Implemented by an application that wants to hear of failed connections; installed with
// Vorn::setErrorHandler, which takes ownership.
class VORN_SDK_EXPORT IErrorHandler
{
public:
    virtual ~IErrorHandler();

    // Called in the thread that reports the error, one call at a time. It must not call
    // setErrorHandler or ErrorHandler::handleError itself.
    virtual void handleError(const ErrorInfo& errorInfo, const ConnectionInfo& connectionInfo) = 0;
};

} // namespace Vorn
