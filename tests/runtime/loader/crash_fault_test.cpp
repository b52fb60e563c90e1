// Faults handed to the crash worker in a child process with no runtime
// thread: how the process ends, what it writes, and the dump file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/executable.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/exceptions.h"
#include "runtime/loader/crash_handling.h"
#include "runtime/loader/launcher.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

void nullDereference() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void divideByZero() {
    volatile int zero = 0;
    volatile int quotient = 7 / zero;
    (void)quotient;
}

// Installs the crash filter with the switches given and faults with `fault`
// on a thread of its own; the worker's console text goes to stderr, where
// the death test reads it.
void faultOnForeignThread(uint8_t dumpCore, uint8_t showDialog, void (*fault)()) {
    dup2(2, 1);
    crashDumpCore.store(dumpCore);
    crashShowDialog.store(showDialog);
    installCrashFilter();
    std::thread foreign(fault);
    foreign.join();
}

std::set<fs::path> dumpFiles() {
    std::set<fs::path> found;
    fs::path folder = fs::path(platform::executablePath()).parent_path();
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("minidump-", 0) == 0 && entry.path().extension() == ".dmp")
            found.insert(entry.path());
    }
    return found;
}

class CrashWorker : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The crash box's title: Quillon's is "MRVM 运行时错误" in GBK bytes.
const char* const kBoxTitle = kQuillon ? "MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3" : "MRVM Runtime Error";

TEST_F(CrashWorker, ForeignThreadFaultsEndTheProcessWithCodeOne) {
    using ::testing::ContainsRegex;
    using ::testing::HasSubstr;
    EXPECT_EXIT(faultOnForeignThread(0, 1, nullDereference), ::testing::ExitedWithCode(1),
                ContainsRegex("\nException IllegalArgumentException at 0x[0-9a-f]+\n"
                              "MRVM Will Exit, Caused by Unhandled Exception\n"));
    EXPECT_EXIT(faultOnForeignThread(0, 1, nullDereference), ::testing::ExitedWithCode(1),
                HasSubstr(std::string(kBoxTitle) + ": MRVM Will Exit, Caused by Unhandled Exception\n"));
    EXPECT_EXIT(faultOnForeignThread(0, 1, divideByZero), ::testing::ExitedWithCode(1),
                ContainsRegex("\nException DivByZeroException at 0x[0-9a-f]+\n"
                              "MRVM Will Exit, Caused by Unhandled Exception\n"));
    EXPECT_EXIT(faultOnForeignThread(0, 1, [] { __builtin_trap(); }), ::testing::ExitedWithCode(1),
                ContainsRegex("\nException DivByZeroException at 0x[0-9a-f]+\n"));
}

// The dump-file and dialog settings decide in Tessar; Quillon's worker
// writes both whatever they say.
TEST_F(CrashWorker, SettingsDecideTheDumpFileAndTheConsoleText) {
    using ::testing::HasSubstr;
    using ::testing::Not;
    struct Case {
        uint8_t dumpCore;
        uint8_t showDialog;
        bool dump;
        bool text;
    } cases[] = {
        {0, 0, kQuillon, kQuillon},
        {1, 0, true, kQuillon},
        {0, 1, kQuillon, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dump_core " << int(c.dumpCore) << " show_dialog " << int(c.showDialog));
        std::set<fs::path> before = dumpFiles();
        if (c.text)
            EXPECT_EXIT(faultOnForeignThread(c.dumpCore, c.showDialog, nullDereference), ::testing::ExitedWithCode(1),
                        HasSubstr("MRVM Will Exit, Caused by Unhandled Exception"));
        else
            EXPECT_EXIT(faultOnForeignThread(c.dumpCore, c.showDialog, nullDereference), ::testing::ExitedWithCode(1),
                        Not(HasSubstr("Exception")));
        std::set<fs::path> made;
        for (const fs::path& path : dumpFiles())
            if (!before.count(path))
                made.insert(path);
        EXPECT_EQ(made.size(), c.dump ? 1u : 0u);
        for (const fs::path& path : made)
            fs::remove(path);
    }
}

TEST_F(CrashWorker, DumpFileIsWrittenBesideTheProgram) {
    std::set<fs::path> before = dumpFiles();
    EXPECT_EXIT(faultOnForeignThread(1, 0, nullDereference), ::testing::ExitedWithCode(1), "");
    std::set<fs::path> after = dumpFiles();
    std::set<fs::path> made;
    for (const fs::path& path : after)
        if (!before.count(path))
            made.insert(path);
    ASSERT_EQ(made.size(), 1u);
    std::ifstream file(*made.begin());
    std::stringstream text;
    text << file.rdbuf();
    std::string dump = text.str();
    EXPECT_EQ(dump.rfind("mrvm fault dump 1\n", 0), 0u) << dump.substr(0, 200);
    EXPECT_NE(dump.find("\nsignal 11 "), std::string::npos);
    EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(dump.find("\nmemory map\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
    for (const fs::path& path : made)
        fs::remove(path);
}

// A fault once the launcher shuts down must not leave the faulting thread
// (here the main one) asleep with nothing left to end the process.
TEST_F(CrashWorker, FaultDuringShutdownStillEndsTheProcess) {
    EXPECT_EXIT(
        {
            crashShowDialog.store(0);
            installCrashFilter();
            processShuttingDown = 1;
            nullDereference();
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace mrvm
