// The module registry: path comparison, library-module search in real
// folders, registration and the initialiser and entry passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../core/context_test_support.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

// The caller owns the returned string and must call destroy() on it, as the code here does by
// hand.
WideString wide(const std::u16string& text) {
    WideString out{};
    out.initFromUnits(text.data(), text.size());
    return out;
}

// Copies the bytes out by length before destroy() releases them. A null data pointer is replaced
// by "", since std::string must not be built from null.
std::string utf8(const WideString& text) {
    ByteString bytes{};
    bytes.assignWideUtf8(text.data, text.length);
    std::string out(bytes.data ? bytes.data : "", bytes.length);
    bytes.destroy();
    return out;
}

// A candidate fits when it equals the whole registered path, the part after the last separator, or
// that part up to its last dot. For util.v2.mrl the stem is util.v2. A name without a dot is its
// own stem, so the empty candidate fails against util but fits .mrl, whose stem is empty.
TEST(SamePath, ComparesWholePathFileNameAndStem) {
    struct Case {
        std::u16string registered, candidate;
        bool same;
    } cases[] = {
        {u"C:\\app\\lib\\util.mrl", u"C:\\app\\lib\\util.mrl", true},
        {u"C:\\app\\lib\\util.mrl", u"util.mrl", true},
        {u"C:\\app\\lib\\util.mrl", u"util", true},
        {u"/app/lib/util.mrl", u"util", true},
        {u"C:\\app\\lib\\util.mrl", u"Util", false},         // units compare exactly
        {u"C:\\app\\lib\\util.mrl", u"lib\\util.mrl", false},  // only the whole path or the file name
        {u"C:\\app\\lib\\util.mrl", u"util.mr", false},
        {u"C:\\app\\lib\\util.v2.mrl", u"util.v2", true},     // the stem ends at the last dot
        {u"C:\\app\\lib\\util", u"util", true},
        {u"C:\\app\\lib\\util", u"", false},
        {u"C:\\app\\lib\\.mrl", u"", true},                    // empty stem of a dot file
        {u"C:\\app\\lib\\ütil.mrl", u"ütil", true},
    };
    for (const Case& c : cases) {
        WideString registered = wide(c.registered), candidate = wide(c.candidate);
        EXPECT_EQ(samePath(registered, candidate), c.same)
            << utf8(registered) << " vs " << utf8(candidate);
        registered.destroy();
        candidate.destroy();
    }
}

// A program folder with its "slms" folder and a separate start-up folder,
// all under a fresh temporary folder.
class LibrarySearch : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders; remove_all clears what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("mrvm-modules-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "prog" / "slms");
        fs::create_directories(root / "start");
        // Tessar itself is not created: the program is given as a file path, and the search works
        // from the folder holding it, here prog.
        WideString program = wide(fs::path(root / "prog" / "Tessar").u16string());
        WideString start = wide(fs::path(root / "start").u16string());
        registry.setFolders(program, start);
        program.destroy();
        start.destroy();
    }
    void TearDown() override { fs::remove_all(root); }

    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // The parent folder must exist already, because ofstream creates none and reports nothing
    // here.
    void touch(const fs::path& path) { std::ofstream(path) << "x"; }

    // The folder (relative to root) where the search finds `name`, "" when none.
    std::string search(const std::string& name) {
        // Starts empty so that destroy() below can run whether or not the search succeeds. A hit
        // such as <root>/prog/slms/u.mrl is turned to '/' separators first, since parent_path()
        // does not split at '\\' on POSIX, and then answers "prog/slms".
        WideString found{};
        std::string where;
        if (findLibraryModuleFile(registry, name.c_str(), found)) {
            std::string path = utf8(found);
            for (char& c : path)
                if (c == '\\') c = '/';
            where = fs::relative(fs::path(path).parent_path(), root).generic_string();
        }
        found.destroy();
        return where;
    }

    fs::path root;
    ModuleRegistry registry;
};

// Each row drops the folder that won the row before, so the next place in the order has to win,
// until no file is left and the answer is "".
TEST_F(LibrarySearch, FollowsTheSearchOrder) {
    struct Case {
        std::vector<std::string> files;  // relative to root
        std::string expected;            // folder the search takes
    } cases[] = {
        {{"prog/slms/u.mrl", "start/u.mrl", "prog/u.mrl"}, "prog/slms"},
        {{"start/u.mrl", "prog/u.mrl"}, "start"},
        {{"prog/u.mrl"}, "prog"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // Clears the files of the previous row; fs::remove merely answers false for one that is
        // not there.
        for (const char* folder : {"prog/slms", "start", "prog"}) fs::remove(root / folder / "u.mrl");
        for (const std::string& file : c.files) touch(root / file);
        EXPECT_EQ(search("u.mrl"), c.expected) << c.files.size() << " file(s)";
    }
}

TEST_F(LibrarySearch, TakesTheGivenNameFirstAndSkipsFolders) {
    touch(root / "start" / "u.mrl");
    // The folder sits in slms, the first place searched, so a search that only tested for
    // existence would answer prog/slms.
    fs::create_directories(root / "prog" / "slms" / "u.mrl");  // a folder is never taken
    EXPECT_EQ(search("u.mrl"), "start");

    // This folder is not among the searched ones, so the file can be found only through the full
    // path given as the name.
    fs::create_directories(root / "elsewhere");
    touch(root / "elsewhere" / "u.mrl");
    EXPECT_EQ(search((root / "elsewhere" / "u.mrl").string()), "elsewhere");
    // Windows separators in the given name work as well.
    std::string windows = (root / "elsewhere" / "u.mrl").string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    EXPECT_EQ(search(windows), "elsewhere");
}

TEST_F(LibrarySearch, UnreadableFileIsPassedOver) {
    // Permission bits do not stop root from reading, so the file in slms would be taken and the
    // expectation below would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    touch(root / "prog" / "slms" / "u.mrl");
    // TearDown can still delete this file: removing it needs write access to its folder, not to
    // the file.
    fs::permissions(root / "prog" / "slms" / "u.mrl", fs::perms::none);
    touch(root / "start" / "u.mrl");
    EXPECT_EQ(search("u.mrl"), "start");
}

TEST(ModuleRegistryTest, RegistersOncePerPathAndFindsByNameAndId) {
    ModuleRegistry registry;
    WideString path = wide(u"\\app\\util.mrl"), other = wide(u"\\app\\tools.mrl");
    bool created = false;
    ModuleRef first = registry.acquire(path, &created);
    ASSERT_TRUE(first);
    EXPECT_TRUE(created);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->idValue.payload.i32, 1);
    EXPECT_EQ(first->versionValue.payload.i32, kModuleVersion);

    // The second acquire of a path must overwrite the true left in `created` by the first and
    // answer the same module, without using up an id: the next new path gets 2.
    ModuleRef again = registry.acquire(path, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.get(), first.get());
    ModuleRef second = registry.acquire(other, &created);
    EXPECT_EQ(second->id, 2u);

    WideString stem = wide(u"tools");
    EXPECT_EQ(registry.findByName(stem).get(), second.get());
    EXPECT_EQ(registry.findById(1).get(), first.get());
    EXPECT_FALSE(registry.findById(3));

    // A failed load leaves the list; the module lives on while referenced.
    registry.remove(second.get());
    // `second` still holds a reference, so the module can be read after it has left the list, and
    // its id stays 2.
    EXPECT_FALSE(registry.findByName(stem));
    EXPECT_EQ(registry.count(), 1u);
    EXPECT_EQ(second->id, 2u);

    // A closed registry refuses new modules with an empty reference. `created` still holds the
    // answer from acquiring `second`, so the check after this shows that a refusal writes false
    // too.
    registry.close();
    EXPECT_FALSE(registry.acquire(other, &created));
    EXPECT_FALSE(created);
    path.destroy();
    other.destroy();
    stem.destroy();
}

TEST(ModuleRegistryTest, ReferencesDestroyTheModuleWithTheLast) {
    WideString path = wide(u"m");
    // adopt() takes over the new object. The copy makes two references, the move hands b's to c
    // and leaves b empty, and a.release() leaves c as the last one, whose release destroys the
    // module.
    ModuleRef a = ModuleRef::adopt(new Module(path));
    ModuleRef b = a;
    ModuleRef c = std::move(b);
    EXPECT_FALSE(b);
    a.release();
    EXPECT_TRUE(c);
    EXPECT_EQ(utf8(c->path), "m");
    c.release();  // the sanitizer build reports a leak or double free here
    path.destroy();
}

// Module initialisers and entries run through an interpreter seam whose
// bodies are keyed by the initialiser's first instruction.
class ModulePasses : public test::ContextTest {
protected:
    void SetUp() override {
        test::ContextTest::SetUp();
        // Must be set before any interpreter call, because run() is a plain function pointer
        // without `this` and reaches the test through current().
        current() = this;
        previous = setInterpreter(run);
    }
    void TearDown() override {
        // The interpreter is put back before current() becomes null, since run() dereferences it
        // unchecked.
        setInterpreter(previous);
        current() = nullptr;
        for (ModuleRef& ref : kept) {
            // The memory came from calloc in add(), so the fixture frees it and clears the pointer
            // while the registry may still refer to the module.
            std::free(ref->allocation);
            ref->allocation = nullptr;
        }
        kept.clear();
        registry.clear();
        test::ContextTest::TearDown();
    }

    // A loaded module with memory whose initialiser runs `body`.
    ModuleRef add(const std::u16string& name, std::function<void()> body = nullptr) {
        // Give each module a new name: for a registered one acquire() answers the same module, and
        // the assignment below would lose its earlier memory.
        WideString path = wide(name);
        bool created = false;
        ModuleRef ref = registry.acquire(path, &created);
        path.destroy();
        ref->allocation = std::calloc(1, 256);
        ref->memory = static_cast<uint8_t*>(ref->allocation);
        ref->loaded = 1;
        std::string label = utf8(ref->path);
        // The key is the address context->ip holds when the initialiser starts. Label and body are
        // captured by value because they run after add() has returned. The label is recorded
        // before the body runs, so a module's own entry precedes those of modules its body adds.
        bodies[reinterpret_cast<InstructionWord*>(ref->memory + 192)] = [this, label, body] {
            order.push_back(label);
            if (body) body();
        };
        kept.push_back(ref);
        return ref;
    }

    static ModulePasses*& current() {
        static ModulePasses* test = nullptr;
        return test;
    }
    // An ip without a registered body, such as that of a module entry, does nothing and returns 0.
    // For an initialiser the current module must already be set when its body starts.
    static int32_t run(Context* context) {
        auto found = current()->bodies.find(context->ip);
        if (found != current()->bodies.end()) {
            EXPECT_NE(context->currentModule, nullptr);
            found->second();
        }
        return 0;
    }

    ModuleRegistry registry;
    // Holds a reference to each added module, so TearDown can free its memory even if it has left
    // the registry.
    std::vector<ModuleRef> kept;
    // A body may call add() and insert here while run() is still executing it; std::map keeps
    // existing elements in place, so the running function stays valid.
    std::map<const InstructionWord*, std::function<void()>> bodies;
    std::vector<std::string> order;
    InterpretFunction previous = nullptr;
};

TEST_F(ModulePasses, InitModuleRunsOnceAndRestoresTheContext) {
    ModuleRef main = add(u"main");
    ModuleRef notLoaded = add(u"lazy");
    notLoaded->loaded = 0;
    // Taken as a baseline, so the later check compares frame counts instead of assuming the stack
    // starts empty.
    uint64_t frames = context->callFrames.count;
    EXPECT_EQ(initModule(notLoaded.get(), context), kInitNotLoaded);
    EXPECT_EQ(initModule(main.get(), context), kInitRanNow);
    EXPECT_EQ(initModule(main.get(), context), kInitAlreadyStarted);
    EXPECT_EQ(order, std::vector<std::string>{"main"});
    EXPECT_TRUE(main->initDone);
    EXPECT_EQ(context->currentModule, nullptr);
    EXPECT_EQ(context->savedModules.count, 0u);
    EXPECT_EQ(context->callFrames.count, frames);  // the initialiser's frame is dropped
    EXPECT_EQ(context->pendingLength, 0);
}

TEST_F(ModulePasses, InitModulesWalksNewestFirstAndPicksUpLibrariesLoadedMeanwhile) {
    add(u"main");
    add(u"a");
    add(u"b", [this] { add(u"c"); });  // b's initialiser loads another library
    // The list is main, a, b. The pass runs b, whose body appends c, then a, and picks up c
    // afterwards, giving b, a, c.
    registry.initModules(context);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_FALSE(registry.at(0)->initStarted) << "the main module is the launcher's";
    while (context->callFrames.count) context->callFrames.items[--context->callFrames.count].frameObject.clear();
}

TEST_F(ModulePasses, StartModulesStopsAtAnUnfinishedInitialiser) {
    add(u"main");
    ModuleRef a = add(u"a");
    ModuleRef b = add(u"b");
    ModuleRef c = add(u"c");
    // The flags are set by hand, so no initialiser runs. The pass goes from the newest: c is done
    // and gets its entry started, b is started but not done and ends the pass, and a is not
    // reached although it is done.
    a->initStarted = a->initDone = 1;
    b->initStarted = 1;  // still under way: the pass ends here
    c->initStarted = c->initDone = 1;
    registry.startModules(context);
    EXPECT_TRUE(c->entryStarted);
    EXPECT_FALSE(b->entryStarted);
    EXPECT_FALSE(a->entryStarted);
}

TEST_F(ModulePasses, CodeLookupsFindExactAddressesOfReadyModules) {
    ModuleRef m = add(u"main");
    uintptr_t at = reinterpret_cast<uintptr_t>(m->memory + 200);
    m->lineEntries[at] = (uint64_t{2} << 48) | (uint64_t{41} << 24) | 7;
    m->globalBase = 10;
    registry.install();
    CodeMapEntry entry{};
    EXPECT_FALSE(contextHooks().findCodeEntry(&runtime, reinterpret_cast<InstructionWord*>(at), &entry))
        << "maps not complete yet";
    m->mapsReady = 1;
    ASSERT_TRUE(contextHooks().findCodeEntry(&runtime, reinterpret_cast<InstructionWord*>(at), &entry));
    EXPECT_EQ(entry.line, 41);
    EXPECT_EQ(entry.file, 12);
    // Four bytes further lies no entry of its own, and the lookup does not fall back to the
    // nearest one before it.
    EXPECT_FALSE(contextHooks().findCodeEntry(&runtime, reinterpret_cast<InstructionWord*>(at + 4), &entry));
    registry.uninstall();
    // The module's maps are still ready, so this miss comes from uninstall() taking the registry
    // out of the hooks.
    EXPECT_FALSE(contextHooks().findCodeEntry(&runtime, reinterpret_cast<InstructionWord*>(at), &entry));
}

} // namespace
} // namespace mrvm
