// The registration tables, checked fact by fact against a table typed apart
// from them: every class the launcher registers (ids, paths, parents, value
// types, method counts, finalizer, fields, constants) and single native keys,
// handlers and constants by position. An image binds natives only by class
// id and position, so any slip in a list silently binds the wrong native.
#include "runtime/loader/native_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "native_test_support.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_binding.h"

namespace mrvm::test {
namespace {

// Checks the state that one run of the launcher's registration leaves behind. The suite setup
// empties the binding map, builds a single Runtime and registers the classes on it; the tests then
// only look things up in that shared state, so none depends on another having run first. Most
// tests walk kClasses row by row, reach the live Class through its id and compare its method
// tables, member tables and parent link with the row. The rest take rows from smaller tables to
// check shared handlers, single binding keys, keys that must be absent, and constants.
constexpr uint16_t kNonStatic = 0x0010;
// The kind keeps the instance and static methods of a class apart, since both count their
// positions from 0. Position 0 of /Thread, for instance, is bound twice: as Thread.run under
// kNonStatic and as Thread.sleep under kStatic.
constexpr uint16_t kStatic = 0x001A;
// Negative so that it cannot be mistaken for a position; 0 is a valid one. This is why the
// finalizer column is signed while the method counts are not.
constexpr int32_t kNone = -1;

// /RemoteCallPipe binds its natives from instance position 256: positions
// 0-255 hold the remote-call proxy stubs, which have no keys.
constexpr uint16_t kRemoteCallPipeId = 69;
// Doubles as the number of stubs. Of the class's 266 instance positions, 256 to 265 are left with
// keys, ten in all.
constexpr uint32_t kRemoteCallPipeBase = 256;

// Packs a key by hand instead of calling the loader's own function, so that a change in the
// loader's layout makes the lookups here fail instead of moving both sides together.
int64_t nativeKey(uint32_t classId, uint16_t kind, uint32_t position) {
    // The class id goes in bits 48-63, the kind in bits 32-47 and the position in the low 32 bits.
    // Thread.getId (class 39, kStatic, position 4) becomes 0x0027001A00000004. Both shifted parts
    // are widened to 64 bits first, because shifting a 32-bit value by 32 or more is undefined.
    return int64_t(uint64_t(classId) << 48 | uint64_t(kind) << 32 | position);
}

// Splits a table column at whitespace and keeps the order of the words, which the field test
// relies on to match names with cells. Text without words gives an empty vector.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Extraction skips runs of blanks and fails at the end of the text, which ends the loop, so an
    // empty word is never stored.
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// "0 2-7" -> {0, 2, 3, 4, 5, 6, 7}
std::set<uint32_t> positions(const char* text) {
    // A set lets the caller ask about one position at a time, and a position written twice or
    // covered by two ranges does no harm.
    std::set<uint32_t> out;
    for (const std::string& word : words(text)) {
        // For a word such as "2-7" the dash is at index 1, which gives first 2 and last 7. A
        // single number has no dash, so find returns npos.
        size_t dash = word.find('-');
        // With dash equal to npos, substr takes the whole word, so this line serves both forms.
        // std::stoul throws on a word that does not start with a number, which makes a typing slip
        // in the table fail loudly.
        uint32_t first = uint32_t(std::stoul(word.substr(0, dash)));
        // A single number is handled as a range of one, from first to first, so the loop below
        // needs no second case.
        uint32_t last = dash == std::string::npos ? first : uint32_t(std::stoul(word.substr(dash + 1)));
        // Both ends are included: "5-7" inserts 5, 6 and 7. A range typed backwards inserts
        // nothing.
        for (uint32_t p = first; p <= last; p++)
            out.insert(p);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The classes, in the order the launcher registers them.

struct ClassCase {
    // Full path with a leading slash in each row. caseOf looks rows up by it, and the name test
    // takes the text after its last slash as the short name, so "/List/Iterator" stands for a
    // class named "Iterator".
    const char* path;
    // Serves both as the index of the class's cell in classTable and as the top 16 bits of its
    // native keys. The ids do not follow the row order: /Thread has id 39 but is the eleventh row.
    uint16_t id;
    // Must be the path of another row, because the parent test finds the parent's id through
    // caseOf.
    const char* parent;        // null: no parent
    // Differs for the primitives (1 to 8), /String (9) and /Pointer (12); the other classes in the
    // table share 11.
    uint16_t valueType;
    // Counts the entries a class repeats from another list as well as its own. /StreamSocket has
    // 69: the 43 positions of /Stream followed by 26 more.
    uint32_t instanceMethods;  // non-static entries (positions)
    // Static entries are numbered from 0 in a table of their own, so this count does not continue
    // from the instance count.
    uint32_t staticMethods;
    // Not always the last entry: /GZipOutputStream has 46 instance entries with the finalizer at
    // 44, and /StringBuffer has 90 with the finalizer at 87. It therefore cannot be worked out
    // from the count and has to be typed.
    int32_t finalizer;         // instance position of the finalizer, or kNone
    // The order counts: the first word must be the name of cell 0. A subclass lists its parent's
    // fields again, as /Error does with "message errcode", since its own member table holds them
    // too.
    const char* fields;        // instance field names by cell, space separated
    // Only the number of static fields; the names and values of selected ones are checked through
    // kConstants.
    uint32_t constants;        // static fields
};

// The row order is itself an expectation, compared with the runtime's class list index by index. A
// new class has to go in at the place where the launcher registers it, and the counts below and
// kDistinctHandlers must be raised to match.
const ClassCase kClasses[] = {
    // path                              id  parent            tag  inst stat  final   fields                     consts
    {"/bool",                             1, nullptr,            8,   0,   0, kNone,  "",                            0},
    {"/byte",                             2, nullptr,            1,   0,   0, kNone,  "",                            0},
    {"/char",                             3, nullptr,            2,   0,   0, kNone,  "",                            0},
    {"/short",                            4, nullptr,            3,   0,   0, kNone,  "",                            0},
    {"/int",                              5, nullptr,            4,   0,   0, kNone,  "",                            0},
    {"/long",                             6, nullptr,            5,   0,   0, kNone,  "",                            0},
    {"/float",                            7, nullptr,            6,   0,   0, kNone,  "",                            0},
    {"/double",                           8, nullptr,            7,   0,   0, kNone,  "",                            0},
    {"/Pointer",                         11, nullptr,           12,   0,   0, kNone,  "",                            0},
    {"/String",                          10, nullptr,            9,  83,   5, kNone,  "",                            1},
    {"/Thread",                          39, nullptr,           11,   5,   5, kNone,  "id",                          0},
    {"/Object",                           9, nullptr,           11,   0,   0, kNone,  "",                            0},
    {"/Class",                           15, nullptr,           11,   0,   0, kNone,  "",                            0},
    {"/Method",                          13, nullptr,           11,   0,   0, kNone,  "",                            0},
    {"/Field",                           14, nullptr,           11,   0,   0, kNone,  "",                            0},
    {"/Array",                           12, nullptr,           11,   0,   0, kNone,  "",                            0},
    {"/Exception",                       20, nullptr,           11,   4,   0, kNone,  "message errcode",             0},
    {"/_system_",                        38, nullptr,           11,   0,  85, kNone,  "",                          225},
    {"/Error",                           21, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/DivByZeroException",              26, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/IndexOutOfBoundsException",       27, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/ArrayStoreException",             28, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/ClassCastException",              29, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/IllegalArgumentException",        30, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/NullPointerException",            31, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/OutOfMemoryError",                32, "/Error",          11,   6,   0, kNone,  "message errcode",             0},
    {"/InvalidIteratorException",        33, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/StackOverflowException",          34, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/IOException",                     22, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/TimeoutException",                35, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/InterruptedException",            23, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/RuntimeException",                24, "/Exception",      11,   6,   0, kNone,  "message errcode",             0},
    {"/RuntimeError",                    25, "/Error",          11,   6,   0, kNone,  "message errcode",             0},
    // the native class library
    {"/Vector",                          40, nullptr,           11,  19,   0,    18,  "internalhandle",              0},
    {"/List",                            41, nullptr,           11,  19,   0,    18,  "internalhandle",              0},
    {"/List/Iterator",                   42, nullptr,           11,  12,   0,    11,  "ownner internalhandle",       0},
    {"/Map",                             43, nullptr,           11,  15,   0,    14,  "internalhandle",              0},
    {"/Map/Iterator",                    44, nullptr,           11,  12,   0,    11,  "ownner internalhandle",       0},
    {"/Pattern",                         45, nullptr,           11,   5,   3,     4,  "internalhandle",             40},
    {"/Pattern/Result",                  46, nullptr,           11,   7,   0,     6,  "internalhandle",              0},
    {"/InetAddress",                     60, nullptr,           11,   6,   1,     5,  "internalhandle",              0},
    {"/Unsi",                            49, nullptr,           11,  16,   0,    15,  "internalhandle",             19},
    {"/HttpRequest",                     47, nullptr,           11,  27,   0,    26,  "internalhandle",              6},
    {"/AsyncInput",                      48, nullptr,           11,   5,   0, kNone,  "",                            0},
    {"/Math",                            51, nullptr,           11,   0,  46, kNone,  "",                           16},
    {"/Stream",                          52, nullptr,           11,  43,   0, kNone,  "",                            3},
    {"/Base64",                          53, nullptr,           11,   0,   3, kNone,  "",                            0},
    {"/JsonNode",                        62, nullptr,           11,  12,   1,    10,  "internalhandle",              6},
    {"/JsonObject",                      54, "/JsonNode",       11,  33,   1,    10,  "internalhandle",              6},
    {"/JsonArray",                       55, "/JsonNode",       11,  29,   1,    10,  "internalhandle",              6},
    {"/Timer",                           56, nullptr,           11,   5,   0,     4,  "internalhandle",              0},
    {"/TimerTask",                       57, nullptr,           11,   1,   0, kNone,  "",                            0},
    {"/StreamSocket",                    58, "/Stream",         11,  69,   1,    68,  "internalhandle",              6},
    {"/DatagramSocket",                  59, nullptr,           11,  32,   1,    31,  "internalhandle",              3},
    {"/DatagramSocket/DatagramPacket",   83, nullptr,           11,  10,   0,     9,  "internalhandle",              0},
    {"/Process",                         61, nullptr,           11,  13,   1,    12,  "handle",                     10},
    {"/XRegular",                        63, nullptr,           11,   0,   1, kNone,  "",                            0},
    {"/XRegular/Result",                 64, nullptr,           11,  12,   0,    11,  "internalhandle",              0},
    {"/Crypto",                          65, nullptr,           11,   0,  31, kNone,  "",                           10},
    {"/ZipArchive",                      66, nullptr,           11,  12,   0,    11,  "internalhandle",              0},
    {"/ZipFile",                         67, nullptr,           11,   8,   0,     7,  "internalhandle",              0},
    {"/ZipEntry",                        68, nullptr,           11,   8,   0,     7,  "internalhandle",              0},
    {"/AsyncOutput",                     70, nullptr,           11,   6,   0, kNone,  "",                            0},
    {"/UnsiInput",                       72, "/AsyncInput",     11,   6,   0,     5,  "internalhandle",              0},
    {"/UnsiOutput",                      71, "/AsyncOutput",    11,   7,   0,     6,  "internalhandle",              0},
    {"/IRCPEventHandler",                73, nullptr,           11,   7,   0, kNone,  "",                            2},
    {"/RemoteCallPipe",                  69, nullptr,           11, 266,   0,   265,  "object",                      0},
    {"/XmlObject",                       74, nullptr,           11,  26,   0,    25,  "internalhandle",              6},
    {"/ICrashHandler",                   75, nullptr,           11,   1,   0, kNone,  "",                            0},
    {"/ISystemSignalHandler",            82, nullptr,           11,   1,   0, kNone,  "",                            0},
    {"/Library",                         76, nullptr,           11,   0,   2, kNone,  "",                            0},
    {"/Lock",                            77, nullptr,           11,   3,   0, kNone,  "",                            0},
    {"/ReadWriteLock",                   78, nullptr,           11,   6,   0, kNone,  "",                            0},
    {"/ReentrantLock",                   79, "/Lock",           11,   5,   0,     4,  "internalhandle",              0},
    {"/UnreentrantLock",                 80, "/Lock",           11,   5,   0,     4,  "internalhandle",              0},
    {"/ReentrantReadWriteLock",          81, "/ReadWriteLock",  11,   8,   0,     7,  "internalhandle",              0},
    {"/HttpServletRequest",              87, nullptr,           11,  30,   0,    29,  "handle",                      0},
    {"/HttpServletResponse",             88, nullptr,           11,  11,   0,    10,  "internalhandle",             41},
    {"/HttpServlet",                     86, nullptr,           11,  10,   0,     9,  "internalhandle",              4},
    {"/Website",                         84, nullptr,           11,  22,   1,    21,  "handle",                      0},
    {"/HttpServer",                      85, nullptr,           11,  13,   0,    12,  "internalhandle",              5},
    {"/File",                            36, nullptr,           11,  20,   0,    19,  "internalhandle",              0},
    {"/GZipInputStream",                 89, "/Stream",         11,  46,   0,    45,  "handle",                      3},
    {"/GZipOutputStream",                90, "/Stream",         11,  46,   0,    44,  "internalhandle",              3},
    {"/ByteArrayOutputStream",           91, "/Stream",         11,  46,   0,    45,  "internalhandle",              3},
    {"/StringBuffer",                    37, nullptr,           11,  90,   1,    87,  "internalhandle",              0},
    {"/WebSocketSession",                92, nullptr,           11,  26,   0,    25,  "handle",                      0},
    {"/X509Certificate",                 96, nullptr,           11,  22,   0,    21,  "internalhandle",              0},
    {"/Cipher",                          93, nullptr,           11,  11,   3,    10,  "internalhandle",              4},
    {"/KeyFactory",                      95, nullptr,           11,   2,   2, kNone,  "",                            0},
    {"/Key",                             94, nullptr,           11,  12,   0,    11,  "internalhandle",              8},
    {"/Signature",                       97, nullptr,           11,  12,   2,    11,  "state internalhandle",        3},
    {"/RequestParseListener",            98, nullptr,           11,   1,   0, kNone,  "",                            0},
    {"/ServletRequestItem",              99, nullptr,           11,   6,   0,     5,  "internalhandle",              0},
    {"/Calendar",                       100, nullptr,           11,  16,   2,    15,  "internalhandle",             51},
};

// The rows from /bool to /RuntimeError, which stand above the divider in the table.
constexpr size_t kLauncherClassCount = 33;
// The rows from /Vector to /Calendar.
constexpr size_t kNativeClassCount = 62;
// 33 + 62 makes 95 rows. A row lost or doubled by an edit stops the build here, before it can show
// up as a puzzling mismatch in a test.
static_assert(std::size(kClasses) == kLauncherClassCount + kNativeClassCount);

// Distinct handlers over all lists: every native named once, the four
// /Exception natives and the two shared constructors of its subclasses, and
// the 256 proxy stubs with the ten natives of /RemoteCallPipe; less the two
// positions where /Signature's three inits share one handler.
constexpr uint64_t kDistinctHandlers = 1062 + 6 + 266 - 2;

// Positions of a class that repeat a handler the class registers elsewhere.
size_t sharedPositions(const char* path) {
    // /Signature has 12 instance and 2 static positions, 14 in all, but three of them call one
    // handler, which leaves 14 - 2 = 12 distinct handlers. The string_view makes this a comparison
    // of the characters and not of the pointers.
    return std::string_view(path) == "/Signature" ? 2 : 0;
}

// Linear search by path text. A null result means that the path is not in kClasses, usually a
// typing slip in one of the other tables, so the tests assert on the result before they use it.
const ClassCase* caseOf(const char* path) {
    for (const ClassCase& c : kClasses)
        if (std::strcmp(c.path, path) == 0)
            return &c;
    return nullptr;
}

// First instance position that owns a key: 256 for /RemoteCallPipe and 0 for the other classes.
// Static positions have no such offset.
uint32_t bindBase(const ClassCase& c) {
    return c.id == kRemoteCallPipeId ? kRemoteCallPipeBase : 0;
}

// A missing table counts as empty, so a class without natives can be compared with 0 whether or
// not it was given tables.
uint64_t methodCount(const MethodTable* table) {
    return table ? table->size() : 0;
}

// Used for both instance fields and static fields. As with the methods, a null table stands for no
// members.
uint64_t memberCount(const MemberTable* table) {
    return table ? table->size() : 0;
}

// Name recorded for a member, or a marker text when there is no table, no info array or no such
// index. The marker cannot match a name in the tables, so the comparison fails with a readable
// message instead of reading past the array.
std::string infoName(const MemberTable* table, uint32_t index) {
    if (!table || !table->infos || index >= table->infoCount)
        return "<no info>";
    const MemberInfo& info = table->infos[index];
    // Built from pointer and length, so the check does not depend on a terminating zero behind the
    // name.
    return std::string(info.plainName, info.plainNameLength);
}

// One fresh runtime with the launcher's whole registration sequence run on
// it, shared by every test of this file.
class RegistrationTable : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so all tests see the result of a single
    // registration. A test that changed the runtime or the binding map would disturb the tests
    // after it.
    static void SetUpTestSuite() {
        // The binding map does not belong to a Runtime: lookups take only a key. Entries left by
        // another suite in the same process could make the checks for absent keys fail or hide a
        // missing binding.
        clearNativeBindingMap();
        runtime = new Runtime();
        // Takes the place of the launcher's start-up: from here on class ids, method tables, keys
        // and member-name records can be queried.
        registerRuntimeClasses(runtime, tessarTables);
    }

    static void TearDownTestSuite() {
        // Has to come before the delete below, because it works on the runtime that it is given.
        releaseRuntimeClasses(runtime);
        // Leaves the process-wide map empty for suites that run later.
        clearNativeBindingMap();
        delete runtime;
        // Leaves no dangling pointer in the static member, which outlives the suite.
        runtime = nullptr;
    }

    // Goes by id alone, so a class registered under the wrong id still comes back here; the first
    // test is what compares its path with the row.
    static Class* classAt(const ClassCase& c) { return classById(c.id); }

    // Static because gtest builds a new fixture object for each test, while the runtime has to
    // last for the whole suite.
    static Runtime* runtime;
};

Runtime* RegistrationTable::runtime = nullptr;

// Checks both ways to a class, by id and by path, and requires them to end at the same object.
TEST_F(RegistrationTable, EveryClassHasItsIdPathNameAndValueType) {
    for (const ClassCase& c : kClasses) {
        // Adds the path to each failure message below, since the source line alone would not tell
        // which row failed.
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        // Stops the whole test and not just this row, as the lines below would read through a null
        // pointer. The EXPECT checks let the remaining rows run.
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->classId, c.id);
        ASSERT_NE(cls->qualifiedName, nullptr);
        EXPECT_STREQ(cls->qualifiedName, c.path);
        // The last component is the short name: "/DatagramSocket/DatagramPacket" gives
        // "DatagramPacket". This relies on each path holding at least one slash.
        const char* lastComponent = std::strrchr(c.path, '/') + 1;
        // The name is counted text, so the string is made from its length; a null data pointer is
        // replaced first, because std::string must not be built from null.
        EXPECT_EQ(std::string(cls->name.data ? cls->name.data : "", cls->name.length), lastComponent);
        EXPECT_EQ(cls->valueType, c.valueType);
        // Compares pointers, not contents: two class objects with the same path would pass the
        // text checks but fail here.
        EXPECT_EQ(runtime->findClassByName(c.path, std::strlen(c.path)), cls);
    }
}

// A class refers to its parent through the parent's cell in classTable and not through the class
// object, so the check is on the address of the cell and then on what the cell leads to.
TEST_F(RegistrationTable, ParentLinksAreTheParentsClassTableCells) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        ASSERT_NE(cls, nullptr);
        if (!c.parent) {
            // Without a parent the link itself must be null; a pointer to an empty cell would not
            // do.
            EXPECT_EQ(cls->superCell, nullptr);
            continue;
        }
        const ClassCase* parent = caseOf(c.parent);
        ASSERT_NE(parent, nullptr);
        // For /OutOfMemoryError the parent is /Error with id 21, so the link must be the address
        // of cells[21].
        EXPECT_EQ(cls->superCell, &classTable.cells[parent->id]);
        // Follows the cell to the class that it holds now. The address check above would still
        // pass if the cell were empty or held another class.
        Class* super = cls->superClass();
        ASSERT_NE(super, nullptr);
        EXPECT_STREQ(super->qualifiedName, c.parent);
    }
}

// Compares the runtime's own list with kClasses by index.
TEST_F(RegistrationTable, ClassesAreRegisteredInTheLaunchersOrder) {
    // The order decides which class a shared handler's member-name record
    // ends with and which handler keeps a repeated key.
    ASSERT_EQ(runtime->classList.count, std::size(kClasses));
    for (size_t i = 0; i < std::size(kClasses); i++) {
        SCOPED_TRACE(kClasses[i].path);
        Class* cls = runtime->classList.items[i].classObject;
        ASSERT_NE(cls, nullptr);
        EXPECT_STREQ(cls->qualifiedName, kClasses[i].path);
    }
}

// Catches a class registered under an id that kClasses does not know, which the row-by-row tests
// could not notice.
TEST_F(RegistrationTable, IdsOutsideTheTablesStayEmpty) {
    std::set<uint32_t> used;
    for (const ClassCase& c : kClasses)
        used.insert(c.id);
    // Starts at 0 and goes one past the highest id in use, 100, so both ends are covered. With the
    // present table this tests ids 0, 16 to 19, 50 and 101.
    for (uint32_t id = 0; id <= 101; id++) {
        if (!used.count(id)) {
            EXPECT_EQ(classById(id), nullptr) << "class id " << id;
        }
    }
    // Checks kClasses and not the runtime. An id mistyped into one of these gaps would be skipped
    // by the loop above, because it would count as used.
    for (uint32_t id : {16u, 17u, 18u, 19u, 50u})
        EXPECT_FALSE(used.count(id)) << "class id " << id;
}

// Covers the number of entries, a handler at each position, and the finalizer link.
TEST_F(RegistrationTable, MethodCountsAndFinalizerPositionMatch) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        ASSERT_NE(cls, nullptr);
        // /Math, with 46 static entries and no instance entries, must still have an instance
        // table, of size 0. Classes with neither kind are left out of this check and may have null
        // tables.
        if (c.instanceMethods + c.staticMethods > 0) {
            // A class with a list gets both method tables, even an empty one.
            EXPECT_NE(cls->methods, nullptr);
            EXPECT_NE(cls->staticMethods, nullptr);
        }
        // The count is compared before the positions are walked: an extra entry at the end would
        // go unnoticed in the loops, which stop at the typed count.
        EXPECT_EQ(methodCount(cls->methods), c.instanceMethods);
        EXPECT_EQ(methodCount(cls->staticMethods), c.staticMethods);
        // The later tests compare handlers with each other, and two nulls would be equal there.
        // This loop and the next are what rule out empty slots.
        for (uint32_t p = 0; p < c.instanceMethods; p++)
            EXPECT_NE(methodHandler(cls->methods, p), nullptr) << "instance position " << p;
        for (uint32_t p = 0; p < c.staticMethods; p++)
            EXPECT_NE(methodHandler(cls->staticMethods, p), nullptr) << "static position " << p;
        // A class without a finalizer must hold null; a link to some entry would be a mismatch
        // even if that entry existed.
        if (c.finalizer == kNone) {
            EXPECT_EQ(cls->finalizerMethod, nullptr);
        } else {
            ASSERT_NE(cls->methods, nullptr);
            // Must be the very descriptor in the class's own table. /JsonObject shares the handler
            // at position 10 with /JsonNode, yet its finalizer has to point into the /JsonObject
            // table and not into its parent's.
            EXPECT_EQ(cls->finalizerMethod, cls->methods->at(c.finalizer));
        }
    }
}

// Instance fields are checked by number and by name in cell order, static fields only by number.
TEST_F(RegistrationTable, FieldsAndConstantCountsMatch) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        ASSERT_NE(cls, nullptr);
        // For /List/Iterator this gives "ownner" for cell 0 and "internalhandle" for cell 1. The
        // spelling is that of the registered name, so correcting it here alone would break the
        // match.
        std::vector<std::string> names = words(c.fields);
        // Asserted so that the loop below compares names only when both sides have the same
        // length.
        ASSERT_EQ(memberCount(cls->members), names.size());
        for (uint32_t i = 0; i < names.size(); i++)
            EXPECT_EQ(infoName(cls->members, i), names[i]) << "cell " << i;
        EXPECT_EQ(memberCount(cls->statics), c.constants);
    }
}

// Ties the binding map to the method tables: both were filled by the same registration and must
// agree position by position.
TEST_F(RegistrationTable, KeysCoverExactlyTheListedPositions) {
    // Every listed position has a key, bound to the handler its method
    // table slot calls; the position after the last has none.
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        ASSERT_NE(cls, nullptr);
        // For /RemoteCallPipe the loop below covers only 256 to 265; for the other classes it
        // starts at 0.
        uint32_t base = bindBase(c);
        for (uint32_t p = base; p < c.instanceMethods; p++)
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kNonStatic, p)), methodHandler(cls->methods, p))
                << "instance position " << p;
        for (uint32_t p = 0; p < c.staticMethods; p++)
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kStatic, p)), methodHandler(cls->staticMethods, p))
                << "static position " << p;
        // First position past the end, where a list that is one entry too long would show. For
        // /RemoteCallPipe it is 266. The max keeps the probe out of the stub range even for a list
        // shorter than its base.
        EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kNonStatic, std::max(c.instanceMethods, base))), nullptr);
        EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kStatic, c.staticMethods)), nullptr);
        // Only /RemoteCallPipe gets here. The first and last stub positions, 0 and 255, are enough
        // in this test, as the test of the proxy stubs goes through the whole range.
        if (base > 0) {
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kNonStatic, 0)), nullptr);
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kNonStatic, base - 1)), nullptr);
        }
    }
}

// Counts handlers twice, within each class and then over all classes, to catch a native listed in
// place of another.
TEST_F(RegistrationTable, EachListNamesDistinctHandlers) {
    // A class never registers one handler twice; over all lists the
    // handlers are exactly the distinct natives, each with one member-name
    // record.
    std::set<NativeHandler> all;
    // Classes that repeat a base list add the same pointers to the overall set again, so each
    // shared handler counts once there.
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classAt(c);
        ASSERT_NE(cls, nullptr);
        // Instance and static handlers go into one set, so a native registered under both kinds
        // would also make it come out too small.
        std::set<NativeHandler> own;
        for (uint32_t p = 0; p < c.instanceMethods; p++)
            own.insert(methodHandler(cls->methods, p));
        for (uint32_t p = 0; p < c.staticMethods; p++)
            own.insert(methodHandler(cls->staticMethods, p));
        // Sizes fall short when a list names one handler twice. /JsonObject needs 33 + 1 = 34
        // distinct handlers, while /Signature is allowed 12 for its 14 positions.
        EXPECT_EQ(own.size(), size_t(c.instanceMethods + c.staticMethods) - sharedPositions(c.path));
        all.insert(own.begin(), own.end());
    }
    // 1062 + 6 + 266 - 2 = 1332. Adding a native or dropping one changes this sum, so
    // kDistinctHandlers has to follow each change to the lists.
    EXPECT_EQ(all.size(), kDistinctHandlers);
    // The same number of records as handlers, together with the loop below, means one record for
    // each handler and none left over for something that no class registers.
    EXPECT_EQ(runtime->memberNames.count, kDistinctHandlers);
    // Records are found by the handler's address as an integer; an index of 0 or more means that
    // one was found.
    for (NativeHandler handler : all)
        EXPECT_GE(runtime->findHandlerIndex(reinterpret_cast<uint64_t>(handler)), 0);
}

// Stub n must sit at position n, so the order matters here and not just the presence of all the
// stubs.
TEST_F(RegistrationTable, RemoteCallPipeStartsWithTheUnboundProxyStubs) {
    Class* cls = classById(kRemoteCallPipeId);
    ASSERT_NE(cls, nullptr);
    std::set<NativeHandler> proxies;
    for (uint32_t n = 0; n < kRemoteCallPipeBase; n++) {
        NativeHandler handler = methodHandler(cls->methods, n);
        ASSERT_NE(handler, nullptr) << "proxy " << n;
        // Goes by the table of stubs itself, so two stubs in swapped places fail at both
        // positions.
        EXPECT_EQ(handler, remoteCallProxyTable[n]) << "proxy " << n;
        // A stub is reached through the method table only. A key in this range would mean that
        // binding had started too early and that the class's own natives had moved as well.
        EXPECT_EQ(lookupNativeBinding(nativeKey(kRemoteCallPipeId, kNonStatic, n)), nullptr) << "proxy " << n;
        proxies.insert(handler);
    }
    // If remoteCallProxyTable held one stub twice, the comparisons in the loop would still pass;
    // the set would then have fewer than 256 members.
    EXPECT_EQ(proxies.size(), size_t(kRemoteCallPipeBase));
}

// ---------------------------------------------------------------------------
// Lists that repeat another class's entries at the same positions.

struct SharingCase {
    // The class that repeats the entries.
    const char* path;
    // The class whose list is repeated, which need not be the parent: /DivByZeroException descends
    // from /Exception but is compared with /Error, because positions 4 and 5 hold the two
    // constructors that /Error registers.
    const char* base;
    // Written in the form that positions() reads. Entries from the base's count upwards are not
    // described here, since there is nothing in the base to compare them with.
    const char* own;  // instance positions below the base's count that hold the class's own handlers
};

// For /GZipInputStream, "0 2-7" says that seven of the 43 /Stream positions are its own, while 1
// and 8 to 42 must still call the /Stream handlers. For /ReentrantLock, "0-2" takes in all three
// entries of /Lock, so nothing is shared.
const SharingCase kSharing[] = {
    {"/JsonObject", "/JsonNode", ""},
    {"/JsonArray", "/JsonNode", ""},
    {"/GZipInputStream", "/Stream", "0 2-7"},
    {"/GZipOutputStream", "/Stream", "1 3 5 7"},
    {"/ByteArrayOutputStream", "/Stream", "1 3 4 7"},
    {"/StreamSocket", "/Stream", "0 1 5-7"},
    {"/UnsiInput", "/AsyncInput", "0-4"},
    {"/UnsiOutput", "/AsyncOutput", "0-5"},
    {"/ReentrantLock", "/Lock", "0-2"},
    {"/UnreentrantLock", "/Lock", "0-2"},
    {"/ReentrantReadWriteLock", "/ReadWriteLock", "0-5"},
    {"/Error", "/Exception", ""},
    {"/DivByZeroException", "/Error", ""},
    {"/IndexOutOfBoundsException", "/Error", ""},
    {"/ArrayStoreException", "/Error", ""},
    {"/ClassCastException", "/Error", ""},
    {"/IllegalArgumentException", "/Error", ""},
    {"/NullPointerException", "/Error", ""},
    {"/OutOfMemoryError", "/Error", ""},
    {"/InvalidIteratorException", "/Error", ""},
    {"/StackOverflowException", "/Error", ""},
    {"/IOException", "/Error", ""},
    {"/TimeoutException", "/Error", ""},
    {"/InterruptedException", "/Error", ""},
    {"/RuntimeException", "/Error", ""},
    {"/RuntimeError", "/Error", ""},
};

// Checks both directions, that overriding entries differ from the base and that the others are the
// same handler, so a forgotten override and an unwanted one both fail.
TEST_F(RegistrationTable, RepeatedEntriesShareTheBaseHandlers) {
    for (const SharingCase& s : kSharing) {
        SCOPED_TRACE(s.path);
        const ClassCase* sub = caseOf(s.path);
        const ClassCase* base = caseOf(s.base);
        // Guards against a path in kSharing that kClasses does not have.
        ASSERT_TRUE(sub && base);
        Class* subClass = classAt(*sub);
        Class* baseClass = classAt(*base);
        ASSERT_TRUE(subClass && baseClass);
        std::set<uint32_t> own = positions(s.own);
        // Positions below the base's count that must differ; the rest of that range must match.
        for (uint32_t p = 0; p < base->instanceMethods; p++) {
            NativeHandler mine = methodHandler(subClass->methods, p);
            NativeHandler inherited = methodHandler(baseClass->methods, p);
            // /StreamSocket has its own handler at position 1, so the two must differ there, but
            // at position 2 it must use the /Stream handler, the native that kKeys calls
            // Stream.seek.
            if (own.count(p)) {
                EXPECT_NE(mine, inherited) << "instance position " << p;
            } else {
                EXPECT_EQ(mine, inherited) << "instance position " << p;
            }
            // The key carries the subclass's id. Sharing a handler does not share the key: the
            // subclass needs its own binding at each repeated position.
            EXPECT_EQ(lookupNativeBinding(nativeKey(sub->id, kNonStatic, p)), mine) << "instance position " << p;
        }
        // Static entries have no list of exceptions, so each one of the base must be repeated as
        // it is. Only /JsonNode, with one static entry, gives this loop work; the other bases in
        // kSharing have none.
        for (uint32_t p = 0; p < base->staticMethods; p++)
            EXPECT_EQ(methodHandler(subClass->staticMethods, p), methodHandler(baseClass->staticMethods, p))
                << "static position " << p;
    }
}

// ---------------------------------------------------------------------------
// Single keys: the native an image names, the key it compiles to.

struct KeyCase {
    // The native's name; equal names share one handler. A name in angle
    // brackets describes a native whose merle name is the implementer's.
    const char* native;
    // The class whose table is looked at, which may differ from the class in the name:
    // Exception.getMessage is listed under 20 and again under 22, and both rows must find one
    // handler.
    uint16_t classId;
    // Chooses the method table in the lookup test. The table of absent keys also uses values that
    // are neither kStatic nor kNonStatic.
    uint16_t kind;
    // Position within the kind, and also the slot that the handler's member-name record must give.
    uint32_t position;
};

// The names are labels for this test and are never looked up in the runtime; they matter only in
// that equal text means the same handler and different text a different one. Leave out a handler
// that one class holds at several positions, such as the shared one of /Signature: its single
// record can give only one slot.
const KeyCase kKeys[] = {
    {"Thread.run",                                   39, kNonStatic,  0},
    {"Thread.start",                                 39, kNonStatic,  1},
    {"Thread.interrupt",                             39, kNonStatic,  4},
    {"Thread.sleep",                                 39, kStatic,     0},
    {"Thread.getId",                                 39, kStatic,     4},
    {"String.String(/byte[])",                       10, kNonStatic,  0},
    {"String.+",                                     10, kNonStatic, 15},
    {"String.lower",                                 10, kNonStatic, 48},
    {"String.parseMarkdown",                         10, kNonStatic, 79},
    {"String.isBlank",                               10, kNonStatic, 80},
    {"String.[]",                                    10, kNonStatic, 82},
    {"String.detectCharset",                         10, kStatic,     0},
    {"String.formatDate",                            10, kStatic,     4},
    {"Exception.Exception()",                        20, kNonStatic,  0},
    {"Exception.getMessage",                         20, kNonStatic,  2},
    {"Exception.getErrorCode",                       20, kNonStatic,  3},
    {"Exception.getMessage",                         22, kNonStatic,  2},
    {"Error.Error()",                                22, kNonStatic,  4},
    {"Error.Error(/String)",                         22, kNonStatic,  5},
    {"Error.Error()",                                25, kNonStatic,  4},
    {"Exception.Exception(/String)",                 32, kNonStatic,  1},
    {"_system_.currentTimeMillis",                   38, kStatic,     0},
    {"_system_.consoleWrite",                        38, kStatic,    16},
    {"_system_.getAllModules",                       38, kStatic,    46},
    {"_system_.consoleWriteError",                   38, kStatic,    56},
    {"_system_.listAllLanguage",                     38, kStatic,    69},
    {"_system_.getProperty",                         38, kStatic,    83},
    {"_system_.setProperty",                         38, kStatic,    84},
    {"StringBuffer.append(/*)",                      37, kNonStatic, 35},
    {"StringBuffer.appendPath",                      37, kNonStatic, 57},
    {"StringBuffer.formatPath",                      37, kStatic,     0},
    {"StringBuffer.trim",                            37, kNonStatic, 58},
    {"StringBuffer.finalize",                        37, kNonStatic, 87},
    {"StringBuffer.[]",                              37, kNonStatic, 89},
    {"Pattern.Compile(/String,/int)",                45, kStatic,     1},
    {"Pattern.test",                                 45, kStatic,     2},
    {"Pattern.finalize",                             45, kNonStatic,  4},
    {"Pattern.Result.errorCode",                     46, kNonStatic,  5},
    {"XRegular.Match",                               63, kStatic,     0},
    {"XRegular.Result.getSectionCount",              64, kNonStatic, 10},
    {"Base64.decodeString",                          53, kStatic,     2},
    {"Calendar.getInstance(/int)",                  100, kStatic,     1},
    {"Calendar.Calendar",                           100, kNonStatic,  0},
    {"Calendar.setTime",                            100, kNonStatic, 13},
    {"Math.abs(/float)",                             51, kStatic,     3},
    {"Math.pow",                                     51, kStatic,    26},
    {"Math.floatToIntBits",                          51, kStatic,    45},
    {"Vector.[](/int)",                              40, kNonStatic, 16},
    {"List.remove(/List/Iterator</String>)",         41, kNonStatic,  4},
    {"List.Iterator.equals",                         42, kNonStatic, 10},
    {"Map.remove(/Map/Iterator</String,/String>)",   43, kNonStatic,  7},
    {"Map.Iterator.previous",                        44, kNonStatic,  8},
    {"JsonNode.From",                                62, kStatic,     0},
    {"JsonNode.finalize",                            62, kNonStatic, 10},
    {"JsonNode.asXml",                               62, kNonStatic, 11},
    {"JsonNode.child",                               54, kNonStatic,  3},
    {"JsonNode.From",                                54, kStatic,     0},
    {"JsonObject.JsonObject()",                      54, kNonStatic, 12},
    {"JsonObject.getString()",                       54, kNonStatic, 23},
    {"JsonObject.[](/*)",                            54, kNonStatic, 32},
    {"JsonNode.finalize",                            55, kNonStatic, 10},
    {"JsonNode.asXml",                               55, kNonStatic, 11},
    {"JsonArray.length",                             55, kNonStatic, 26},
    {"JsonArray.[](/int)",                           55, kNonStatic, 28},
    {"XmlObject.asJson",                             74, kNonStatic, 24},
    {"ZipArchive.getComment",                        66, kNonStatic, 10},
    {"ZipFile.mode",                                 67, kNonStatic,  5},
    {"ZipEntry.getName",                             68, kNonStatic,  6},
    {"Stream.read(/byte[],/int,/int)",               52, kNonStatic,  0},
    {"Stream.close",                                 52, kNonStatic,  7},
    {"Stream.write(/byte)",                          52, kNonStatic, 25},
    {"Stream.readAllBytes",                          52, kNonStatic, 42},
    {"GZipInputStream.read",                         89, kNonStatic,  0},
    {"Stream.write(/byte[],/int,/int)",              89, kNonStatic,  1},
    {"Stream.readDoubleLE",                          89, kNonStatic, 39},
    {"GZipInputStream.GZipInputStream(/Stream)",     89, kNonStatic, 44},
    {"GZipInputStream.finalize",                     89, kNonStatic, 45},
    {"Stream.read(/byte[],/int,/int)",               90, kNonStatic,  0},
    {"GZipOutputStream.write",                       90, kNonStatic,  1},
    {"GZipOutputStream.finalize",                    90, kNonStatic, 44},
    {"GZipOutputStream.finish",                      90, kNonStatic, 45},
    {"ByteArrayOutputStream.length",                 91, kNonStatic,  4},
    {"Stream.available",                             91, kNonStatic,  5},
    {"ByteArrayOutputStream.toByteArray",            91, kNonStatic, 44},
    {"File.extension",                               36, kNonStatic, 18},
    {"Process.CurrentProcessId",                     61, kStatic,     0},
    {"Process.raise",                                61, kNonStatic, 10},
    {"Timer.schedule(/TimerTask,/int,/int)",         56, kNonStatic,  2},
    {"TimerTask.run",                                57, kNonStatic,  0},
    {"Library.freeLibrary",                          76, kStatic,     1},
    {"Lock.trylock",                                 77, kNonStatic,  2},
    {"ReentrantLock.trylock",                        79, kNonStatic,  2},
    {"UnreentrantLock.UnreentrantLock",              80, kNonStatic,  3},
    {"ReentrantReadWriteLock.finalize",              81, kNonStatic,  7},
    {"ICrashHandler.onCrash",                        75, kNonStatic,  0},
    {"ISystemSignalHandler.onSignal",                82, kNonStatic,  0},
    {"Crypto.rsa_publicEncrypto",                    65, kStatic,    14},
    {"Crypto.sm3_close",                             65, kStatic,    30},
    {"Cipher.getSupportAlgorithms",                  93, kStatic,     2},
    {"Cipher.newInstance",                           93, kNonStatic,  0},
    {"Key.load(/String,/String)",                    94, kNonStatic,  4},
    {"KeyFactory.generateKey(/Key,/*)",              95, kNonStatic,  1},
    {"KeyFactory.registryKeyFactory",                95, kStatic,     1},
    {"Signature.getInstance",                        97, kStatic,     1},
    {"Signature.finalize",                           97, kNonStatic, 11},
    {"X509Certificate.getPublicKey",                 96, kNonStatic, 20},
    {"InetAddress.getAddress",                       60, kNonStatic,  4},
    {"InetAddress.getHostInetAddress",               60, kStatic,     0},
    {"InetAddress.finalize",                         60, kNonStatic,  5},
    {"StreamSocket.read",                            58, kNonStatic,  0},
    {"Stream.seek",                                  58, kNonStatic,  2},
    {"StreamSocket.available(/bool)",                58, kNonStatic,  5},
    {"StreamSocket.available(/long,/int)",           58, kNonStatic, 44},
    {"StreamSocket.setSoTimeout",                    58, kNonStatic, 57},
    {"StreamSocket.select",                          58, kStatic,     0},
    {"StreamSocket.finalize",                        58, kNonStatic, 68},
    {"DatagramSocket.isListenning",                  59, kNonStatic, 24},
    {"DatagramSocket.select",                        59, kStatic,     0},
    {"DatagramSocket.finalize",                      59, kNonStatic, 31},
    {"DatagramSocket.DatagramPacket.bind",           83, kNonStatic,  3},
    {"Unsi.getConnectionNumber",                     49, kNonStatic, 14},
    {"AsyncInput.inactiveTimeout",                   48, kNonStatic,  4},
    {"AsyncOutput.releaseContext",                   70, kNonStatic,  5},
    {"UnsiInput.inactiveTimeout",                    72, kNonStatic,  4},
    {"UnsiInput.finalize",                           72, kNonStatic,  5},
    {"UnsiOutput.finalize",                          71, kNonStatic,  6},
    {"HttpRequest.getResponseHeaderValue(/String)",  47, kNonStatic, 21},
    {"HttpServer.configHttps",                       85, kNonStatic, 11},
    {"HttpServlet.doGet",                            86, kNonStatic,  2},
    {"HttpServlet.onBinary",                         86, kNonStatic,  8},
    {"HttpServletRequest.getParameter",              87, kNonStatic,  7},
    {"HttpServletRequest.setSessionId",              87, kNonStatic, 28},
    {"HttpServletResponse.setSessionParam",          88, kNonStatic,  9},
    {"Website.removeCache",                          84, kNonStatic, 17},
    {"Website.guessContentTypeFromName",             84, kStatic,     0},
    {"Website.getSessionCount",                      84, kNonStatic, 18},
    {"Website.finalize",                             84, kNonStatic, 21},
    {"WebSocketSession.sendBinary(/byte[],/int,/int)", 92, kNonStatic, 17},
    {"WebSocketSession.getScheme",                   92, kNonStatic, 24},
    {"ServletRequestItem.getLocalPath",              99, kNonStatic,  4},
    {"RequestParseListener.onItemParsed",            98, kNonStatic,  0},
    {"IRCPEventHandler.getDecodeLength",             73, kNonStatic,  6},
    {"<RemoteCallPipe: builds the peer>",            69, kNonStatic, 256},
    {"<RemoteCallPipe: operation, one argument>",    69, kNonStatic, 264},
    {"<RemoteCallPipe: closes and frees>",           69, kNonStatic, 265},
};

// Follows each key through three places, the binding map, the method table and the member-name
// record, and checks that rows agree on which native is which.
TEST_F(RegistrationTable, SpotKeysBindTheirNatives) {
    // These two maps collect the pairs seen so far, one for each direction, so each row is
    // compared with the rows before it.
    std::map<std::string, NativeHandler> byName;
    std::map<NativeHandler, std::string> byHandler;
    for (const KeyCase& k : kKeys) {
        SCOPED_TRACE(k.native);
        NativeHandler handler = lookupNativeBinding(nativeKey(k.classId, k.kind, k.position));
        ASSERT_NE(handler, nullptr);
        Class* cls = classById(k.classId);
        ASSERT_NE(cls, nullptr);
        // Having the handler in the right slot as well shows that the map and the method table
        // came from the same entry.
        EXPECT_EQ(handler, methodHandler(k.kind == kStatic ? cls->staticMethods : cls->methods, k.position));

        // The member-name record of the handler holds its position (every
        // class that shares a handler has it at the same position).
        int32_t index = runtime->findHandlerIndex(reinterpret_cast<uint64_t>(handler));
        // Asserted because a negative index means no record, and the next step uses the index.
        ASSERT_GE(index, 0);
        MemberName record{};
        ASSERT_TRUE(runtime->memberNameAt(index, record));
        EXPECT_EQ(record.key, reinterpret_cast<uint64_t>(handler));
        // For Error.Error() the slot is 4 whether the row comes from class 22 or 25, so it does
        // not matter which class registered the handler last.
        EXPECT_EQ(record.slot, int32_t(k.position));

        // Equal natives are one handler, different natives different handlers.
        auto named = byName.emplace(k.native, handler);
        // emplace leaves an existing entry alone and returns it, so the handler of the first row
        // with this name is compared with the present one. On the first sight of a name the
        // comparison passes trivially.
        EXPECT_EQ(named.first->second, handler) << "registered again under another handler";
        auto seen = byHandler.emplace(handler, k.native);
        // The other direction: a handler already seen under another name fails here, as happens
        // when two neighbouring entries of a list name the same native.
        EXPECT_EQ(seen.first->second, k.native) << "one handler serves two natives";
    }
}

// Probes just outside the valid ranges, where a shifted or overlong list would leave a stray key.
TEST_F(RegistrationTable, KeysWithoutAnEntryFindNothing) {
    // Here the first column holds the reason why the key must be missing and not a native's name.
    // The "another kind" rows use class ids and positions that are bound under the right kind, so
    // they fail if the lookup ignores or masks the kind bits.
    const KeyCase absent[] = {
        {"/_system_ has no instance entries",        38, kNonStatic,   0},
        {"/Exception has four entries",              20, kNonStatic,   4},
        {"/Thread has five instance entries",        39, kNonStatic,   5},
        {"/Thread has five static entries",          39, kStatic,      5},
        {"proxy stubs are not bound",                69, kNonStatic,   0},
        {"proxy stubs are not bound",                69, kNonStatic, 255},
        {"/RemoteCallPipe ends at 265",              69, kNonStatic, 266},
        {"/RemoteCallPipe has no static entries",    69, kStatic,      0},
        {"a primitive class has no entries",          1, kNonStatic,   0},
        {"/Object has no entries",                    9, kNonStatic,   0},
        {"id 16 is not registered",                  16, kNonStatic,   0},
        {"id 50 is not registered",                  50, kStatic,      0},
        {"no class above 100",                      101, kNonStatic,   0},
        {"another kind",                             10, 0x0011,       0},
        {"another kind",                             10, 0x0000,       0},
        {"another kind",                             38, 0x001B,       0},
    };
    // Only the result of the lookup is compared; no class is fetched, because ids such as 16, 50
    // and 101 have none.
    for (const KeyCase& k : absent)
        EXPECT_EQ(lookupNativeBinding(nativeKey(k.classId, k.kind, k.position)), nullptr) << k.native;
}

// ---------------------------------------------------------------------------
// Constants by static field index.

struct ConstantCase {
    // Class whose static table is read. A subclass can be named for a constant it repeats, as
    // /GZipInputStream is for SeekBegin, because it has a static table of its own.
    const char* path;
    // Index in the static table, counted from 0 and below the row's constants count in kClasses.
    uint32_t index;
    // Needed besides the value, since values repeat: entries 11 and 12 of /HttpServletResponse are
    // both 302, and only the names show whether the two have been swapped.
    const char* name;
    // Says which of the next two members holds the expected value and how the cell's payload is
    // read.
    uint8_t tag;       // kTagInt, kTagLong, kTagFloat, kTagDouble, kTagChar or kTagString
    // One 64-bit member for all the numeric kinds; the test cuts it down to the width of the tag.
    // It is not used for strings.
    uint64_t bits;     // int, long, char: the value; float, double: the bit pattern
    // Compared with the stored text over its full length; null in the numeric rows.
    const char* text;  // kTagString only
};

// Turns a negative value into its 64-bit two's complement form. The explicit conversion is needed
// because a negative constant placed directly in the uint64_t member would be a narrowing error in
// a braced list. -1 becomes sixty-four one bits, and cutting that to 32 bits gives -1 again.
constexpr uint64_t intBits(int64_t value) { return uint64_t(value); }

// A selection, mostly ends of runs of constants and values with a sign or an unusual type, where a
// shift by one entry shows up. Floating-point rows give bit patterns, since a NaN compares unequal
// even to itself.
const ConstantCase kConstants[] = {
    {"/String",                0, "SLASH",                         kTagChar,   92,                      nullptr},
    {"/_system_",              0, "LOG_LEV_EMERG",                 kTagInt,    0,                       nullptr},
    {"/_system_",              7, "LOG_LEV_DEBUG",                 kTagInt,    7,                       nullptr},
    {"/_system_",              8, "PLATFORM_UNKNOW",               kTagInt,    intBits(-1),             nullptr},
    {"/_system_",             16, "PLATFORM_ANDROID",              kTagInt,    11,                      nullptr},
    {"/_system_",             17, "ARCH_UNKNOW",                   kTagInt,    intBits(-1),             nullptr},
    {"/_system_",             28, "SIGPWR",                        kTagInt,    30,                      nullptr},
    {"/_system_",             30, "SIGNAL_SPREAD",                 kTagInt,    0,                       nullptr},
    {"/_system_",             33, "S_IFMT",                        kTagInt,    61440,                   nullptr},
    {"/_system_",             55, "S_IXOTH",                       kTagInt,    1,                       nullptr},
    {"/_system_",             58, "STDERR_NO",                     kTagInt,    2,                       nullptr},
    {"/_system_",             59, "LCID_DEFAULT",                  kTagInt,    0,                       nullptr},
    {"/_system_",             81, "LCID_AZE1",                     kTagInt,    1068,                    nullptr},
    {"/_system_",             89, "LCID_CHS",                      kTagInt,    2052,                    nullptr},
    {"/_system_",            110, "LCID_USA",                      kTagInt,    1033,                    nullptr},
    {"/_system_",            181, "LCID_ESU",                      kTagInt,    20490,                   nullptr},
    {"/_system_",            200, "LCID_VIT",                      kTagInt,    1066,                    nullptr},
    {"/_system_",            201, "ACCMODE",                       kTagInt,    3,                       nullptr},
    {"/_system_",            202, "READ",                          kTagInt,    4,                       nullptr},
    {"/_system_",            203, "WRITE",                         kTagInt,    1,                       nullptr},
    {"/_system_",            211, "SYNC",                          kTagInt,    1052672,                 nullptr},
    {"/_system_",            221, "TMPFILE",                       kTagInt,    4259840,                 nullptr},
    {"/_system_",            224, "PARITY_EVEN",                   kTagInt,    2,                       nullptr},
    {"/Pattern",              13, "UTF32",                         kTagInt,    2048,                    nullptr},
    {"/Pattern",              39, "UCP",                           kTagInt,    536870912,               nullptr},
    {"/Calendar",              6, "DAY_OF_MONTH",                  kTagInt,    5,                       nullptr},
    {"/Calendar",             50, "LONG_STANDALONE",               kTagInt,    32770,                   nullptr},
    {"/Math",                  0, "E",                             kTagDouble, 0x4005BF0A8B145769ull,   nullptr},
    {"/Math",                  2, "SHORT_MIN",                     kTagInt,    intBits(-32768),         nullptr},
    {"/Math",                  4, "INT_MIN",                       kTagInt,    intBits(INT32_MIN),      nullptr},
    {"/Math",                  6, "LONG_MIN",                      kTagLong,   intBits(INT64_MIN),      nullptr},
    {"/Math",                  7, "LONG_MAX",                      kTagLong,   intBits(INT64_MAX),      nullptr},
    {"/Math",                  8, "FLOAT_MIN",                     kTagFloat,  0x00800000,              nullptr},
    {"/Math",                 12, "DOUBLE_MAX",                    kTagDouble, 0x7FEFFFFFFFFFFFFFull,   nullptr},
    {"/Math",                 14, "FLOAT_NAN",                     kTagFloat,  0x7FC00000,              nullptr},
    {"/Math",                 15, "DOUBLE_NAN",                    kTagDouble, 0x7FF8000000000000ull,   nullptr},
    {"/JsonArray",             5, "JSONTYPE_OBJECT",               kTagInt,    6,                       nullptr},
    {"/XmlObject",             0, "Document",                      kTagInt,    1,                       nullptr},
    {"/Stream",                2, "SeekEnd",                       kTagInt,    2,                       nullptr},
    {"/GZipInputStream",       0, "SeekBegin",                     kTagInt,    0,                       nullptr},
    {"/Process",               9, "Suspend",                       kTagInt,    256,                     nullptr},
    {"/Crypto",                9, "AES_ECB",                       kTagInt,    4,                       nullptr},
    {"/Cipher",                3, "UNWRAP_MODE",                   kTagInt,    4,                       nullptr},
    {"/Key",                   5, "RSA_E_F4",                      kTagInt,    65537,                   nullptr},
    {"/Key",                   6, "RSA_BITS",                      kTagString, 0,                       "RSA_bitsLength"},
    {"/Key",                   7, "RSA_e",                         kTagString, 0,                       "RSA_e"},
    {"/Signature",             0, "SIGN",                          kTagInt,    2,                       nullptr},
    {"/Signature",             2, "VERIFY",                        kTagInt,    3,                       nullptr},
    {"/StreamSocket",          3, "FLAGS_READABLE",                kTagInt,    1,                       nullptr},
    {"/StreamSocket",          5, "FLAGS_EXCEPTION",               kTagInt,    4,                       nullptr},
    {"/DatagramSocket",        2, "FLAGS_EXCEPTION",               kTagInt,    4,                       nullptr},
    {"/Unsi",                  4, "DISABLE_NAMELIST",              kTagInt,    intBits(-1),             nullptr},
    {"/Unsi",                 18, "UNSI_UDP_RECVCOMPLETE",         kTagInt,    11,                      nullptr},
    {"/HttpRequest",           5, "PROXY_HTTP_SOCKS5_HOSTNAME",    kTagInt,    7,                       nullptr},
    {"/HttpServer",            4, "ALLOW_UPGRADE",                 kTagInt,    32768,                   nullptr},
    {"/HttpServlet",           3, "FLAG_WEBSOCKETLET",             kTagInt,    8,                       nullptr},
    {"/HttpServletResponse",  11, "SC_MOVED_TEMPORARILY",          kTagInt,    302,                     nullptr},
    {"/HttpServletResponse",  12, "SC_FOUND",                      kTagInt,    302,                     nullptr},
    {"/HttpServletResponse",  40, "SC_HTTP_VERSION_NOT_SUPPORTED", kTagInt,    505,                     nullptr},
    {"/IRCPEventHandler",      1, "DATA_NOTENOUGH",                kTagInt,    intBits(-2),             nullptr},
};

// Checks name, tag and value in that order, going from the path through kClasses to the static
// table of the live class.
TEST_F(RegistrationTable, SpotConstantsHoldTheirNamesAndValues) {
    for (const ConstantCase& k : kConstants) {
        SCOPED_TRACE(std::string(k.path) + " " + k.name);
        const ClassCase* c = caseOf(k.path);
        ASSERT_NE(c, nullptr);
        Class* cls = classAt(*c);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->statics, nullptr);
        // A wrong name here, with the right name at a neighbouring index, points to an entry added
        // or lost earlier in the list.
        EXPECT_EQ(infoName(cls->statics, k.index), k.name);
        // The value lives apart from the name: the name comes from the table's infos and the value
        // from the cell with the same index.
        const Value* cell = cls->statics->cellAt(k.index);
        ASSERT_NE(cell, nullptr);
        // Asserted before the switch so that the payload is read only through the member that
        // belongs to the cell's real tag.
        ASSERT_EQ(cell->tag, k.tag);
        switch (k.tag) {
        case kTagInt:
            // Keeps the low 32 bits. INT_MIN is stored as 0xFFFFFFFF80000000, which is cut to
            // 0x80000000 and so is INT32_MIN again.
            EXPECT_EQ(cell->payload.i32, int32_t(k.bits));
            break;
        case kTagLong:
            // Needs all 64 bits: LONG_MIN would become 0 if it were cut to 32.
            EXPECT_EQ(cell->payload.i64, int64_t(k.bits));
            break;
        case kTagChar:
            // Characters are 16 bits wide in the cell; SLASH is 92, the code of the backslash.
            EXPECT_EQ(cell->payload.u16, uint16_t(k.bits));
            break;
        case kTagFloat: {
            uint32_t bits;
            // Copies the bytes instead of comparing floats, so FLOAT_NAN can be matched as
            // 0x7FC00000, and a value off by a single bit is noticed.
            std::memcpy(&bits, &cell->payload.f32, sizeof bits);
            EXPECT_EQ(bits, uint32_t(k.bits));
            break;
        }
        case kTagDouble: {
            uint64_t bits;
            // The same for doubles: the pattern of E, 0x4005BF0A8B145769, has to match in all 64
            // bits, so a constant typed with too few digits fails.
            std::memcpy(&bits, &cell->payload.f64, sizeof bits);
            EXPECT_EQ(bits, k.bits);
            break;
        }
        case kTagString:
            // Checked first because a std::string must not be built from a null pointer.
            ASSERT_NE(cell->payload.text, nullptr);
            // The text is counted by the cell's length, so a wrong length fails even if the
            // characters are right. The text may differ from the constant's name: RSA_BITS holds
            // "RSA_bitsLength".
            EXPECT_EQ(std::string(cell->payload.text, cell->length), k.text);
            break;
        default:
            // Reached when the row and the cell agree on a tag that has no case here. Without it
            // such a row would pass with its value unchecked.
            FAIL() << "no such constant kind";
        }
    }
}

} // namespace
} // namespace mrvm::test
