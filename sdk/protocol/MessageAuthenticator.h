#pragma once

#include "VornServerSdkExport.h"

#include <QByteArray>

#include <memory>

namespace Vorn {

class MessageAuthenticatorPrivate;

// The HMAC of the frames of one connection, keyed once. The text it writes is the lower-case
// hexadecimal form of the digest, as frames carry it.
class VORN_SDK_EXPORT MessageAuthenticator
{
public:
    // True for a QCryptographicHash algorithm number with a digest of at least one byte.
    static bool isSupportedAlgorithm(int hmacAlgorithm);

    // The algorithm must be supported.
    MessageAuthenticator(int hmacAlgorithm, const QByteArray& key);
    ~MessageAuthenticator();

    MessageAuthenticator(const MessageAuthenticator&) = delete;
    MessageAuthenticator& operator=(const MessageAuthenticator&) = delete;

    // Twice the digest length.
    int hexLength() const { return m_hexLength; }

    // Writes hexLength() characters to hexMac.
    void writeHexMac(const char* data, int size, char* hexMac);

    // Compares in constant time.
    bool verifyHexMac(const char* data, int size, const char* hexMac);

private:
    std::unique_ptr<MessageAuthenticatorPrivate> d;
    int m_hexLength = 0;
};

} // namespace Vorn
