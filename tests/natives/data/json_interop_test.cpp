// JSON text against python3's json module, both ways: what we print compact
// python reads back as the same tree, and what python writes (ASCII only,
// surrogate pairs for the astral planes) we read as the same tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/natives/data/json_test_trees.h"

namespace mrvm {
namespace {

using jsontest::compact;
using jsontest::JsonTest;
using jsontest::makeKind;
using jsontest::makeNumber;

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

// Doubles of every magnitude, subnormals and the extremes included, and
// 64-bit integers of every size, as "d <hex>" and "i <decimal>" lines for
// json_interop.py; each is also made into an array of number items.
struct NumberSample {
    std::string lines;
    JsonEntry* array;
};

NumberSample sampleNumbers(uint64_t seed) {
    std::mt19937_64 random(seed);
    NumberSample sample{"", makeKind(kJsonArray)};
    char line[64];
    for (double d : {0.1234567, 1e-7, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.3}) {
        std::snprintf(line, sizeof line, "d %a\n", d);
        sample.lines += line;
        jsonAppend(sample.array->item, makeNumber(d, 0));
    }
    for (int n = 0; n < 10000; ++n) {
        uint64_t bits = random();
        if (n % 10 == 0)
            bits &= 0x800FFFFFFFFFFFFFull;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d) || d == 0)
            d = 1.5;
        std::snprintf(line, sizeof line, "d %a\n", d);
        sample.lines += line;
        jsonAppend(sample.array->item,
                   makeNumber(d, std::fabs(d) < 9e18 ? static_cast<int64_t>(d) : INT64_MIN));
    }
    for (int n = 0; n < 10000; ++n) {
        uint64_t magnitude = random() >> (random() % 64);
        auto value = static_cast<int64_t>(n % 2 ? magnitude : 0 - magnitude);
        if (n < 2)
            value = n ? INT64_MAX : INT64_MIN;
        sample.lines += "i " + std::to_string(value) + "\n";
        jsonAppend(sample.array->item, makeNumber(static_cast<double>(value), value));
    }
    return sample;
}

// Python's numbers parse to exactly its values, and our print of what we
// parsed reads in python as exactly those values again.
TEST_F(JsonInterop, PythonsNumbersParseExactlyAndOurPrintReadsBackExactly) {
    TempDir dir;
    NumberSample sample = sampleNumbers(4401);
    std::ofstream(dir.file("values.txt")) << sample.lines;
    ASSERT_EQ(runPython("numbers " + dir.file("values.txt") + " " + dir.file("python.json")), 0);
    std::vector<std::string> lines = readLines(dir.file("python.json"));
    ASSERT_EQ(lines.size(), 1u);
    JsonEntry* parsed = jsonParseText(lines[0].c_str());
    ASSERT_NE(parsed, nullptr);
    const JsonEntry* ours = parsed->item->child;
    const JsonEntry* expected = sample.array->item->child;
    for (int n = 0; expected && ours; ++n, ours = ours->next, expected = expected->next) {
        ASSERT_EQ(ours->item->valueDouble, expected->item->valueDouble) << "number " << n;
        if (static_cast<double>(expected->item->valueInt) == expected->item->valueDouble) {
            ASSERT_EQ(ours->item->valueInt, expected->item->valueInt) << "number " << n;
        }
    }
    EXPECT_EQ(ours, nullptr);
    EXPECT_EQ(expected, nullptr);
    std::ofstream(dir.file("ours.json")) << compact(parsed);
    EXPECT_EQ(runPython("checknumbers " + dir.file("values.txt") + " " + dir.file("ours.json")), 0);
    jsonRelease(parsed);
    jsonRelease(sample.array);
}

// Numbers made by the runtime print as texts python reads as the same values.
TEST_F(JsonInterop, PythonReadsOurNumbersExactly) {
    TempDir dir;
    NumberSample sample = sampleNumbers(4402);
    std::ofstream(dir.file("values.txt")) << sample.lines;
    std::ofstream(dir.file("ours.json")) << compact(sample.array);
    EXPECT_EQ(runPython("checknumbers " + dir.file("values.txt") + " " + dir.file("ours.json")), 0);
    jsonRelease(sample.array);
}

// A surrogate escape without its partner reads as U+FFFD, and the text
// around it stays: the document python wrote with the surrogates alone
// parses as the one it wrote with U+FFFD in their place.
TEST_F(JsonInterop, LoneSurrogatesFromPythonReadAsReplacementCharacters) {
    TempDir dir;
    ASSERT_EQ(runPython("surrogates " + dir.file("lone.json") + " " + dir.file("replaced.json")), 0);
    std::vector<std::string> lone = readLines(dir.file("lone.json"));
    std::vector<std::string> replaced = readLines(dir.file("replaced.json"));
    ASSERT_EQ(lone.size(), replaced.size());
    ASSERT_GT(lone.size(), 100u);
    for (size_t i = 0; i < lone.size(); ++i) {
        JsonEntry* ours = jsonParseText(lone[i].c_str());
        JsonEntry* theirs = jsonParseText(replaced[i].c_str());
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(theirs, nullptr);
        EXPECT_STREQ(ours->item->valueString, theirs->item->valueString) << lone[i];
        jsonRelease(ours);
        jsonRelease(theirs);
    }
}

}  // namespace
}  // namespace mrvm
