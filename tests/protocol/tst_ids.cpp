/*
 * Checks the generator and the validator of the 40-character ids that name messengers and
 * endpoints. Generated ids are tested for form, for UUID digits and for being distinct, both
 * within one thread and across several running at once. The validator is fed a table of near
 * misses, mostly of the right length, so that each row breaks one rule. The fixed control
 * messenger id has to meet the same form as generated ones.
 */
#include "Ids.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

class TestIds : public QObject
{
    Q_OBJECT

private slots:
    void generatesFortyLowerCaseHexDigitsThatAreValid();
    void generatesDistinctIds();
    void generatesDistinctIdsInEveryThread();
    void generatesTheDigitsOfAVersionFourUuid();
    void endpointFactoryMessengerIdHasTheIdForm();
    void acceptsOnlyFortyCharactersStartingWithNonNullUuid_data();
    void acceptsOnlyFortyCharactersStartingWithNonNullUuid();
};

namespace {

// 32 digits; the rows below add eight more characters to reach the valid length of 40.
const QByteArray uuidDigits = "0f8e1d2c3b4a49588766a5b4c3d2e1f0";

// Returns true for empty text, so callers check the length separately.
bool isLowerCaseHex(const QByteArray& text)
{
    for (char character : text) {
        if (!((character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')))
            return false;
    }
    return true;
}

} // namespace

void TestIds::generatesFortyLowerCaseHexDigitsThatAreValid()
{
    for (int round = 0; round < 1000; ++round) {
        const QByteArray id = Vorn::generateId();
        QVERIFY2(id.size() == 40, id.constData());
        QVERIFY2(isLowerCaseHex(id), id.constData());
        QVERIFY2(Vorn::isValidId(id), id.constData());
    }
}

void TestIds::generatesDistinctIds()
{
    QSet<QByteArray> seen;
    for (int round = 0; round < 1000; ++round)
        seen.insert(Vorn::generateId());
    // The set drops repeats, so any duplicate makes it smaller than the number of rounds.
    QCOMPARE(seen.size(), 1000);
}

void TestIds::generatesDistinctIdsInEveryThread()
{
    // Each thread draws from a generator of its own; no two of them may repeat each other.
    const int threadCount = 8;
    const int idsPerThread = 2000;
    // Sized before any thread starts and never resized after, so each thread appends to a list of
    // its own and no lock is needed.
    std::vector<QList<QByteArray>> made(threadCount);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create([&made, i]() {
            for (int round = 0; round < idsPerThread; ++round)
                made[size_t(i)].append(Vorn::generateId());
        }));
        threads.back()->start();
    }
    QSet<QByteArray> seen;
    for (int i = 0; i < threadCount; ++i) {
        // A list may be read only once its thread has ended; waiting also makes the thread's
        // writes visible here.
        QVERIFY(threads[size_t(i)]->wait(30000));
        for (const QByteArray& id : made[size_t(i)])
            seen.insert(id);
    }
    // 8 threads times 2000 ids give 16000 distinct values.
    QCOMPARE(seen.size(), threadCount * idsPerThread);
}

void TestIds::generatesTheDigitsOfAVersionFourUuid()
{
    for (int round = 0; round < 1000; ++round) {
        const QByteArray id = Vorn::generateId();
        // The version digit and the variant bits of a random UUID.
        QVERIFY2(id.at(12) == '4', id.constData());
        QVERIFY2(QByteArray("89ab").contains(id.at(16)), id.constData());
    }
}

void TestIds::endpointFactoryMessengerIdHasTheIdForm()
{
    const QByteArray id(Vorn::endpointFactoryMessengerId);
    QCOMPARE(id.size(), 40);
    QVERIFY2(isLowerCaseHex(id), id.constData());
    QVERIFY(Vorn::isValidId(id));
}

void TestIds::acceptsOnlyFortyCharactersStartingWithNonNullUuid_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("valid");

    QTest::newRow("generated") << Vorn::generateId() << true;
    QTest::newRow("fixed control messenger id")
        << QByteArray(Vorn::endpointFactoryMessengerId) << true;
    QTest::newRow("well formed") << uuidDigits + "01234567" << true;
    QTest::newRow("upper-case uuid digits") << uuidDigits.toUpper() + "01234567" << true;
    // Only the first 32 characters must be hexadecimal; the last eight may be anything.
    QTest::newRow("last eight not hexadecimal") << uuidDigits + "zz-{} !x" << true;
    QTest::newRow("39 characters") << uuidDigits + "0123456" << false;
    QTest::newRow("41 characters") << uuidDigits + "012345678" << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("null uuid") << QByteArray(32, '0') + "01234567" << false;
    QTest::newRow("non-hex digit in uuid") << "g" + uuidDigits.mid(1) + "01234567" << false;
    // 28 characters plus 12 make 40, so the dashes and not the length must cause the refusal.
    QTest::newRow("dashed uuid form")
        << QByteArray("0f8e1d2c-3b4a-4958-8766-a5b4") + "012345678901" << false;
    // Also 40 characters: 1 + 30 + 1 + 8.
    QTest::newRow("braced") << "{" + uuidDigits.left(30) + "}" + "01234567" << false;
    QTest::newRow("space in uuid") << " " + uuidDigits.mid(1) + "01234567" << false;
    QTest::newRow("nul byte in uuid")
        << QByteArray(1, '\0') + uuidDigits.mid(1) + "01234567" << false;
}

void TestIds::acceptsOnlyFortyCharactersStartingWithNonNullUuid()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, valid);

    // Printed as hex because one row contains a NUL byte, which would cut the message short.
    QVERIFY2(Vorn::isValidId(id) == valid, id.toHex().constData());
}

QTEST_GUILESS_MAIN(TestIds)
#include "tst_ids.moc"
