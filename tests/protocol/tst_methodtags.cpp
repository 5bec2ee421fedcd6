/*
 * Checks how tag words before signals and slots are read, gathered into a tag table for a class,
 * and used by endpoint objects to decide which signatures they resolve to method indexes. The
 * fixture first loads a library of test classes, finds their registrations by URL path and class
 * name, and keeps the meta-objects that most tests start from. Tables and endpoint objects are
 * built through helpers that swap in a message handler, so a test can compare the warnings logged
 * by its latest build. Data-driven tests cover the reading of single tags and return types, while
 * the others compare lists, indexes and lookups with the answers of Qt's own meta-object.
 */
#include "EndpointObject.h"
#include "IRegisteredRemoteObject.h"
#include "MetaMethodInfo.h"
#include "MethodTagTable.h"
#include "MethodTagType.h"
#include "RemoteObjectInfo.h"

#include <QLibrary>
#include <QMetaMethod>
#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QTest>

#include <algorithm>

namespace {

// Shared between the message handler and the tests. It holds the warnings of the latest capture,
// so a test must read or copy it before it builds another table or endpoint object.
QStringList capturedWarnings;

// A plain function with a global list behind it, because qInstallMessageHandler takes a function
// pointer and a lambda with captures can't be converted to one.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Messages of other types are dropped while this handler is installed, so they neither reach
    // the log nor disturb the comparisons.
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}

// Runs f with the warnings it logs captured in capturedWarnings instead of printed.
template<typename F> auto withWarningsCaptured(F f)
{
    // Cleared at the start rather than at the end, so that the messages are still there for the
    // caller after the return, and two captures in a row don't add up.
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    // The result is kept in a variable so that the former handler can be put back before
    // returning. This also means that f must return a value; a callable returning void would not
    // compile here.
    auto result = f();
    // Puts back the handler that was active before, so that later messages go to the test log
    // again.
    qInstallMessageHandler(previous);
    return result;
}

// The warnings about misplaced tags are logged while the table is constructed, so the construction
// itself has to happen inside the capture.
Vorn::MethodTagTable tableOf(const QMetaObject* metaObject)
{
    return withWarningsCaptured([metaObject] { return Vorn::MethodTagTable(metaObject); });
}

// The lambda copies the flag and the pointer, not the object: the caller keeps ownership and must
// keep the object alive as long as it uses the result through it.
Vorn::EndpointObject endpointObjectOf(bool tagged, QObject* object)
{
    return withWarningsCaptured([=] { return Vorn::EndpointObject(tagged, object); });
}

// Keeps the order of the list, so comparing its result checks the order of the methods as well as
// their presence.
QByteArrayList namesOf(const QList<Vorn::MetaMethodInfo>& methods)
{
    QByteArrayList names;
    for (const Vorn::MetaMethodInfo& method : methods)
        names.append(method.name);
    return names;
}

QByteArrayList sortedKeys(const QHash<QByteArray, int>& hash)
{
    QByteArrayList keys = hash.keys();
    // QHash iterates in no fixed order, so the keys are sorted to make comparisons repeatable. The
    // order is by byte value: "setOptions(QVariantMap)" comes before "setValue(qlonglong)" because
    // 'O' is less than 'V'.
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. Two kinds are special:
// initTestCase runs once before the tests, and a slot ending in _data supplies the rows for the
// test of the same name without the suffix. The lookup helper stands in the plain private section
// so that it isn't run as a test.
class tst_MethodTags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readsTagWords_data();
    void readsTagWords();
    void simplifiesTheTagItReads();
    void readsDeclarationsThatTheCompilerSplitWrongly_data();
    void readsDeclarationsThatTheCompilerSplitWrongly();
    void readsDeclaredReturnTypeOfMethod_data();
    void readsDeclaredReturnTypeOfMethod();

    void listsOnlyOwnPublicSignalsAndSlots();
    void indexesListedMethodsByNormalizedSignature();
    void leavesInheritedMethodsOut();

    void tableHoldsOnlyCorrectlyTaggedMethods();
    void tableEntersHandlersUnderEveryVerbOfTheirTag();
    void tableReadsVerbsFromWholeTagWordsOnly();
    void tableAcceptsHandlerWithUnqualifiedBrokerType();
    void tableWarnsAboutEveryMisplacedTagEachTimeItIsBuilt();
    void classWithoutTagsGivesEmptyTableSilently();
    void classMayOfferHttpHandlersAlone();
    void tableListsSlotsWithKeywordReturnTypes();

    void taggedObjectOffersOnlyTaggedMethods();
    void objectsOfOneClassShareOneTableAndEachLogsItsWarnings();
    void untaggedObjectOffersEveryOwnPublicMethod();
    void objectIsReadThroughItsActualClass();
    void nullObjectKeepsEmptyTables();

private:
    static const Vorn::Server::IRegisteredRemoteObject* registered(const char* className,
                                                                   const QString& urlPath);

    // Registrations are kept just for the two classes that tests create instances of; for the
    // other classes the meta-object is enough. The pointers come from the registration list and
    // are not owned here.
    const Vorn::Server::IRegisteredRemoteObject* calculatorRegistration = nullptr;
    const Vorn::Server::IRegisteredRemoteObject* scientificCalculatorRegistration = nullptr;

    // Null until initTestCase has filled them. The tests use them without a check, which works
    // because Qt Test doesn't run the test functions once initTestCase has failed.
    const QMetaObject* calculator = nullptr;
    const QMetaObject* scientificCalculator = nullptr;
    const QMetaObject* httpOnly = nullptr;
    const QMetaObject* untagged = nullptr;
    const QMetaObject* keywordReturnTypes = nullptr;
};

void tst_MethodTags::initTestCase()
{
    // Loading must come before the lookups below, which search for the classes this library
    // provides. Although the QLibrary object is local, its destructor doesn't unload the library,
    // so the registrations and meta-objects stay valid for all later tests.
    QLibrary library(QStringLiteral(VORN_TEST_OBJECTS_LIBRARY));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    calculatorRegistration = registered("VornTestObjects::Calculator", QStringLiteral("/calc"));
    // The path is compared character by character, so the registration must report "/calc/./" with
    // its dot segment still in it, and likewise "/http/api/../status" below. A registration that
    // shortened these paths would not be found.
    scientificCalculatorRegistration
        = registered("VornTestObjects::ScientificCalculator", QStringLiteral("/calc/./"));
    const auto* httpOnlyRegistration
        = registered("VornTestObjects::HttpOnly", QStringLiteral("/http/api/../status"));
    const auto* untaggedRegistration
        = registered("VornTestObjects::Untagged", QStringLiteral("/untagged"));
    const auto* keywordReturnTypesRegistration
        = registered("VornTestObjects::KeywordReturnTypes", QStringLiteral("/keywords"));
    // Must stand before the calls to metaObject(), since a lookup without a match gives a null
    // pointer.
    QVERIFY(calculatorRegistration && scientificCalculatorRegistration && httpOnlyRegistration
            && untaggedRegistration && keywordReturnTypesRegistration);
    calculator = calculatorRegistration->metaObject();
    scientificCalculator = scientificCalculatorRegistration->metaObject();
    httpOnly = httpOnlyRegistration->metaObject();
    untagged = untaggedRegistration->metaObject();
    keywordReturnTypes = keywordReturnTypesRegistration->metaObject();
}

// Finds the first registration that matches both the path and the full class name, namespace
// included, or returns null if there is none. Asking for both catches a class registered under the
// wrong path.
const Vorn::Server::IRegisteredRemoteObject* tst_MethodTags::registered(const char* className,
                                                                        const QString& urlPath)
{
    for (const Vorn::Server::IRegisteredRemoteObject* object : *getRegisteredRemoteObjects()) {
        // The null test comes first so that empty entries in the list are skipped without being
        // dereferenced. qstrcmp compares the text of the names; == would compare two char
        // pointers.
        if (object && object->urlPath() == urlPath
            && qstrcmp(object->metaObject()->className(), className) == 0)
            return object;
    }
    return nullptr;
}

// The rules the rows pin down: unknown words are ignored, HTTP verbs may be combined and repeated,
// and REMOTE_SIGNAL or REMOTE_SLOT must be the one known tag, given once.
void tst_MethodTags::readsTagWords_data()
{
    QTest::addColumn<QString>("tag");
    // The enum value travels as an int, so the enum type needn't be declared to Qt's meta-type
    // system for the column.
    QTest::addColumn<int>("expected");

    // No tag and an unknown tag give the same result, OtherTag, which is distinct from
    // InvalidTags: the first marks a method without a known tag, the second a contradictory use of
    // known ones.
    QTest::newRow("empty") << "" << int(Vorn::OtherTag);
    QTest::newRow("unknown word") << "MY_MACRO" << int(Vorn::OtherTag);
    QTest::newRow("remote signal") << "REMOTE_SIGNAL" << int(Vorn::RemoteSignal);
    QTest::newRow("remote slot") << "REMOTE_SLOT" << int(Vorn::RemoteSlot);
    QTest::newRow("remote slot beside unknown word")
        << "REMOTE_SLOT MY_MACRO" << int(Vorn::RemoteSlot);
    QTest::newRow("unknown word before remote signal")
        << "MY_MACRO REMOTE_SIGNAL" << int(Vorn::RemoteSignal);
    QTest::newRow("lower case is no tag") << "remote_slot" << int(Vorn::OtherTag);
    QTest::newRow("get") << "HTTP_GET" << int(Vorn::HttpHandler);
    QTest::newRow("post") << "HTTP_POST" << int(Vorn::HttpHandler);
    QTest::newRow("put") << "HTTP_PUT" << int(Vorn::HttpHandler);
    QTest::newRow("patch") << "HTTP_PATCH" << int(Vorn::HttpHandler);
    QTest::newRow("delete") << "HTTP_DELETE" << int(Vorn::HttpHandler);
    // Verbs add up, since one handler may serve several, and naming one twice does no harm. That
    // differs from the REMOTE_ tags below, where a repetition is invalid.
    QTest::newRow("two verbs") << "HTTP_GET HTTP_POST" << int(Vorn::HttpHandler);
    QTest::newRow("verb twice") << "HTTP_GET HTTP_GET" << int(Vorn::HttpHandler);
    // Words are compared whole. HTTP_GETX begins with HTTP_GET but counts as an unknown word, so
    // alone it gives OtherTag and beside HTTP_POST it is ignored.
    QTest::newRow("lookalike of a verb") << "HTTP_GETX" << int(Vorn::OtherTag);
    QTest::newRow("verb beside lookalike") << "HTTP_POST HTTP_GETX" << int(Vorn::HttpHandler);
    // From here on, known tags contradict each other: a REMOTE_ tag repeated, both REMOTE_ tags
    // together, or one of them with a verb, in either order.
    QTest::newRow("remote signal twice") << "REMOTE_SIGNAL REMOTE_SIGNAL" << int(Vorn::InvalidTags);
    QTest::newRow("remote slot twice") << "REMOTE_SLOT REMOTE_SLOT" << int(Vorn::InvalidTags);
    QTest::newRow("signal and slot") << "REMOTE_SIGNAL REMOTE_SLOT" << int(Vorn::InvalidTags);
    QTest::newRow("remote slot and verb") << "REMOTE_SLOT HTTP_GET" << int(Vorn::InvalidTags);
    QTest::newRow("verb and remote signal") << "HTTP_PUT REMOTE_SIGNAL" << int(Vorn::InvalidTags);
}

void tst_MethodTags::readsTagWords()
{
    QFETCH(QString, tag);
    QFETCH(int, expected);

    // Only the tag is filled in, so the result has to come from the tag text and not from a name,
    // a signature or a method index.
    Vorn::MetaMethodInfo method;
    method.tag = tag;
    QCOMPARE(int(Vorn::readMethodTag(method)), expected);
}

void tst_MethodTags::simplifiesTheTagItReads()
{
    const Vorn::RemoteObjectInfo info = Vorn::RemoteObjectInfo::fromMetaObject(calculator);
    const auto add
        = std::find_if(info.slotList.cbegin(), info.slotList.cend(),
                       [](const Vorn::MetaMethodInfo& slot) { return slot.name == "add"; });
    // Guards the uses of the iterator below; dereferencing the end iterator would be undefined
    // behaviour.
    QVERIFY(add != info.slotList.cend());
    // The words are expected with single spaces between them, and the unknown word stays in the
    // stored tag; it is ignored only when the tag is evaluated.
    QCOMPARE(add->tag, QStringLiteral("REMOTE_SLOT MY_MACRO"));
    QCOMPARE(add->returnTypeName, QByteArray("qlonglong"));
    QCOMPARE(add->parameterTypeNames, QByteArrayList({ "int", "int" }));
    // methodIndex is the index Qt uses for the whole class, with the inherited methods counted
    // first. It is not the position in slotList.
    QCOMPARE(add->methodIndex, calculator->indexOfMethod("add(int,int)"));
    QCOMPARE(add->normalizedSignature(), QByteArray("add(int,int)"));
}

// Qt's meta-object compiler takes a tag followed by a keyword type for the return type
// ("REMOTE_SLOT int", no tag) and the sign word of "REMOTE_SLOT unsigned long" for a tag word
// (tag "REMOTE_SLOT unsigned", type "long"); the declaration as written is read back.
void tst_MethodTags::readsDeclarationsThatTheCompilerSplitWrongly_data()
{
    // The first two columns are the input, the tag and type as recorded; the last two are the
    // declaration expected after mending.
    QTest::addColumn<QByteArray>("recordedTag");
    QTest::addColumn<QByteArray>("recordedType");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArray>("returnType");

    // The tag word moves from the type to the empty tag: "REMOTE_SLOT int" is taken apart into
    // "REMOTE_SLOT" and "int".
    QTest::newRow("int") << QByteArray() << QByteArray("REMOTE_SLOT int") << "REMOTE_SLOT"
                         << QByteArray("int");
    // Types come back under Qt's normalized names, so a bare "unsigned" becomes "uint", and
    // "unsigned long" further down becomes "ulong".
    QTest::newRow("unsigned") << QByteArray() << QByteArray("REMOTE_SLOT unsigned") << "REMOTE_SLOT"
                              << QByteArray("uint");
    QTest::newRow("double") << QByteArray() << QByteArray("REMOTE_SLOT double") << "REMOTE_SLOT"
                            << QByteArray("double");
    QTest::newRow("long") << QByteArray() << QByteArray("REMOTE_SLOT long") << "REMOTE_SLOT"
                          << QByteArray("long");
    QTest::newRow("long long") << QByteArray() << QByteArray("REMOTE_SLOT long long")
                               << "REMOTE_SLOT" << QByteArray("long long");
    QTest::newRow("signal") << QByteArray() << QByteArray("REMOTE_SIGNAL int") << "REMOTE_SIGNAL"
                            << QByteArray("int");
    // Tag words from both halves are joined in the order of the declaration: the recorded tag
    // first, then the words taken from the front of the type.
    QTest::newRow("two verbs") << QByteArray("HTTP_GET") << QByteArray("HTTP_POST int")
                               << "HTTP_GET HTTP_POST" << QByteArray("int");
    // The repetition is kept, not folded into one word. Otherwise readMethodTag couldn't report
    // the doubled tag as InvalidTags.
    QTest::newRow("tag twice") << QByteArray("REMOTE_SLOT") << QByteArray("REMOTE_SLOT int")
                               << "REMOTE_SLOT REMOTE_SLOT" << QByteArray("int");
    QTest::newRow("unknown word before tag")
        << QByteArray("MY_MACRO") << QByteArray("REMOTE_SLOT int") << "MY_MACRO REMOTE_SLOT"
        << QByteArray("int");
    // The opposite move: "unsigned" leaves the end of the tag and joins the type, so "REMOTE_SLOT
    // unsigned" and "long" become "REMOTE_SLOT" and "ulong".
    QTest::newRow("unsigned long") << QByteArray("REMOTE_SLOT unsigned") << QByteArray("long")
                                   << "REMOTE_SLOT" << QByteArray("ulong");
    QTest::newRow("unsigned int") << QByteArray("REMOTE_SLOT unsigned") << QByteArray("int")
                                  << "REMOTE_SLOT" << QByteArray("uint");
    // A const in front of the sign word goes with it and then vanishes, as it means nothing on a
    // value returned by copy.
    QTest::newRow("const unsigned int") << QByteArray("REMOTE_SLOT const unsigned")
                                        << QByteArray("int") << "REMOTE_SLOT" << QByteArray("uint");
    // Here the sign word matters, because char and signed char are distinct types in C++.
    QTest::newRow("signed char") << QByteArray("REMOTE_SLOT signed") << QByteArray("char")
                                 << "REMOTE_SLOT" << QByteArray("signed char");
    QTest::newRow("unsigned long long")
        << QByteArray("REMOTE_SLOT unsigned") << QByteArray("qlonglong") << "REMOTE_SLOT"
        << QByteArray("unsigned long long");
    // "signed" adds nothing to int, so the type is complete without it and the word is left in the
    // tag.
    QTest::newRow("signed int is int") << QByteArray("REMOTE_SLOT signed") << QByteArray("int")
                                       << "REMOTE_SLOT signed" << QByteArray("int");
    QTest::newRow("verb and unsigned long") << QByteArray("HTTP_GET unsigned") << QByteArray("long")
                                            << "HTTP_GET" << QByteArray("ulong");

    // Records that need no mending come back as they are.
    QTest::newRow("unknown word in front")
        << QByteArray() << QByteArray("MY_MACRO int") << "" << QByteArray("MY_MACRO int");
    // Having a proper tag already doesn't change how the type is read. An unknown word at its
    // front may belong to the type, so it stays there.
    QTest::newRow("unknown word after tag")
        << QByteArray("REMOTE_SLOT") << QByteArray("MY_MACRO int") << "REMOTE_SLOT"
        << QByteArray("MY_MACRO int");
    QTest::newRow("lower case is no tag")
        << QByteArray() << QByteArray("remote_slot int") << "" << QByteArray("remote_slot int");
    // With nothing after it, the word has to remain as the type; moving it to the tag would leave
    // no return type at all.
    QTest::newRow("tag word alone as type")
        << QByteArray() << QByteArray("REMOTE_SLOT") << "" << QByteArray("REMOTE_SLOT");
    QTest::newRow("type name") << QByteArray("REMOTE_SLOT") << QByteArray("qlonglong")
                               << "REMOTE_SLOT" << QByteArray("qlonglong");
    // Without a sign word the const is not touched and stays at the end of the tag, unlike in the
    // row "const unsigned int".
    QTest::newRow("const type name") << QByteArray("REMOTE_SLOT const") << QByteArray("QString")
                                     << "REMOTE_SLOT const" << QByteArray("QString");
    QTest::newRow("untagged unsigned")
        << QByteArray() << QByteArray("uint") << "" << QByteArray("uint");
    QTest::newRow("void") << QByteArray("REMOTE_SLOT") << QByteArray("void") << "REMOTE_SLOT"
                          << QByteArray("void");
    QTest::newRow("nothing") << QByteArray() << QByteArray() << "" << QByteArray();
    // Blanks and tabs at the ends are removed and runs inside are reduced to one space, even when
    // no word has to move.
    QTest::newRow("white space") << QByteArray("  REMOTE_SLOT \t MY_MACRO ")
                                 << QByteArray("qlonglong") << "REMOTE_SLOT MY_MACRO"
                                 << QByteArray("qlonglong");
}

void tst_MethodTags::readsDeclarationsThatTheCompilerSplitWrongly()
{
    QFETCH(QByteArray, recordedTag);
    QFETCH(QByteArray, recordedType);
    QFETCH(QString, tag);
    QFETCH(QByteArray, returnType);

    const Vorn::MethodDeclaration declaration
        = Vorn::readMethodDeclaration(recordedTag, recordedType);
    QCOMPARE(declaration.tag, tag);
    QCOMPARE(declaration.returnTypeName, returnType);
}

void tst_MethodTags::readsDeclaredReturnTypeOfMethod_data()
{
    // Each signature names a slot of the KeywordReturnTypes class and must be in Qt's normalized
    // form, because the test looks it up with indexOfMethod.
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("recordedType");
    QTest::addColumn<QByteArray>("returnType");
    QTest::addColumn<int>("returnTypeId");

    QTest::newRow("int") << QByteArray("add(int,int)") << QByteArray("REMOTE_SLOT int")
                         << QByteArray("int") << int(QMetaType::Int);
    QTest::newRow("unsigned") << QByteArray("count()") << QByteArray("REMOTE_SLOT unsigned")
                              << QByteArray("uint") << int(QMetaType::UInt);
    QTest::newRow("double") << QByteArray("ratio(int,int)") << QByteArray("REMOTE_SLOT double")
                            << QByteArray("double") << int(QMetaType::Double);
    QTest::newRow("long long") << QByteArray("big()") << QByteArray("REMOTE_SLOT long long")
                               << QByteArray("long long") << int(QMetaType::LongLong);
    // A const after the parameter list is not part of the signature, so the slot is looked up
    // simply as "value()".
    QTest::newRow("const method") << QByteArray("value()") << QByteArray("REMOTE_SLOT int")
                                  << QByteArray("int") << int(QMetaType::Int);
    QTest::newRow("unsigned long") << QByteArray("largeUnsigned()") << QByteArray("long")
                                   << QByteArray("ulong") << int(QMetaType::ULong);
    QTest::newRow("unsigned int") << QByteArray("unsignedInt()") << QByteArray("int")
                                  << QByteArray("uint") << int(QMetaType::UInt);
    QTest::newRow("void") << QByteArray("setValue(int)") << QByteArray("void") << QByteArray("void")
                          << int(QMetaType::Void);
    // "MY_MACRO int" is kept whole, and as no type is registered under that name, its type id is
    // UnknownType.
    QTest::newRow("unknown word") << QByteArray("unknownWord()") << QByteArray("MY_MACRO int")
                                  << QByteArray("MY_MACRO int") << int(QMetaType::UnknownType);
}

// The recorded types are checked too: should the compiler one day record these declarations as
// written, the mended reading must still give the same result.
void tst_MethodTags::readsDeclaredReturnTypeOfMethod()
{
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, recordedType);
    QFETCH(QByteArray, returnType);
    QFETCH(int, returnTypeId);

    const int index = keywordReturnTypes->indexOfMethod(signature.constData());
    // indexOfMethod gives -1 for an unknown signature. Stopping here names the missing slot in the
    // log instead of failing later on an invalid method.
    QVERIFY2(index >= 0, signature.constData());
    const QMetaMethod method = keywordReturnTypes->method(index);
    QCOMPARE(QByteArray(method.typeName()), recordedType);
    // The name, the type id and the MetaMethodInfo built from the same method must agree, so that
    // no way of asking still shows the recorded type.
    QCOMPARE(Vorn::declaredReturnTypeName(method), returnType);
    QCOMPARE(Vorn::declaredReturnType(method), returnTypeId);
    QCOMPARE(Vorn::MetaMethodInfo(method).returnTypeName, returnType);
}

void tst_MethodTags::listsOnlyOwnPublicSignalsAndSlots()
{
    const Vorn::RemoteObjectInfo info = Vorn::RemoteObjectInfo::fromMetaObject(calculator);

    QCOMPARE(info.className, QByteArray("VornTestObjects::Calculator"));
    // Methods are listed whether they are untagged, well tagged or wrongly tagged; sorting them
    // out by tag is the work of MethodTagTable.
    QCOMPARE(namesOf(info.signalList),
             QByteArrayList({ "valueChanged", "resultReady", "untaggedSignal", "signalTaggedAsSlot",
                              "signalTaggedAsHttpHandler", "signalTaggedTwice" }));
    QCOMPARE(namesOf(info.slotList),
             QByteArrayList({ "setValue", "add", "setOptions", "rename", "untaggedSlot",
                              "slotTaggedAsSignal", "slotTaggedAsSlotAndHttp", "slotTaggedTwice",
                              "report", "submit", "store", "amend", "erase", "postNotGet",
                              "onlyLookalike", "twoArguments", "brokerByReference" }));
    // Starts at 1 to compare each slot with the one before it. Strictly rising indexes prove both
    // the order and that no slot is listed twice.
    for (int index = 1; index < info.slotList.size(); ++index)
        QVERIFY(info.slotList.at(index - 1).methodIndex < info.slotList.at(index).methodIndex);
}

void tst_MethodTags::indexesListedMethodsByNormalizedSignature()
{
    const Vorn::RemoteObjectInfo info = Vorn::RemoteObjectInfo::fromMetaObject(calculator);

    // Hash keys are unique, so equal sizes mean that no two listed methods fell together under one
    // signature.
    QCOMPARE(info.signalIndex.size(), info.signalList.size());
    QCOMPARE(info.slotIndex.size(), info.slotList.size());
    // The default of -1 marks a missing key. Without it the hash would give 0, which is itself the
    // index of a method.
    QCOMPARE(info.signalIndex.value("resultReady(qlonglong,QString)", -1),
             calculator->indexOfSignal("resultReady(qlonglong,QString)"));
    QCOMPARE(info.slotIndex.value("setValue(qlonglong)", -1),
             calculator->indexOfSlot("setValue(qlonglong)"));
    // A reference to non-const stays in the normalized signature. A const reference would be
    // reduced to the plain type, so this slot must be asked for with its "&".
    QCOMPARE(info.slotIndex.value("rename(QString&)", -1),
             calculator->indexOfSlot("rename(QString&)"));
    QCOMPARE(info.slotIndex.value("setOptions(QVariantMap)", -1),
             calculator->indexOfSlot("setOptions(QVariantMap)"));
    QVERIFY(!info.slotIndex.contains("protectedSlot()"));
    QVERIFY(!info.slotIndex.contains("privateSlot()"));
}

void tst_MethodTags::leavesInheritedMethodsOut()
{
    // The meta-object also reaches the methods of its base classes, at the least those of QObject,
    // but the lists and the table must hold only what the class declares itself.
    const Vorn::RemoteObjectInfo info
        = Vorn::RemoteObjectInfo::fromMetaObject(scientificCalculator);
    QCOMPARE(namesOf(info.signalList), QByteArrayList({ "overflowed" }));
    QCOMPARE(namesOf(info.slotList), QByteArrayList({ "squareRoot" }));

    const Vorn::MethodTagTable table = tableOf(scientificCalculator);
    QCOMPARE(sortedKeys(table.remoteSignalIndex), QByteArrayList({ "overflowed()" }));
    QCOMPARE(sortedKeys(table.remoteSlotIndex), QByteArrayList({ "squareRoot(double)" }));
    QVERIFY(table.httpHandlers.isEmpty());
}

void tst_MethodTags::tableHoldsOnlyCorrectlyTaggedMethods()
{
    // Of the 17 listed slots, 4 become remote slots and 6 become HTTP handlers; the other 7 are
    // untagged or wrongly tagged. Of the 6 signals, 2 remain.
    const Vorn::MethodTagTable table = tableOf(calculator);

    QCOMPARE(table.className, QByteArray("VornTestObjects::Calculator"));
    QCOMPARE(namesOf(table.remoteSignals), QByteArrayList({ "valueChanged", "resultReady" }));
    QCOMPARE(sortedKeys(table.remoteSignalIndex),
             QByteArrayList({ "resultReady(qlonglong,QString)", "valueChanged(int)" }));
    QCOMPARE(table.remoteSignalIndex.value("valueChanged(int)"),
             calculator->indexOfSignal("valueChanged(int)"));
    QCOMPARE(namesOf(table.remoteSlots),
             QByteArrayList({ "setValue", "add", "setOptions", "rename" }));
    QCOMPARE(sortedKeys(table.remoteSlotIndex),
             QByteArrayList({ "add(int,int)", "rename(QString&)", "setOptions(QVariantMap)",
                              "setValue(qlonglong)" }));
    QCOMPARE(table.remoteSlotIndex.value("add(int,int)"), calculator->indexOfSlot("add(int,int)"));
    QCOMPARE(namesOf(table.httpHandlers),
             QByteArrayList({ "report", "submit", "store", "amend", "erase", "postNotGet" }));
}

void tst_MethodTags::tableEntersHandlersUnderEveryVerbOfTheirTag()
{
    const Vorn::MethodTagTable table = tableOf(calculator);
    // Handlers are entered under their bare name, while Qt wants a full signature, so "report" is
    // extended to "report(QSharedPointer<Vorn::Server::HttpBroker>)". The temporary byte array
    // lives until the end of the full expression, so the pointer from constData() is valid during
    // the call.
    const auto indexOf = [this](const char* name) {
        return calculator->indexOfSlot(
            QByteArray(name + QByteArray("(QSharedPointer<Vorn::Server::HttpBroker>)"))
                .constData());
    };

    QCOMPARE(sortedKeys(table.getHandlers), QByteArrayList({ "report" }));
    // "report" is in the tables for GET and for POST, because its tag names both verbs; both
    // entries must carry the same method index, as checked below.
    QCOMPARE(sortedKeys(table.postHandlers), QByteArrayList({ "postNotGet", "report", "submit" }));
    QCOMPARE(sortedKeys(table.putHandlers), QByteArrayList({ "store" }));
    QCOMPARE(sortedKeys(table.patchHandlers), QByteArrayList({ "amend" }));
    QCOMPARE(sortedKeys(table.deleteHandlers), QByteArrayList({ "erase" }));
    QCOMPARE(table.getHandlers.value("report"), indexOf("report"));
    QCOMPARE(table.postHandlers.value("report"), indexOf("report"));
    QCOMPARE(table.putHandlers.value("store"), indexOf("store"));
    QCOMPARE(table.patchHandlers.value("amend"), indexOf("amend"));
    QCOMPARE(table.deleteHandlers.value("erase"), indexOf("erase"));
}

// A tag word that only contains a verb's tag, like HTTP_GETX, is no verb: the handler
// postNotGet (HTTP_POST HTTP_GETX) serves POST alone, as the repository publishes it, and
// onlyLookalike (HTTP_GETX alone) is no handler at all.
void tst_MethodTags::tableReadsVerbsFromWholeTagWordsOnly()
{
    const Vorn::MethodTagTable table = tableOf(calculator);

    QVERIFY(table.postHandlers.contains("postNotGet"));
    // A search for HTTP_GET anywhere in the tag text would succeed on HTTP_GETX and enter the
    // handler here.
    QVERIFY2(!table.getHandlers.contains("postNotGet"), "HTTP_GETX was read as HTTP_GET");
    QVERIFY(!namesOf(table.httpHandlers).contains("onlyLookalike"));
    QVERIFY(!table.getHandlers.contains("onlyLookalike"));

    int handlersWithVerbs = 0;
    for (const Vorn::MetaMethodInfo& handler : table.httpHandlers) {
        // The list and the verb tables have to agree: a handler that is listed must be entered
        // under at least one verb.
        const bool hasVerb = table.getHandlers.contains(handler.name)
            || table.postHandlers.contains(handler.name) || table.putHandlers.contains(handler.name)
            || table.patchHandlers.contains(handler.name)
            || table.deleteHandlers.contains(handler.name);
        QVERIFY2(hasVerb, handler.name.constData());
        ++handlersWithVerbs;
    }
    QCOMPARE(handlersWithVerbs, table.httpHandlers.size());
}

void tst_MethodTags::tableAcceptsHandlerWithUnqualifiedBrokerType()
{
    const Vorn::MethodTagTable table = tableOf(calculator);
    // The parameter type is kept as the slot's declaration spells it, here without its namespaces,
    // so the table has to accept this spelling next to the qualified one.
    const auto submit = std::find_if(
        table.httpHandlers.cbegin(), table.httpHandlers.cend(),
        [](const Vorn::MetaMethodInfo& handler) { return handler.name == "submit"; });
    QVERIFY(submit != table.httpHandlers.cend());
    QCOMPARE(submit->parameterTypeNames, QByteArrayList({ "QSharedPointer<HttpBroker>" }));
    // Compared with methodIndex, because a lookup by the fully qualified signature would not find
    // a slot recorded with the short type name.
    QCOMPARE(table.postHandlers.value("submit", -1), submit->methodIndex);
}

void tst_MethodTags::tableWarnsAboutEveryMisplacedTagEachTimeItIsBuilt()
{
    // Signals come first, then slots, both in the order of declaration: 3 signals and 5 slots, so
    // 8 messages. The text for invalid tags appears twice, once for slotTaggedAsSlotAndHttp and
    // once for slotTaggedTwice, and so does the one about arguments, for twoArguments and
    // brokerByReference. Untagged methods and onlyLookalike cause no warning.
    const QStringList expected = {
        "Added REMOTE_SLOT tag to a signal. To make a signal available to remote connections, tag "
        "it with just the REMOTE_SIGNAL tag.",
        "Added a HTTP tag to a signal. To make a signal available to remote connections, tag it "
        "with just the REMOTE_SIGNAL tag.",
        "Invalid tags for signal. To make a signal available to remote connections, tag it with "
        "just the REMOTE_SIGNAL tag.",
        "Added REMOTE_SIGNAL tag to a slot. To make a slot available to remote connections, tag it "
        "with just the REMOTE_SLOT tag.",
        "Invalid tags for slot. To make a slot available to remote connections, tag it with just "
        "the REMOTE_SLOT tag or, to make it a HTTP handler, add only HTTP tags to it.",
        "Invalid tags for slot. To make a slot available to remote connections, tag it with just "
        "the REMOTE_SLOT tag or, to make it a HTTP handler, add only HTTP tags to it.",
        "Added HTTP tag to a slot with invalid arguments. Http handlers must have the following "
        "signature: <method_name>(QSharedPointer<Vorn::Server::HttpBroker>).",
        "Added HTTP tag to a slot with invalid arguments. Http handlers must have the following "
        "signature: <method_name>(QSharedPointer<Vorn::Server::HttpBroker>).",
    };

    // The second round shows that the warnings aren't suppressed after the first build. As each
    // capture starts with an empty list, 8 messages are expected again, not 16.
    for (int build = 0; build < 2; ++build) {
        tableOf(calculator);
        QCOMPARE(capturedWarnings, expected);
    }
}

void tst_MethodTags::classWithoutTagsGivesEmptyTableSilently()
{
    const Vorn::MethodTagTable table = tableOf(untagged);

    // This list was filled by the call just above; reading it after another capture would test the
    // wrong build.
    QCOMPARE(capturedWarnings, QStringList());
    QCOMPARE(table.className, QByteArray("VornTestObjects::Untagged"));
    QVERIFY(table.remoteSignals.isEmpty() && table.remoteSlots.isEmpty());
    QVERIFY(table.httpHandlers.isEmpty());
    QVERIFY(table.getHandlers.isEmpty() && table.postHandlers.isEmpty());
}

void tst_MethodTags::classMayOfferHttpHandlersAlone()
{
    const Vorn::MethodTagTable table = tableOf(httpOnly);
    // Missing remote signals and slots don't keep the handlers of a class from being entered.
    QVERIFY(table.remoteSignals.isEmpty() && table.remoteSlots.isEmpty());
    QCOMPARE(namesOf(table.httpHandlers), QByteArrayList({ "status" }));
    QCOMPARE(sortedKeys(table.getHandlers), QByteArrayList({ "status" }));
}

void tst_MethodTags::tableListsSlotsWithKeywordReturnTypes()
{
    const Vorn::MethodTagTable table = tableOf(keywordReturnTypes);

    // No slot here may be mistaken for a wrongly tagged one, although several of their tags were
    // recorded as part of the return type.
    QCOMPARE(capturedWarnings, QStringList());
    QCOMPARE(namesOf(table.remoteSignals), QByteArrayList({ "valueChanged" }));
    QCOMPARE(namesOf(table.remoteSlots),
             QByteArrayList({ "add", "count", "ratio", "big", "value", "largeUnsigned",
                              "unsignedInt", "setValue", "unknownWordBeforeTag" }));
    QStringList tags;
    QByteArrayList returnTypes;
    for (const Vorn::MetaMethodInfo& slot : table.remoteSlots) {
        tags.append(slot.tag);
        returnTypes.append(slot.returnTypeName);
    }
    QStringList expectedTags;
    // Nine slots are listed: the first eight carry the plain tag, and the last one,
    // unknownWordBeforeTag, has the unknown word in front of it. The lists of tags and return
    // types follow the order of the names checked above.
    for (int slot = 0; slot < 8; ++slot)
        expectedTags.append(QStringLiteral("REMOTE_SLOT"));
    expectedTags.append(QStringLiteral("MY_MACRO REMOTE_SLOT"));
    QCOMPARE(tags, expectedTags);
    QCOMPARE(returnTypes,
             QByteArrayList(
                 { "int", "uint", "double", "long long", "int", "ulong", "uint", "void", "int" }));
    QCOMPARE(
        sortedKeys(table.remoteSlotIndex),
        QByteArrayList({ "add(int,int)", "big()", "count()", "largeUnsigned()", "ratio(int,int)",
                         "setValue(int)", "unknownWordBeforeTag()", "unsignedInt()", "value()" }));
    QCOMPARE(table.remoteSlotIndex.value("add(int,int)"),
             keywordReturnTypes->indexOfSlot("add(int,int)"));

    // HTTP_GET HTTP_POST int: the compiler records the tag HTTP_GET and the type "HTTP_POST int".
    QCOMPARE(namesOf(table.httpHandlers), QByteArrayList({ "report" }));
    QCOMPARE(table.httpHandlers.first().tag, QStringLiteral("HTTP_GET HTTP_POST"));
    QCOMPARE(table.httpHandlers.first().returnTypeName, QByteArray("int"));
    QCOMPARE(sortedKeys(table.getHandlers), QByteArrayList({ "report" }));
    QCOMPARE(sortedKeys(table.postHandlers), QByteArrayList({ "report" }));

    // MY_MACRO int: a return type that begins with an unknown word carries no tag.
    QVERIFY(!table.remoteSlotIndex.contains("unknownWord()"));
    // The table leaves this slot out, so its record is taken from RemoteObjectInfo, which lists
    // untagged slots too.
    const Vorn::RemoteObjectInfo info = Vorn::RemoteObjectInfo::fromMetaObject(keywordReturnTypes);
    const auto unknownWord
        = std::find_if(info.slotList.cbegin(), info.slotList.cend(),
                       [](const Vorn::MetaMethodInfo& slot) { return slot.name == "unknownWord"; });
    QVERIFY(unknownWord != info.slotList.cend());
    QCOMPARE(unknownWord->tag, QString());
    QCOMPARE(unknownWord->returnTypeName, QByteArray("MY_MACRO int"));
    QCOMPARE(int(Vorn::readMethodTag(*unknownWord)), int(Vorn::OtherTag));
}

void tst_MethodTags::taggedObjectOffersOnlyTaggedMethods()
{
    // The scoped pointer owns the new instance and is declared before the endpoint object, so the
    // instance outlives the endpoint object that points to it.
    QScopedPointer<QObject> object(calculatorRegistration->createInstance({}));
    QVERIFY(object);
    const Vorn::EndpointObject endpointObject = endpointObjectOf(true, object.data());

    // These are the 3 signals and 5 slots with misplaced tags.
    QCOMPARE(capturedWarnings.size(), 8); // building the tag table logs its warnings
    QVERIFY(endpointObject.tagged);
    QCOMPARE(endpointObject.object, object.data());
    // A tagged endpoint object answers from its tag table and leaves info empty; an untagged one
    // does the reverse and has no table.
    QVERIFY(endpointObject.info.signalList.isEmpty() && endpointObject.info.slotList.isEmpty());
    QCOMPARE(endpointObject.tags->className, QByteArray("VornTestObjects::Calculator"));
    QCOMPARE(endpointObject.indexOfRemoteSignal("valueChanged(int)"),
             calculator->indexOfSignal("valueChanged(int)"));
    QCOMPARE(endpointObject.indexOfRemoteSlot("setValue(qlonglong)"),
             calculator->indexOfSlot("setValue(qlonglong)"));
    QCOMPARE(endpointObject.indexOfRemoteSignal("untaggedSignal()"), -1);
    QCOMPARE(endpointObject.indexOfRemoteSlot("untaggedSlot()"), -1);
    QCOMPARE(endpointObject.indexOfRemoteSlot("slotTaggedTwice()"), -1);
    // Signals and slots are looked up apart, so the signature of a remote signal is unknown among
    // the slots.
    QCOMPARE(endpointObject.indexOfRemoteSlot("valueChanged(int)"), -1);
    // deleteLater() is a public slot of every QObject. Being inherited, it must not be offered.
    QCOMPARE(endpointObject.indexOfRemoteSlot("deleteLater()"), -1);
}

void tst_MethodTags::objectsOfOneClassShareOneTableAndEachLogsItsWarnings()
{
    QScopedPointer<QObject> first(calculatorRegistration->createInstance({}));
    QScopedPointer<QObject> second(calculatorRegistration->createInstance({}));
    QVERIFY(first && second);

    const Vorn::EndpointObject firstObject = endpointObjectOf(true, first.data());
    // A copy is needed, because building the second endpoint object clears the shared list.
    const QStringList firstWarnings = capturedWarnings;
    const Vorn::EndpointObject secondObject = endpointObjectOf(true, second.data());

    QCOMPARE(firstWarnings.size(), 8);
    // Sharing the table must not silence the second object: the same 8 messages are logged for it
    // again.
    QCOMPARE(capturedWarnings, firstWarnings);
    // Compares the pointers, not the contents, since two separate tables for one class would hold
    // equal entries.
    QVERIFY2(firstObject.tags == secondObject.tags, "the second object got a table of its own");
    QCOMPARE(secondObject.object, second.data());
    QCOMPARE(secondObject.indexOfRemoteSlot("setValue(qlonglong)"),
             calculator->indexOfSlot("setValue(qlonglong)"));
}

void tst_MethodTags::untaggedObjectOffersEveryOwnPublicMethod()
{
    QScopedPointer<QObject> object(calculatorRegistration->createInstance({}));
    QVERIFY(object);
    const Vorn::EndpointObject endpointObject = endpointObjectOf(false, object.data());

    QCOMPARE(capturedWarnings, QStringList());
    QVERIFY(!endpointObject.tagged);
    // Without tagging no tag table is made, which is also why no warning appears above.
    QVERIFY(!endpointObject.tags);
    QCOMPARE(endpointObject.info.className, QByteArray("VornTestObjects::Calculator"));
    QCOMPARE(endpointObject.indexOfRemoteSignal("untaggedSignal()"),
             calculator->indexOfSignal("untaggedSignal()"));
    QCOMPARE(endpointObject.indexOfRemoteSlot("untaggedSlot()"),
             calculator->indexOfSlot("untaggedSlot()"));
    // Tags play no part here, so even a slot whose tags are invalid can be found.
    QCOMPARE(endpointObject.indexOfRemoteSlot("slotTaggedTwice()"),
             calculator->indexOfSlot("slotTaggedTwice()"));
    // Leaving tags aside doesn't widen access: protected slots and those inherited from QObject
    // stay hidden.
    QCOMPARE(endpointObject.indexOfRemoteSlot("protectedSlot()"), -1);
    QCOMPARE(endpointObject.indexOfRemoteSlot("deleteLater()"), -1);
    QCOMPARE(endpointObject.indexOfRemoteSignal("setValue(qlonglong)"), -1);
}

void tst_MethodTags::objectIsReadThroughItsActualClass()
{
    QScopedPointer<QObject> object(scientificCalculatorRegistration->createInstance({}));
    QVERIFY(object);
    const Vorn::EndpointObject endpointObject = endpointObjectOf(true, object.data());

    // The object is handed over as a plain QObject pointer, so the class must come from its
    // virtual metaObject() and not from the static type.
    QCOMPARE(endpointObject.tags->className, QByteArray("VornTestObjects::ScientificCalculator"));
    QCOMPARE(endpointObject.indexOfRemoteSlot("squareRoot(double)"),
             scientificCalculator->indexOfSlot("squareRoot(double)"));
    // setValue is a remote slot of Calculator, but this class doesn't declare it itself.
    QCOMPARE(endpointObject.indexOfRemoteSlot("setValue(qlonglong)"), -1);
}

void tst_MethodTags::nullObjectKeepsEmptyTables()
{
    // Both modes are tried, since a lookup goes to different data in each; without an object,
    // neither has any to consult and both must answer -1.
    for (const bool tagged : { false, true }) {
        const Vorn::EndpointObject endpointObject = endpointObjectOf(tagged, nullptr);
        QCOMPARE(endpointObject.tagged, tagged);
        QCOMPARE(endpointObject.object, nullptr);
        // The tagged flag keeps the value passed in, so tagged being true doesn't guarantee that
        // tags is set. Code reading tags has to allow for null.
        QVERIFY(!endpointObject.tags && endpointObject.info.className.isEmpty());
        QCOMPARE(endpointObject.indexOfRemoteSlot("deleteLater()"), -1);
    }
    const Vorn::EndpointObject defaultObject;
    QVERIFY(!defaultObject.tagged);
    QCOMPARE(defaultObject.object, nullptr);
    // destroyed() is a signal of every QObject, yet with no object there is nothing to find it on.
    QCOMPARE(defaultObject.indexOfRemoteSignal("destroyed()"), -1);
}

// Generates a main() with a QCoreApplication, so the tests run without a display. The include
// after it brings in the meta-object code, which is needed here because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_MethodTags)
#include "tst_methodtags.moc"
