// Printing writes marks into the shared tree: printers on several threads
// must each see the tree whole, never one another's marks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/natives/data/json_test_trees.h"

namespace mrvm {
namespace {

using JsonPrintLock = jsontest::JsonTest;

TEST_F(JsonPrintLock, ThreadsPrintingOneTreeAllGetItsText) {
    JsonEntry* tree = jsonParseText(R"({"a":[1,2,{"b":[3,{"c":null}]}],"d":{"e":"f"},"g":[[],[[]]]})");
    ASSERT_NE(tree, nullptr);
    const std::string compactText = jsontest::compact(tree);
    const std::string formattedText = jsontest::formatted(tree);
    std::vector<std::thread> printers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        printers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                bool formatted = (i + t) % 2;
                std::string text = formatted ? jsontest::formatted(tree) : jsontest::compact(tree);
                wrong[static_cast<size_t>(t)] += text != (formatted ? formattedText : compactText);
            }
        });
    }
    for (std::thread& printer : printers)
        printer.join();
    for (int count : wrong)
        EXPECT_EQ(count, 0);
    jsonRelease(tree);
}

}  // namespace
}  // namespace mrvm
