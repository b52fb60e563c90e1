// The payload appended to a program: round trip through the reading code,
// files without a payload, damaged footers and directories, and the embed
// tool with its CMake function end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "platform/executable.h"
#include "runtime/loader/embedded_image.h"

namespace mrvm {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();  // one bulk copy: the test program itself is tens of megabytes
    return bytes.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string entryOf(const fs::path& path, uint32_t kind = kPayloadImage) {
    uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!readPayloadEntry(path.c_str(), kind, &data, &length)) return "<none>";
    std::string out(reinterpret_cast<char*>(data), length);
    std::free(data);
    return out;
}

class Payload : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("mrvm-embed-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        program = platform::executablePath();  // this test program stands in for a runtime
        image = folder / "image.bin";
        writeAll(image, std::string("MB! image bytes\0\x01\x02", 18));
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder, image;
    std::string program;
};

TEST_F(Payload, RoundTripThroughACopyOfAProgram) {
    fs::path output = folder / "embedded";
    std::string error;
    ASSERT_TRUE(embedImage(program.c_str(), image.c_str(), output.c_str(), error)) << error;
    EXPECT_EQ(entryOf(output), readAll(image));
    EXPECT_EQ(entryOf(output, 2), "<none>") << "no entry of another kind";
    std::string bytes = readAll(output);
    EXPECT_EQ(bytes.compare(0, fs::file_size(program), readAll(program)), 0) << "the program is copied unchanged";
    EXPECT_NE(fs::status(output).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Embedding into an embedded program replaces its payload.
    fs::path again = folder / "again";
    writeAll(image, "second");
    ASSERT_TRUE(embedImage(output.c_str(), image.c_str(), again.c_str(), error)) << error;
    EXPECT_EQ(entryOf(again), "second");
    EXPECT_EQ(fs::file_size(again), fs::file_size(program) + buildPayload({{kPayloadImage, "second"}}).size());
}

TEST_F(Payload, FilesWithoutAPayloadReportNone) {
    writeAll(folder / "empty", "");
    writeAll(folder / "short", "MRVMPAYL");
    EXPECT_EQ(entryOf(program), "<none>");
    EXPECT_EQ(entryOf(folder / "empty"), "<none>");
    EXPECT_EQ(entryOf(folder / "short"), "<none>");
    EXPECT_EQ(entryOf(folder / "missing"), "<none>");
    EXPECT_EQ(entryOf(folder), "<none>") << "a folder";
}

// Damage to the footer or the directory of "prefix + payload": each case
// patches bytes counted from the end of the file (or cuts the file) and the
// reader must report no payload, never read outside the file.
TEST_F(Payload, DamagedFooterOrDirectoryReportsNone) {
    const std::string prefix = "some program bytes";
    const std::string payload = buildPayload({{kPayloadImage, "IMAGE"}});
    auto le64 = [](uint64_t v) {
        std::string s(8, '\0');
        for (int i = 0; i < 8; i++) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    auto le32 = [&](uint32_t v) { return le64(v).substr(0, 4); };
    struct Case {
        const char* what;
        uint64_t fromEnd;  // where the patch starts, counted back from the end
        std::string patch;
        uint64_t cut = 0;  // bytes removed from the end first
    } cases[] = {
        {"magic", 32, "MRVMPAYX"},
        {"version", 24, le32(2)},
        {"no entries", 20, le32(0)},
        {"too many entries", 20, le32(kPayloadMaxEntries + 1)},
        {"entries beyond the payload", 20, le32(3)},
        {"payload longer than the file", 16, le64(1u << 20)},
        {"payload length overflow", 16, le64(~uint64_t{0})},
        {"payload shorter than its directory", 16, le64(40)},
        {"reserved word", 8, le64(1)},
        {"entry offset beyond the data", 32 + 16, le64(6)},
        {"entry length beyond the data", 32 + 8, le64(6)},
        {"entry length overflow", 32 + 8, le64(~uint64_t{0})},
        {"directory reserved word", 32 + 20, le32(1)},
        {"truncated footer", 0, "", 1},
        {"truncated to the footer's half", 0, "", 16},
    };
    for (const Case& c : cases) {
        std::string bytes = prefix + payload;
        bytes.resize(bytes.size() - c.cut);
        if (!c.patch.empty()) bytes.replace(bytes.size() - c.fromEnd, c.patch.size(), c.patch);
        writeAll(folder / "damaged", bytes);
        EXPECT_EQ(entryOf(folder / "damaged"), "<none>") << c.what;
    }
    writeAll(folder / "sound", prefix + payload);
    EXPECT_EQ(entryOf(folder / "sound"), "IMAGE") << "the unpatched file reads";
}

int runProgram(const std::string& path) {
    int status = std::system(("'" + path + "' > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The probe exits 0 when it finds its own image with the expected bytes and
// kExitMissingImage when it has none; the embedded copy is made by the build.
TEST(EmbedTool, ProgramFindsItsOwnImage) {
    EXPECT_EQ(runProgram(MRVM_PROBE_PLAIN), kExitMissingImage);
    EXPECT_EQ(runProgram(MRVM_PROBE_EMBEDDED), 0);
}

} // namespace
} // namespace mrvm
