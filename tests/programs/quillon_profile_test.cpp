// Quillon's registration profile, checked against tables typed apart from it:
// every class with its id, path, parent, method counts, finalizer, fields and
// constants, and every entry's native by position. Quillon's natives are
// Tessar's handlers until its behaviour differs, so each entry must also bind
// the Tessar native it names. The whole profile is registered into a runtime
// once, as the launcher would.
#include "programs/quillon/quillon_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/exception_natives.h"
#include "runtime/loader/native_binding.h"
#include "runtime/loader/native_registry.h"
#include "tests/programs/quillon_entries.h"

namespace mrvm::test {
namespace {

// The tests compare Quillon's registered classes with expectations typed by hand: kClasses gives
// the shape of each class, kQuillonEntries the native at each position, and kConstants a selection
// of constant cells. The fixture registers the profile once, and the tests then look things up
// without registering more, so they do not depend on each other's order. A row's path leads
// through caseOf to a class id, and the id leads to the class object or, through nativeKey, to the
// global binding map. Handlers are checked by both routes, because the method table and the
// binding map are filled separately from the same profile.
constexpr int32_t kNone = -1;

// Instance and static methods are numbered apart, so the kind has to be part of the key: instance
// position 0 and static position 0 of /Pattern are two different natives.
int64_t nativeKey(uint32_t classId, uint16_t kind, uint32_t position) {
    return static_cast<int64_t>(makeNativeKey(classId, kind, position));
}

// A missing table and an empty position both come back as nullptr, so a class without methods
// needs no special case. Callers must not take equality with another null handler as success;
// EntriesBindTessarsHandlersByName asserts non-null before it compares.
NativeHandler methodHandler(const MethodTable* table, uint32_t position) {
    const MethodDescriptor* descriptor = table ? table->at(position) : nullptr;
    return descriptor ? descriptor->handler() : nullptr;
}

// Splits at white space. An empty text gives an empty vector, which is how a row with "" as its
// fields expects no members at all; "message errcode" gives two names whose indexes are the
// expected cell numbers.
std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Serves both instance fields and constants. A missing table, missing infos or an index past the
// end gives a marker text instead of a bad read, so the comparison in the caller fails with a
// readable message. The name is built from its stored length and does not rely on a terminator.
std::string infoName(const MemberTable* table, uint32_t index) {
    if (!table || !table->infos || index >= table->infoCount)
        return "<no info>";
    const MemberInfo& info = table->infos[index];
    return std::string(info.plainName, info.plainNameLength);
}

// One expected class. The counts are sizes of the whole method tables, including what a class
// takes over from its parent or reserves ahead of its own natives: /RemoteCallPipe has 265
// instance positions, but its bound natives take up only 256 to 264.
struct ClassCase {
    const char* path;
    uint16_t id;
    const char* parent;
    uint16_t valueType;
    uint32_t instanceMethods;
    uint32_t staticMethods;
    // A finalizer is not necessarily the last method, and a subclass may share its parent's
    // position: /JsonObject has 41 instance methods and its finalizer at 9, as /JsonNode does.
    int32_t finalizer;  // instance position, or kNone
    // Names separated by spaces, in cell order. The order is checked too: "ownner handle" expects
    // handle in cell 1, not 0.
    const char* fields;
    uint32_t constants;
};

// Row order is part of the expectation: row i must be item i of the runtime's class list, so a
// class added to the profile needs its row at the same place. Ids do not follow that order
// (/Thread, 13, stands before /Object, 9). A parent is named by path and must have a row of its
// own, since its id is looked up here.
const ClassCase kClasses[] = {
    // path                              id  parent            tag  inst stat  final   fields            consts
    {"/bool",                             1, nullptr,            8,   0,   0, kNone,  "",                   0},
    {"/byte",                             2, nullptr,            1,   0,   0, kNone,  "",                   0},
    {"/char",                             3, nullptr,            2,   0,   0, kNone,  "",                   0},
    {"/short",                            4, nullptr,            3,   0,   0, kNone,  "",                   0},
    {"/int",                              5, nullptr,            4,   0,   0, kNone,  "",                   0},
    {"/long",                             6, nullptr,            5,   0,   0, kNone,  "",                   0},
    {"/float",                            7, nullptr,            6,   0,   0, kNone,  "",                   0},
    {"/double",                           8, nullptr,            7,   0,   0, kNone,  "",                   0},
    {"/String",                          10, nullptr,            9,  84,   5, kNone,  "",                   1},
    {"/Thread",                          13, nullptr,           11,   4,   5, kNone,  "id",                 0},
    {"/Object",                           9, nullptr,           11,   0,   0, kNone,  "",                   0},
    {"/Class",                           72, nullptr,           11,   0,   0, kNone,  "",                   0},
    {"/Method",                          74, nullptr,           11,   0,   0, kNone,  "",                   0},
    {"/Field",                           83, nullptr,           11,   0,   0, kNone,  "",                   0},
    {"/Exception",                       11, nullptr,           11,   4,   0, kNone,  "message errcode",    0},
    {"/_system_",                        12, nullptr,           11,   0,  78, kNone,  "",                 225},
    {"/DivByZeroException",              25, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/IndexOutOfBoundsException",       26, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/ArrayStoreException",             27, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/ClassCastException",              28, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/IllegalArgumentException",        29, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/NullPointerException",            30, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/OutOfMemoryException",            31, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/InvalidIteratorException",        32, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/StackOverflowException",          43, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/IOException",                     75, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/TimeoutException",                79, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/InterruptedException",            76, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    {"/RuntimeException",                77, "/Exception",      11,   6,   0, kNone,  "message errcode",    0},
    // the native class library
    {"/Vector",                          14, nullptr,           11,  15,   0,    14,  "handle",             0},
    {"/List",                            15, nullptr,           11,  12,   0,    11,  "handle",             0},
    {"/List/Iterator",                   16, nullptr,           11,  12,   0,    11,  "ownner handle",      0},
    {"/Map",                             17, nullptr,           11,  15,   0,    14,  "handle",             0},
    {"/Map/Iterator",                    18, nullptr,           11,  12,   0,    11,  "ownner handle",      0},
    {"/Pattern",                         19, nullptr,           11,   5,   3,     4,  "handle",            40},
    {"/Pattern/Result",                  20, nullptr,           11,   7,   0,     6,  "handle",             0},
    {"/InetAddress",                     42, nullptr,           11,   6,   1,     5,  "handle",             0},
    {"/Unsi",                            23, nullptr,           11,  16,   0,    15,  "handle",             5},
    {"/HttpRequest",                     21, nullptr,           11,  23,   0,    22,  "handle",             6},
    {"/AsyncInput",                      22, nullptr,           11,   5,   0, kNone,  "",                   0},
    {"/Math",                            33, nullptr,           11,   0,  43, kNone,  "",                  16},
    {"/Stream",                          34, nullptr,           11,  40,   0, kNone,  "",                   3},
    {"/Base64",                          35, nullptr,           11,   0,   3, kNone,  "",                   0},
    {"/JsonNode",                        45, nullptr,           11,  10,   1,     9,  "handle",             6},
    {"/JsonObject",                      36, "/JsonNode",       11,  41,   0,     9,  "handle",             6},
    {"/JsonArray",                       37, "/JsonNode",       11,  42,   0,     9,  "handle",             6},
    {"/Timer",                           38, nullptr,           11,   5,   0,     4,  "handle",             0},
    {"/TimerTask",                       39, nullptr,           11,   1,   0, kNone,  "",                   0},
    {"/StreamSocket",                    40, "/Stream",         11,  61,   1,    60,  "handle",             6},
    {"/DatagramSocket",                  41, nullptr,           11,  21,   1,    20,  "handle",             3},
    {"/DatagramSocket/DatagramPacket",   66, nullptr,           11,   7,   0,     6,  "handle",             0},
    {"/Process",                         44, nullptr,           11,  13,   1,    12,  "handle",            10},
    {"/XRegular",                        46, nullptr,           11,   0,   1, kNone,  "",                   0},
    {"/XRegular/Result",                 47, nullptr,           11,  12,   0,    11,  "handle",             0},
    {"/Crypto",                          48, nullptr,           11,   0,  31, kNone,  "",                  10},
    {"/ZipArchive",                      49, nullptr,           11,  12,   0,    11,  "handle",             0},
    {"/ZipFile",                         50, nullptr,           11,   6,   0,     5,  "handle",             0},
    {"/ZipEntry",                        51, nullptr,           11,   8,   0,     7,  "handle",             0},
    {"/AsyncOutput",                     53, nullptr,           11,   6,   0, kNone,  "",                   0},
    {"/UnsiInput",                       55, "/AsyncInput",     11,   6,   0,     5,  "handle",             0},
    {"/UnsiOutput",                      54, "/AsyncOutput",    11,   7,   0,     6,  "handle",             0},
    {"/IRCPEventHandler",                56, nullptr,           11,   7,   0, kNone,  "",                   1},
    {"/RemoteCallPipe",                  52, nullptr,           11, 265,   0,   264,  "object",             0},
    {"/XmlObject",                       57, nullptr,           11,  24,   0,    23,  "handle",             6},
    {"/ICrashHandler",                   58, nullptr,           11,   1,   0, kNone,  "",                   0},
    {"/ISystemSignalHandler",            65, nullptr,           11,   1,   0, kNone,  "",                   0},
    {"/Library",                         59, nullptr,           11,   0,   2, kNone,  "",                   0},
    {"/Lock",                            60, nullptr,           11,   3,   0, kNone,  "",                   0},
    {"/ReadWriteLock",                   61, nullptr,           11,   6,   0, kNone,  "",                   0},
    {"/ReentrantLock",                   62, "/Lock",           11,   5,   0,     4,  "handle",             0},
    {"/UnreentrantLock",                 63, "/Lock",           11,   5,   0,     4,  "handle",             0},
    {"/ReentrantReadWriteLock",          64, "/ReadWriteLock",  11,   8,   0,     7,  "handle",             0},
    {"/HttpServletRequest",              70, nullptr,           11,  21,   0,    20,  "handle",             0},
    {"/HttpServletResponse",             71, nullptr,           11,   8,   0,     7,  "handle",             0},
    {"/HttpServlet",                     69, nullptr,           11,   6,   0,     5,  "handle",             2},
    {"/Website",                         67, nullptr,           11,  19,   0,    18,  "handle",             0},
    {"/HttpServer",                      68, nullptr,           11,  13,   0,    12,  "handle",             4},
    {"/File",                            73, nullptr,           11,  20,   0,    19,  "handle",             0},
    {"/GZipInputStream",                 80, "/Stream",         11,  43,   0,    42,  "handle",             3},
    {"/GZipOutputStream",                81, "/Stream",         11,  43,   0,    41,  "handle",             3},
    {"/ByteBufferOutputStream",          82, "/Stream",         11,  43,   0,    42,  "handle",             3},
    {"/StringBuffer",                    78, nullptr,           11,  91,   1,    87,  "handle",             0},
};
// 29 rows stand above the divider comment and 53 below it, 82 in all. A row lost or added by
// accident stops the build here; a deliberate change has to update the sum as well.
static_assert(std::size(kClasses) == 29 + 53);

// Answers nullptr for a path without a row. The callers assert on that, so a mistyped path in
// another table fails its test instead of being dereferenced.
const ClassCase* caseOf(const char* path) {
    for (const ClassCase& c : kClasses)
        if (std::strcmp(c.path, path) == 0)
            return &c;
    return nullptr;
}

// The instance position at which a class's bound entries begin.
uint32_t bindingBase(const char* path) {
    // Typed here rather than read from the profile's own bindingBase, which profileEntry uses.
    // KeysStopAfterTheLastPosition thus has an expectation that does not move along with a changed
    // profile.
    return std::strcmp(path, "/RemoteCallPipe") == 0 ? 256 : 0;
}

// Tessar's handler of every native, by name.
std::map<std::string, NativeHandler> tessarHandlers() {
    // emplace leaves an existing key alone, so when several classes list a native under the same
    // name, the first handler met is kept, and launcher classes are walked before the native class
    // library.
    std::map<std::string, NativeHandler> byName;
    for (const auto* list : {&tessarTables.launcherClasses, &tessarTables.nativeClasses})
        for (const NativeClassSpec& spec : *list)
            for (const NativeMethodSpec& entry : spec.entries)
                byName.emplace(entry.name, entry.handler);
    return byName;
}

// The entry of the profile's list of `path` at a key's kind and position.
const NativeMethodSpec* profileEntry(const char* path, uint16_t kind, uint32_t position) {
    const NativeClassSpec* spec = findClassSpec(quillonTables, path);
    if (!spec)
        return nullptr;
    // Positions are not stored in the entries; they follow from list order, with one counter for
    // each kind. Statics start at 0 and instances at the class's binding base. With a base of 256,
    // a list of static, instance, static, instance gets static 0, instance 256, static 1, instance
    // 257. Reordering entries of one kind therefore changes their keys, while moving a static past
    // an instance does not.
    uint32_t statics = 0;
    uint32_t instances = spec->bindingBase;
    for (const NativeMethodSpec& entry : spec->entries) {
        bool isStatic = entry.flags & kNativeStatic;
        uint32_t at = isStatic ? statics++ : instances++;
        // Both kind and position must match, as the two counters can reach the same number.
        if ((isStatic ? kStatic : kInstance) == kind && at == position)
            return &entry;
    }
    return nullptr;
}

// One runtime with Quillon's whole registration sequence run on it, shared by
// every test of this file.
class QuillonProfile : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The binding map is global and outlives any one
    // runtime, so it is emptied first: a binding left by an earlier registration would break the
    // checks that expect nullptr after the last position. The runtime must exist before the
    // classes are registered into it.
    static void SetUpTestSuite() {
        clearNativeBindingMap();
        runtime = new Runtime();
        registerRuntimeClasses(runtime, quillonTables);
    }

    // The classes are released while the runtime they belong to still exists, and the runtime is
    // deleted last. Emptying the map keeps Quillon's handlers from being found by tests that run
    // later in the same process.
    static void TearDownTestSuite() {
        releaseRuntimeClasses(runtime);
        clearNativeBindingMap();
        delete runtime;
        runtime = nullptr;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the suite's set-up
    // and tear-down are static functions that share this pointer.
    static Runtime* runtime;
};

Runtime* QuillonProfile::runtime = nullptr;

TEST_F(QuillonProfile, ClassesAreRegisteredInOrderUnderTheirIdsPathsAndParents) {
    // As many classes as the tables list, each found by id and by path: no
    // id or path is taken twice.
    ASSERT_EQ(runtime->classList.count, std::size(kClasses));
    // Collects the ids of the rows for two uses: insert reports an id typed twice, and the sweep
    // after the loop needs to know which ids should be empty.
    std::set<uint32_t> ids;
    for (size_t i = 0; i < std::size(kClasses); i++) {
        const ClassCase& c = kClasses[i];
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(ids.insert(c.id).second);
        Class* cls = classById(c.id);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(runtime->classList.items[i].classObject, cls);
        ASSERT_NE(cls->qualifiedName, nullptr);
        EXPECT_STREQ(cls->qualifiedName, c.path);
        EXPECT_EQ(runtime->findClassByName(c.path, std::strlen(c.path)), cls);
        // The short name is what follows the last slash, so /List/Iterator must be named Iterator
        // and not List/Iterator.
        EXPECT_EQ(std::string(cls->name.data, cls->name.length), std::strrchr(c.path, '/') + 1);
        EXPECT_EQ(cls->valueType, c.valueType);
        if (c.parent) {
            const ClassCase* parent = caseOf(c.parent);
            ASSERT_NE(parent, nullptr);
            // The parent link is the address of a cell in the global class table, indexed by the
            // parent's id, and not a pointer to the class object. For /ReentrantLock it must be
            // the cell at 60, the id of /Lock.
            EXPECT_EQ(cls->superCell, &classTable.cells[parent->id]);
        } else {
            EXPECT_EQ(cls->superCell, nullptr);
        }
    }
    // Looks for classes under ids that no row claims. With the present rows that means 0, 24 and
    // everything from 84 to 101; the used ids end at 83.
    for (uint32_t id = 0; id <= 101; id++) {
        if (!ids.count(id)) {
            EXPECT_EQ(classById(id), nullptr) << "class id " << id;
        }
    }
}

TEST_F(QuillonProfile, TessarOnlyClassesAreAbsent) {
    // The class count in the test above would show that something extra was registered; looking up
    // these paths tells which class it was.
    const char* absent[] = {"/Pointer", "/Array", "/Error", "/RuntimeError", "/OutOfMemoryError",
                            "/ByteArrayOutputStream", "/Calendar", "/Cipher", "/Key", "/KeyFactory",
                            "/Signature", "/X509Certificate", "/WebSocketSession", "/ServletRequestItem",
                            "/RequestParseListener"};
    for (const char* path : absent)
        EXPECT_EQ(runtime->findClassByName(path, std::strlen(path)), nullptr) << path;
}

TEST_F(QuillonProfile, MethodCountsFinalizersFieldsAndConstantCountsMatch) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        Class* cls = classById(c.id);
        ASSERT_NE(cls, nullptr);
        // A class without methods may have no table at all, so a null table counts as size 0.
        // Members and statics are treated the same way below.
        EXPECT_EQ(cls->methods ? cls->methods->size() : 0, c.instanceMethods);
        EXPECT_EQ(cls->staticMethods ? cls->staticMethods->size() : 0, c.staticMethods);
        if (c.finalizer == kNone) {
            EXPECT_EQ(cls->finalizerMethod, nullptr);
        } else {
            ASSERT_NE(cls->methods, nullptr);
            // Compares descriptor pointers: the finalizer must be the very method at that position
            // of the instance table, not merely one with an equal handler.
            EXPECT_EQ(cls->finalizerMethod, cls->methods->at(c.finalizer));
        }
        std::vector<std::string> names = words(c.fields);
        ASSERT_EQ(cls->members ? cls->members->size() : 0, names.size());
        for (uint32_t i = 0; i < names.size(); i++)
            EXPECT_EQ(infoName(cls->members, i), names[i]) << "cell " << i;
        EXPECT_EQ(cls->statics ? cls->statics->size() : 0, c.constants);
    }
}

TEST_F(QuillonProfile, EveryListHoldsItsNativesAtTheirPositions) {
    // The entry table covers every position of every list with entries, and
    // each profile entry carries the native's name.
    std::map<std::string, size_t> listed;
    // Goes from the typed rows to the profile and counts the rows for each path. The loop after it
    // goes the other way, from classes to counts.
    for (const QuillonEntryCase& e : kQuillonEntries) {
        SCOPED_TRACE(std::string(e.path) + " " + e.name);
        listed[e.path]++;
        const NativeMethodSpec* entry = profileEntry(e.path, e.kind, e.position);
        ASSERT_NE(entry, nullptr) << (e.kind == kStatic ? "static " : "instance ") << e.position;
        EXPECT_STREQ(entry->name, e.name);
    }
    // Each row was found in the profile above, so if no position is typed twice, an equal count
    // means that no profile entry lacks a row. A class without rows gets 0 from the map and fails
    // if its list has entries. Classes of other forms are skipped.
    for (const ClassCase& c : kClasses) {
        const NativeClassSpec* spec = findClassSpec(quillonTables, c.path);
        ASSERT_NE(spec, nullptr) << c.path;
        if (spec->form == ClassForm::native || spec->form == ClassForm::system) {
            EXPECT_EQ(listed[c.path], spec->entries.size()) << c.path;
            // Positions that come from proxies have no entry in the list, so they are added before
            // comparing with the table sizes. For /Pattern the total must be 5 instance and 3
            // static methods, 8 together.
            EXPECT_EQ(spec->proxyCount + spec->entries.size(), c.instanceMethods + c.staticMethods) << c.path;
        }
    }
}

TEST_F(QuillonProfile, EntriesBindTessarsHandlersByName) {
    std::map<std::string, NativeHandler> tessar = tessarHandlers();
    for (const QuillonEntryCase& e : kQuillonEntries) {
        SCOPED_TRACE(std::string(e.path) + " " + e.name);
        const ClassCase* c = caseOf(e.path);
        ASSERT_NE(c, nullptr);
        Class* cls = classById(c->id);
        ASSERT_NE(cls, nullptr);
        // The same native is fetched twice, from the class's method table and from the binding
        // map, because a call could be right by one route and wrong by the other.
        NativeHandler method = methodHandler(e.kind == kStatic ? cls->staticMethods : cls->methods, e.position);
        NativeHandler bound = lookupNativeBinding(nativeKey(c->id, e.kind, e.position));
        // A null binds means that the Tessar native has the same name as the entry. Otherwise it
        // is another Tessar name, "-" for a position without a native, or "*" for a native that
        // must be bound but is not compared with Tessar's.
        std::string binds = e.binds ? e.binds : e.name;
        if (binds == "-") {
            // A position without a native: callable as an unimplemented method, never bound.
            EXPECT_EQ(method, &methodNotImplemented);
            EXPECT_EQ(bound, nullptr);
            continue;
        }
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(bound, method);
        const NativeMethodSpec* entry = profileEntry(e.path, e.kind, e.position);
        ASSERT_NE(entry, nullptr);
        if (binds != "*") {
            // Checked before the map is indexed, since operator[] would insert a null handler for
            // an unknown name and hide the real cause behind a handler mismatch.
            ASSERT_TRUE(tessar.count(binds)) << "Tessar has no " << binds;
            EXPECT_EQ(method, tessar[binds]);
        }
    }
}

TEST_F(QuillonProfile, ExceptionClassesRegisterFourOrSixNatives) {
    // /Exception, the base, has four; every other exception class repeats
    // them and adds the shared constructors at positions 4 and 5.
    for (const ClassCase& c : kClasses) {
        // The field list picks out the exception classes; no other row has exactly these two
        // fields. A new exception class with different fields would be passed over here.
        if (std::strcmp(c.fields, "message errcode") != 0)
            continue;
        SCOPED_TRACE(c.path);
        uint32_t count = c.parent ? kExceptionEntryCount : kExceptionBaseEntryCount;
        for (uint32_t p = 0; p < count; p++)
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kInstance, p)), kExceptionEntries[p].handler) << p;
        // The first position after the list must be unbound, which catches a class registered with
        // too many natives, such as /Exception with the two shared constructors.
        EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kInstance, count)), nullptr);
    }
}

TEST_F(QuillonProfile, KeysStopAfterTheLastPosition) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.path);
        uint32_t base = bindingBase(c.path);
        // The larger of the two keeps the probe beyond the reserved range even if a table were
        // shorter than its base. /RemoteCallPipe is probed at 265, /Vector at 15, and a class
        // without methods at 0.
        EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kInstance, std::max(c.instanceMethods, base))), nullptr);
        EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kStatic, c.staticMethods)), nullptr);
        // Positions below the base hold no natives of the list and must have no binding. Only the
        // two ends are probed, 0 and 255 for /RemoteCallPipe.
        if (base > 0) {
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kInstance, 0)), nullptr);
            EXPECT_EQ(lookupNativeBinding(nativeKey(c.id, kInstance, base - 1)), nullptr);
        }
    }
}

// One expected constant: the cell index within the class's statics, the name at that index, and
// the tag that decides how the value is read. The value is 64 bits wide so that /Math's LONG_MIN
// fits.
struct ConstantCase {
    const char* path;
    uint32_t index;
    const char* name;
    uint8_t tag;
    int64_t value;  // int, long or char; a double's value for kTagDouble
};

// A selection, not the full lists. Several rows pin the last cell of a class, such as 224 of the
// 225 in /_system_, so a constant inserted or dropped earlier shows up as a shifted name. The
// signal constants are numbered by the program itself: SIGINT is 1 and SIGTERM 4 here, while Linux
// uses 2 and 15, so the platform's header cannot supply these values.
const ConstantCase kConstants[] = {
    {"/String",                0, "SLASH",               kTagChar,   92},
    {"/_system_",              0, "LOG_LEV_EMERG",       kTagInt,    0},
    {"/_system_",             23, "ARCH_MIPS64",         kTagInt,    6},
    {"/_system_",             24, "SIGINT",              kTagInt,    1},
    {"/_system_",             25, "SIGTSTP",             kTagInt,    2},
    {"/_system_",             26, "SIGCONT",             kTagInt,    3},
    {"/_system_",             27, "SIGTERM",             kTagInt,    4},
    {"/_system_",             28, "SIGPWR",              kTagInt,    5},
    {"/_system_",             29, "SIGNAL_UNINTERESTED", kTagInt,    0},
    {"/_system_",            110, "LCID_USA",            kTagInt,    1033},
    {"/_system_",            202, "READ",                kTagInt,    4},
    {"/_system_",            224, "PARITY_EVEN",         kTagInt,    2},
    {"/Pattern",              13, "UTF32",               kTagInt,    2048},
    {"/Math",                  6, "LONG_MIN",            kTagLong,   INT64_MIN},
    {"/JsonArray",             5, "JSONTYPE_OBJECT",     kTagInt,    6},
    {"/XmlObject",             5, "Attribute",           kTagInt,    6},
    {"/GZipOutputStream",      2, "SeekEnd",             kTagInt,    2},
    {"/StreamSocket",          5, "FLAGS_EXCEPTION",     kTagInt,    4},
    {"/Process",               9, "Suspend",             kTagInt,    256},
    {"/Crypto",                9, "AES_ECB",             kTagInt,    4},
    {"/Unsi",                  0, "UNSI_TCP",            kTagInt,    1},
    {"/Unsi",                  1, "UNSI_UDP",            kTagInt,    2},
    {"/Unsi",                  2, "DISABLE_NAMELIST",    kTagInt,    -1},
    {"/Unsi",                  3, "BLACK_NAMELIST",      kTagInt,    0},
    {"/Unsi",                  4, "WHITE_NAMELIST",      kTagInt,    1},
    {"/HttpRequest",           5, "PROXY_HTTP_SOCKS5_HOSTNAME", kTagInt, 7},
    {"/HttpServer",            0, "DEFAULT_MODEL",       kTagInt,    0},
    {"/HttpServer",            1, "SELECT_MODEL",        kTagInt,    1},
    {"/HttpServer",            2, "POLL_MODEL",          kTagInt,    2},
    {"/HttpServer",            3, "EPOLL_MODEL",         kTagInt,    3},
    {"/HttpServlet",           0, "FLAG_LOGERROR",       kTagInt,    1},
    {"/HttpServlet",           1, "FLAG_POSTSTREAM",     kTagInt,    2},
    {"/IRCPEventHandler",      0, "DONT_NEED_PROCESS",   kTagInt,    -1},
};

TEST_F(QuillonProfile, ConstantsHoldTheirNamesAndValues) {
    for (const ConstantCase& k : kConstants) {
        SCOPED_TRACE(std::string(k.path) + " " + k.name);
        const ClassCase* c = caseOf(k.path);
        ASSERT_NE(c, nullptr);
        Class* cls = classById(c->id);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->statics, nullptr);
        EXPECT_EQ(infoName(cls->statics, k.index), k.name);
        const Value* cell = cls->statics->cellAt(k.index);
        ASSERT_NE(cell, nullptr);
        // Asserted before the value is read, because the tag says which payload member is in use.
        // A wrong tag ends the test at this row.
        ASSERT_EQ(cell->tag, k.tag);
        // The narrower members are widened to 64 bits for the comparison: a 32-bit -1, as in
        // DISABLE_NAMELIST, keeps its sign and equals the row's -1, while a char is read as
        // unsigned 16 bits.
        if (k.tag == kTagInt)
            EXPECT_EQ(cell->payload.i32, k.value);
        else if (k.tag == kTagLong)
            EXPECT_EQ(cell->payload.i64, k.value);
        else
            EXPECT_EQ(cell->payload.u16, k.value);
    }
}

} // namespace
} // namespace mrvm::test
