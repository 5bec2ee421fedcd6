/*
 * Computes and checks the keyed hash of frames, choosing among three backends when the
 * authenticator is built. The constructor tries libcrypto's classic digests, then its EVP
 * interface, then Qt's own code, and computeDigest follows whichever one was set up. The two
 * libcrypto backends derive a padded key block, absorb it into an inner and an outer state, and
 * start each frame from those states. Writing a MAC turns the digest into hex, and verifying
 * writes the expected text and compares it with the received one.
 */
#include "MessageAuthenticator.h"

// The classic digest interfaces keep their state in plain structures, so a keyed state is copied
// per frame without an allocation; libcrypto 3 marks them deprecated but still provides them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QMetaEnum>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

namespace Vorn {

namespace {

// Bytes in the longest digest accepted. It sizes the stack buffers below, and isSupportedAlgorithm
// turns away longer digests.
constexpr int maximumDigestLength = 64;

// Digests that libcrypto offers only through its EVP interface.
const char* evpDigestName(int hmacAlgorithm)
{
    switch (hmacAlgorithm) {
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

// Writes two characters per byte, high half first, and no terminating null: the byte 0xa3 becomes
// "a3". The target needs room for 2 * length characters.
void writeHex(const unsigned char* digest, int length, char* hex)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
}

// Holds the state of one digest at a time. The members are plain structures, so assigning the
// union copies a running hash. SHA-224 runs in the SHA-256 member and SHA-384 in the SHA-512
// member.
union PlainHashContext {
    MD4_CTX md4;
    MD5_CTX md5;
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
};

// One digest of the classic interface, called through wrappers of one signature.
struct PlainHash
{
    int blockSize;
    // Also the number of inner digest bytes fed to the outer hash, which differs from the block
    // size: SHA-384 has 48 against 128.
    int digestLength;
    void (*init)(PlainHashContext&);
    void (*update)(PlainHashContext&, const void*, size_t);
    void (*final)(unsigned char*, PlainHashContext&);
};

// Binds one union member and its three libcrypto functions at compile time, so digests with
// different context types fit the same function pointers in PlainHash.
template<typename Context, Context PlainHashContext::*member, int (*Init)(Context*),
         int (*Update)(Context*, const void*, size_t), int (*Final)(unsigned char*, Context*)>
struct PlainHashFunctions
{
    static void init(PlainHashContext& context) { Init(&(context.*member)); }
    static void update(PlainHashContext& context, const void* data, size_t size)
    {
        Update(&(context.*member), data, size);
    }
    static void final(unsigned char* digest, PlainHashContext& context)
    {
        Final(digest, &(context.*member));
    }
};

template<typename Functions> constexpr PlainHash plainHash(int blockSize, int digestLength)
{
    return PlainHash { blockSize, digestLength, &Functions::init, &Functions::update,
                       &Functions::final };
}

// Returns null for the SHA-3 and Keccak numbers, which sends the constructor on to the next
// backend. The entries are static because the authenticator keeps the returned pointer for its
// whole life.
const PlainHash* plainHashOf(int hmacAlgorithm)
{
    using Md4
        = PlainHashFunctions<MD4_CTX, &PlainHashContext::md4, MD4_Init, MD4_Update, MD4_Final>;
    using Md5
        = PlainHashFunctions<MD5_CTX, &PlainHashContext::md5, MD5_Init, MD5_Update, MD5_Final>;
    using Sha1
        = PlainHashFunctions<SHA_CTX, &PlainHashContext::sha1, SHA1_Init, SHA1_Update, SHA1_Final>;
    using Sha224 = PlainHashFunctions<SHA256_CTX, &PlainHashContext::sha256, SHA224_Init,
                                      SHA224_Update, SHA224_Final>;
    using Sha256 = PlainHashFunctions<SHA256_CTX, &PlainHashContext::sha256, SHA256_Init,
                                      SHA256_Update, SHA256_Final>;
    using Sha384 = PlainHashFunctions<SHA512_CTX, &PlainHashContext::sha512, SHA384_Init,
                                      SHA384_Update, SHA384_Final>;
    using Sha512 = PlainHashFunctions<SHA512_CTX, &PlainHashContext::sha512, SHA512_Init,
                                      SHA512_Update, SHA512_Final>;
    static const PlainHash md4 = plainHash<Md4>(MD4_CBLOCK, MD4_DIGEST_LENGTH);
    static const PlainHash md5 = plainHash<Md5>(MD5_CBLOCK, MD5_DIGEST_LENGTH);
    static const PlainHash sha1 = plainHash<Sha1>(SHA_CBLOCK, SHA_DIGEST_LENGTH);
    static const PlainHash sha224 = plainHash<Sha224>(SHA256_CBLOCK, SHA224_DIGEST_LENGTH);
    static const PlainHash sha256 = plainHash<Sha256>(SHA256_CBLOCK, SHA256_DIGEST_LENGTH);
    static const PlainHash sha384 = plainHash<Sha384>(SHA512_CBLOCK, SHA384_DIGEST_LENGTH);
    static const PlainHash sha512 = plainHash<Sha512>(SHA512_CBLOCK, SHA512_DIGEST_LENGTH);
    switch (hmacAlgorithm) {
    case QCryptographicHash::Md4:
        return &md4;
    case QCryptographicHash::Md5:
        return &md5;
    case QCryptographicHash::Sha1:
        return &sha1;
    case QCryptographicHash::Sha224:
        return &sha224;
    case QCryptographicHash::Sha256:
        return &sha256;
    case QCryptographicHash::Sha384:
        return &sha384;
    case QCryptographicHash::Sha512:
        return &sha512;
    default:
        return nullptr;
    }
}

} // namespace

// HMAC over libcrypto's digests: the inner and outer states are keyed once, and each frame
// starts from copies of them, which saves hashing the two key blocks per frame. Digests that
// libcrypto lacks go to Qt's implementation.
class MessageAuthenticatorPrivate
{
public:
    ~MessageAuthenticatorPrivate();

    bool initialisePlain(const PlainHash* hash, const QByteArray& key);
    bool initialiseEvp(const char* digestName, const QByteArray& key);
    void computeDigest(const char* data, int size, unsigned char* digest);

    // Non-null selects the classic backend in computeDigest, which then looks at qtCode and
    // otherwise uses the EVP members.
    const PlainHash* plain = nullptr;
    PlainHashContext plainInner;
    PlainHashContext plainOuter;

    EVP_MD* evpDigest = nullptr;
    EVP_MD_CTX* evpInner = nullptr;
    EVP_MD_CTX* evpOuter = nullptr;
    // Scratch context overwritten by each computation, so the keyed inner and outer contexts stay
    // as they were. Calls on one authenticator must therefore not overlap.
    EVP_MD_CTX* evpWork = nullptr;

    std::unique_ptr<QMessageAuthenticationCode> qtCode;
};

namespace {

// The block size of SHA3-224, the largest among the digests used here; SHA-512 needs 128 bytes.
constexpr int maximumBlockSize = 144;

// The key as one block: hashed first when longer than a block, then padded with zeros.
template<typename HashKey>
bool makeKeyBlock(const QByteArray& key, int blockSize, unsigned char* block, HashKey hashKey)
{
    // Zeroing first pads both cases. With a 64-byte block, a 20-byte key is followed by 44 zeros,
    // a 64-byte key fills the block unchanged, and a 100-byte key is replaced by its digest and
    // zeros.
    std::memset(block, 0, size_t(blockSize));
    if (key.size() > blockSize)
        return hashKey(block);
    std::memcpy(block, key.constData(), size_t(key.size()));
    return true;
}

void makePads(const unsigned char* keyBlock, int blockSize, unsigned char* innerPad,
              unsigned char* outerPad)
{
    // These two constants are fixed by the HMAC standard; both ends must use the same ones for
    // their digests to match.
    for (int i = 0; i < blockSize; ++i) {
        innerPad[i] = keyBlock[i] ^ 0x36;
        outerPad[i] = keyBlock[i] ^ 0x5c;
    }
}

} // namespace

MessageAuthenticatorPrivate::~MessageAuthenticatorPrivate()
{
    // The keyed states derive from the key. OPENSSL_cleanse is used because a plain memset just
    // before destruction may be optimised away.
    OPENSSL_cleanse(&plainInner, sizeof plainInner);
    OPENSSL_cleanse(&plainOuter, sizeof plainOuter);
    // The free functions accept null, so this also works when the EVP backend was never set up or
    // stopped halfway.
    EVP_MD_CTX_free(evpWork);
    EVP_MD_CTX_free(evpOuter);
    EVP_MD_CTX_free(evpInner);
    EVP_MD_free(evpDigest);
}

bool MessageAuthenticatorPrivate::initialisePlain(const PlainHash* hash, const QByteArray& key)
{
    if (!hash)
        return false;
    unsigned char keyBlock[maximumBlockSize];
    // The result needs no check: this lambda returns true, and so does the path for short keys.
    makeKeyBlock(key, hash->blockSize, keyBlock, [&](unsigned char* block) {
        PlainHashContext context;
        hash->init(context);
        hash->update(context, key.constData(), size_t(key.size()));
        hash->final(block, context);
        return true;
    });
    unsigned char innerPad[maximumBlockSize];
    unsigned char outerPad[maximumBlockSize];
    makePads(keyBlock, hash->blockSize, innerPad, outerPad);
    hash->init(plainInner);
    hash->update(plainInner, innerPad, size_t(hash->blockSize));
    hash->init(plainOuter);
    hash->update(plainOuter, outerPad, size_t(hash->blockSize));
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    OPENSSL_cleanse(innerPad, sizeof innerPad);
    OPENSSL_cleanse(outerPad, sizeof outerPad);
    // Set last, once both states have absorbed their pads, since computeDigest relies on them as
    // soon as this is non-null.
    plain = hash;
    return true;
}

bool MessageAuthenticatorPrivate::initialiseEvp(const char* digestName, const QByteArray& key)
{
    if (!digestName)
        return false;
    // The fetched digest is owned by this object and released in its destructor, also when a later
    // step here fails.
    evpDigest = EVP_MD_fetch(nullptr, digestName, nullptr);
    if (!evpDigest)
        return false;
    // A block larger than the stack buffers below would overrun them, so such a digest is refused
    // and left to Qt's implementation.
    const int blockSize = EVP_MD_get_block_size(evpDigest);
    if (blockSize <= 0 || blockSize > maximumBlockSize)
        return false;

    unsigned char keyBlock[maximumBlockSize];
    const bool blockMade = makeKeyBlock(key, blockSize, keyBlock, [&](unsigned char* block) {
        unsigned int hashedLength = 0;
        return EVP_Digest(key.constData(), size_t(key.size()), block, &hashedLength, evpDigest,
                          nullptr)
            == 1;
    });
    unsigned char innerPad[maximumBlockSize];
    unsigned char outerPad[maximumBlockSize];
    makePads(keyBlock, blockSize, innerPad, outerPad);
    evpInner = EVP_MD_CTX_new();
    evpOuter = EVP_MD_CTX_new();
    evpWork = EVP_MD_CTX_new();
    // A failed key hash is folded in here instead of returning early, so the key buffers below are
    // wiped on failure too. The chain stops at the first step that fails.
    const bool keyed = blockMade && evpInner && evpOuter && evpWork
        && EVP_DigestInit_ex(evpInner, evpDigest, nullptr)
        && EVP_DigestUpdate(evpInner, innerPad, size_t(blockSize))
        && EVP_DigestInit_ex(evpOuter, evpDigest, nullptr)
        && EVP_DigestUpdate(evpOuter, outerPad, size_t(blockSize));
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    OPENSSL_cleanse(innerPad, sizeof innerPad);
    OPENSSL_cleanse(outerPad, sizeof outerPad);
    return keyed;
}

// Hashes the data after the inner pad, then that digest after the outer pad. The output buffer
// must hold maximumDigestLength bytes whatever the algorithm, because the failure path at the end
// fills all of them.
void MessageAuthenticatorPrivate::computeDigest(const char* data, int size, unsigned char* digest)
{
    unsigned char innerDigest[maximumDigestLength];
    if (plain) {
        // Works on a copy, so plainInner still holds just the absorbed pad when the next frame
        // comes.
        PlainHashContext work = plainInner;
        plain->update(work, data, size_t(size));
        plain->final(innerDigest, work);
        work = plainOuter;
        plain->update(work, innerDigest, size_t(plain->digestLength));
        plain->final(digest, work);
        return;
    }
    if (qtCode) {
        // Drops the data of the previous frame but keeps the key.
        qtCode->reset();
        qtCode->addData(data, size);
        const QByteArray result = qtCode->result();
        std::memcpy(digest, result.constData(), size_t(result.size()));
        return;
    }
    unsigned int innerLength = 0;
    unsigned int outerLength = 0;
    // The one work context serves both passes: finishing the inner hash leaves its result in
    // innerDigest, after which the copy from evpOuter replaces the context's state.
    if (EVP_MD_CTX_copy_ex(evpWork, evpInner) && EVP_DigestUpdate(evpWork, data, size_t(size))
        && EVP_DigestFinal_ex(evpWork, innerDigest, &innerLength)
        && EVP_MD_CTX_copy_ex(evpWork, evpOuter)
        && EVP_DigestUpdate(evpWork, innerDigest, innerLength)
        && EVP_DigestFinal_ex(evpWork, digest, &outerLength))
        return;
    // A digest that no peer computes, so the frame fails its check.
    std::memset(digest, 0, maximumDigestLength);
}

bool MessageAuthenticator::isSupportedAlgorithm(int hmacAlgorithm)
{
    const QMetaEnum algorithms = QMetaEnum::fromType<QCryptographicHash::Algorithm>();
    // Numbers that are not enumerators have no key, so they are rejected before the cast and never
    // reach hashLength.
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
    // For SHA-256, 32 digest bytes give 64 characters.
    m_hexLength = 2 * QCryptographicHash::hashLength(algorithm);
    if (!d->initialisePlain(plainHashOf(hmacAlgorithm), key)
        && !d->initialiseEvp(evpDigestName(hmacAlgorithm), key)) {
        // A failed EVP attempt may leave a fetched digest and contexts behind. Starting from a new
        // private object frees them and leaves qtCode as the one backend set.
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
    // Room for the longest MAC, 128 characters; no terminator is written or needed.
    char expected[2 * maximumDigestLength];
    writeHexMac(data, size, expected);
    // hexMac must have hexLength() readable characters. The comparison is between texts, so
    // upper-case digits fail even when they spell the same digest.
    return CRYPTO_memcmp(expected, hexMac, size_t(m_hexLength)) == 0;
}

} // namespace Vorn
