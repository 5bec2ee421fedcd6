#pragma once

namespace Vorn::Server {

// The ids under which the HTTP value types are registered with Qt; registered when the library is
// loaded, or earlier on first use by another static initialiser.
int httpResponseMetaTypeId();
int httpRequestMetaTypeId();

// Ends the process when the type's registration failed.
void requireHttpMetaType(int metaTypeId);

} // namespace Vorn::Server
