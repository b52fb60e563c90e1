// File opens with conditions: a private create that refuses whatever is at
// the path, and an unshared open refused while another holds its lock,
// emptying nothing then.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mrvm::platform {
namespace {

// Gives each test a new directory of its own, removed with everything in it afterwards, so fixed
// names such as "data" cannot clash between tests or runs.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mrvm-files-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the pattern has to be a writable
        // array and is copied to folder only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const char* name) const { return folder + "/" + name; }
    // A file that cannot be opened also reads as an empty string, so this alone does not tell a
    // missing file from an empty one.
    static std::string contentOf(const std::string& file) {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    }
    std::string folder;
};

TEST_F(FilesTest, PrivateFileIsCreatedOnlyWhereNothingIs) {
    std::ofstream(path("taken")) << "kept";
    // The link dangles on purpose: nothing creates "target", so its existence at the end would
    // mean that the create went through the link.
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    struct Case {
        const char* name;
        int refusal;  // 0: created
    };
    for (const Case& c : {Case{"fresh", 0}, Case{"taken", -EEXIST}, Case{"link", -EEXIST}}) {
        // The result is either a descriptor of 0 or more, or a negated errno value, which is why
        // the refusals are compared with -EEXIST.
        int fd = createPrivateFile(path(c.name).c_str());
        if (c.refusal == 0) {
            ASSERT_GE(fd, 0) << c.name;
            struct stat info {};
            ASSERT_EQ(fstat(fd, &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
            closeFile(fd);
        } else {
            EXPECT_EQ(fd, c.refusal) << c.name;
        }
    }
    EXPECT_EQ(contentOf(path("taken")), "kept");
    EXPECT_FALSE(std::filesystem::exists(path("target"))) << "the link was followed";
}

TEST_F(FilesTest, UnsharedOpenIsRefusedWhileTheLockIsHeldAndEmptiesNothingThen) {
    std::ofstream(path("data")) << "content";
    const int readWrite = openFlags({.read = true, .write = true});
    const int truncating = openFlags({.read = true, .write = true, .truncate = true});
    int first = openUnshared(path("data"), readWrite);
    ASSERT_NE(first, kNoDescriptor);
    EXPECT_EQ(openUnshared(path("data"), readWrite), kNoDescriptor);
    // The content check after this needs the lock to be obtained before the file is emptied;
    // truncating as part of the open itself would already have lost the text.
    EXPECT_EQ(openUnshared(path("data"), truncating), kNoDescriptor);
    EXPECT_EQ(contentOf(path("data")), "content");
    closeFile(first);

    int second = openUnshared(path("data"), truncating);
    ASSERT_NE(second, kNoDescriptor);
    EXPECT_EQ(fileLength(second), 0);
    closeFile(second);
    // A NUL ends no path short: this would name the free "data" otherwise.
    EXPECT_EQ(openUnshared(path("data") + std::string(1, '\0') + "x", readWrite), kNoDescriptor);
}

} // namespace
} // namespace mrvm::platform
