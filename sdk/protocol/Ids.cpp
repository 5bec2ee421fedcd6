#include "Ids.h"

#include <QRandomGenerator>

#include <array>

namespace Vorn {

namespace {

constexpr int idLength = 40;
constexpr int uuidDigitCount = 32;

const char hexDigits[] = "0123456789abcdef";

// Every call makes an id, so the system source is read only once per thread: it seeds a
// generator of this thread's own, which needs no lock and no system call afterwards.
QRandomGenerator& threadRandomGenerator()
{
    thread_local QRandomGenerator generator = []() {
        std::array<quint32, 16> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return QRandomGenerator(seed.data(), seed.data() + seed.size());
    }();
    return generator;
}

bool isHexDigit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')
        || (character >= 'A' && character <= 'F');
}

} // namespace

QByteArray generateId()
{
    // 16 bytes of a random (version 4) UUID, then 4 random bytes.
    std::array<quint32, 5> words;
    threadRandomGenerator().fillRange(words.data(), words.size());
    std::array<unsigned char, 20> bytes;
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = 0; j < 4; ++j)
            bytes[i * 4 + j] = static_cast<unsigned char>(words[i] >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

    QByteArray id(idLength, Qt::Uninitialized);
    char* text = id.data();
    for (unsigned char byte : bytes) {
        *text++ = hexDigits[byte >> 4];
        *text++ = hexDigits[byte & 0x0f];
    }
    return id;
}

bool isValidId(const QByteArray& id)
{
    if (id.size() != idLength)
        return false;
    // The first 32 characters must be the digits of a non-null UUID, in either case.
    const char* text = id.constData();
    bool allZero = true;
    for (int i = 0; i < uuidDigitCount; ++i) {
        if (!isHexDigit(text[i]))
            return false;
        allZero = allZero && text[i] == '0';
    }
    return !allZero;
}

} // namespace Vorn
