// Parsed POST bodies without a daemon: the iterator fed as the post
// processor feeds it, upload names and files, and their removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "natives/net/http/uploads.h"
#include "platform/executable.h"

namespace mrvm::test {
namespace {

namespace fs = std::filesystem;

struct UploadFolder : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("mrvm_uploads_" + std::to_string(::getpid()));
    XWebsite* site = new XWebsite;
    HttpRequestContext* request = new HttpRequestContext;

    void SetUp() override {
        fs::remove_all(folder);
        ASSERT_TRUE(makeUploadFolder(folder.string()));
        site->tempDirectory = folder.string();
        request->site = site;
    }
    void TearDown() override {
        removeUploadFiles(request);
        request->release();
        site->refcount.fetch_sub(1);
        delete site;
        fs::remove_all(folder);
    }
    void feed(const char* key, const char* fileName, std::string_view data, uint64_t offset) {
        EXPECT_EQ(postItemIterator(request, MHD_POSTDATA_KIND, key, fileName, nullptr, nullptr, data.data(),
                                   offset, data.size()),
                  MHD_YES);
    }
    // The Linux path of an item's runtime path text.
    static std::string onDisk(const std::string& path) { return platform::systemPath(path.c_str()); }
    static std::string contents(const std::string& path) {
        std::ifstream in(onDisk(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(UploadName, SixteenCharactersOfTheAlphabetNeverRepeated) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        std::string name = uploadFileName();
        ASSERT_EQ(name.size(), 16u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdefghiklmnopqrstuvwxyz"), std::string::npos) << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

TEST_F(UploadFolder, TheFolderAndEveryFileAreTheOwnersOnly) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    feed("f", "one.txt", "x", 0);
    closeUploadFiles(request);
    std::string path = onDisk(request->postItems["f"][0].localPath);
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(UploadFolder, RepeatedFieldsKeepTheLastAndFilesAccumulate) {
    feed("a", nullptr, "1", 0);
    feed("f", "one.txt", "first ", 0);
    feed("f", "one.txt", "file", 6);
    feed("a", nullptr, "2", 0);
    feed("f", "two.txt", "second", 0);
    feed("a", nullptr, "0", 1);
    closeUploadFiles(request);
    ASSERT_EQ(request->postItems["a"].size(), 1u);
    EXPECT_EQ(request->postItems["a"][0].content, "20");
    std::vector<PostItem>& files = request->postItems["f"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileName, "one.txt");
    EXPECT_EQ(files[1].fileName, "two.txt");
    EXPECT_NE(files[0].localPath, files[1].localPath);
    EXPECT_EQ(contents(files[0].localPath), "first file");
    EXPECT_EQ(contents(files[1].localPath), "second");
    EXPECT_EQ(fs::path(onDisk(files[0].localPath)).parent_path(), folder);
}

// The post processor may open a file part with an empty chunk at offset 0
// and hand its first bytes at offset 0 again: one part, one item and file.
// A part that starts after bytes were written is a new item.
TEST_F(UploadFolder, AnEmptyFirstChunkAndTheBytesAfterItMakeOneFile) {
    feed("f", "one.txt", "", 0);
    feed("f", "one.txt", "first ", 0);
    feed("f", "one.txt", "part", 6);
    feed("f", "one.txt", "second", 0);
    feed("f", "two.txt", "", 0);
    closeUploadFiles(request);
    std::vector<PostItem>& files = request->postItems["f"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(contents(files[0].localPath), "first part");
    EXPECT_EQ(contents(files[1].localPath), "second");
    EXPECT_EQ(files[2].fileName, "two.txt");
    EXPECT_EQ(contents(files[2].localPath), "");
    EXPECT_EQ(request->uploadFiles.size(), 3u);
}

// `filename=""` (a browser's empty file input, or a client's own choice)
// still names a file part: its later chunks continue the same file.
TEST_F(UploadFolder, AFilePartWithAnEmptyNameArrivesInPiecesAsOneFile) {
    feed("f", "", "first ", 0);
    feed("f", "", "part", 6);
    feed("f", "", "second", 0);
    closeUploadFiles(request);
    std::vector<PostItem>& files = request->postItems["f"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fileName, "");
    EXPECT_EQ(contents(files[0].localPath), "first part");
    EXPECT_EQ(contents(files[1].localPath), "second");
    EXPECT_EQ(request->uploadFiles.size(), 2u);
}

TEST_F(UploadFolder, ARequestRemovesOnlyTheFilesItMade) {
    std::string other = (folder / "other").string();
    std::ofstream(other) << "kept";
    feed("f", "one.txt", "x", 0);
    closeUploadFiles(request);
    std::string made = onDisk(request->postItems["f"][0].localPath);
    ASSERT_TRUE(fs::exists(made));
    request->postItems["f"][0].localPath = other;  // an item naming a file the request did not make
    removeUploadFiles(request);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(UploadFolder, AFileThatCannotBeMadeLeavesItsItemWithoutAPath) {
    site->tempDirectory = (folder / "missing").string();
    feed("f", "one.txt", "dropped", 0);
    feed("f", "one.txt", " too", 7);
    ASSERT_EQ(request->postItems["f"].size(), 1u);
    EXPECT_EQ(request->postItems["f"][0].fileName, "one.txt");
    EXPECT_TRUE(request->postItems["f"][0].localPath.empty());
    EXPECT_TRUE(request->uploadFiles.empty());
}

} // namespace
} // namespace mrvm::test
