// JSON text against python3's json module, both ways: what we print compact
// python reads back as the same tree, and what python writes (ASCII only,
// surrogate pairs for the astral planes) we read as the same tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/natives/data/json_test_trees.h"

namespace mrvm {
namespace {

using jsontest::compact;
using jsontest::JsonTest;

using JsonInterop = JsonTest;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/mrvm-json-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

int runPython(const std::string& arguments) {
    std::string command = std::string(MRVM_TEST_PYTHON) + " " + MRVM_JSON_INTEROP + " " + arguments;
    return std::system(command.c_str());
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(JsonInterop, PythonReadsOurCompactPrintAsTheSameTree) {
    TempDir dir;
    jsontest::TreeMaker maker(77);
    std::vector<JsonEntry*> trees;
    {
        std::ofstream ours(dir.file("ours.json"));
        for (int i = 0; i < 500; ++i) {
            trees.push_back(maker.make());
            ours << compact(trees.back()) << '\n';
        }
    }
    ASSERT_EQ(runPython("redump " + dir.file("ours.json") + " " + dir.file("python.json")), 0);
    std::vector<std::string> lines = readLines(dir.file("python.json"));
    ASSERT_EQ(lines.size(), trees.size());
    for (size_t i = 0; i < trees.size(); ++i) {
        JsonEntry* back = jsonParseText(lines[i].c_str());
        ASSERT_NE(back, nullptr) << lines[i];
        std::string where;
        EXPECT_TRUE(jsontest::sameTree(trees[i]->item, back->item, 1e-12, where)) << where << "\n" << lines[i];
        jsonRelease(back);
        jsonRelease(trees[i]);
    }
}

TEST_F(JsonInterop, WeReadPythonsAsciiOutputAsTheSameTree) {
    TempDir dir;
    ASSERT_EQ(runPython("corpus 20261214 500 " + dir.file("python.json")), 0);
    std::vector<std::string> lines = readLines(dir.file("python.json"));
    ASSERT_EQ(lines.size(), 500u);
    {
        std::ofstream ours(dir.file("ours.json"));
        for (const std::string& line : lines) {
            JsonEntry* parsed = jsonParseText(line.c_str());
            ASSERT_NE(parsed, nullptr) << line;
            ours << compact(parsed) << '\n';
            jsonRelease(parsed);
        }
    }
    EXPECT_EQ(runPython("compare " + dir.file("python.json") + " " + dir.file("ours.json")), 0);
}

}  // namespace
}  // namespace mrvm
