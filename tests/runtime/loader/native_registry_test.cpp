/*
 * Registers a whole table of native classes in a fresh runtime and compares the result with the
 * specs it came from: class objects, method tables, key lookups, member-name records and
 * constants. The fixture does the registration before each test and afterwards checks that stubs,
 * classes and objects are gone. One group of tests runs on the real profile, another on a small
 * made-up one chosen by overriding a virtual method. The later tests call the handlers themselves,
 * with a receiver cell, an argument window and a result cell.
 */
#include "runtime/loader/native_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "natives/data/data_classes.h"
#include "natives/net/net_classes.h"
#include "natives/remote/remote_call_classes.h"
#include "natives/system/console_signals.h"
#include "natives/system/system_classes.h"
#include "natives/system/system_console.h"
#include "native_test_support.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/loader/exception_natives.h"
#include "tests/runtime/core/argument_page.h"

namespace mrvm {
namespace {

using test::Arguments;
using test::key;
using test::methodHandler;

// The tag is checked before the payload is read as text, and a wrong or null cell yields a marker,
// so a failed comparison prints something readable. Building from pointer and length keeps zero
// bytes inside the text.
std::string textOf(const Value& value) {
    if (value.tag != kTagString || !value.payload.text)
        return "<not a string>";
    return std::string(value.payload.text, value.length);
}

// A cell on the test's stack, cleared when it goes.
struct Cell : Value {
    // Locals of a test body are destroyed before TearDown runs, so objects held in a Cell are let
    // go before the live-object count is read.
    Cell() { initEmpty(); }
    ~Cell() { clear(); }
    // With a copy, two destructors would clear the same payload.
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
};

// The entries a class of the profile registers, in order: the exception list
// for exception classes, the remote-call proxies before a class's own entries.
std::vector<NativeEntry> entriesOf(const NativeClassSpec& spec) {
    std::vector<NativeEntry> list;
    if (spec.form == ClassForm::exception) {
        // Exception classes share one array and differ only in how much of it they take. Class 20
        // stops after the base entries, the others go on to the Error constructors, which is why
        // position 4 is bound for class 22 and not for class 20.
        uint32_t count = spec.classId == 20 ? kExceptionBaseEntryCount : kExceptionEntryCount;
        for (uint32_t i = 0; i < count; i++)
            list.push_back({kExceptionEntries[i].handler, kExceptionEntries[i].flags});
        return list;
    }
    // The proxy table is read as it stands at the time of the call, so call this only after
    // registration has filled it. Flag 0 makes each proxy an instance entry.
    for (uint32_t i = 0; i < spec.proxyCount; i++)
        list.push_back({remoteCallProxyTable[i], 0});
    for (const NativeMethodSpec& entry : spec.entries)
        list.push_back({entry.handler, entry.flags});
    return list;
}

// Launcher classes come before native classes, and the member-name test relies on that order to
// work out which registration was last. The pointers refer into the profile's own arrays, so the
// profile must outlive the result.
std::vector<const NativeClassSpec*> allSpecs(const NativeTableProfile& profile) {
    std::vector<const NativeClassSpec*> specs;
    for (const NativeClassSpec& spec : profile.launcherClasses)
        specs.push_back(&spec);
    for (const NativeClassSpec& spec : profile.nativeClasses)
        specs.push_back(&spec);
    return specs;
}

// A runtime after the launcher's registration sequence, with a context of
// this thread. Every class, stub and object made is given back at the end.
class RegisteredRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion leaves SetUp at once, so nothing is registered when no context could
        // be made.
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        // The virtual call is made here and not in a constructor, where an override in a derived
        // fixture would not be reached yet.
        registerRuntimeClasses(&runtime, profile());
    }
    // Runs even when SetUp failed, hence the null check. The context is dropped first, then the
    // classes are released, and only then are the counts compared with zero.
    void TearDown() override {
        if (context)
            context->dropExternal();
        releaseRuntimeClasses(&runtime);
        EXPECT_EQ(nativeStubCount(), 0u);
        EXPECT_EQ(classById(10), nullptr);
        // The runtime is a member of the fixture, so it is still alive here and its collector can
        // be asked.
        EXPECT_EQ(runtime.collector.all.count.load(), 0u) << "objects left alive";
    }
    // A derived fixture overrides this to register another table with the same setup and the same
    // leak checks.
    virtual const NativeTableProfile& profile() { return tessarTables; }

    // A new instance of the class registered under `id`.
    void instanceOf(uint32_t id, Value& out) {
        // A failed ASSERT returns from this helper only, not from the test that called it. Fatal
        // assertions also need a void function, so the instance comes back through `out`.
        Class* type = classById(id);
        ASSERT_NE(type, nullptr) << id;
        ASSERT_TRUE(type->newInstance(context, out, true));
    }

    Runtime runtime;
    Context* context = nullptr;
};

// ---------------------------------------------------------------------------
// The registration sequence

TEST_F(RegisteredRuntimeTest, EveryClassIsRegisteredUnderItsIdAndPathWithItsParentCell) {
    for (const NativeClassSpec* spec : allSpecs(tessarTables)) {
        SCOPED_TRACE(spec->path);
        Class* made = classById(spec->classId);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->getQualifiedName(), spec->path);
        // Lookup by id and lookup by path must reach the same object, not just two equal ones.
        EXPECT_EQ(made, runtime.findClassByName(spec->path, std::strlen(spec->path)));
        // The simple name is what follows the last slash: "/Base/Inner" gives "Inner". The +1
        // relies on each path having at least one slash.
        const char* name = std::strrchr(spec->path, '/') + 1;
        EXPECT_EQ(std::string(made->name.data, made->name.length), name);
        // A spec that asks to keep the value type ends up with the object tag; any other spec gets
        // its own tag.
        uint32_t valueType = spec->valueTag == kKeepValueType ? uint32_t{kTagObject} : spec->valueTag;
        EXPECT_EQ(made->valueType, valueType);
        if (spec->parentPath) {
            Class* parent = runtime.findClassByName(spec->parentPath, std::strlen(spec->parentPath));
            ASSERT_NE(parent, nullptr);
            // A class refers to its parent through the table cell at the parent's id, not by a
            // direct pointer, and superClass() has to arrive at the parent from there.
            EXPECT_EQ(made->superCell, &classTable.cells[parent->classId]);
            EXPECT_EQ(made->superClass(), parent);
        } else {
            EXPECT_EQ(made->superCell, nullptr);
        }
    }
    // Registration also sets these two globals and the resolver, through which the runtime turns a
    // key into a handler.
    EXPECT_EQ(stringClass, classById(10));
    EXPECT_EQ(runtimeErrorClass, classById(25));
    EXPECT_EQ(runtime.nativeResolver, &lookupNativeBinding);
}

// Method positions and keys come from the same count: static and instance
// entries apart, in list order, the bound ones from the class's base.
TEST_F(RegisteredRuntimeTest, EveryEntryIsAMethodAtItsPositionAndBoundToItsKey) {
    for (const NativeClassSpec* spec : allSpecs(tessarTables)) {
        // Built-in classes get no method tables, so there is nothing to index.
        if (spec->form == ClassForm::builtin)
            continue;
        SCOPED_TRACE(spec->path);
        Class* made = classById(spec->classId);
        ASSERT_NE(made, nullptr);
        std::vector<NativeEntry> list = entriesOf(*spec);
        // The counters start over for each class.
        uint32_t statics = 0;
        uint32_t instances = 0;
        MethodDescriptor* finalizer = nullptr;
        for (uint32_t i = 0; i < list.size(); i++) {
            bool isStatic = list[i].flags & kNativeStatic;
            uint32_t position = isStatic ? statics++ : instances++;
            MethodTable* table = isStatic ? made->staticMethods : made->methods;
            EXPECT_EQ(methodHandler(table, position), list[i].handler) << "entry " << i;
            // Proxies sit in the method table but take up no binding number, so they are
            // subtracted from an instance position before the base is added. For class 69, with
            // 256 proxies and base 256, method 265 has key position 256 + 265 - 256 = 265. Static
            // entries have no proxies in front, so their position is simply added to the base.
            bool bound = i >= spec->proxyCount;
            // Proxies come first and are instance methods; bound entries count from the base.
            uint32_t keyPosition = spec->bindingBase + position - (isStatic ? 0 : spec->proxyCount);
            uint16_t kind = isStatic ? kNativeKindStatic : kNativeKindInstance;
            NativeHandler expected = bound ? list[i].handler : nullptr;
            // A proxy has to be absent under its own position. The test is limited to positions
            // below the base because from the base upwards the key may belong to a bound entry.
            if (bound || position < spec->bindingBase) {
                EXPECT_EQ(lookupNativeBinding(key(spec->classId, kind, bound ? keyPosition : position)), expected)
                    << "entry " << i;
            }
            // An exact comparison: an entry that is also static has a second bit set and does not
            // become the finalizer.
            if (list[i].flags == kNativeFinalizer)
                finalizer = table->at(position);
        }
        EXPECT_EQ(made->methods->size(), instances);
        EXPECT_EQ(made->staticMethods->size(), statics);
        // One past the last bound position of each kind must be empty, so no entry was bound twice
        // or numbered too high.
        EXPECT_EQ(lookupNativeBinding(key(spec->classId, kNativeKindInstance, spec->bindingBase + instances -
                                                                              spec->proxyCount)),
                  nullptr);
        EXPECT_EQ(lookupNativeBinding(key(spec->classId, kNativeKindStatic, spec->bindingBase + statics)), nullptr);
        EXPECT_EQ(made->finalizerMethod, finalizer);

        // Exception classes have two fields, whatever their spec lists.
        size_t fields = spec->form == ClassForm::exception ? 2 : spec->fields.size();
        EXPECT_EQ(made->members->size(), fields);
        EXPECT_EQ(made->statics->size(), spec->constants.size());
    }
}

TEST_F(RegisteredRuntimeTest, SpotKeysReachTheirHandlers) {
    struct Case {
        const char* what;
        uint32_t classId;
        uint16_t kind;
        uint32_t position;
        NativeHandler expected;
    };
    // These positions are written out by hand and do not come from the counting used in the test
    // above, so a mistake made both there and in the registration still shows up here.
    const Case cases[] = {
        {"RemoteCallPipe.getRoundTripTime", 69, kNativeKindInstance, 260, remoteCallPipeGetRoundTripTime},
        {"Thread.run does nothing", 39, kNativeKindInstance, 0, threadRun},
        {"_system_.getProperty", 38, kNativeKindStatic, 83, systemGetProperty},
        {"_system_.consoleWrite", 38, kNativeKindStatic, 16, systemConsoleWrite},
        {"no instance key in /_system_", 38, kNativeKindInstance, 0, nullptr},
        {"/IOException constructor", 22, kNativeKindInstance, 4, errorConstructor},
        {"/Exception has four entries", 20, kNativeKindInstance, 4, nullptr},
        {"/RemoteCallPipe first bound key", 69, kNativeKindInstance, 256,
         remoteCallPipeCreate},
        {"/RemoteCallPipe proxies are not bound", 69, kNativeKindInstance, 255, nullptr},
        {"/RemoteCallPipe finalizer", 69, kNativeKindInstance, 265, remoteCallPipeFinalize},
        {"/GZipInputStream keeps the empty write", 89, kNativeKindInstance, 1, streamWrite},
        {"unregistered class id 50", 50, kNativeKindInstance, 0, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookupNativeBinding(key(c.classId, c.kind, c.position)), c.expected) << c.what;
    // 266 methods are 256 proxies and ten bound instance entries; the finalizer is the last of
    // them, at 265.
    EXPECT_EQ(classById(69)->methods->size(), 266u);
    EXPECT_EQ(classById(69)->finalizerMethod, classById(69)->methods->at(265));
}

// One member-name record per distinct handler, keyed by its address; its slot
// is the position of the last registration.
TEST_F(RegisteredRuntimeTest, EachDistinctHandlerHasOneMemberNameRecord) {
    // Assigning through the map overwrites, so a handler listed by several classes ends with the
    // position from the last one, as its record should.
    std::map<NativeHandler, int32_t> lastPosition;
    for (const NativeClassSpec* spec : allSpecs(tessarTables)) {
        std::vector<NativeEntry> list = entriesOf(*spec);
        uint32_t statics = 0;
        uint32_t instances = 0;
        for (const NativeEntry& entry : list)
            lastPosition[entry.handler] = static_cast<int32_t>(entry.flags & kNativeStatic ? statics++ : instances++);
    }
    // Equality rules out both a second record for a shared handler and records that belong to no
    // listed entry.
    EXPECT_EQ(runtime.memberNames.count, lastPosition.size());
    for (auto [handler, position] : lastPosition) {
        int32_t id = runtime.findHandlerIndex(reinterpret_cast<uint64_t>(handler));
        ASSERT_GE(id, 0);
        MemberName record;
        ASSERT_TRUE(runtime.memberNameAt(id, record));
        EXPECT_EQ(record.key, reinterpret_cast<uint64_t>(handler));
        EXPECT_EQ(record.slot, position);
        // Native records carry an empty name; the handler address in `key` is what identifies
        // them.
        EXPECT_EQ(record.name.length, 0u);
    }
    // Shared handlers: the /Stream data methods, the /JsonNode entries, the exception natives.
    struct Shared {
        NativeHandler handler;
        uint32_t classIds[2];
    };
    // JsonNode.asXml as /JsonNode binds it; /JsonArray repeats it.
    NativeHandler jsonNodeAsXml = lookupNativeBinding(key(62, kNativeKindInstance, 11));
    ASSERT_NE(jsonNodeAsXml, nullptr);
    const Shared shared[] = {
        {streamSeek, {52, 91}},
        {streamReadInt, {52, 58}},
        {jsonNodeAsXml, {62, 55}},
        {errorConstructor, {21, 22}},
        {exceptionGetMessage, {20, 25}},
    };
    // Counting over the raw array finds a duplicate that the index lookup would hide, since the
    // lookup returns one id whether or not another record has the same key.
    for (const Shared& c : shared) {
        auto address = reinterpret_cast<uint64_t>(c.handler);
        int32_t id = runtime.findHandlerIndex(address);
        uint64_t records = 0;
        for (uint64_t i = 0; i < runtime.memberNames.count; i++)
            records += runtime.memberNames.items[i].key == address;
        EXPECT_EQ(records, 1u);
        for (uint32_t classId : c.classIds) {
            // Each class has its own node under the shared id, and the node's value leads straight
            // to the handler.
            const MethodNameNode* named = classById(classId)->methods->findName(id);
            ASSERT_NE(named, nullptr) << classId;
            EXPECT_EQ(named->value, address) << classId;
        }
    }
}

TEST_F(RegisteredRuntimeTest, ConstantsHoldTheirTypedValues) {
    struct Case {
        uint32_t classId;
        int32_t index;
        uint8_t tag;
        int64_t integer;
        const char* text;
    };
    // The index is the place of the constant in its class's list, so inserting one in the middle
    // of a list shifts the rows after it.
    const Case cases[] = {
        {10, 0, kTagChar, 92, nullptr},                      // /String SLASH
        {38, 0, kTagInt, 0, nullptr},                        // LOG_LEV_EMERG
        {38, 8, kTagInt, -1, nullptr},                       // PLATFORM_UNKNOW
        {38, 224, kTagInt, 2, nullptr},                      // PARITY_EVEN
        {51, 6, kTagLong, INT64_MIN, nullptr},               // /Math LONG_MIN
        {94, 6, kTagString, 0, "RSA_bitsLength"},            // /Key RSA_BITS
        {94, 7, kTagString, 0, "RSA_e"},                     // /Key RSA_e
        {88, 12, kTagInt, 302, nullptr},                     // SC_FOUND
        {73, 1, kTagInt, -2, nullptr},                       // DATA_NOTENOUGH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.classId << " constant " << c.index);
        Value* cell = classById(c.classId)->getStaticFieldCell(0, c.index);
        ASSERT_NE(cell, nullptr);
        // Fatal on purpose: the tag decides which payload member is read below, and reading
        // another one would compare unrelated bits.
        ASSERT_EQ(cell->tag, c.tag);
        if (c.text)
            EXPECT_EQ(textOf(*cell), c.text);
        else if (c.tag == kTagChar)
            EXPECT_EQ(cell->payload.u16, c.integer);
        else if (c.tag == kTagInt)
            EXPECT_EQ(cell->payload.i32, c.integer);
        else
            EXPECT_EQ(cell->payload.i64, c.integer);
    }
    Class* math = classById(51);
    // Exact equality is fine here, as a constant stored from the same literal has the same bits.
    EXPECT_EQ(math->getStaticFieldCell(0, 0)->payload.f64, 2.718281828459045);
    EXPECT_EQ(math->getStaticFieldCell(0, 8)->tag, kTagFloat);
    EXPECT_EQ(math->getStaticFieldCell(0, 8)->payload.f32, 1.17549435e-38f);
    // NaN is unequal even to itself, so the two NaN constants are compared as bit patterns.
    EXPECT_EQ(std::bit_cast<uint32_t>(math->getStaticFieldCell(0, 14)->payload.f32), 0x7FC00000u);
    EXPECT_EQ(std::bit_cast<uint64_t>(math->getStaticFieldCell(0, 15)->payload.f64), 0x7FF8000000000000u);
}

// ---------------------------------------------------------------------------
// The mechanism on lists made up for the test

void sampleA(Context*, Value&, const ArgumentWindow&, Value& result) { result.setInt(1); }
// The three samples return different numbers. That shows which one ran, and it keeps their bodies
// different so that they keep separate addresses.
void sampleB(Context*, Value&, const ArgumentWindow&, Value& result) { result.setInt(2); }
void sampleC(Context*, Value&, const ArgumentWindow&, Value& result) { result.setInt(3); }

constexpr const char* kSampleFields[] = {"internalhandle"};
// Numbered by kind, `a` is instance 0, `b` is static 0 and the finalizer is instance 1.
constexpr NativeMethodSpec kInnerEntries[] = {
    {"Inner.a", sampleA, 0},
    {"Inner.b", sampleB, kNativeStatic},
    {"Inner.finalize", sampleC, kNativeFinalizer},
};
// One constant of each type, several at a limit: 0xFFFF would come back as -1 if a char were read
// as signed, and INT64_MAX would be cut short in a 32-bit cell. The float is given as bits, and
// 0x3F800000 is 1.0.
constexpr NativeConstantSpec kInnerConstants[] = {
    intConstant("I", -7),
    longConstant("L", INT64_MAX),
    charConstant("C", 0xFFFF),
    doubleConstant("D", 0.5),
    floatBitsConstant("F", 0x3F800000),
    textConstant("T", "text"),
};
// Behind 256 proxies these two become methods 256 and 257.
constexpr NativeMethodSpec kPipedEntries[] = {
    {"Piped.a", sampleA, 0},
    {"Piped.finalize", sampleB, kNativeFinalizer},
};
// One class sets a value tag and the other gives 0, to cover both ways the value type is decided.
// /Base also serves as the parent of a native class.
constexpr NativeClassSpec kSampleLaunched[] = {
    {.path = "/Base", .classId = 300, .valueTag = kTagBool, .form = ClassForm::builtin},
    {.path = "/Plain", .classId = 301, .valueTag = 0, .form = ClassForm::builtin},
};
// Proxy count and base are equal for /Piped, so method position and key position agree: 256 + 257
// - 256 = 257. The lists are registered again for each test while the process-wide map keeps its
// first handlers, so another list that reused ids 302 or 303 would not replace them.
constexpr NativeClassSpec kSampleNatives[] = {
    {.path = "/Base/Inner", .classId = 302, .parentPath = "/Base", .fields = kSampleFields,
     .entries = kInnerEntries, .constants = kInnerConstants},
    {.path = "/Piped", .classId = 303, .before = fillRemoteCallProxies, .entries = kPipedEntries,
     .proxyCount = 256, .bindingBase = 256},
};
const NativeTableProfile kSampleProfile = {
    .name = "sample",
    .launcherClasses = kSampleLaunched,
    .nativeClasses = kSampleNatives,
    .remoteCallProxy = remoteCallProxy,
};

// Inherits setup and teardown, so the made-up classes must also be released without leftovers.
class SampleProfileTest : public RegisteredRuntimeTest {
protected:
    const NativeTableProfile& profile() override { return kSampleProfile; }
};

TEST_F(SampleProfileTest, ANestedClassIsNamedByItsLastComponentAndLinkedToItsParentCell) {
    Class* base = classById(300);
    Class* inner = classById(302);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(base->valueType, kTagBool);
    EXPECT_EQ(classById(301)->valueType, kTagObject) << "tag 0 keeps the object tag";
    EXPECT_EQ(std::string(inner->name.data, inner->name.length), "Inner");
    EXPECT_STREQ(inner->getQualifiedName(), "/Base/Inner");
    EXPECT_EQ(inner->superCell, &classTable.cells[300]);
    EXPECT_EQ(inner->members->size(), 1u);
    // The static entry between them takes no instance number, so the finalizer is method 1
    // although it is third in the list.
    EXPECT_EQ(inner->finalizerMethod, inner->methods->at(1));
    EXPECT_EQ(base->methods, nullptr) << "a built-in class gets no tables";
}

TEST_F(SampleProfileTest, ConstantsOfEveryTypeAreStoredInOrder) {
    Class* inner = classById(302);
    // Fatal, because the loop below indexes six cells.
    ASSERT_EQ(inner->statics->size(), 6u);
    Value* cells[6];
    for (int32_t i = 0; i < 6; i++)
        cells[i] = inner->getStaticFieldCell(0, i);
    EXPECT_EQ(cells[0]->tag, kTagInt);
    EXPECT_EQ(cells[0]->payload.i32, -7);
    EXPECT_EQ(cells[1]->tag, kTagLong);
    EXPECT_EQ(cells[1]->payload.i64, INT64_MAX);
    EXPECT_EQ(cells[2]->tag, kTagChar);
    EXPECT_EQ(cells[2]->payload.u16, 0xFFFF);
    EXPECT_EQ(cells[3]->tag, kTagDouble);
    EXPECT_EQ(cells[3]->payload.f64, 0.5);
    EXPECT_EQ(cells[4]->tag, kTagFloat);
    EXPECT_EQ(cells[4]->payload.f32, 1.0f);
    EXPECT_EQ(textOf(*cells[5]), "text");
    // The name is checked by length and character, without relying on a terminator.
    EXPECT_EQ(inner->statics->infos[5].plainNameLength, 1);
    EXPECT_EQ(inner->statics->infos[5].plainName[0], 'T');
}

TEST_F(SampleProfileTest, ProxiesTakeTheFirstPositionsAndOnlyTheEntriesAfterThemAreBound) {
    Class* piped = classById(303);
    ASSERT_NE(piped, nullptr);
    // 256 proxies plus the two entries of the class.
    ASSERT_EQ(piped->methods->size(), 258u);
    for (uint32_t n = 0; n < 256; n++) {
        EXPECT_EQ(methodHandler(piped->methods, n), remoteCallProxy(n)) << n;
        EXPECT_EQ(lookupNativeBinding(key(303, kNativeKindInstance, n)), nullptr) << n;
    }
    EXPECT_EQ(lookupNativeBinding(key(303, kNativeKindInstance, 256)), sampleA);
    EXPECT_EQ(lookupNativeBinding(key(303, kNativeKindInstance, 257)), sampleB);
    EXPECT_EQ(piped->finalizerMethod, piped->methods->at(257));
    // A set drops equal pointers, so its size reaches the proxy count only if all stubs differ.
    // Two equal ones would share a member-name record, and a call could no longer be traced to its
    // number.
    std::set<NativeHandler> distinct(remoteCallProxyTable, remoteCallProxyTable + kRemoteCallProxyCount);
    EXPECT_EQ(distinct.size(), kRemoteCallProxyCount);
}

TEST_F(SampleProfileTest, AddNativeMethodSharesOneRecordPerHandlerAndTheLastPositionWins) {
    // /Plain is built-in and starts without method tables; the first method added of each kind has
    // to create its table.
    Class* plain = classById(301);
    // /Base/Inner and /Piped have already registered the three sample handlers, so adding them
    // here must reuse their records and ids.
    uint64_t recordsBefore = runtime.memberNames.count;
    int32_t sharedId = runtime.findHandlerIndex(reinterpret_cast<uint64_t>(&sampleA));
    ASSERT_GE(sharedId, 0);

    const NativeEntry list[] = {
        {sampleC, 0},                                // I0
        {sampleB, kNativeStatic},                    // S0
        {sampleC, 0},                                // I1
        {sampleA, 0},                                // I2: shared with /Base/Inner I0, /Piped I256
        {sampleA, kNativeStatic | kNativeFinalizer}, // S1: a static entry never becomes the finalizer
    };
    for (const NativeEntry& entry : list)
        addNativeMethod(plain, &runtime, &entry);

    EXPECT_EQ(runtime.memberNames.count, recordsBefore) << "every handler already had its record";
    EXPECT_EQ(runtime.findHandlerIndex(reinterpret_cast<uint64_t>(&sampleA)), sharedId);
    MemberName record;
    ASSERT_TRUE(runtime.memberNameAt(sharedId, record));
    // sampleA was added as instance 2 and then as static 1. The record has one slot, so the later
    // position replaces the earlier one.
    EXPECT_EQ(record.slot, 1) << "the last registration was static position 1";
    ASSERT_NE(plain->methods, nullptr);
    EXPECT_EQ(plain->methods->size(), 3u);
    EXPECT_EQ(plain->staticMethods->size(), 2u);
    EXPECT_EQ(plain->finalizerMethod, nullptr);
    // The shared record does not affect the class's own tree: sampleA is still found among the
    // instance methods, although the slot now holds its static position.
    const MethodNameNode* named = plain->methods->findName(sharedId);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->value, reinterpret_cast<uint64_t>(&sampleA)) << "a native's tree value is its handler";
    EXPECT_EQ(methodHandler(plain->methods, 1), sampleC);
    EXPECT_EQ(methodHandler(plain->staticMethods, 1), sampleA);

    // Stubs run their handlers.
    Cell receiver, result;
    Arguments args;
    // Method 2 is sampleA, reached through the stub that was made for it, so the result must be 1.
    plain->methods->at(2)->handler()(context, receiver, args.window(0), result);
    EXPECT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 1);
}

// ---------------------------------------------------------------------------
// The natives built here

TEST_F(RegisteredRuntimeTest, ExceptionConstructorsNameTheClassTheyBuild) {
    struct Case {
        uint32_t classId;
        uint32_t position;
        const char* message;
    };
    // The same constructors serve many classes, so the name has to come from the receiver.
    // Position 0 is the Exception constructor and position 4 the Error one; for class 22 both must
    // leave "/IOException" as the message.
    const Case cases[] = {
        {22, 4, "/IOException"},              // Error.Error()
        {22, 0, "/IOException"},              // Exception.Exception() through a subclass
        {20, 0, "/Exception"},
        {32, 4, "/OutOfMemoryError"},
        {25, 4, "/RuntimeError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Cell exception, result;
        instanceOf(c.classId, exception);
        // Fetched by key, as a native call would be, so the binding is tested together with the
        // behaviour.
        NativeHandler construct = lookupNativeBinding(key(c.classId, kNativeKindInstance, c.position));
        ASSERT_NE(construct, nullptr);
        Arguments args;
        construct(context, exception, args.window(0), result);
        // A constructor hands its receiver back as the result: the same object, not a copy.
        EXPECT_EQ(result.tag, kTagObject);
        EXPECT_EQ(result.payload.object, exception.payload.object);
        NativeHandler getMessage = lookupNativeBinding(key(c.classId, kNativeKindInstance, 2));
        Cell message;
        getMessage(context, exception, args.window(0), message);
        EXPECT_EQ(textOf(message), c.message);
    }
}

TEST_F(RegisteredRuntimeTest, ExceptionMessageAndErrorCodeAreReadBack) {
    Cell exception, result, message, code;
    instanceOf(22, exception);
    Arguments args;
    // The length is passed on its own and must match the text; "disk full" has 9 bytes.
    args.cells[0].setString("disk full", 9);
    errorConstructorWithMessage(context, exception, args.window(1), result);
    EXPECT_EQ(result.payload.object, exception.payload.object);
    exceptionGetMessage(context, exception, args.window(0), message);
    EXPECT_EQ(textOf(message), "disk full");

    exceptionGetErrorCode(context, exception, args.window(0), code);
    EXPECT_EQ(code.tag, kTagEmpty) << "nothing set the code";
    Cell seven;
    seven.setLong(7);
    // Field 1 is the one the getter reads. It is written directly here because the constructor
    // with a message leaves the code empty.
    static_cast<Object*>(exception.payload.object)->setField(0, 1, seven);
    exceptionGetErrorCode(context, exception, args.window(0), code);
    EXPECT_EQ(code.tag, kTagLong);
    EXPECT_EQ(code.payload.i64, 7);
}

TEST_F(RegisteredRuntimeTest, ExceptionNativesOnAReceiverWithoutAnObjectTouchNothing) {
    Arguments args;
    args.cells[0].setString("unused", 6);
    const NativeHandler handlers[] = {exceptionConstructor, errorConstructor, exceptionConstructorWithMessage,
                                      errorConstructorWithMessage, exceptionGetMessage, exceptionGetErrorCode};
    for (NativeHandler handler : handlers) {
        // Two receivers without an object: an object tag with a null pointer, and an integer,
        // whose payload must not be followed as a pointer.
        for (int nullObject = 0; nullObject < 2; nullObject++) {
            Cell receiver, result;
            if (nullObject)
                receiver.setObject(nullptr);
            else
                receiver.setInt(5);
            // A marker value, so that a getter which writes to the result anyway is noticed.
            result.setInt(-1);
            handler(context, receiver, args.window(1), result);
            bool constructor = handler != exceptionGetMessage && handler != exceptionGetErrorCode;
            // Constructors pass the receiver on even when it holds no object, so the result takes
            // its tag. The getters must leave the marker as it was.
            EXPECT_EQ(result.tag, constructor ? receiver.tag : uint8_t{kTagInt});
            if (!constructor) {
                EXPECT_EQ(result.payload.i32, -1);
            }
        }
    }
}

TEST_F(RegisteredRuntimeTest, DoNothingNativesAreDistinctAndLeaveTheResultAsPrepared) {
    // The last four are constructors and must stay at the end, because the loop below skips
    // exactly four. They are listed only for the check that the addresses differ.
    const NativeHandler handlers[] = {
        streamRead, streamWrite, streamSeek, streamGetPosition, streamLength, streamAvailable, streamFlush,
        streamClose, lockLock, lockUnlock, lockTrylock, readWriteLockLockRead, readWriteLockUnlockRead,
        readWriteLockTrylockRead, readWriteLockLockWrite, readWriteLockUnlockWrite, readWriteLockTrylockWrite,
        asyncInputNotify, asyncInputNewInstance, asyncInputDataArrives, asyncInputDeleteInstance,
        asyncInputInactiveTimeout, asyncOutputDataDeparture, asyncOutputDeleteInstance, asyncOutputNewInstance,
        asyncOutputGetInstanceId, asyncOutputCloneContext, asyncOutputReleaseContext,
        ircpEventHandlerOnNewInstance, ircpEventHandlerOnDeleteInstance, ircpEventHandlerOnAccessFailed,
        ircpEventHandlerOnTimeout, timerTaskRun, crashHandlerOnCrash, systemSignalHandlerOnSignal,
        requestParseListenerOnItemParsed, httpServletDoGet, httpServletDoPost, httpServletOnOpen,
        httpServletOnClose, httpServletOnError, httpServletOnMessage, httpServletOnBinary, threadRun,
        exceptionConstructor, errorConstructor, exceptionConstructorWithMessage, errorConstructorWithMessage,
    };
    std::set<NativeHandler> distinct(std::begin(handlers), std::end(handlers));
    EXPECT_EQ(distinct.size(), std::size(handlers)) << "a folded handler would share its member-name record";
    Cell receiver;
    // One stream instance serves as receiver for all of them, since handlers that do nothing have
    // no use for its class.
    instanceOf(52, receiver);
    Arguments args;
    // Constructors are left out as they do write a result, namely their receiver.
    for (size_t i = 0; i < std::size(handlers) - 4; i++) {
        Cell result;
        // The caller prepares the result before the call; a handler that does nothing must leave
        // both tag and value alone.
        result.setInt(7);
        handlers[i](context, receiver, args.window(0), result);
        EXPECT_EQ(result.tag, kTagInt) << i;
        EXPECT_EQ(result.payload.i32, 7) << i;
    }
}

// Every remote-call proxy stub is filled in before a class lists one.
TEST_F(RegisteredRuntimeTest, EveryRemoteCallProxyStubIsFilled) {
    for (uint32_t n = 0; n < kRemoteCallProxyCount; n++)
        EXPECT_NE(remoteCallProxyTable[n], nullptr) << n;
}

TEST_F(RegisteredRuntimeTest, ConsoleWriteWritesTheTextBytesAsOneItem) {
    struct Case {
        const char* what;
        NativeHandler handler;
        bool toStderr;
        const char* text;  // null: the null string
        int32_t length;
        std::string output;
        int64_t result;
    };
    // The result counts items, not bytes: "hello\n" is written as one item of six bytes and gives
    // 1, while an empty text writes nothing and gives 0. A null text is printed as "nilptr".
    // Positions 16 and 56 of class 38 are fetched by key to show that one goes to stdout and the
    // other to stderr.
    const Case cases[] = {
        {"text", lookupNativeBinding(key(38, kNativeKindStatic, 16)), false, "hello\n", 6, "hello\n", 1},
        {"bytes after a zero", systemConsoleWrite, false, "a\0b", 3, std::string("a\0b", 3), 1},
        {"null text", systemConsoleWrite, false, nullptr, 0, "nilptr", 1},
        {"empty text", systemConsoleWrite, false, "", 0, "", 0},
        {"to stderr", lookupNativeBinding(key(38, kNativeKindStatic, 56)), true, "oops", 4, "oops", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arguments args;
        if (c.text)
            args.cells[0].setString(c.text, c.length);
        else
            args.cells[0].setString(nullptr, 0);
        Cell receiver, result;
        // Capturing has to begin before the handler runs, and only on the stream under test.
        if (c.toStderr)
            testing::internal::CaptureStderr();
        else
            testing::internal::CaptureStdout();
        c.handler(context, receiver, args.window(1), result);
        // Bytes still in the stdio buffer would be missing from the captured text, so they are
        // flushed before it is fetched.
        std::fflush(c.toStderr ? stderr : stdout);
        std::string written =
            c.toStderr ? testing::internal::GetCapturedStderr() : testing::internal::GetCapturedStdout();
        EXPECT_EQ(written, c.output);
        // The count comes back as a long, for an empty write too.
        EXPECT_EQ(result.tag, kTagLong);
        EXPECT_EQ(result.payload.i64, c.result);
    }
}

} // namespace
} // namespace mrvm
