#pragma once

namespace Vorn::Client {

// Makes the error type known to Qt under both spellings that the client's meta-objects use:
// "Vorn::ErrorInfo" first, so that it stays the type's name (and the name on the wire), then
// "ErrorInfo" as a typedef of it, so that string-based and queued connections to
// RemoteObject::error and IRemoteObjectConnection::failed find the type. Once per process.
void registerClientTypes();

} // namespace Vorn::Client
