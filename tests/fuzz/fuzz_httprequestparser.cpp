// The HTTP request parser that judges every connection's first bytes, fed the input once whole
// and once in pieces, as a socket may deliver it. Both must report the same requests and the
// same failure, and neither more than one failure.
//
// The input's first byte picks the size limit, its next four seed the piece sizes; the rest is
// what the parser is fed.

#include "FuzzSupport.h"

#include "HttpParser.h"

#include <QList>
#include <QString>

#include <cstring>

using Vorn::Server::HttpParser;
using Vorn::Server::HttpParserError;
using Vorn::Server::HttpRequest;

namespace {

constexpr size_t headerSize = 5;

struct Outcome
{
    QList<HttpRequest> requests;
    int failures = 0;
    int error = 0;
    QString errorText;
};

Outcome parse(const QList<QByteArray>& pieces, qint64 maxSize)
{
    Outcome outcome;
    HttpParser parser(HttpParser::RequestMode, maxSize);
    QObject::connect(&parser, &HttpParser::parsedRequest, [&outcome](const HttpRequest& request) {
        VORN_FUZZ_CHECK(outcome.failures == 0, "a request was reported after the failure");
        outcome.requests.append(request);
    });
    QObject::connect(&parser, &HttpParser::failed,
                     [&outcome](HttpParserError error, const QString& text) {
                         ++outcome.failures;
                         outcome.error = error;
                         outcome.errorText = text;
                     });
    for (const QByteArray& piece : pieces)
        parser.addData(piece);
    return outcome;
}

// The limits a listener may have: none, tiny ones that cut through the request line, and the
// usual sizes.
qint64 maxSizeFor(quint8 selector)
{
    switch (selector % 4) {
    case 0:
        return -1;
    case 1:
        return 1 + selector / 4;
    case 2:
        return 8192;
    default:
        return 1024 * (1 + selector / 4);
    }
}

// Pieces of 0 to 64 bytes (an empty read happens too), their sizes drawn from the seed.
QList<QByteArray> piecesOf(const QByteArray& bytes, quint32 seed)
{
    quint32 state = seed | 1u;
    QList<QByteArray> pieces;
    for (int position = 0; position < bytes.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int size = qMin(int(state % 65), bytes.size() - position);
        pieces.append(bytes.mid(position, size));
        position += size;
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Vorn::Fuzz::silenceWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < headerSize)
        return 0;
    const qint64 maxSize = maxSizeFor(data[0]);
    quint32 seed;
    std::memcpy(&seed, data + 1, sizeof seed);
    const QByteArray input = Vorn::Fuzz::inputBytes(data + headerSize, size - headerSize);

    const Outcome whole = parse({ input }, maxSize);
    const Outcome inPieces = parse(piecesOf(input, seed), maxSize);

    VORN_FUZZ_CHECK(whole.failures <= 1, "the parser fed the input whole failed more than once");
    VORN_FUZZ_CHECK(inPieces.failures <= 1,
                    "the parser fed the input in pieces failed more than once");
    VORN_FUZZ_CHECK(whole.failures == inPieces.failures, "one parser failed and the other did not");
    VORN_FUZZ_CHECK(whole.error == inPieces.error, "the parsers failed with different errors");
    VORN_FUZZ_CHECK(whole.errorText == inPieces.errorText,
                    "the parsers failed with different messages");
    VORN_FUZZ_CHECK(whole.requests.size() == inPieces.requests.size(),
                    "the parsers reported different numbers of requests");
    for (int index = 0; index < whole.requests.size(); ++index)
        VORN_FUZZ_CHECK(whole.requests.at(index) == inPieces.requests.at(index),
                        "the parsers reported different requests");
    return 0;
}
