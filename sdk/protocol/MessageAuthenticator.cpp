#include "MessageAuthenticator.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QMetaEnum>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace Vorn {

namespace {

constexpr int maximumDigestLength = 64;

const char* openSslDigestName(int hmacAlgorithm)
{
    switch (hmacAlgorithm) {
    case QCryptographicHash::Md4:
        return "MD4";
    case QCryptographicHash::Md5:
        return "MD5";
    case QCryptographicHash::Sha1:
        return "SHA1";
    case QCryptographicHash::Sha224:
        return "SHA2-224";
    case QCryptographicHash::Sha256:
        return "SHA2-256";
    case QCryptographicHash::Sha384:
        return "SHA2-384";
    case QCryptographicHash::Sha512:
        return "SHA2-512";
    case QCryptographicHash::RealSha3_224:
        return "SHA3-224";
    case QCryptographicHash::RealSha3_256:
        return "SHA3-256";
    case QCryptographicHash::RealSha3_384:
        return "SHA3-384";
    case QCryptographicHash::RealSha3_512:
        return "SHA3-512";
    default:
        // The Keccak variants predate SHA-3 and are not in libcrypto.
        return nullptr;
    }
}

void writeHex(const unsigned char* digest, int length, char* hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
}

} // namespace

// HMAC over libcrypto's digests: the inner and outer states are keyed once, and each frame
// starts from a copy of them, which saves hashing the two key blocks per frame.
class MessageAuthenticatorPrivate
{
public:
    ~MessageAuthenticatorPrivate()
    {
        EVP_MD_CTX_free(work);
        EVP_MD_CTX_free(outer);
        EVP_MD_CTX_free(inner);
        EVP_MD_free(digest);
    }

    bool initialiseOpenSsl(const char* digestName, const QByteArray& key);
    int computeDigest(const char* data, int size, unsigned char* out);

    EVP_MD* digest = nullptr;
    EVP_MD_CTX* inner = nullptr;
    EVP_MD_CTX* outer = nullptr;
    EVP_MD_CTX* work = nullptr;
    std::unique_ptr<QMessageAuthenticationCode> qtCode;
};

bool MessageAuthenticatorPrivate::initialiseOpenSsl(const char* digestName, const QByteArray& key)
{
    if (!digestName)
        return false;
    digest = EVP_MD_fetch(nullptr, digestName, nullptr);
    if (!digest)
        return false;
    const int blockSize = EVP_MD_get_block_size(digest);
    if (blockSize <= 0 || blockSize > 256)
        return false;

    unsigned char blockKey[256] = {};
    if (key.size() > blockSize) {
        unsigned int hashedLength = 0;
        if (!EVP_Digest(key.constData(), size_t(key.size()), blockKey, &hashedLength, digest,
                        nullptr))
            return false;
    } else {
        std::memcpy(blockKey, key.constData(), size_t(key.size()));
    }

    unsigned char innerPad[256];
    unsigned char outerPad[256];
    for (int i = 0; i < blockSize; ++i) {
        innerPad[i] = blockKey[i] ^ 0x36;
        outerPad[i] = blockKey[i] ^ 0x5c;
    }
    inner = EVP_MD_CTX_new();
    outer = EVP_MD_CTX_new();
    work = EVP_MD_CTX_new();
    const bool keyed = inner && outer && work && EVP_DigestInit_ex(inner, digest, nullptr)
        && EVP_DigestUpdate(inner, innerPad, size_t(blockSize))
        && EVP_DigestInit_ex(outer, digest, nullptr)
        && EVP_DigestUpdate(outer, outerPad, size_t(blockSize));
    OPENSSL_cleanse(blockKey, sizeof blockKey);
    OPENSSL_cleanse(innerPad, sizeof innerPad);
    OPENSSL_cleanse(outerPad, sizeof outerPad);
    return keyed;
}

int MessageAuthenticatorPrivate::computeDigest(const char* data, int size, unsigned char* out)
{
    if (qtCode) {
        qtCode->reset();
        qtCode->addData(data, size);
        const QByteArray result = qtCode->result();
        std::memcpy(out, result.constData(), size_t(result.size()));
        return result.size();
    }
    unsigned int innerLength = 0;
    unsigned int outerLength = 0;
    unsigned char innerDigest[maximumDigestLength];
    if (EVP_MD_CTX_copy_ex(work, inner) && EVP_DigestUpdate(work, data, size_t(size))
        && EVP_DigestFinal_ex(work, innerDigest, &innerLength) && EVP_MD_CTX_copy_ex(work, outer)
        && EVP_DigestUpdate(work, innerDigest, innerLength)
        && EVP_DigestFinal_ex(work, out, &outerLength))
        return int(outerLength);
    // Leaves a digest that no peer computes, so the frame fails its check.
    std::memset(out, 0, maximumDigestLength);
    return -1;
}

bool MessageAuthenticator::isSupportedAlgorithm(int hmacAlgorithm)
{
    const QMetaEnum algorithms = QMetaEnum::fromType<QCryptographicHash::Algorithm>();
    if (!algorithms.valueToKey(hmacAlgorithm))
        return false;
    const int length = QCryptographicHash::hashLength(QCryptographicHash::Algorithm(hmacAlgorithm));
    return length > 0 && length <= maximumDigestLength;
}

MessageAuthenticator::MessageAuthenticator(int hmacAlgorithm, const QByteArray& key)
    : d(new MessageAuthenticatorPrivate)
{
    Q_ASSERT(isSupportedAlgorithm(hmacAlgorithm));
    const auto algorithm = QCryptographicHash::Algorithm(hmacAlgorithm);
    m_hexLength = 2 * QCryptographicHash::hashLength(algorithm);
    // libcrypto may lack an algorithm at run time (MD4 sits in its legacy provider).
    if (!d->initialiseOpenSsl(openSslDigestName(hmacAlgorithm), key)) {
        d.reset(new MessageAuthenticatorPrivate);
        d->qtCode.reset(new QMessageAuthenticationCode(algorithm, key));
    }
}

MessageAuthenticator::~MessageAuthenticator() = default;

void MessageAuthenticator::writeHexMac(const char* data, int size, char* hexMac)
{
    unsigned char digest[maximumDigestLength];
    d->computeDigest(data, size, digest);
    writeHex(digest, m_hexLength / 2, hexMac);
}

bool MessageAuthenticator::verifyHexMac(const char* data, int size, const char* hexMac)
{
    char expected[2 * maximumDigestLength];
    writeHexMac(data, size, expected);
    return CRYPTO_memcmp(expected, hexMac, size_t(m_hexLength)) == 0;
}

} // namespace Vorn
