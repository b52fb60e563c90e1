// Breakpoint placement: source paths folded on both separators, the line
// taken or the nearest line with code of the same file, and the mark set
// and cleared without touching the other bits of the instruction word.
#include "debug/thread_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/interpreter_seam.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {
namespace {

TEST(FoldSourcePathTest, FoldsDotsOnBothSeparators) {
    struct Case {
        const char* path;
        const char* folded;
    } cases[] = {
        {"stepping.m", "stepping.m"},
        {"x\\..\\.\\stepping.m", "stepping.m"},
        {"src/./a/../b.m", "src/b.m"},
        {"src\\a\\b\\..\\..\\c.m", "src/c.m"},
        {"..\\up.m", "../up.m"},
        {"a/../../up.m", "../up.m"},
        {"/root/../../r.m", "/r.m"},
        {"C:\\src\\..\\m.m", "C:/m.m"},
        {"./", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foldSourcePath(c.path), c.folded) << c.path;
}

char* copyText(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// A module with two source files: "lib.m" (file key 7) with code on lines
// 2 and 5, "main.m" (file key 8) with code on lines 10 and 15.
class BreakpointPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        WideString path{};
        path.initFromUnits(u"m.mrl", 5);
        module = ModuleRef::adopt(new Module(path));
        path.destroy();
        module->globalBase = 7;
        module->sourcePaths = {copyText("lib.m"), copyText("main.m")};
        const uint32_t lines[] = {2, 5, 10, 15};
        for (int i = 0; i < 4; i++) {
            code[i] = 0x40000000u | uint32_t(i + 1);  // an opcode and the line-entry mark
            module->positions[uint64_t(i < 2 ? 7 : 8) << 32 | lines[i]] = reinterpret_cast<uintptr_t>(&code[i]);
        }
        module->mapsReady.store(1);
    }

    // The index of the one marked word, -1 when none, -2 when several.
    int marked() const {
        int found = -1;
        for (int i = 0; i < 4; i++)
            if (code[i] & kBreakpointMark)
                found = found == -1 ? i : -2;
        return found;
    }

    ModuleRef module;
    InstructionWord code[4] = {};
};

TEST_F(BreakpointPlacementTest, TakesTheLineOrTheNearestOfTheSameFile) {
    struct Case {
        const char* file;
        uint32_t line;
        bool placed;
        uint32_t realLine;
        int word;
    } cases[] = {
        {"main.m", 10, true, 10, 2},
        {"main.m", 12, true, 10, 2},  // the nearest below
        {"main.m", 99, true, 15, 3},
        {"lib.m", 1, true, 2, 0},     // nothing below at all: the nearest above
        {"main.m", 3, false, 0xFFFFFFFFu, -1},  // the nearest below is lib.m's
        {"other.m", 10, false, 0xFFFFFFFFu, -1},
        {"Main.m", 10, false, 0xFFFFFFFFu, -1},  // names compare exactly
    };
    for (const Case& c : cases) {
        for (InstructionWord& word : code)
            word &= ~kBreakpointMark;
        BreakpointPlacement placement;
        placeBreakpointIn(*module.get(), foldSourcePath(c.file), c.line, true, placement);
        EXPECT_EQ(placement.placed, c.placed) << c.file << ":" << c.line;
        EXPECT_EQ(placement.line, c.realLine) << c.file << ":" << c.line;
        EXPECT_EQ(marked(), c.word) << c.file << ":" << c.line;
    }
}

TEST_F(BreakpointPlacementTest, ClearingKeepsTheOtherBits) {
    BreakpointPlacement placement;
    placeBreakpointIn(*module.get(), "main.m", 15, true, placement);
    EXPECT_EQ(code[3], 0x40000004u | kBreakpointMark);
    placeBreakpointIn(*module.get(), "main.m", 15, false, placement);
    EXPECT_EQ(code[3], 0x40000004u);
    EXPECT_TRUE(placement.placed);
}

TEST_F(BreakpointPlacementTest, ModulesStillLoadingAreSkipped) {
    module->mapsReady.store(0);
    BreakpointPlacement placement;
    placeBreakpointIn(*module.get(), "main.m", 10, true, placement);
    EXPECT_FALSE(placement.placed);
    EXPECT_EQ(marked(), -1);
}

} // namespace
} // namespace mrvm
