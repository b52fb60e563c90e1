// Native libraries: the search rules, loading at link time with the entry
// and exit calls, the /Library binding, and what unloading leaves intact.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/system.h"
#include "runtime/core/byte_io.h"
#include "runtime/core/closure.h"
#include "runtime/core/stack_trace.h"
#include "runtime/loader/image_reader.h"
#include "runtime/loader/link_records.h"
#include "runtime/loader/mnl_environment.h"
#include "runtime/loader/native_libraries.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// Exercises library search, link-time loading and the /Library natives against three real test
// libraries. The fixture opens them itself and gives each a sink, so their entry and exit calls
// arrive in events, and its open handles supply the addresses that bound imports must hold.
// linkProgram assembles and links a program; a test then runs callMnlEntryPoints and
// callMnlExitPoints or calls a native on a BoundClass, which plays a class bound to one library
// entry. SetUp empties events and boxes and resets failureCode, and a test clears events again
// before a step it wants to see alone.
std::vector<std::string> events;
// A plain function, since the libraries take a bare function pointer as their sink.
void recordEvent(const char* event) { events.push_back(event); }

// -1 means that no failure was reported; linkProgram reads it that way.
int failureCode = -1;
// Stands in for ending the process: it returns, so the test goes on after a failed link.
void recordFailure(int code) { failureCode = code; }

// The order matters: symbol(0), symbol(1) and symbol(2) pick these by position.
const char* const kLibraries[] = {MNLTEST_LIBRARY, MNLTEST_LIBRARY_EXITONLY, MNLTEST_LIBRARY_SECOND};

// The candidates a search tried, in order, from its log.
std::vector<std::string> triedPaths(const std::string& log) {
    std::vector<std::string> tried;
    const std::string head = "Loading Native Library:[";
    // Each hit yields the text between the bracket and the next "]...", so "Loading Native
    // Library:[foo.so]..." gives foo.so.
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        size_t start = at + head.size();
        tried.push_back(log.substr(start, log.find("]...", start) - start));
    }
    return tried;
}

TEST(LibraryPathRules, FoldingAndPrefixToggle) {
    struct Case {
        const char* name;
        // Folding turns / into \, drops . steps and lets .. remove the step before it:
        // a\.\b\..\c.so becomes a\c.so. A .. with nothing before it stays.
        const char* folded;
        // The prefix is added to or taken from the last path step alone, and the path is not
        // folded. li is shorter than the prefix and so gains one.
        const char* toggled;
    } cases[] = {
        {"mylib", "mylib", "libmylib"},
        {"libz", "libz", "z"},
        {"plugins\\libz", "plugins\\libz", "plugins\\z"},
        {"plugins\\z", "plugins\\z", "plugins\\libz"},
        {"li", "li", "libli"},
        {"a\\.\\b\\..\\c.so", "a\\c.so", "a\\.\\b\\..\\libc.so"},
        {"/opt/x/../lib/libm.so", "\\opt\\lib\\libm.so", "/opt/x/../lib/m.so"},
        {"C:\\a\\..\\b", "C:\\b", "C:\\a\\..\\libb"},
        {"..\\up", "..\\up", "..\\libup"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldPath(c.name), c.folded) << c.name;
        EXPECT_EQ(toggleLibraryPrefix(c.name), c.toggled) << c.name;
    }
}

class LibraryFixture : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        events.clear();
        boxes.clear();
        failureCode = -1;
        setLibraryEnvironment({nativeEnvironment, mnlFunctionTable});
        previousExit = setLibraryFailureExit(recordFailure);
        // The sink captures the fixture, so it must be taken out before the fixture goes away,
        // which TearDown does.
        previousSink = platform::setErrorSink([this](std::string_view title, std::string_view text) {
            boxes.push_back(std::string(title) + ": " + std::string(text));
        });
        // Opened before linking, so the sinks are in place when an entry point first runs.
        for (const char* path : kLibraries) {
            std::string error;
            void* library = platform::openLibrary(path, error);
            ASSERT_NE(library, nullptr) << error;
            auto setSink = reinterpret_cast<void (*)(void (*)(const char*))>(platform::findSymbol(library, "libtest_setSink"));
            ASSERT_NE(setSink, nullptr);
            setSink(recordEvent);
            handles.push_back(library);
        }
    }
    void TearDown() override {
        for (void* library : handles)
            platform::closeLibrary(library);
        // LinkTimeFailuresAreReportedAndEndTheRun calls TearDown itself, so the list must be empty
        // for the next SetUp.
        handles.clear();
        setLibraryFailureExit(previousExit);
        platform::setErrorSink(previousSink);
        ProgramFixture::TearDown();
    }

    // Loads a program listing `libraries` (".library" and ".function" lines)
    // and links its native libraries as the launcher does.
    void linkProgram(const std::string& libraries) {
        // A fatal failure returns from this method alone; linkedOk then stays false, and the tests
        // assert on it.
        ASSERT_NO_FATAL_FAILURE(load(mainProgram("main:\n    ret\n") + libraries));
        // Set before loading, because the search uses them. With these folders a library has to be
        // found by the name as written.
        setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", "/nowhere/start");
        loadRegisteredLibraries(runtime.get(), *registry);
        linkedOk = failureCode == -1;
    }
    // library counts the program's .library lines here, while in symbol it counts kLibraries. No
    // range is checked, so both indexes must exist.
    uint8_t* importOf(uint64_t library, uint64_t n) {
        const LinkedRecords& linked = static_cast<ModuleImage*>(module->image)->linked;
        return linked.libraries.items[library].imports + n * kNativeImportSize;
    }
    // The start of library entry i of the program's list.
    uint8_t* entryOf(uint64_t library) {
        const LinkedRecords& linked = static_cast<ModuleImage*>(module->image)->linked;
        // The name begins 12 bytes into the entry, after an 8-byte field and its 4-byte length, so
        // stepping back 12 gives the start.
        return reinterpret_cast<uint8_t*>(const_cast<char*>(linked.libraries.items[library].name)) - 12;
    }
    void* symbol(uint64_t library, const char* name) { return platform::findSymbol(handles[library], name); }
    bool knownFunction(void* address) { return runtime->nativeFunctions.count(reinterpret_cast<uint64_t>(address)) != 0; }

    LibraryFailureExit previousExit = nullptr;
    platform::ErrorSink previousSink;
    std::vector<void*> handles;   // the three test libraries, held open for their sinks
    std::vector<std::string> boxes;
    bool linkedOk = false;
};

// Kind 28 is loaded while linking; 29 is left for the /Library natives to load.
std::string libraryLine(const char* path, int kind = 28) {
    return std::string(".library \"") + path + "\" " + std::to_string(kind) + "\n";
}
const std::string kAddImport = ".function libtest_add \"/int@/Lib/libtest_add(/int,/int)\" 0 2 4 4 4\n";
const std::string kScaleImport = ".function libtest_scale \"/double@/Lib/libtest_scale(/double,/double)\" 0 2 7 9 9\n";

TEST_F(LibraryFixture, SearchTriesEachPlaceInOrderWithTheSharedObjectSuffix) {
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", "/nowhere/start");
    struct Case {
        const char* name;
        // The order is the name as written, the program's folder twice, the start folder, then
        // libs under the program's folder. A name without a dot gets .so at once; one with a dot
        // makes the full round as written first and then another with the suffix, where foo.
        // becomes foo.so.
        std::vector<std::string> tried;
    } cases[] = {
        {"foo",
         {"foo.so", "\\nowhere\\prog\\foo.so", "\\nowhere\\prog\\foo.so", "\\nowhere\\start\\foo.so",
          "\\nowhere\\prog\\libs\\foo.so"}},
        {"foo.bar",
         {"foo.bar", "\\nowhere\\prog\\foo.bar", "\\nowhere\\prog\\foo.bar", "\\nowhere\\start\\foo.bar",
          "\\nowhere\\prog\\libs\\foo.bar", "foo.bar.so", "\\nowhere\\prog\\foo.bar.so", "\\nowhere\\prog\\foo.bar.so",
          "\\nowhere\\start\\foo.bar.so", "\\nowhere\\prog\\libs\\foo.bar.so"}},
        {"foo.",
         {"foo.", "\\nowhere\\prog\\foo.", "\\nowhere\\prog\\foo.", "\\nowhere\\start\\foo.",
          "\\nowhere\\prog\\libs\\foo.", "foo.so", "\\nowhere\\prog\\foo.so", "\\nowhere\\prog\\foo.so",
          "\\nowhere\\start\\foo.so", "\\nowhere\\prog\\libs\\foo.so"}},
    };
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(findNativeLibrary(runtime.get(), c.name, log), nullptr);
        EXPECT_EQ(triedPaths(log), c.tried) << c.name;
        // Every failed attempt carries the system's reason on its own line.
        EXPECT_NE(log.find("]...\n\t"), std::string::npos) << log;
    }
}

TEST_F(LibraryFixture, SearchStopsAtTheFirstPlaceThatLoads) {
    // A name that opens only when joined and folded: "absent" does not exist,
    // so the name as given cannot be resolved.
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", MNLTEST_LIBRARY_FOLDER);
    std::string log;
    void* library = findNativeLibrary(runtime.get(), "absent\\..\\libmnltest_libraries.so", log);
    ASSERT_NE(library, nullptr) << log;
    std::vector<std::string> tried = triedPaths(log);
    // The name itself, the program's folder twice and the start folder make 4; libs is not
    // reached.
    ASSERT_EQ(tried.size(), 4u) << log;
    EXPECT_EQ(tried.back(), foldPath(std::string(MNLTEST_LIBRARY_FOLDER) + "/libmnltest_libraries.so"));
    // Equal addresses show that this is the library already loaded and not a second copy.
    EXPECT_EQ(platform::findSymbol(library, "libtest_add"), symbol(0, "libtest_add"));
    platform::closeLibrary(library);
}

TEST_F(LibraryFixture, LinkTimeLibraryIsBoundAndGetsItsEntryAndExitCalls) {
    // The second library has no imports but still gets its entry and exit calls.
    linkProgram(libraryLine(MNLTEST_LIBRARY) + kAddImport + kScaleImport + libraryLine(MNLTEST_LIBRARY_SECOND));
    ASSERT_TRUE(linkedOk);
    EXPECT_TRUE(events.empty()) << "nothing runs while linking";

    const char* names[] = {"libtest_add", "libtest_scale"};
    for (uint64_t n = 0; n < 2; n++) {
        uint8_t* import = importOf(0, n);
        EXPECT_EQ(readAt<uint64_t>(import + kImportAddress), reinterpret_cast<uint64_t>(symbol(0, names[n])));
        EXPECT_EQ(readAt<uint32_t>(import + kImportState), kImportBound);
        EXPECT_TRUE(knownFunction(symbol(0, names[n])));
    }
    EXPECT_EQ(runtime->boundImportCount, 2u);

    // A trace names a bound function by its export and the library as the image writes it.
    installNativeFunctionNames();
    ByteString entry{}, library{};
    ASSERT_TRUE(traceSources().findNativeFunction(runtime.get(), symbol(0, "libtest_scale"), entry, library));
    EXPECT_EQ(std::string(entry.data, entry.length), "libtest_scale");
    EXPECT_EQ(std::string(library.data, library.length), MNLTEST_LIBRARY);
    // MNLMain exists in the library, but the program does not import it, so a trace has no name
    // for it.
    EXPECT_FALSE(traceSources().findNativeFunction(runtime.get(), symbol(0, "MNLMain"), entry, library));
    entry.destroy();
    library.destroy();

    callMnlEntryPoints(runtime.get());
    // Entry calls follow the order of the program's list, both with reason 1.
    EXPECT_EQ(events, (std::vector<std::string>{"first MNLMain reason 1 environment ok",
                                                "second MNLMain reason 1 environment ok"}));
    events.clear();
    callMnlEntryPoints(runtime.get());
    EXPECT_TRUE(events.empty()) << "each pending entry runs once";

    callMnlExitPoints(runtime.get());
    // Exit calls run in reverse, so the library entered last leaves first.
    EXPECT_EQ(events, (std::vector<std::string>{"second MNLExit environment ok", "first MNLExit environment ok"}));
}

TEST_F(LibraryFixture, EntryPointsAreRecordedOnlyForALibraryWithMNLMain) {
    // The second entry is loaded by /Library, not at link time.
    linkProgram(libraryLine(MNLTEST_LIBRARY_EXITONLY) + kAddImport + libraryLine(MNLTEST_LIBRARY_SECOND, 29) +
                kAddImport);
    ASSERT_TRUE(linkedOk);
    // This library has no MNLMain, so it is put on neither list, which leaves it without an exit
    // call too.
    EXPECT_TRUE(runtime->pendingEntryList.empty());
    EXPECT_TRUE(runtime->exitEntryList.empty());
    EXPECT_EQ(readAt<uint64_t>(importOf(0, 0) + kImportAddress), reinterpret_cast<uint64_t>(symbol(1, "libtest_add")));
    // Linking leaves a kind 29 import unbound, at address 0.
    EXPECT_EQ(readAt<uint64_t>(importOf(1, 0) + kImportAddress), 0u);
    EXPECT_EQ(runtime->boundImportCount, 1u);
}

TEST_F(LibraryFixture, LinkTimeFailuresAreReportedAndEndTheRun) {
    struct Case {
        std::string libraries;
        // The expected beginning only, as the system's own reason may follow.
        std::string box;
    } cases[] = {
        {libraryLine("mnltest_missing"),
         "System Error: Cannot Launch Program, Loading Native Library:[mnltest_missing.so]..."},
        {libraryLine(MNLTEST_LIBRARY) + ".function libtest_absent \"/int@/Lib/libtest_absent()\" 0 0 4\n",
         std::string("Entry Not Found: Cannot Locate Program Entry libtest_absent In Dynamic Library ") +
             MNLTEST_LIBRARY + "."},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        // The cases share one test, so the fixture is rebuilt by hand to give each a fresh program
        // and empty records.
        TearDown();
        SetUp();
        linkProgram(c.libraries);
        EXPECT_FALSE(linkedOk);
        EXPECT_EQ(failureCode, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].substr(0, c.box.size()), c.box);
        // Kept apart, since the next SetUp clears boxes.
        texts.push_back(boxes[0]);
    }
    // A missing library's text names every place tried, both spellings, and the library.
    const std::string& text = texts[0];
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("[libmnltest_missing.so]"), std::string::npos);
    EXPECT_NE(text.find(" mnltest_missing. Try Reinstalling."), std::string::npos);
}

// A class whose definition carries a library binding to `entry` (a library
// entry of an image's list), as the class-definition reader leaves it.
struct BoundClass {
    // Holds the entry's address in its first 8 bytes and the library handle at
    // kBindingHandleOffset; a zero handle means not loaded.
    uint8_t binding[20] = {};
    uint8_t* entry;
    Class* holder = nullptr;
    Value value{};

    BoundClass(Runtime* runtime, uint8_t* entry) : entry(entry) {
        writeAt<uint64_t>(binding, reinterpret_cast<uint64_t>(entry));
        holder = runtime->newClass();
        // The class now points into this object, so the object must outlive every use of the class
        // and must not be copied or moved.
        holder->definitionLink = binding;
        value.setObject(holder);
        // value took its reference first, so dropping this one leaves the class alive until the
        // destructor clears value.
        holder->dropExternal();
    }
    ~BoundClass() { value.clear(); }
    // Skips the 8-byte field, the 4-byte length, the name and 8 more bytes. For mnltest_libraries,
    // 17 characters, the first import lies at 8 + 4 + 17 + 8 = 37.
    uint8_t* import() { return entry + 8 + 4 + readAt<int32_t>(entry + 8) + 8; }
    uint64_t handle() { return readAt<uint64_t>(binding + kBindingHandleOffset); }
};

// Runs a /Library native with `arguments`.
void callNative(NativeHandler handler, Context* context, Value& receiver, std::vector<Value> arguments) {
    // The window takes its arguments through a pointer to a page table; here the table has one
    // page, the vector's own storage, which stays in place during the call.
    Value* page = arguments.data();
    Value** pages = &page;
    Value result{};
    handler(context, receiver, ArgumentWindow{&pages, 0, arguments.size()}, result);
    // The arguments are given up here, so a caller passes fresh values for each call.
    for (Value& argument : arguments)
        argument.clear();
}

Value text(const char* bytes) {
    Value value{};
    value.setString(bytes, std::strlen(bytes));
    return value;
}

TEST_F(LibraryFixture, LibraryBindingLoadsCallsMainWithItsReasonAndFreesCleanly) {
    linkProgram(libraryLine("mnltest_libraries", 29) + kAddImport);
    ASSERT_TRUE(linkedOk);
    // linkProgram has set folders without the library, so the start folder is changed before the
    // native searches.
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", MNLTEST_LIBRARY_FOLDER);
    BoundClass bound(runtime.get(), entryOf(0));
    // The file is libmnltest_libraries.so, so the plain name is found only with prefix and suffix
    // added.
    callNative(libraryLoadLibrary, context, bound.value, {text("mnltest_libraries")});
    ASSERT_FALSE(context->aborting) << pendingMessage();
    // This route passes 1054 as the reason, where link-time loading passes 1.
    EXPECT_EQ(events, std::vector<std::string>{"first MNLMain reason 1054 environment ok"});
    EXPECT_NE(bound.handle(), 0u);
    void* add = symbol(0, "libtest_add");
    EXPECT_EQ(readAt<uint64_t>(bound.import() + kImportAddress), reinterpret_cast<uint64_t>(add));
    EXPECT_TRUE(knownFunction(add));

    // Loaded already: nothing happens.
    callNative(libraryLoadLibrary, context, bound.value, {text("mnltest_libraries")});
    EXPECT_EQ(events.size(), 1u);

    events.clear();
    callNative(libraryFreeLibrary, context, bound.value, {});
    ASSERT_FALSE(context->aborting) << pendingMessage();
    EXPECT_EQ(events, std::vector<std::string>{"first MNLExit environment ok"});
    EXPECT_EQ(bound.handle(), 0u);
    // Freeing undoes what loading did: the handle and import return to 0 and the function is
    // forgotten, so no stale address is left in the import.
    EXPECT_EQ(readAt<uint64_t>(bound.import() + kImportAddress), 0u);
    EXPECT_FALSE(knownFunction(add));
    EXPECT_EQ(runtime->boundImportCount, 0u);

    // The freed library is called neither by a later entry run nor at shutdown.
    events.clear();
    // A load that was freed through the class may not stay on the lists these two calls work
    // through.
    callMnlEntryPoints(runtime.get());
    callMnlExitPoints(runtime.get());
    EXPECT_TRUE(events.empty());

    // And it can be loaded again.
    callNative(libraryLoadLibrary, context, bound.value, {text("mnltest_libraries")});
    EXPECT_EQ(events, std::vector<std::string>{"first MNLMain reason 1054 environment ok"});
    callNative(libraryFreeLibrary, context, bound.value, {});
}

TEST_F(LibraryFixture, LibraryBindingFailuresRaise) {
    // Entry 0 names a missing library, entry 1 a real one that lacks the imported function, and
    // entry 2 could be loaded but is not.
    linkProgram(libraryLine("mnltest_missing", 29) + kAddImport + libraryLine("mnltest_libraries", 29) +
                ".function libtest_absent \"/int@/Lib/libtest_absent()\" 0 0 4\n" +
                libraryLine("mnltest_libraries", 29) + kAddImport);
    ASSERT_TRUE(linkedOk);
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", MNLTEST_LIBRARY_FOLDER);
    struct Case {
        const char* library;
        uint64_t entry;
        bool load;        // loadLibrary, else freeLibrary on a binding never loaded
        const char* message;
    } cases[] = {
        {"mnltest_missing", 0, true, "Loading Native Library:[mnltest_missing.so]..."},
        {"mnltest_libraries", 1, true,
         "Cannot Locate Program Entry libtest_absent In Dynamic Library mnltest_libraries."},
        {"mnltest_libraries", 2, false, "library is not loaded"},
    };
    for (const Case& c : cases) {
        BoundClass bound(runtime.get(), entryOf(c.entry));
        if (c.load)
            callNative(libraryLoadLibrary, context, bound.value, {text(c.library)});
        else
            callNative(libraryFreeLibrary, context, bound.value, {});
        ASSERT_TRUE(context->aborting) << c.library;
        EXPECT_STREQ(pendingClass() ? static_cast<Class*>(pendingClass())->qualifiedName : "none",
                     "/IllegalArgumentException");
        EXPECT_EQ(pendingMessage().substr(0, std::strlen(c.message)), c.message);
        // Holds for entry 1 as well, where the library opens before the import fails.
        EXPECT_EQ(bound.handle(), 0u);
        // Clears the raised exception and both flags, or the next round would start with the last
        // one's error.
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
    }

    // An empty receiver or path is a null pointer.
    Value empty{};
    BoundClass bound(runtime.get(), entryOf(2));
    struct NullCase {
        NativeHandler handler;
        Value* receiver;
        bool withPath;
    } nullCases[] = {
        {libraryLoadLibrary, &empty, true},
        {libraryLoadLibrary, &bound.value, false},
        {libraryFreeLibrary, &empty, false},
    };
    for (const NullCase& c : nullCases) {
        std::vector<Value> arguments;
        arguments.push_back(c.withPath ? text("mnltest_libraries") : Value{});
        callNative(c.handler, context, *c.receiver, arguments);
        ASSERT_TRUE(context->aborting);
        EXPECT_STREQ(static_cast<Class*>(pendingClass())->qualifiedName, "/NullPointerException");
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
    }
    EXPECT_EQ(bound.handle(), 0u);

    // A binding that names no entry of a linked image's list is no binding.
    events.clear();
    // Readable zero bytes outside the image's list. The native ignores such a binding: no
    // exception, no handle, no entry call.
    uint8_t stray[64] = {};
    BoundClass strayBound(runtime.get(), stray);
    callNative(libraryLoadLibrary, context, strayBound.value, {text("mnltest_libraries")});
    EXPECT_FALSE(context->aborting);
    EXPECT_EQ(strayBound.handle(), 0u);
    EXPECT_TRUE(events.empty());
}

// Tessar's and Quillon's /Library natives side by side: the reason MNLMain
// gets on this route, and what freeing a class without a binding does.
TEST_F(LibraryFixture, EachProgramsLibraryNativesGiveTheirReasonAndTreatAClassWithoutBinding) {
    linkProgram(libraryLine("mnltest_libraries", 29) + kAddImport);
    ASSERT_TRUE(linkedOk);
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", MNLTEST_LIBRARY_FOLDER);
    struct Case {
        const char* program;
        NativeHandler load;
        NativeHandler free;
        const char* entryEvent;
        const char* unboundMessage;  // null: freeing raises nothing
    } cases[] = {
        {"Tessar", libraryLoadLibrary, libraryFreeLibrary, "first MNLMain reason 1054 environment ok", nullptr},
        {"Quillon", libraryLoadLibraryQuillon, libraryFreeLibraryQuillon, "first MNLMain reason 1 environment ok",
         "object has no library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        events.clear();
        // A new binding each round, so the second program's load does not meet a handle from the
        // first.
        BoundClass bound(runtime.get(), entryOf(0));
        callNative(c.load, context, bound.value, {text("mnltest_libraries")});
        ASSERT_FALSE(context->aborting) << pendingMessage();
        EXPECT_EQ(events, std::vector<std::string>{c.entryEvent});
        callNative(c.free, context, bound.value, {});
        EXPECT_EQ(bound.handle(), 0u);

        // No definitionLink is set here, which is what makes this class unbound.
        Class* plain = runtime->newClass();
        Value unbound{};
        unbound.setObject(plain);
        plain->dropExternal();
        callNative(c.free, context, unbound, {});
        EXPECT_EQ(bool(context->aborting), c.unboundMessage != nullptr);
        if (c.unboundMessage) {
            EXPECT_STREQ(static_cast<Class*>(pendingClass())->qualifiedName, "/IllegalArgumentException");
            EXPECT_EQ(pendingMessage(), c.unboundMessage);
        }
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        unbound.clear();
    }
}

TEST_F(LibraryFixture, FreeingOneLoadLeavesEveryOtherBindingIntact) {
    // The first library is bound at link time and by a class; the second by a class only.
    linkProgram(libraryLine(MNLTEST_LIBRARY) + kAddImport + libraryLine("mnltest_libraries", 29) + kAddImport +
                libraryLine("mnltest_libraries_second", 29) + kScaleImport);
    ASSERT_TRUE(linkedOk);
    setLibraryFolders(runtime.get(), "/nowhere/prog/Tessar", MNLTEST_LIBRARY_FOLDER);
    // Entries 0 and 1 name the same library, one loaded at link time and one through this class.
    BoundClass sameLibrary(runtime.get(), entryOf(1));
    BoundClass otherLibrary(runtime.get(), entryOf(2));
    callNative(libraryLoadLibrary, context, sameLibrary.value, {text("mnltest_libraries")});
    callNative(libraryLoadLibrary, context, otherLibrary.value, {text("mnltest_libraries_second")});
    ASSERT_FALSE(context->aborting) << pendingMessage();

    void* add = symbol(0, "libtest_add");
    void* scale = symbol(2, "libtest_scale");
    callNative(libraryFreeLibrary, context, sameLibrary.value, {});
    callNative(libraryFreeLibrary, context, otherLibrary.value, {});
    ASSERT_FALSE(context->aborting) << pendingMessage();

    EXPECT_EQ(readAt<uint64_t>(importOf(0, 0) + kImportAddress), reinterpret_cast<uint64_t>(add));
    // The link-time import still uses add, whereas scale was bound by the freed class alone.
    EXPECT_TRUE(knownFunction(add));
    EXPECT_FALSE(knownFunction(scale));
    EXPECT_EQ(runtime->boundImportCount, 1u);

    // Only the link-time load is still called: once at start, once at shutdown.
    events.clear();
    // The class's load must take its own records with it and leave those of the link-time load;
    // matching by library alone could remove both.
    callMnlEntryPoints(runtime.get());
    callMnlExitPoints(runtime.get());
    EXPECT_EQ(events, (std::vector<std::string>{"first MNLMain reason 1 environment ok",
                                                "first MNLExit environment ok"}));
}

} // namespace
} // namespace mrvm
