/*
 * Checks raw HTTP bytes against fixed ASCII ranges, independent of the locale. The request and
 * status line parsers share the version check; the functions only return true or false, and the
 * caller picks the error.
 */
#include "HttpSyntax.h"

namespace Vorn::Server {

namespace {

bool isDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool isTokenCharacter(char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || isDigit(byte))
        return true;
    switch (byte) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

bool isHttpToken(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    for (const char byte : bytes) {
        if (!isTokenCharacter(byte))
            return false;
    }
    return true;
}

bool parseHttpVersion(const QByteArray& bytes, int* majorVersion, int* minorVersion)
{
    // The prefix is case-sensitive. In "HTTP/1.1" the first dot is at index 6, with the digits at
    // 5 and 7; "HTTP/1.10" fails on its size.
    if (bytes.size() != 8 || !bytes.startsWith("HTTP/") || bytes.indexOf('.') != 6)
        return false;
    if (!isDigit(bytes.at(5)) || !isDigit(bytes.at(7)))
        return false;
    *majorVersion = bytes.at(5) - '0';
    *minorVersion = bytes.at(7) - '0';
    return true;
}

// Unlike a token, empty input passes, which permits an empty reason phrase.
bool isHttpFieldText(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the last comparison
        // without this cast.
        const auto value = static_cast<unsigned char>(byte);
        if (value == '\t' || value == ' ' || (value >= 0x21 && value <= 0x7E) || value >= 0x80)
            continue;
        return false;
    }
    return true;
}

} // namespace Vorn::Server
