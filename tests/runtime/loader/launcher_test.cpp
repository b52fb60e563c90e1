// The program entry's option scan, the module name of a program and the
// sharing of inherited statics at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/tessar/tessar_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/context.h"
#include "runtime/core/member_table.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_registry.h"
#include "runtime/loader/program_entry.h"
#include "runtime/core/array.h"
#include "runtime/core/interpreter_seam.h"
#include "tools/image_builder/image_assembler.h"

namespace mrvm {
namespace {

// Follows a program's start from its argument list to its exit code, first in parts and then as a
// whole. Options are scanned off the end of the list, numbers are parsed and the module name is
// cut from the path, each from a table of cases. The statics tests define classes in a live
// runtime and run shareInheritedStatics on them. The last test hands an assembled image and the
// scan's result to launchRuntime with a scripted interpreter; the interpreter and launchServices
// are process-wide, so it resets them afterwards.
TEST(OptionScan, TrailingOptionsAreStrippedAndTheLeftmostNumberWins) {
    struct Case {
        std::vector<const char*> argv;
        int left;
        // The cases show -mdbg setting 1, -mdbn 2 and -gp 4, so -mdbg with -gp gives 5.
        uint32_t bits;
        int32_t number;
    };
    // In the first case -gp and -mdbg:12 come off the end and "a" stops the scan, which leaves 2
    // arguments. A leading 0 makes the number octal: 017 is 8 + 7 = 15, and 0x1f stops at x with
    // 0.
    const Case cases[] = {
        {{"prog", "a", "-mdbg:12", "-gp"}, 2, 5, 12},
        {{"prog", "-mdbg:12", "a"}, 3, 0, 0},  // before a plain argument: not an option
        {{"prog", "-MDBN:+8080"}, 1, 2, 8080},
        {{"prog", "-mdbn:-5"}, 1, 2, -5},
        {{"prog", "-mdbg:3", "-mdbg:7"}, 1, 1, 3},
        {{"prog", "-mdbg:"}, 1, 1, 0},
        {{"prog", "-mdbg:x1"}, 1, 1, 0},
        {{"prog", "-mdbg:017"}, 1, 1, 15},
        {{"prog", "-mdbg:0x1f"}, 1, 1, 0},
        {{"prog", "-gp"}, 1, 4, 0},
        {{"prog", "-gpanything"}, 1, 4, 0},
        {{"-gp"}, 0, 4, 0},  // the first argument is examined too
        {{"prog"}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CommandLineOptions options = scanOptions(int(c.argv.size()), c.argv.data());
        std::string line = c.argv.back();
        EXPECT_EQ(options.argumentCount, c.left) << line;
        EXPECT_EQ(options.bits, c.bits) << line;
        EXPECT_EQ(options.number, c.number) << line;
    }
}

TEST(OptionScan, NumbersReadDigitsByFaceValueAndWrapAt32Bits) {
    struct Case {
        const char* text;
        int32_t number;
    };
    // Octal 018 is 1 * 8 + 8 = 16, and 4294967297 is 2^32 + 1, so 1 remains. A character that is
    // no digit ends the number and keeps what was read, as in 12ab.
    const Case cases[] = {
        {"09", 9},      // octal, yet 9 counts as 9
        {"018", 16},
        {"-0", 0},
        {"+", 0},
        {"12ab", 12},
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseOptionNumber(c.text), c.number) << c.text;
}

TEST(ProgramModuleName, IsTheTextAfterTheLastSeparator) {
    struct Case {
        std::u16string path;
        std::u16string name;
    };
    // Both slashes separate, and the later one counts whichever kind it is. The name main stands
    // in for an empty path, not for an empty name after a last separator.
    const Case cases[] = {
        {u"/opt/app/Tessar", u"Tessar"},
        {u"C:\\apps\\prog.exe", u"prog.exe"},
        {u"mixed\\dir/Quillon", u"Quillon"},
        {u"plain", u"plain"},
        {u"", u"main"},
        {u"/dir/", u""},
    };
    for (const Case& c : cases) {
        WideString path{}, name{};
        path.initFromUnits(c.path.data(), c.path.size());
        programModuleName(path, name);
        EXPECT_EQ(std::u16string(name.data, name.length), c.name);
        path.destroy();
        name.destroy();
    }
}

// A runtime with its native classes registered, and two classes of its own:
// a parent with statics and a child below it.
class InheritedStatics : public ::testing::Test {
protected:
    void SetUp() override {
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        registerRuntimeClasses(&runtime, tessarTables);
    }
    void TearDown() override {
        // Both steps need the runtime, which as a member is destroyed after this method.
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
    }

    // parent points to the cell of a class in classTable, or is null for a class without one; the
    // names in statics become cells in the given order.
    Class* define(const char* path, uint32_t id, Value* parent, std::vector<const char*> statics) {
        Class* made = defineBuiltinClass(&runtime, path, 0, id, parent);
        // A statics table is made only when the class came without one, so existing statics are
        // not replaced.
        if (!made->statics)
            made->statics = MemberTable::create();
        made->statics->defineStaticFields(statics.data(), uint32_t(statics.size()));
        return made;
    }

    Runtime runtime;
    Context* context = nullptr;
};

TEST_F(InheritedStatics, ChildReachesItsParentsCellsAndKeepsOnlyBlocksStillReached) {
    ASSERT_EQ(classById(4000), nullptr);  // ids inside the table: its cells must not move
    Class* parent = define("/LaunchParent", 4000, nullptr, {"shared"});
    // Redeclares shared at position 0, the parent's position for it, and adds own at 1.
    Class* child = define("/LaunchChild", 4001, &classTable.cells[4000], {"shared", "own"});
    Class* twin = define("/LaunchTwin", 4002, &classTable.cells[4000], {"shared"});
    parent->statics->cellAt(0)->setInt(5);
    child->statics->cellAt(1)->setInt(9);

    shareInheritedStatics();

    // Compares addresses, so equal values in separate cells would not pass.
    EXPECT_EQ(child->statics->cellAt(0), parent->statics->cellAt(0));
    EXPECT_EQ(twin->statics->cellAt(0), parent->statics->cellAt(0));
    EXPECT_EQ(child->statics->cellAt(0)->payload.i32, 5);
    EXPECT_EQ(child->statics->cellAt(1)->payload.i32, 9);  // its own block stays: still reached
    EXPECT_NE(parent->statics->cells, nullptr);
    EXPECT_EQ(twin->statics->cells, nullptr);                // nothing reaches it any more
}

// Natively declared constants live in their class's own block; no image
// re-declares them here, so every one must still read what it held.
TEST_F(InheritedStatics, NativeConstantsSurvive) {
    struct Seen {
        Class* owner;
        uint64_t position;
        uint8_t tag;
        uint64_t bits;
    };
    std::vector<Seen> before;
    for (uint64_t id = 0; id < classTable.count; id++) {
        Class* c = classById(uint32_t(id));
        if (!c || !c->statics)
            continue;
        for (uint64_t i = 0; i < c->statics->size(); i++) {
            Value* cell = c->statics->cellAt(int64_t(i));
            before.push_back({c, i, cell->tag, cell->payload.bits});
        }
    }
    ASSERT_NE(stringClass, nullptr);
    ASSERT_GT(stringClass->statics->size(), 0u);

    shareInheritedStatics();

    for (const Seen& seen : before) {
        Class* super = seen.owner->superClass();
        // If the parent has 2 statics, positions 0 and 1 of the child now lead to the parent's
        // cells and are skipped; position 2 onwards must be unchanged.
        if (super && super->statics && seen.position < super->statics->size())
            continue;  // now the parent's cell
        Value* cell = seen.owner->statics->cellAt(int64_t(seen.position));
        EXPECT_EQ(cell->tag, seen.tag);
        EXPECT_EQ(cell->payload.bits, seen.bits);
    }
    EXPECT_EQ(stringClass->statics->cellAt(0)->payload.u16, 92);  // String.SLASH
}

// A whole run with a scripted interpreter standing in for the program: it
// sees the arguments and the registry handed over before the program, and
// what it leaves in register 0 is the exit code.
struct RunWitness {
    std::vector<std::string> arguments;
    int handovers = 0;
    int runs = 0;
};
// At namespace scope because the interpreter and the hook are plain functions without captures.
RunWitness witness;

int32_t leaveSeven(Context* context) {
    witness.runs++;
    if (programArguments.tag == kTagObject && programArguments.payload.object) {
        auto* array = static_cast<Array*>(static_cast<Object*>(programArguments.payload.object));
        // Texts are copied by length, because the argument array is released at shutdown, before
        // the test looks at them.
        for (int64_t i = 0; i < array->size(); i++)
            witness.arguments.emplace_back(array->cells()[i].payload.text, array->cells()[i].length);
    }
    // 7 goes to the register while the function returns 0, so the exit code shows which of the two
    // was used.
    context->registers[0].setInt(7);
    return 0;
}

TEST(Launch, ProgramRunsWithItsArgumentsAndItsRegisterZeroIsTheExitCode) {
    image::ImageAssembler assembler;
    assembler.initCode();
    assembler.instruction(image::kOpReturn, {});
    assembler.methodCode();
    assembler.instruction(image::kOpReturn, {});
    std::vector<uint8_t> file = assembler.build().file;

    const char* argv[] = {"prog", "a", "b", "-gp"};
    CommandLineOptions options = scanOptions(4, argv);
    LaunchRequest request;
    std::u16string path = u"/opt/app/prog";
    request.programPath.initFromUnits(path.data(), path.size());
    // The request keeps a bare pointer, so file has to live until launchRuntime returns.
    request.image = file.data();
    request.imageLength = file.size();
    // The count is 3: -gp is still in argv, but past the end the program sees.
    request.argumentCount = options.argumentCount;
    request.arguments = const_cast<char* const*>(argv);
    request.optionBits = options.bits;

    InterpretFunction previous = setInterpreter(leaveSeven);
    launchServices.beforeProgram = [](ModuleRegistry* registry, const Value& arguments) {
        EXPECT_NE(registry, nullptr);
        // Addresses are compared: the hook must get the global itself and not a copy.
        EXPECT_EQ(&arguments, &programArguments);
        witness.handovers++;
    };
    launchServices.nativeTables = &tessarTables;
    int32_t code = launchRuntime(request);
    launchServices.nativeTables = nullptr;
    launchServices.beforeProgram = nullptr;
    setInterpreter(previous);
    request.programPath.destroy();

    EXPECT_EQ(code, 7);
    EXPECT_EQ(witness.runs, 1);
    EXPECT_EQ(witness.handovers, 1);
    EXPECT_EQ(witness.arguments, (std::vector<std::string>{"prog", "a", "b"}));
    EXPECT_EQ(programArguments.tag, kTagEmpty);  // released at shutdown
    EXPECT_EQ(runtimeInstance, nullptr);
    EXPECT_EQ(profilingFlag.load(), 1);  // "-gp"
}

} // namespace
} // namespace mrvm
