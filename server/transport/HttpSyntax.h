#pragma once

#include <QByteArray>

namespace Vorn::Server {

// True when the bytes are not empty and each is an RFC 7230 token character (tchar).
bool isHttpToken(const QByteArray& bytes);

// Reads exactly "HTTP/" DIGIT "." DIGIT; leaves the numbers untouched on failure.
bool parseHttpVersion(const QByteArray& bytes, int* majorVersion, int* minorVersion);

// True for HTAB, SP, visible characters and bytes 0x80-0xFF: what a header value or a reason
// phrase may hold.
bool isHttpFieldText(const QByteArray& bytes);

} // namespace Vorn::Server
