// /File called by its registration positions over a temporary folder tree:
// path answers, file operations, listings by number and the finalizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "natives/support/native.h"
#include "natives/system/file_path.h"
#include "natives/system/system_classes.h"
#include "class_positions_fixture.h"

namespace mrvm {
namespace {

// These tests call the entries of fileNatives on objects of a test class, against a fresh folder
// under /tmp. The enumerators index the entry table, so their order must stay that of the
// registration. Arguments travel in the two shared cells and results come back in the shared
// scratch cell, so each call overwrites the answer of the one before. file builds an object
// through a constructor entry, and text, answer and number wrap call, expect no exception and read
// scratch.
enum : size_t {
    construct, constructPath, constructChild, getPath, getName, isDirectory, open, find, close, chmodPos, mode,
    remove, rename, lastModifiedTime, length, mkdirPos, exists, parentPath, extension, finalize
};

class FileNatives : public test::ClassPositionsTest<2> {
public:
    FileNatives() : ClassPositionsTest(fileNatives, finalize) {}
    void SetUp() override {
        ClassPositionsTest::SetUp();
        // A fatal failure in the base setup only returns from that function, so it has to be
        // checked here before the class is defined.
        if (HasFatalFailure())
            return;
        fileClass = define("/TestFile", kTagObject, 1);
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array, and root is taken from it only after the call.
        char pattern[] = "/tmp/mrvm-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // With an error_code a failed removal does not throw, so the base teardown below still
        // runs.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        ClassPositionsTest::TearDown();
    }

    // Calls entry `position` on `self` with the first `count` cells; "" when
    // nothing was raised, else "class message".
    std::string call(size_t position, Value& self, uint64_t count, Value& result) {
        invoke(position, self, count, result);
        return raisedText();
    }
    // A /File object for `path` (made with no path when null).
    Value& file(const char* path) {
        Value& cell = newObject(fileClass);
        if (path) {
            // This overwrites cell 0, so a test makes its file objects first and fills in the
            // arguments of its own call afterwards.
            setText(0, path);
            EXPECT_EQ(call(constructPath, cell, 1, scratch), "");
        } else {
            EXPECT_EQ(call(construct, cell, 0, scratch), "");
        }
        return cell;
    }
    Value& file(const std::string& path) { return file(path.c_str()); }

    std::string text(size_t position, Value& self) {
        EXPECT_EQ(call(position, self, 0, scratch), "");
        // The marker keeps a null answer apart from an empty text, a difference the tests check
        // for objects without a path.
        if (scratch.tag != kTagString)
            return "<null>";
        return test::textOf(scratch);
    }
    bool answer(size_t position, Value& self, uint64_t count = 0) {
        EXPECT_EQ(call(position, self, count, scratch), "");
        return scratch.tag == kTagBool && scratch.payload.boolean;
    }
    // An int result is read from the 32-bit member and anything else from the 64-bit one, so mode
    // and length can share this helper.
    int64_t number(size_t position, Value& self, uint64_t count = 0) {
        EXPECT_EQ(call(position, self, count, scratch), "");
        return scratch.tag == kTagInt ? scratch.payload.i32 : scratch.payload.i64;
    }

    Class* fileClass = nullptr;
    std::string root;
};

TEST_F(FileNatives, PathAnswersComeFromTheNormalisedPath) {
    Value& path = file("C:/a/./b/../c.txt");
    EXPECT_EQ(text(getPath, path), "C:\\a\\c.txt");
    EXPECT_EQ(text(getName, path), "c.txt");
    EXPECT_EQ(text(parentPath, path), "C:\\a");
    EXPECT_EQ(text(extension, path), ".txt");

    // Without a dot the extension is an empty text, not null.
    for (const char* name : {"readme", "a/b"})
        EXPECT_EQ(text(extension, file(name)), "") << name;

    // This object has a peer but no path: path and name answer null, while the parent is an empty
    // text.
    Value& empty = file(nullptr);
    EXPECT_EQ(text(getPath, empty), "<null>");
    EXPECT_EQ(text(getName, empty), "<null>");
    EXPECT_EQ(text(parentPath, empty), "");
    EXPECT_FALSE(answer(isDirectory, empty));

    // No constructor entry ran here, so there is no peer, and getPath raises instead of answering
    // null as it does for the object above.
    Value& noPeer = newObject(fileClass);
    EXPECT_EQ(call(getPath, noPeer, 0, scratch), "/IllegalArgumentException object is nilptr");
    setNullObject(cells[0]);
    EXPECT_EQ(call(constructPath, noPeer, 1, scratch), "/IllegalArgumentException buffer is nilptr");
}

TEST_F(FileNatives, FileOperationsOnATemporaryTree) {
    std::string big = root + "/big";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The size, 3221225472, is above 2147483647, so a length squeezed through a signed 32-bit
    // integer would come out wrong. ftruncate sets it without the test writing any data.
    ASSERT_EQ(ftruncate(fd, 3221225472LL), 0);
    ::close(fd);
    Value& bigFile = file(big);
    EXPECT_EQ(number(length, bigFile), 3221225472LL);
    EXPECT_TRUE(answer(exists, bigFile));
    EXPECT_FALSE(answer(isDirectory, bigFile));
    // The mode holds both file type and permissions; S_IFMT keeps the type, and 07777 further down
    // keeps the permission bits that chmod set to 0600.
    EXPECT_EQ(number(mode, bigFile) & S_IFMT, S_IFREG);
    cells[0].setInt(0600);
    EXPECT_TRUE(answer(chmodPos, bigFile, 1));
    EXPECT_EQ(number(mode, bigFile) & 07777, 0600);
    EXPECT_GT(number(lastModifiedTime, bigFile), 1600000000000LL);

    // A missing path: no length, the zero time, and it passes as a directory.
    Value& missing = file(root + "/missing");
    EXPECT_EQ(call(length, missing, 0, scratch), "/IllegalArgumentException can't access file");
    EXPECT_EQ(number(lastModifiedTime, missing), -11644473600000LL);
    EXPECT_FALSE(answer(exists, missing));
    EXPECT_EQ(number(mode, missing), 0);
    EXPECT_TRUE(answer(isDirectory, missing));
    EXPECT_FALSE(answer(remove, missing));

    // A NUL in the path reaches nothing, not the path before it.
    std::string withNul = big + std::string(1, '\0') + "x";
    // setText passes data and size, so the NUL and the x behind it reach the constructor. The file
    // helper would not do, since it goes through c_str and the text would end at the NUL.
    setText(0, withNul);
    Value& nul = newObject(fileClass);
    EXPECT_EQ(call(constructPath, nul, 1, scratch), "");
    // Cut at the NUL, the path would name the big file: exists would then answer true, and remove
    // would delete the file that the rename below needs.
    EXPECT_FALSE(answer(exists, nul));
    EXPECT_FALSE(answer(remove, nul));

    // rename moves the file, keeps the object's path and never replaces a file.
    Value& moved = file(root + "/moved");
    setText(0, root + "/moved");
    EXPECT_TRUE(answer(rename, bigFile, 1));
    // The object still names the old path, so exists turns false for it, while moved, built for
    // the new path before the rename, now finds the file.
    EXPECT_EQ(text(getPath, bigFile), normalizePath(big));
    EXPECT_FALSE(answer(exists, bigFile));
    EXPECT_TRUE(answer(exists, moved));
    Value& other = file(root + "/other");
    // One check covers both calls: a failed open gives -1, and closing -1 fails too. The file must
    // exist, or the refused rename below would have nothing to protect.
    ASSERT_EQ(::close(::open((root + "/other").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    setText(0, root + "/other");
    EXPECT_FALSE(answer(rename, moved, 1));
    EXPECT_TRUE(answer(exists, moved));
    EXPECT_TRUE(answer(exists, other));
    setNullObject(cells[0]);
    EXPECT_EQ(call(rename, moved, 1, scratch), "/IllegalArgumentException path is null");

    // A link to a folder is removed itself; the folder stays.
    Value& folder = file(root + "/folder");
    EXPECT_TRUE(answer(mkdirPos, folder));
    // The folder exists by now, so making it a second time answers false and raises nothing.
    EXPECT_FALSE(answer(mkdirPos, folder));
    ASSERT_EQ(symlink((root + "/folder").c_str(), (root + "/link").c_str()), 0);
    Value& link = file(root + "/link");
    EXPECT_TRUE(answer(remove, link));
    EXPECT_TRUE(answer(exists, folder));
    EXPECT_TRUE(answer(remove, folder));
    EXPECT_FALSE(answer(exists, folder));
}

TEST_F(FileNatives, ChildrenNeedADirectoryParent) {
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::close(::open((root + "/f").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // An empty raised means that the constructor must succeed, and only then is path compared.
    struct Case {
        std::string parent;  // "" for no parent
        const char* name;
        std::string raised;
        std::string path;
    };
    // getPath answers with backslashes while the temporary root is written with slashes, so the
    // expected paths start from the normalised root.
    const std::string base = normalizePath(root);
    const Case cases[] = {
        {root + "/d", "x/../y", "", base + "\\d\\y"},
        {root + "/none", "y", "", base + "\\none\\y"},  // a missing parent passes
        {root + "/f", "y", "/IllegalArgumentException parent:" + base + "\\f not a directory", ""},
        {"", "y", "/IllegalArgumentException parent is nilptr", ""},
        {root + "/d", nullptr, "/IllegalArgumentException filename is nilptr", ""},
    };
    for (const Case& c : cases) {
        // The parent is built before the cells are filled, because file itself writes its path
        // into cell 0.
        Value* parent = c.parent.empty() ? nullptr : &file(c.parent);
        Value& child = newObject(fileClass);
        if (parent)
            cells[0].assign(*parent);
        else
            setNullObject(cells[0]);
        if (c.name)
            setText(1, c.name);
        else
            setNullObject(cells[1]);
        EXPECT_EQ(call(constructChild, child, 2, scratch), c.raised) << c.parent;
        if (c.raised.empty()) {
            EXPECT_EQ(text(getPath, child), c.path) << c.parent;
        }
    }
}

// Listings are numbers: every entry once, then false; a closed or forged
// number answers false and closing it again does nothing.
TEST_F(FileNatives, ListingsByNumber) {
    // The third name is a legal file name on this platform, but a backslash separates folders in
    // the paths of these natives. The expected set below leaves it out, so the listing must skip
    // it.
    for (const char* name : {"a", "b.txt", "back\\slash"})
        ASSERT_EQ(::close(::open((root + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    Value& folder = file(root);
    // Zero is the answer for a folder that can't be opened, as the missing one at the end shows,
    // so a real listing must have another number.
    int64_t handle = number(open, folder);
    ASSERT_NE(handle, 0);

    Value& entry = file(nullptr);
    std::set<std::string> seen;
    std::set<std::string> directories;
    // find takes the listing number in cell 0 and an existing /File object in cell 1, which it
    // points at the next entry. The same object is reused, so its name is copied into the set
    // before the next call.
    cells[0].setLong(handle);
    cells[1].assign(entry);
    while (answer(find, folder, 2)) {
        std::string name = text(getName, entry);
        seen.insert(name);
        if (answer(isDirectory, entry))
            directories.insert(name);
        // Both arguments are set again for every round, so the loop does not depend on find
        // leaving the cells as they were.
        cells[0].setLong(handle);
        cells[1].assign(entry);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b.txt", "sub"}));
    EXPECT_EQ(directories, (std::set<std::string>{"sub"}));
    // An exhausted listing that is still open keeps answering false.
    EXPECT_FALSE(answer(find, folder, 2));

    cells[0].setLong(handle);
    EXPECT_EQ(call(close, folder, 1, scratch), "");
    // The four numbers are the one just closed, one that open did not return here, a negative one
    // and the zero of a failed open.
    for (int64_t stale : {handle, handle + 1000, int64_t{-1}, int64_t{0}}) {
        cells[0].setLong(stale);
        cells[1].assign(entry);
        EXPECT_FALSE(answer(find, folder, 2)) << stale;
        cells[0].setLong(stale);
        EXPECT_EQ(call(close, folder, 1, scratch), "") << stale;
    }

    Value& missing = file(root + "/missing");
    EXPECT_EQ(number(open, missing), 0);
}

TEST_F(FileNatives, FinalizeClearsThePeer) {
    Value& path = file("x");
    ASSERT_EQ(call(finalize, path, 0, scratch), "");
    EXPECT_EQ(call(getPath, path, 0, scratch), "/IllegalArgumentException object is nilptr");
    // A second finalize must do nothing, and TearDown runs the entry on this object once more.
    EXPECT_EQ(call(finalize, path, 0, scratch), "");
}

} // namespace
} // namespace mrvm
