// The HTTP request parser that judges every connection's first bytes, fed the input once whole
// and once in pieces, as a socket may deliver it. Both must report the same requests and the
// same failure, and neither more than one failure.
//
// The input's first byte picks the size limit, its next four seed the piece sizes; the rest is
// what the parser is fed.

#include "FuzzSupport.h"

#include "HttpParseOutcome.h"

#include <QList>

#include <cstring>

namespace {

constexpr size_t headerSize = 5;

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

    const Vorn::Test::HttpParseOutcome whole = Vorn::Test::parseHttpRequests({ input }, maxSize);
    const Vorn::Test::HttpParseOutcome inPieces
        = Vorn::Test::parseHttpRequests(piecesOf(input, seed), maxSize);

    VORN_FUZZ_CHECK(whole.failures <= 1, "the parser fed the input whole failed more than once");
    VORN_FUZZ_CHECK(inPieces.failures <= 1,
                    "the parser fed the input in pieces failed more than once");
    VORN_FUZZ_CHECK(whole.failures == inPieces.failures, "one parser failed and the other did not");
    VORN_FUZZ_CHECK(whole.requestsAfterFailure == 0 && inPieces.requestsAfterFailure == 0,
                    "a request was reported after the failure");
    VORN_FUZZ_CHECK(whole.errorCode == inPieces.errorCode,
                    "the parsers failed with different errors");
    VORN_FUZZ_CHECK(whole.errorText == inPieces.errorText,
                    "the parsers failed with different messages");
    VORN_FUZZ_CHECK(whole.requests.size() == inPieces.requests.size(),
                    "the parsers reported different numbers of requests");
    for (int index = 0; index < whole.requests.size(); ++index)
        VORN_FUZZ_CHECK(whole.requests.at(index) == inPieces.requests.at(index),
                        "the parsers reported different requests");
    return 0;
}
