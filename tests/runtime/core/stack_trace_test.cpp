/*
 * Checks the text of stack traces and source excerpts against expectations spelled out in full.
 * The trace code finds its facts through the function table behind traceSources(), which the
 * fixture replaces with lookups over the vectors of a FakeModules, so a test describes a program
 * by pushing entries. An instruction address leads to a debug record, the record's file field plus
 * its file base gives a global file number, and that number leads to a path and a slot in a
 * SourceTextCache. The source files are real ones in a folder made for each test. SetUp saves the
 * table before replacing it, and TearDown puts it back before the base fixture comes down.
 */
#include "runtime/core/stack_trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "object_model_test_support.h"
#include "platform/system.h"

namespace mrvm::test {
namespace {

// The module registry and the native-function map as the trace sees them.
struct FakeModules {
    struct Native {
        const void* address;
        std::string entry;
        std::string library;
    };
    struct Record {
        const void* address;
        uint64_t word;
        uint32_t fileBase;
    };
    struct Module {
        std::string name;
        const void* base;
        uint64_t size;
    };
    struct Source {
        uint32_t file;
        std::string path;
        SourceTextCache* cache;
        uint32_t index;
    };

    std::vector<Native> natives;
    std::vector<Record> records;
    std::vector<Module> modules;
    std::vector<Source> sources;  // in registry order

    // The lookups are plain static functions with no object of their own, so they reach the test's
    // data through this pointer. It is returned by reference so that SetUp can set it and TearDown
    // can clear it. The lookups use it unchecked, so they may run only between those two.
    static FakeModules*& current() {
        static FakeModules* installed = nullptr;
        return installed;
    }

    static bool findNative(Runtime*, const void* address, ByteString& entry, ByteString& library) {
        for (const Native& native : current()->natives) {
            if (native.address == address) {
                entry.assign(native.entry.data(), native.entry.size());
                library.assign(native.library.data(), native.library.size());
                return true;
            }
        }
        return false;
    }
    // Only the exact address matches, and the first record for it wins. A test that moves the same
    // address to another position must therefore replace the old record, not add one.
    static bool findRecord(Runtime*, const void* address, uint64_t* word, uint32_t* fileBase) {
        for (const Record& record : current()->records) {
            if (record.address == address) {
                *word = record.word;
                *fileBase = record.fileBase;
                return true;
            }
        }
        return false;
    }
    static bool findModule(Runtime*, const void* address, ByteString& name, uint64_t* offset) {
        for (const Module& module : current()->modules) {
            // The real range check decides here, so these tests also pin down its lower edge: a
            // module's base address does not count as inside it, while code + 0x200 gives offset
            // 0x200.
            if (codeRangeHolds(module.base, module.size, address)) {
                name.assign(module.name.data(), module.name.size());
                *offset = static_cast<const uint8_t*>(address) - static_cast<const uint8_t*>(module.base);
                return true;
            }
        }
        return false;
    }
    // Several sources may share one file number, and n picks among them: 0 is the first match in
    // registry order, 1 the second. The path handed out points into the Source entry, so it holds
    // only while that entry's string stays unchanged and in place.
    static bool findSource(Runtime*, uint32_t file, uint32_t n, SourceFileRef* out) {
        for (const Source& source : current()->sources) {
            // The short circuit makes n count down on matching entries only; entries for other
            // files leave it alone.
            if (source.file == file && n-- == 0) {
                *out = {source.path.c_str(), source.cache, source.index};
                return true;
            }
        }
        return false;
    }
};

// A debug record's position word (line and column from 0).
constexpr uint64_t positionWord(uint64_t line, uint64_t column, uint64_t file = 0) {
    return file << 48 | line << 24 | column;
}

// Writes a 64-bit address as its high and low halves, so 0x00007FFF12345678 becomes
// "0x00007FFF-12345678". That is 19 characters and a terminator, well within the 32-byte buffer.
std::string addressPair(const void* address) {
    auto word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X-%08X", unsigned(word >> 32), unsigned(word));
    return text;
}

const std::string kSeparator = "\n----------------------------- *** ----------------------------\n";

class StackTraceTest : public ObjectModelTest {
protected:
    void SetUp() override {
        // The base fixture goes up first and comes down last, because the steps in between work on
        // the context.
        ObjectModelTest::SetUp();
        saved = traceSources();
        FakeModules::current() = &fake;
        traceSources() = {FakeModules::findNative, FakeModules::findRecord, FakeModules::findModule,
                          FakeModules::findSource};
        // The process id and the test name keep test processes that run side by side out of each
        // other's files.
        folder = std::filesystem::temp_directory_path() /
                 ("mrvm-trace-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        traceSources() = saved;
        FakeModules::current() = nullptr;
        // The pushed frames carry made-up return addresses, so they are dropped before the base
        // fixture tears down.
        context->callFrames.count = 0;
        std::filesystem::remove_all(folder);
        ObjectModelTest::TearDown();
    }

    std::string writeSource(const std::string& name, const std::string& text) {
        std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A source file at global file number 5 in a fresh cache; `ip` is at line
    // `line`, column `column` (from 0) of it.
    SourceTextCache& placeSource(const std::string& path, uint64_t line, uint64_t column) {
        // The reference returned and the raw pointer kept in the source entry both stay good when
        // the vector grows, since it holds the caches through unique_ptr. File number 5 is the sum
        // of the record's file field 2 and its file base 3, and index 1 is the second slot of the
        // two.
        caches.push_back(std::make_unique<SourceTextCache>(2));
        fake.sources.push_back({5, path, caches.back().get(), 1});
        fake.records.push_back({ip(), positionWord(line, column, 2), 3});
        return *caches.back();
    }

    // Pushes an otherwise empty frame that returns to the given address. The trace lists the
    // newest frame first, so the last push becomes frame #0.
    void pushFrame(const void* returnIp) {
        CallFrame frame{};
        frame.frameObject.initEmpty();
        frame.returnIp = reinterpret_cast<InstructionWord*>(const_cast<void*>(returnIp));
        context->callFrames.push(frame);
    }

    std::string trace(bool consoleText = false, bool isError = false) {
        ByteString out{};
        context->formatStackTrace(out, consoleText, isError);
        // The text is copied out before destroy, because a ByteString releases its buffer only
        // when told to.
        std::string text = textOf(out);
        out.destroy();
        return text;
    }

    // Succeeds only for an address with a debug record and a source entry, as the expectation
    // inside demands. The name passed back is the pointer the call stored, not a copy, so callers
    // can compare it by identity.
    std::string excerpt(const void* address, bool consoleText = false, const char** name = nullptr) {
        ByteString out{};
        const char* sourceName = nullptr;
        EXPECT_TRUE(context->printSourceExcerpt(out, address, &sourceName, consoleText));
        if (name)
            *name = sourceName;
        std::string text = textOf(out);
        out.destroy();
        return text;
    }

    // Lies 0x100 bytes into the buffer, so it is inside a module that spans the buffer and differs
    // from that module's base.
    InstructionWord* ip() { return reinterpret_cast<InstructionWord*>(code + 0x100); }
    std::string thread() { return std::to_string(context->threadId); }

    alignas(8) uint8_t code[0x1000] = {};
    TraceSources saved{};
    FakeModules fake;
    std::vector<std::unique_ptr<SourceTextCache>> caches;
    std::filesystem::path folder;
};

// The third line is the only one with distinct letters, which makes the split at a column visible.
// There is no line break at the end, since one would add an empty eleventh line.
const char kTenLines[] = "line 1\nline 2\nabcdef\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10";

TEST_F(StackTraceTest, ATraceNamesThePositionQuotesTheSourceAndListsEveryCall) {
    std::string path = writeSource("main.ms", kTenLines);
    placeSource(path, 2, 3);
    fake.modules.push_back({"app.slm", code, sizeof code});
    static const uint8_t nativeCode[4] = {};
    fake.natives.push_back({nativeCode, "inflate", "zlib.so"});
    uint8_t elsewhere = 0;

    pushFrame(&elsewhere);         // #4: no module holds it
    pushFrame(code);               // #3: a module's code base is not inside it
    pushFrame(code + 0x200);       // #2: inside the module, no debug record
    pushFrame(ip());               // #1: the same position as the exception
    pushFrame(nativeCode);         // #0: a native-library function
    context->throwIllegalArgument("bad value");
    // The header takes its position from context->ip, while the frame list uses the return
    // addresses pushed above.
    context->ip = ip();

    const std::string excerptText = path + " line:3 column:4\n...\n"
                                           "0001 :     line 1\n"
                                           "0002 :     line 2\n"
                                           "0003 :===> abc ->> def\n"
                                           "0004 :     line 4\n"
                                           "0005 :     line 5\n"
                                           "0006 :     line 6\n"
                                           "0007 :     line 7\n"
                                           "...\n";
    // A known position replaces the address in the header. In the frame list the address is
    // printed twice, followed by the position and the excerpt again. Only a frame without a debug
    // record shows its module offset in the brackets, and "[?]" means that no module holds the
    // address.
    const std::string expected =
        "\nThread " + thread() + " Exception:/IllegalArgumentException \n" + path + " \nline:3 column:4\n" +
        "Message:bad value\n" + kSeparator + excerptText + kSeparator + "stack:\n" +
        "\tframe #0 : inflate@zlib.so " + addressPair(nativeCode) + "\n\n" +
        "\tframe #1 : " + addressPair(ip()) + "[" + addressPair(ip()) + "]\n" +
        "\t\t" + path + " line:3 column:4\n" + kSeparator + excerptText + kSeparator +
        "\tframe #2 : " + addressPair(code + 0x200) + "[0x00000000-00000200@app.slm]\n" +
        "\tframe #3 : " + addressPair(code) + "[?]\n" +
        "\tframe #4 : " + addressPair(&elsewhere) + "[?]\n";
    EXPECT_EQ(trace(), expected);
    takeRaised();
}

TEST_F(StackTraceTest, TheHeaderNamesWhatIsKnownOfTheInstruction) {
    static const uint8_t nativeCode[4] = {};
    fake.natives.push_back({nativeCode, "inflate", "zlib.so"});
    fake.modules.push_back({"app.slm", code, sizeof code});
    // The record alone is not enough: with no source entry for its file, the header falls back to
    // the module and offset, 0x40 here.
    fake.records.push_back({code + 0x40, positionWord(0, 0, 9), 0});  // file 9 has no source entry

    struct Case {
        const char* name;
        const void* ip;
        bool isError;
        bool withMessage;
        std::string place;
    };
    uint8_t elsewhere = 0;
    const Case cases[] = {
        {"native", nativeCode, false, true, "inflate@zlib.so \n"},
        {"in a module", code + 0x80, false, true, addressPair(code + 0x80) + "[0x00000000-00000080@app.slm]\n"},
        {"a record without a source file", code + 0x40, false, true,
         addressPair(code + 0x40) + "[0x00000000-00000040@app.slm]\n"},
        {"at a module's base", code, false, true, addressPair(code) + "[?]\n"},
        {"unknown, as an error without message", &elsewhere, true, false, addressPair(&elsewhere) + "[?]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withMessage)
            context->throwIllegalArgument("bad value");
        else
            context->throwNullPointer(nullptr);
        // The position is set after the throw and just before the trace, so the header describes
        // this address.
        context->ip = static_cast<InstructionWord*>(const_cast<void*>(c.ip));
        std::string kind = c.isError && !kQuillon ? "Error" : "Exception";  // Quillon has no kind word
        std::string type = c.withMessage ? "/IllegalArgumentException" : "/NullPointerException";
        std::string message = c.withMessage ? "Message:bad value\n" : "";
        EXPECT_EQ(trace(false, c.isError), "\nThread " + thread() + " " + kind + ":" + type + " \n" + c.place +
                                               message + "stack:\n");
        takeRaised();
    }
    context->ip = reinterpret_cast<InstructionWord*>(code + 0x80);
    // The last takeRaised left nothing pending, so "Exception" appears twice: once as the kind
    // word and once in place of a class name. There is no message line either.
    EXPECT_EQ(trace(), "\nThread " + thread() + " Exception:Exception \n" + addressPair(code + 0x80) +
                           "[0x00000000-00000080@app.slm]\nstack:\n")
        << "nothing pending: the kind word stands for the class";
}

TEST_F(StackTraceTest, TheExcerptShowsFiveLinesBeforeThePositionAndFourAfter) {
    std::string path = writeSource("main.ms", kTenLines);
    struct Case {
        uint64_t line;
        uint64_t column;
        std::string lines;
    };
    const Case cases[] = {
        {0, 0, "0001 :===>  ->> line 1\n0002 :     line 2\n0003 :     abcdef\n0004 :     line 4\n"
               "0005 :     line 5\n"},
        {2, 5, "0001 :     line 1\n0002 :     line 2\n0003 :===> abcde ->> f\n0004 :     line 4\n"
               "0005 :     line 5\n0006 :     line 6\n0007 :     line 7\n"},
        {2, 6, "0001 :     line 1\n0002 :     line 2\n0003 :     abcdef\n0004 :     line 4\n"
               "0005 :     line 5\n0006 :     line 6\n0007 :     line 7\n"},
        {9, 1, "0005 :     line 5\n0006 :     line 6\n0007 :     line 7\n0008 :     line 8\n"
               "0009 :     line 9\n0010 :===> l ->> ine 10\n"},
        {14, 0, "0010 :     line 10\n"},
    };
    SourceTextCache cache(1);
    fake.sources.push_back({0, path, &cache, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole list is replaced, since the first record for an address wins and an older one
        // would hide the new position.
        fake.records = {{ip(), positionWord(c.line, c.column), 0}};
        char head[64];
        std::snprintf(head, sizeof head, " line:%d column:%d\n", int(c.line + 1), int(c.column + 1));
        const char* name = nullptr;
        EXPECT_EQ(excerpt(ip(), false, &name), path + head + "...\n" + c.lines + "...\n");
        // Comparing pointers, not text: the source name is the registry's own string.
        EXPECT_EQ(name, fake.sources[0].path.c_str());
    }

    ByteString out{};
    // The stale start value shows that a failed call resets the name to null instead of leaving it
    // alone.
    const char* name = "stale";
    EXPECT_FALSE(context->printSourceExcerpt(out, code, &name, false)) << "no debug record";
    EXPECT_EQ(name, nullptr);
    out.destroy();
}

TEST_F(StackTraceTest, AnUnreadableSourceIsReportedAndTriedAgainLater) {
    std::string path = (folder / "later.ms").string();
    placeSource(path, 0, 0);
    const std::string missing = path + " line:1 column:1\nCannot Load Source File";
    EXPECT_EQ(excerpt(ip()), missing);

    fake.sources[0].path = folder.string();
    EXPECT_EQ(excerpt(ip()), folder.string() + " line:1 column:1\nCannot Load Source File") << "a directory";

    fake.sources[0].path = path;
    writeSource("later.ms", "first\nsecond\n");
    // The file ends in a line break, so the text after it counts as an empty third line.
    const std::string loaded = path + " line:1 column:1\n...\n0001 :===>  ->> first\n0002 :     second\n"
                                      "0003 :     \n...\n";
    EXPECT_EQ(excerpt(ip()), loaded) << "the empty slot is read on the next trace";
    std::filesystem::remove(path);
    // The file is gone by now, so the same text can only come from the cache slot filled by the
    // excerpt before.
    EXPECT_EQ(excerpt(ip()), loaded) << "once read, the lines stay";

    // Another module's cache that already holds the file stands in for one
    // that cannot read it.
    SourceTextCache empty(2);
    // Inserted at the front, this entry is the first match for file 5. Its cache is empty and the
    // file no longer exists, so the excerpt has to move on to the second match, whose cache still
    // holds the lines.
    fake.sources.insert(fake.sources.begin(), {5, path, &empty, 1});
    EXPECT_EQ(excerpt(ip()), loaded);
}

TEST_F(StackTraceTest, WindowsFormPathsNameTheSameFile) {
    std::string path = writeSource("win.ms", "only\n");
    std::string windows = "C:" + path;
    for (char& c : windows) {
        if (c == '/')
            c = '\\';
    }
    // The registry keeps the drive letter and backslashes. The file must still open, and the
    // excerpt's heading must show the path exactly as registered.
    placeSource(windows, 0, 2);
    EXPECT_EQ(excerpt(ip()), windows + " line:1 column:3\n...\n0001 :===> on ->> ly\n0002 :     \n...\n");
}

TEST_F(StackTraceTest, ConsoleExcerptsDropTheByteOrderMarkOfUtf8Files) {
    struct Case {
        const char* name;
        std::string bytes;
        bool consoleText;
        std::string firstLine;
    };
    const Case cases[] = {
        {"marked, console", "\xEF\xBB\xBFh\xC3\xA9llo\n", true, "h\xC3\xA9llo"},
        {"marked, plain", "\xEF\xBB\xBFh\xC3\xA9llo\n", false, "\xEF\xBB\xBFh\xC3\xA9llo"},
        {"not UTF-8 stays as it is", "\xFF\xFEtext\n", true, "\xFF\xFEtext"},
        {"a lone lead byte in the last three is converted", "text\xC3", true, "text\xEF\xBF\xBD"},
        {"two bytes stay as they are", "\xC3\n", true, "\xC3"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeSource("bom" + std::to_string(number++) + ".ms", c.bytes);
        fake.sources.clear();
        fake.records.clear();
        placeSource(path, 5, 0);  // past the end: every line is shown plain
        std::string text = excerpt(ip(), c.consoleText);
        // The comparison starts at the first plain line and so skips the heading. Bytes ending in
        // a line break add an empty second line; the one case without a break shows a single line.
        EXPECT_EQ(text.substr(text.find("0001 :     ")), "0001 :     " + c.firstLine +
                                                              (c.bytes.back() == '\n' ? "\n0002 :     " : "") +
                                                              "\n...\n");
    }
}

TEST_F(StackTraceTest, ThreadsTracingAtOnceReadTheSourceOnceAndAgree) {
    std::string path = writeSource("shared.ms", kTenLines);
    SourceTextCache& cache = placeSource(path, 4, 1);
    constexpr int kThreads = 8;
    std::vector<Context*> contexts;
    // The contexts are made on this thread before any worker starts, and are let go only after all
    // workers have been joined.
    for (int t = 0; t < kThreads; t++)
        contexts.push_back(runtime.newContext());
    std::vector<std::string> texts(kThreads);
    std::vector<const SourceLines*> lines(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The index t is captured by value because the loop goes on changing it. Each worker
        // writes only its own elements of texts and lines, so these need no lock.
        threads.emplace_back([&, t] {
            // The barrier holds every worker until all eight have arrived, so that they reach the
            // empty slot as close together as possible.
            start.arrive_and_wait();
            ByteString out{};
            const char* name = nullptr;
            contexts[t]->printSourceExcerpt(out, ip(), &name, true);
            texts[t] = textOf(out);
            out.destroy();
            // The excerpt above has already filled slot 1, so no path is passed. Equal pointers
            // across the workers show that they share one set of lines.
            lines[t] = cache.load(1, nullptr, true);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (Context* made : contexts)
        made->dropExternal();
    EXPECT_NE(texts[0].find("0005 :===> l ->> ine 5\n"), std::string::npos);
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(texts[t], texts[0]);
        EXPECT_EQ(lines[t], lines[0]) << "one read fills the slot";
    }
}

// Standard output into a file for a scope; `text` reads what arrived.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path) : path_(path) {
        // Flushes what was printed earlier, so that it goes to the real output and not into the
        // file.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        // Standard output now refers to the file by itself, so the extra descriptor can go.
        close(file);
    }
    ~CapturedStdout() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // Runs from both text and the destructor; saved_ at -1 marks the work as done, so the second
    // call returns at once. The flush has to come before dup2, or text still buffered would miss
    // the file.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST_F(StackTraceTest, TheBoxShowsTracesOverFourKilobytesAsTheirHeadAndTail) {
    // Quillon's title is "MRVM 运行时错误" in GBK.
    const std::string title =
        kQuillon ? "MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3" : "MRVM Runtime Error";
    // Leaves its exception pending, so that trace and reportRuntimeError can be run on it again.
    // The caller clears it with takeRaised.
    auto traceWithMessage = [&](size_t length) {
        context->throwIllegalArgument(std::string(length, 'm').c_str());
        return trace(true).size();
    };
    // Everything in the trace except the message. If this were 100 bytes, a message of 3995 would
    // make a trace of exactly 4095.
    size_t fixed = traceWithMessage(1) - 1;
    takeRaised();

    for (size_t length : {4095u, 4096u, 4097u, 6000u}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(traceWithMessage(length - fixed), length);
        std::string whole = trace(true);
        std::vector<std::string> shown;
        platform::ErrorSink previous = platform::setErrorSink([&](std::string_view title, std::string_view text) {
            shown.push_back(std::string(title) + "|" + std::string(text));
        });
        CapturedStdout console((folder / "stdout").string());
        context->reportRuntimeError(false);
        // Read before any expectation runs, since a failure message printed earlier would land in
        // the captured file.
        std::string written = console.text();
        platform::setErrorSink(previous);

        EXPECT_EQ(written, whole) << "the console gets the whole trace";
        ASSERT_EQ(shown.size(), 1u);
        if (length <= 4096) {
            EXPECT_EQ(shown[0], title + "|" + whole);
        } else {
            // The longer traces keep their first and last 1024 bytes around a 21-byte marker, 2069
            // bytes in all. A trace of exactly 4096 is still shown whole.
            std::string box = whole.substr(0, 1024) + "\r\n......<more info>\r\n" + whole.substr(length - 1024);
            EXPECT_EQ(box.size(), 1024u + 21u + 1024u);
            EXPECT_EQ(shown[0], title + "|" + box);
        }
        takeRaised();
    }
}

} // namespace
} // namespace mrvm::test
