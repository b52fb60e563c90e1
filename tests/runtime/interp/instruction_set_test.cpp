// The instruction table against the interpreter: every opcode the dispatch
// table runs has a name and a length in the table, each group enters exactly
// the opcodes the table gives it, opcodes that leave do so with their number,
// and the mnemonics name one instruction each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/interp/handlers.h"
#include "runtime/interp/instruction_set.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// Labels an opcode in traces and failure messages. Illegal opcodes have a null mnemonic, and
// adding a null pointer to a std::string is undefined, so "(none)" takes its place.
std::string describe(uint32_t opcode) {
    const InstructionInfo& info = instructionInfo(opcode);
    return "op" + std::to_string(opcode) + " " + (info.mnemonic ? info.mnemonic : "(none)") + " group " +
           groupName(info.group);
}

// Checks three sources against each other for each number below kOpcodeCount: the row from
// instructionInfo, the route from dispatchRoute, and the entries the group functions put into one
// shared table. The row's group decides what the other two must say.
TEST(InstructionSet, DispatchTableSendsEachOpcodeWhereItsGroupSays) {
    OutlineTable outline;
    // All the add functions fill the same table, so a non-null entry shows that some group has a
    // handler for the opcode, but not which one. The next test runs them separately to tell them
    // apart.
    for (auto add : {addTryHandlers, addLoopHandlers, addObjectHandlers, addFieldHandlers, addArrayHandlers,
                     addTypeHandlers, addMonitorHandlers, addSwitchHandlers, addClosureHandlers,
                     addNativeCallHandlers, addReflectionHandlers})
        add(outline);
    for (uint32_t op = 0; op < kOpcodeCount; op++) {
        SCOPED_TRACE(describe(op));
        const InstructionInfo& info = instructionInfo(op);
        // The row's own number must equal the index it was fetched by; a row inserted or dropped
        // in the wrong place would shift the ones after it.
        EXPECT_EQ(info.opcode, op);
        DispatchRoute route = dispatchRoute(op);
        switch (info.group) {
        case InstructionGroup::illegal:
            EXPECT_EQ(route, DispatchRoute::illegal);
            EXPECT_EQ(info.mnemonic, nullptr);
            break;
        case InstructionGroup::leave:
            EXPECT_EQ(route, DispatchRoute::leave);
            break;
        case InstructionGroup::dispatch:
            EXPECT_EQ(route, DispatchRoute::inLoop);
            // An opcode the loop runs itself must have no out-of-line handler, or two places would
            // claim it.
            EXPECT_EQ(outline.entries[op], nullptr);
            break;
        default:
            // An out-of-line group's handler, maybe behind a quick path of the loop.
            EXPECT_NE(outline.entries[op], nullptr);
            EXPECT_TRUE(route == DispatchRoute::outline || route == DispatchRoute::inLoop);
            break;
        }
        if (route == DispatchRoute::outline || route == DispatchRoute::inLoop) {
            EXPECT_NE(info.mnemonic, nullptr);
            // instructionReference walks the summary up to its terminating zero without a null
            // check, so an opcode that runs needs a text here.
            EXPECT_NE(info.summary, nullptr);
        }
    }
    // kOpcodeCount is the first number past the table. It must count as illegal rather than index
    // beyond the end.
    EXPECT_EQ(dispatchRoute(kOpcodeCount), DispatchRoute::illegal);
}

TEST(InstructionSet, EachGroupEntersExactlyItsOpcodes) {
    struct Group {
        void (*add)(OutlineTable&);
        InstructionGroup group;
    };
    const Group groups[] = {
        {addTryHandlers, InstructionGroup::tryFrame},       {addLoopHandlers, InstructionGroup::loop},
        {addObjectHandlers, InstructionGroup::object},      {addFieldHandlers, InstructionGroup::field},
        {addArrayHandlers, InstructionGroup::array},        {addTypeHandlers, InstructionGroup::type},
        {addMonitorHandlers, InstructionGroup::monitor},    {addSwitchHandlers, InstructionGroup::switchTable},
        {addClosureHandlers, InstructionGroup::closure},    {addNativeCallHandlers, InstructionGroup::nativeCall},
        {addReflectionHandlers, InstructionGroup::reflection},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(groupName(g.group));
        // A fresh table for each group, so that its entries come from this group's function alone.
        OutlineTable table;
        g.add(table);
        // Comparing the two conditions for equality works in both directions: an opcode of the
        // group without a handler fails, and so does a handler entered for another group's opcode.
        for (uint32_t op = 0; op < kOpcodeCount; op++)
            EXPECT_EQ(table.entries[op] != nullptr, instructionInfo(op).group == g.group) << describe(op);
    }
}

TEST(InstructionSet, MnemonicsNameOneInstructionEach) {
    std::set<std::string> seen;
    for (uint32_t op = 0; op < kOpcodeCount; op++) {
        const InstructionInfo& info = instructionInfo(op);
        if (!info.mnemonic)
            continue;
        SCOPED_TRACE(describe(op));
        // insert reports false in second when the name is already in the set, so a mnemonic used
        // by two opcodes fails at the higher number.
        EXPECT_TRUE(seen.insert(info.mnemonic).second);
        // The addresses are compared, not the contents: the lookup by name must return the very
        // row that the lookup by number refers to.
        EXPECT_EQ(findInstruction(info.mnemonic), &info);
        for (char ch : std::string(info.mnemonic))
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'));
    }
    // The assembler's own forms are not mnemonics.
    for (const char* word : {"op1", "rswitch", "", "CALL"})
        EXPECT_EQ(findInstruction(word), nullptr) << word;
    // A number past the end still yields a row that can be read, one without a mnemonic.
    EXPECT_EQ(instructionInfo(kOpcodeCount).mnemonic, nullptr);
}

// The names and numbers that programs and tools already use.
TEST(InstructionSet, KnownMnemonicsKeepTheirNumbers) {
    // These pairs are written out by hand instead of being read from the table, so renumbering or
    // renaming an instruction fails here even when the table stays consistent in itself.
    const std::pair<const char*, uint32_t> known[] = {
        {"call", 1},     {"native", 2},   {"ret", 4},       {"retbody", 5},    {"this", 6},     {"ctorret", 13},
        {"entry", 19},   {"push", 33},    {"throw", 41},    {"pop", 42},       {"prologue", 53}, {"nop", 56},
        {"cmp", 66},     {"jmp", 78},     {"jlt", 81},      {"jgt", 82},       {"jge", 83},     {"jle", 84},
        {"jeq", 85},     {"jne", 86},     {"mov", 106},     {"modentry", 166}, {"exit", 167},   {"pushaddr", 178},
        {"catch", 30},   {"try", 31},     {"endtry", 32},   {"state", 9},      {"jstate", 80},  {"endhandler", 8},
        {"block", 257},  {"endblock", 258}, {"switch", 76},
    };
    for (const auto& [name, opcode] : known) {
        const InstructionInfo* info = findInstruction(name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->opcode, opcode) << name;
    }
}

// The assembler guide's instruction reference as the table gives it: one row
// per instruction, the lines from its heading to the end of the guide.
std::string instructionReference() {
    // The list of illegal numbers in this text is literal, while the rows below are computed. When
    // one of those numbers gets an instruction, this text has to change along with the table and
    // the guide.
    std::string text =
        "## Instruction reference\n"
        "\n"
        "Every instruction the interpreter knows, by number. A mnemonic and `opN`\n"
        "(N the number) write the same instruction. An instruction is its 4-byte\n"
        "word and then its operands, 12 bytes each: 4 + 12 x operands bytes, unless\n"
        "the meaning says otherwise. The group is what runs it: `dispatch` the\n"
        "dispatch loop itself; `leave` ends the running activation with the opcode\n"
        "as its result (loop and block control); any other group names the\n"
        "handler file in `runtime/interp/` that runs it (`field` is\n"
        "`field_handlers.cpp`). r0 is register 0, which receives the value of every\n"
        "expression instruction. Numbers not listed (0, 48-51, 58, 59, 67, 95, 96,\n"
        "99, 153-156, 162-165, 169, 217) are illegal: they end the process with\n"
        "\"Illegal instruction:N\".\n"
        "\n"
        "This table is made from `runtime/interp/instruction_set.h`; a unit test\n"
        "(`tests/runtime/interp/instruction_set_test.cpp`) keeps the two equal.\n"
        "\n"
        "| op | mnemonic | operands | group | meaning |\n"
        "|---:|---|---:|---|---|\n";
    for (uint32_t op = 0; op < kOpcodeCount; op++) {
        const InstructionInfo& info = instructionInfo(op);
        if (!info.mnemonic)
            continue;
        std::string meaning;
        // A bare | would end the cell of a Markdown table, so it is escaped: a summary containing
        // "a|b" is written as "a\|b".
        for (const char* p = info.summary; *p; p++)
            meaning += *p == '|' ? std::string("\\|") : std::string(1, *p);
        switch (info.shape) {
        case InstructionShape::spareWord:
            // The length is printed because the heading's formula does not cover the spare word:
            // one operand gives 4 + 12 = 16 bytes by the formula, and the 4 spare bytes come on
            // top.
            meaning += "; 4 spare bytes follow the operands (" + std::to_string(instructionLength(op)) + " bytes)";
            break;
        case InstructionShape::dataFollows: meaning += "; data it reads follows the operands"; break;
        case InstructionShape::stays:
        case InstructionShape::plain: break;
        }
        text += "| " + std::to_string(op) + " | `" + info.mnemonic + "` | " + std::to_string(info.operands) + " | " +
                groupName(info.group) + " | " + meaning + " |\n";
    }
    return text;
}

TEST(InstructionSet, TheAssemblerGuideListsEveryInstruction) {
    const std::string expected = instructionReference();
    // MRVM_WRITE_INSTRUCTION_REFERENCE=file writes the section to replace the guide's with.
    if (const char* out = std::getenv("MRVM_WRITE_INSTRUCTION_REFERENCE")) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the comparison below. Writing it does not skip that comparison, which keeps failing
        // until the guide holds the new section.
        std::ofstream(out) << expected;
    }
    std::ifstream in(MRVM_SOURCE_DIR "/tools/assembler/README.md");
    ASSERT_TRUE(in) << "tools/assembler/README.md";
    std::stringstream guide;
    guide << in.rdbuf();
    const std::string text = guide.str();
    const size_t at = text.find("## Instruction reference\n");
    ASSERT_NE(at, std::string::npos) << "the guide has no instruction reference";
    // The comparison runs from the heading to the end of the guide, so the reference must be its
    // last section, and even a trailing blank line counts as a difference.
    EXPECT_EQ(text.substr(at), expected);
}

using InstructionsThatLeave = ProgramFixture;

// Loop and block control end the activation with their own number as the
// result.
TEST_F(InstructionsThatLeave, LeaveWithTheirOpcode) {
    for (uint32_t op = 0; op < kOpcodeCount; op++) {
        if (dispatchRoute(op) != DispatchRoute::leave)
            continue;
        SCOPED_TRACE(describe(op));
        // One word for the opcode and three for each operand, matching 4-byte words and 12-byte
        // operands: two operands give 1 + 3 x 2 = 7 words, or 28 bytes. The operands stay zero.
        std::vector<InstructionWord> code(1 + 3 * instructionInfo(op).operands, 0);
        code[0] = op;
        context->ip = code.data();
        // The same context serves every round of the loop, so its ip and pendingLength are set
        // anew before each run.
        context->pendingLength = 0;
        EXPECT_EQ(runInterpreter(context), static_cast<int32_t>(op));
        // Leaving must not advance ip: it still points at the instruction that ended the
        // activation, not at the one after it.
        EXPECT_EQ(context->ip, code.data());
    }
}

} // namespace
} // namespace mrvm
