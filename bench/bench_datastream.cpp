// Writes and reads back the same values with Vorn::DataStream and with QDataStream and prints
// the time of each and their ratio.

#include "DataStream.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Each run's figures are averages over this many rounds.
constexpr int rounds = 50;
constexpr int runs = 5;

struct Timing
{
    double write = 0; // microseconds per round
    double read = 0;
    double total() const { return write + read; }
};

// Writes the value into the buffer and reads it back, timing each half; keeps the best of
// several runs, so that one slow run on a shared machine does not count.
template<typename Stream, typename Value, typename StatusCheck>
Timing measure(Stream& stream, QBuffer& buffer, const Value& value, StatusCheck ok, bool& correct)
{
    Timing best;
    for (int run = 0; run < runs; ++run) {
        Timing timing;
        for (int round = 0; round < rounds; ++round) {
            // Clearing drops the bytes of the last round together with their memory, so each timed
            // write includes growing the array again. The position does not follow the array and
            // must be set back separately. Both steps stay outside the timed part.
            buffer.buffer().clear();
            buffer.seek(0);
            QElapsedTimer timer;
            timer.start();
            stream << value;
            timing.write += double(timer.nsecsElapsed()) / 1000.0;
            buffer.seek(0);
            Value read;
            timer.restart();
            stream >> read;
            timing.read += double(timer.nsecsElapsed()) / 1000.0;
            // Once false, this stays false for the later rounds and for the second stream, which
            // gets the same flag. The comparison runs after the read time has been taken.
            correct = correct && ok(stream) && read == value;
        }
        timing.write /= rounds;
        timing.read /= rounds;
        // The first run must be taken as it is, because the initial total of 0 could not be
        // beaten. Write and read come from the same run, even if another run had a faster half.
        if (run == 0 || timing.total() < best.total())
            best = timing;
    }
    return best;
}

template<typename Value> void compare(const char* name, const Value& value)
{
    QBuffer vornBuffer;
    vornBuffer.open(QIODevice::ReadWrite);
    Vorn::DataStream vornStream(&vornBuffer);
    QBuffer qtBuffer;
    qtBuffer.open(QIODevice::ReadWrite);
    QDataStream qtStream(&qtBuffer);
    // Fixing the format keeps the bytes the same whichever Qt release the program is built with.
    qtStream.setVersion(QDataStream::Qt_5_15);

    bool correct = true;
    const Timing vorn = measure(
        vornStream, vornBuffer, value, [](const Vorn::DataStream& s) { return s.status(); },
        correct);
    const Timing qt = measure(
        qtStream, qtBuffer, value,
        [](const QDataStream& s) { return s.status() == QDataStream::Ok; }, correct);
    // A ratio below 1 means that Vorn::DataStream was faster: 300 us against 400 us prints 0.75.
    std::printf("%-32s Vorn::DataStream %8.1f us (write %7.1f, read %7.1f)   QDataStream %8.1f us "
                "(write %7.1f, read %7.1f)   ratio %.2f%s\n",
                name, vorn.total(), vorn.write, vorn.read, qt.total(), qt.write, qt.read,
                vorn.total() / qt.total(), correct ? "" : "   ROUND TRIP FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    QVariantList ints;
    QVariantList strings;
    for (int i = 0; i < 10000; ++i) {
        // The largest value is 9999 * 7919 = 79,182,081, which fits an int.
        ints.append(i * 7919);
        strings.append(QStringLiteral("item-%1").arg(i));
    }
    QByteArray mebibyte(1 << 20, '\0');
    for (int i = 0; i < mebibyte.size(); ++i)
        mebibyte[i] = char(i * 31);

    std::printf("write and read back; time per round, best of %d runs of %d rounds\n", runs,
                rounds);
    compare("QVariantList of 10,000 ints", ints);
    compare("QVariantList of 10,000 strings", strings);
    compare("QByteArray of 1 MiB", mebibyte);
    return 0;
}
