#pragma once

// The frame layout and the zlib input written out apart from the library, for tests and fuzz
// targets that play a peer by hand. The key such a peer needs comes from Vorn::deriveHmacKey,
// pinned by the known-answer rows of tst_Courier::derivesKeyFromBothTokens; the frames built
// here are pinned by those of tst_CourierFrames::knownKeyGivesKnownMac, so that neither can
// agree with the library on a wrong formula.

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <zlib.h>

// A binary message: the lower-case hex MAC of the flag and payload, then the flag and payload.
inline QByteArray authenticatedFrame(const QByteArray& key, const QByteArray& flagAndPayload,
                                     QCryptographicHash::Algorithm algorithm)
{
    return QMessageAuthenticationCode::hash(flagAndPayload, key, algorithm).toHex()
        + flagAndPayload;
}

inline QByteArray handBuiltFrame(const QByteArray& key, char flag, const QByteArray& payload,
                                 QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha1)
{
    return authenticatedFrame(key, QByteArray(1, flag) + payload, algorithm);
}

// The bytes in zlib format, as a courier compresses a frame's payload; empty when zlib fails.
inline QByteArray zlibCompressed(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray compressed(int(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()),
                  Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return QByteArray();
    compressed.resize(int(size));
    return compressed;
}

inline bool isLowerCaseHex(const QByteArray& text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
