// The path natives of /_system_ in a temporary folder: modes, removal that
// never takes a folder, renames that never replace, and paths holding NUL.
#include "natives/system/system_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "system_natives_fixture.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

// Runs the path natives against a real folder and compares both their answers and what is left on
// disk. Setup builds the same small tree for each test: a.txt with five bytes, b.txt with one, and
// an empty folder sub. The call helper loads strings and an optional number into the shared cells,
// and raised turns a pending exception into text. The last test uses no files: it sets paths on
// the runtime and reads them back.
class FileNatives : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        if (HasFatalFailure())
            return;
        // The process id and test name keep runs going on at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("mrvm_files_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of a run that ended without its teardown could carry the same name, so the
        // folder is emptied before it is filled.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a native looks at the file.
        std::ofstream(folder / "a.txt") << "12345";
        std::ofstream(folder / "b.txt") << "b";
        fs::create_directories(folder / "sub");
    }
    void TearDown() override {
        fs::remove_all(folder);
        SystemNativesTest::TearDown();
    }
    std::string path(const char* name) { return (folder / name).string(); }
    // Calls a native with string arguments (and an int when `number` is set).
    Value call(NativeHandler handler, std::initializer_list<std::string> texts, const int32_t* number = nullptr) {
        // n counts the cells as they fill, so the number lands right after the texts: chmod gets
        // its path in cell 0 and its mode in cell 1. Texts go in with their size, which carries an
        // embedded NUL through to the native.
        uint64_t n = 0;
        clearCells();
        for (const std::string& text : texts)
            cells[n++].setString(text.data(), text.size());
        if (number)
            cells[n++].setInt(*number);
        // The base class name is needed because this class's own call hides the inherited one.
        return SystemNativesTest::call(handler, n);
    }
    std::string raised() { return SystemNativesTest::raised() ? "raised" : ""; }

    fs::path folder;
};

TEST_F(FileNatives, ModesAndChmodUseTheMask) {
    // 0x124 is octal 0444, read permission for owner, group and others.
    int32_t readOnly = 0x124;
    EXPECT_EQ(call(systemChmod, {path("a.txt")}, &readOnly).payload.boolean, 1);
    struct stat info{};
    ASSERT_EQ(stat(path("a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    // The answer joins the file type to the permissions: 0x8000 for a regular file plus 0x124.
    EXPECT_EQ(call(systemGetFileMode, {path("a.txt")}).payload.i32, 0x8124);
    // 0x1B6 is octal 0666 and 0xE00 is octal 07000. The stat below keeps those upper bits in its
    // mask, so they would show if chmod had applied them.
    int32_t withSticky = 0x1B6 | 0xE00;  // set-id and sticky bits are dropped
    EXPECT_EQ(call(systemChmod, {path("a.txt")}, &withSticky).payload.boolean, 1);
    ASSERT_EQ(stat(path("a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    // Only the type bits are compared, since the permissions of a new folder depend on the umask.
    EXPECT_EQ(call(systemGetFileMode, {path("sub")}).payload.i32 & 0xF000, 0x4000);
    EXPECT_EQ(call(systemGetFileMode, {path("missing")}).payload.i32, 0);
    EXPECT_EQ(call(systemGetFileSize, {path("a.txt")}).payload.i64, 5);
    // A missing file has mode 0, but asking for its size raises, so a caller can tell it from an
    // empty file.
    call(systemGetFileSize, {path("missing")});
    EXPECT_EQ(raised(), "raised");
}

// Each refused operation answers false and leaves the folder as it was.
TEST_F(FileNatives, RefusedOperationsChangeNothing) {
    // The part before the NUL names a file that exists. A native that stopped at the NUL would
    // find, delete or rename a.txt instead of answering false.
    const std::string withNul = path("a.txt") + std::string(1, '\0') + "x";
    struct Case {
        const char* what;
        NativeHandler handler;
        std::initializer_list<std::string> texts;
    };
    const Case cases[] = {
        {"rename onto a file", systemRename, {path("a.txt"), path("b.txt")}},
        {"rename onto a folder", systemRename, {path("sub"), path("b.txt")}},
        {"deleteFile of a folder", systemDeleteFile, {path("sub")}},
        {"deleteFile of a NUL path", systemDeleteFile, {withNul}},
        {"fileExists of a NUL path", systemFileExists, {withNul}},
        {"rename from a NUL path", systemRename, {withNul, path("c.txt")}},
        {"mkdir of an existing folder", systemMkdir, {path("sub")}},
        {"mkdir without its parent", systemMkdir, {path("none/deeper")}},
        {"rmdir of a file", systemRmdir, {path("a.txt")}},
        {"chdir to a NUL path", systemChdir, {(folder / "sub").string() + std::string(1, '\0')}},
    };
    // The cases share one folder without resetting it, so the checks after the loop cover all of
    // them together, and a case that did change something could also upset later ones.
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.handler, c.texts).payload.boolean, 0) << c.what;
        // A refusal is only an answer of false; no exception may be left pending.
        EXPECT_EQ(raised(), "") << c.what;
    }
    std::ifstream a(folder / "a.txt"), b(folder / "b.txt");
    std::string aText, bText;
    a >> aText;
    b >> bText;
    EXPECT_EQ(aText, "12345");
    EXPECT_EQ(bText, "b");
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_FALSE(fs::exists(folder / "c.txt"));
}

// The steps build on each other: a.txt becomes c.txt, which is then deleted, and the folder made
// by mkdir is the one rmdir takes away.
TEST_F(FileNatives, SuccessfulOperations) {
    EXPECT_EQ(call(systemRename, {path("a.txt"), path("c.txt")}).payload.boolean, 1);
    EXPECT_EQ(call(systemFileExists, {path("c.txt")}).payload.boolean, 1);
    EXPECT_EQ(call(systemFileExists, {path("a.txt")}).payload.boolean, 0);
    EXPECT_EQ(call(systemDeleteFile, {path("c.txt")}).payload.boolean, 1);
    EXPECT_EQ(call(systemMkdir, {path("new")}).payload.boolean, 1);
    EXPECT_EQ(call(systemRmdir, {path("new")}).payload.boolean, 1);
    EXPECT_FALSE(fs::exists(folder / "new"));
}

TEST_F(FileNatives, NullPathsRaiseButChdirAnswersFalse) {
    for (NativeHandler handler : {systemGetFileSize, systemDeleteFile, systemFileExists, systemGetFileMode,
                                  systemMkdir, systemRmdir, systemRename}) {
        // An empty list passes zero arguments over cleared cells, which the natives treat as a
        // null path.
        call(handler, {});
        EXPECT_EQ(raised(), "raised");
    }
    EXPECT_EQ(call(systemChdir, {}).payload.boolean, 0);
    EXPECT_EQ(raised(), "");
}

TEST_F(FileNatives, ProgramPathsComeFromTheRecordedStart) {
    struct Case {
        const char* programPath;
        const char* directory;
    };
    // The directory is the text before the last slash: "/opt/app/bin/tool" gives "/opt/app/bin"
    // and "/tool" gives an empty string. A path without a slash comes back whole.
    const Case cases[] = {{"/opt/app/bin/tool", "/opt/app/bin"}, {"tool", "tool"}, {"", ""}, {"/tool", ""}};
    for (const Case& c : cases) {
        // Setting the path on the runtime makes the expected answers independent of where the test
        // binary lies.
        runtime.programPath = c.programPath;
        Value app = call(systemGetAppPath, {});
        Value directory = call(systemGetAppDirectory, {});
        EXPECT_EQ(std::string(app.payload.text, app.length), c.programPath);
        EXPECT_EQ(std::string(directory.payload.text, directory.length), c.directory) << c.programPath;
        app.clear();
        directory.clear();
    }
    // The native reports this recorded folder, not the process's current one, so "/start" need not
    // exist.
    runtime.currentFolder = "/start";
    Value work = call(systemGetWorkDirector, {});
    EXPECT_EQ(std::string(work.payload.text, work.length), "/start");
    work.clear();
}

} // namespace
} // namespace mrvm
