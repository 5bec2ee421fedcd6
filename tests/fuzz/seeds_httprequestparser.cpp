// Writes requests for the HTTP request parser target: WebSocket upgrades as clients send them,
// requests with bodies and pipelined ones, and the usual ways of getting one wrong. Each file
// starts with the target's header: the limit selector, then four bytes seeding the piece sizes.

#include "FuzzSupport.h"

#include <utility>
#include <vector>

namespace {

// Selectors as the target reads them: 2 is the usual 8192-byte limit, 0 none, 65 a limit of
// 17 bytes, 7 one of 2048.
QByteArray withHeader(quint8 limitSelector, quint32 pieceSeed, const QByteArray& request)
{
    // The header is five bytes long, and the request follows it without a separator.
    QByteArray bytes(1, char(limitSelector));
    // Writes the seed with its lowest byte first, whatever the byte order of the machine:
    // 0x9E3779B9 becomes B9 79 37 9E.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((pieceSeed >> shift) & 0xFF));
    return bytes + request;
}

// A complete request of about 190 bytes without a body. The absolute-form seeds replace its "GET
// /calculator" in a copy, so changing that text here would leave those two seeds the same as the
// plain upgrade.
const QByteArray upgrade = "GET /calculator HTTP/1.1\r\n"
                           "Host: 127.0.0.1:8765\r\n"
                           "Connection: Upgrade\r\n"
                           "Upgrade: websocket\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n"
                           "Origin: http://localhost\r\n"
                           "\r\n";

// Pairs a file name with the bare request; main() adds the header. Names have to stay distinct,
// since each one names a seed file.
std::vector<std::pair<QString, QByteArray>> seedRequests()
{
    // Content-Length matches the 11 bytes of "hello world" exactly. The pipelined seed relies on
    // this, because its HEAD request begins right after the final 'd'.
    const QByteArray withBody = "POST /api/call?x=1&y=%20 HTTP/1.1\r\n"
                                "Host: example.org\r\n"
                                "Content-Type: application/octet-stream\r\n"
                                "Content-Length: 11\r\n"
                                "\r\n"
                                "hello world";
    // Most entries differ from a valid request in one detail. The huge length, twenty nines, lies
    // beyond the unsigned 64-bit range, and the 9000-byte header value exceeds the 8192-byte limit
    // these seeds are written with. In the control-byte seed the 'z' after \x01 ends the escape; a
    // hexadecimal digit in its place would become part of it.
    return {
        { QStringLiteral("upgrade"), upgrade },
        { QStringLiteral("upgrade-absolute-form"),
          QByteArray(upgrade).replace("GET /calculator", "GET http://Example.ORG:80/calculator") },
        { QStringLiteral("upgrade-https-absolute-form"),
          QByteArray(upgrade).replace("GET /calculator", "GET https://host/a/b?q#f") },
        { QStringLiteral("body"), withBody },
        { QStringLiteral("pipelined"), upgrade + withBody + "HEAD / HTTP/1.0\r\n\r\n" },
        { QStringLiteral("empty-lines-first"), "\r\n\r\n" + upgrade },
        { QStringLiteral("repeated-headers"),
          "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nX-A:\r\nHost: h\r\n\r\n" },
        { QStringLiteral("options"), "OPTIONS /x HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("transfer-encoding"),
          "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" },
        { QStringLiteral("two-content-lengths"),
          "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab" },
        { QStringLiteral("negative-content-length"),
          "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello" },
        { QStringLiteral("huge-content-length"),
          "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nx" },
        { QStringLiteral("bad-version"), "GET / HTTP/1.10\r\nHost: h\r\n\r\n" },
        { QStringLiteral("lower-case-version"), "GET / http/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("method-not-token"), "GE(T / HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("user-information"), "GET http://u:p@h/x HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("ftp-scheme"), "GET ftp://h/x HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("asterisk"), "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("bad-percent"), "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n" },
        { QStringLiteral("space-before-colon"), "GET / HTTP/1.1\r\nHost : h\r\n\r\n" },
        { QStringLiteral("control-byte"), QByteArray("GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n") },
        { QStringLiteral("high-bytes"),
          QByteArray("GET /caf\xc3\xa9 HTTP/1.1\r\nX: \xff\r\n\r\n") },
        { QStringLiteral("lone-lf"), "GET / HTTP/1.1\nHost: h\n\n" },
        { QStringLiteral("long-header"),
          "GET / HTTP/1.1\r\nX-Long: " + QByteArray(9000, 'a') + "\r\n\r\n" },
    };
}

} // namespace

int main(int argc, char** argv)
{
    Vorn::Fuzz::SeedFolder folder(argc, argv);
    // A fixed start value keeps the corpus reproducible from run to run.
    quint32 pieceSeed = 0x9E3779B9u;
    for (const auto& [name, request] : seedRequests()) {
        folder.write(name, withHeader(2, pieceSeed, request));
        // Unsigned arithmetic wraps at 32 bits, and with this multiplier and increment no value
        // recurs before all 2^32 have been used, so each request is cut into pieces from its own
        // seed. An entry inserted in the middle of the list changes the seeds of those after it.
        pieceSeed = pieceSeed * 2654435761u + 1;
    }
    // The upgrade under the other limits: none, one that cuts its request line, one in between.
    folder.write(QStringLiteral("upgrade-no-limit"), withHeader(0, 1, upgrade));
    // The first 17 bytes of the upgrade end at "GET /calculator H", inside the request line. The
    // fixed piece seeds 1, 2 and 3 keep these files independent of the list's length.
    folder.write(QStringLiteral("upgrade-tiny-limit"), withHeader(65, 2, upgrade));
    // The whole upgrade fits well within 2048 bytes, so this limit does not cut it.
    folder.write(QStringLiteral("upgrade-limit-2048"), withHeader(7, 3, upgrade));
    return folder.exitCode();
}
