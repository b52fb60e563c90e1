// Programs in the assembler's text form, loaded by the module loader and run
// through the main module's initialiser as the launcher runs them: results
// in register 0, console output, operators, branches, the compiled switch,
// and the faults that end the process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/instruction_set.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// One line of main's body between its prologue and its return.
std::string mainWith(const std::string& body) {
    return mainProgram("main:\n.locals args\n    prologue 1\n" + body + "\n    ret\n");
}

class Interpreter : public ProgramFixture {
protected:
    Value& r0() { return context->registers[0]; }
};

TEST_F(Interpreter, MainLeavesItsResultInRegisterZero) {
    run(mainWith("    mov r0, 7"));
    ASSERT_EQ(r0().tag, kTagInt);
    EXPECT_EQ(r0().payload.i32, 7);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->stack->top, 0u);
}

// The launcher runs the initialiser with no instruction to resume: its
// return ends the run instead of jumping to address 0.
TEST_F(Interpreter, InitialiserWithoutAResumeAddressEndsAtItsReturn) {
    load(mainWith("    mov r0, 7"));
    context->ip = nullptr;
    context->pendingLength = 0;
    initModule(module.get(), context);
    EXPECT_EQ(r0().payload.i32, 7);
    EXPECT_EQ(context->callFrames.count, 0u);
}

TEST_F(Interpreter, HelloWorldGoesThroughTheConsoleNative) {
    testing::internal::CaptureStdout();
    run(mainWith("    push \"Hello, world!\\n\"\n    call @Write, 1"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hello, world!\n");
    EXPECT_EQ(context->stack->top, 0u);
}

TEST_F(Interpreter, RecursiveFibonacciOfTwentyFive) {
    run(mainProgram(R"(
main:
    prologue 1
    push 25
    call @fib, 1
    ret
fib:
.locals n t
    prologue 2
    cmp %n, 2
    jlt @small
    op63 %n, 1
    push r0
    call @fib, 1
    mov %t, r0
    op63 %n, 2
    push r0
    call @fib, 1
    op62 %t, r0
    ret
small:
    mov r0, %n
    ret
)"));
    ASSERT_EQ(r0().tag, kTagInt);
    EXPECT_EQ(r0().payload.i32, 75025);
    EXPECT_EQ(context->stack->top, 0u);
}

// Returns give the stack's pages back as a deep recursion unwinds: past
// the pages in use, no more than kSparePagesKept stay (2,400 cells, 19
// pages, at the deepest call). The frames of 8 cells from cell 0 never
// cross a page, so every return is one that releases nothing.
TEST_F(Interpreter, ReturnsGiveBackSparePagesAsARecursionUnwinds) {
    run(mainProgram(R"(
main:
    prologue 0
    push 300
    call @deep, 1
    ret
deep:
.locals n a b c d e f g
    prologue 8
    cmp %n, 0
    jeq @done
    op63 %n, 1
    push r0
    call @deep, 1
done:
    mov r0, 5
    ret
)"));
    EXPECT_EQ(r0().payload.i32, 5);
    EXPECT_EQ(context->stack->top, 0u);
    EXPECT_LE(context->stack->pageCount, 1 + kSparePagesKept);
}

// A prologue with a negative count makes a frame of no cells: the
// arguments go, the caller's cells stay, whether the count reaches below
// the stack's first cell or not.
TEST_F(Interpreter, ANegativePrologueCountMakesAnEmptyFrame) {
    for (const char* count : {"-1", "-3", "-2147483648"}) {
        SCOPED_TRACE(count);
        TearDown();
        SetUp();
        run(mainProgram(std::string("main:\n.locals args a b\n    prologue 3\n    mov %a, 4\n    push 7\n    push 8\n"
                                    "    call @f, 2\n    mov r0, %a\n    ret\nf:\n    prologue ") +
                        count + "\n    mov r0, 9\n    ret\n"));
        ASSERT_EQ(r0().tag, kTagInt);
        EXPECT_EQ(r0().payload.i32, 4);
        EXPECT_EQ(context->stack->top, 0u);
        EXPECT_EQ(context->callFrames.count, 0u);
    }
}

struct OperatorCase {
    const char* line;
    uint8_t tag;
    int64_t integral;  // for integral results
    double floating;   // for float and double results
};

TEST_F(Interpreter, OperatorsPromoteAndWrapAsDefined) {
    const OperatorCase cases[] = {
        {"op62 byte:200, byte:100", kTagInt, 300, 0},
        {"op62 short:-1, char:1", kTagInt, 0, 0},
        {"op68 -7, 3", kTagInt, -1, 0},
        {"op68 7, -3", kTagInt, 1, 0},
        {"op60 1, 33", kTagInt, 2, 0},
        {"op60 long:1, 33", kTagLong, int64_t{1} << 33, 0},
        {"op61 -8, 1", kTagInt, -4, 0},
        {"op61 byte:255, 1", kTagInt, 127, 0},
        {"op65 7, long:2", kTagLong, 3, 0},
        {"op65 7, float:2", kTagFloat, 0, 3.5},
        {"op65 -2147483648, -1", kTagInt, INT32_MIN, 0},
        {"op68 -2147483648, -1", kTagInt, 0, 0},
        {"op65 long:-9223372036854775808, long:-1", kTagLong, INT64_MIN, 0},
        {"op71 byte:0", kTagInt, -1, 0},
        {"op71 long:0", kTagLong, -1, 0},
        {"op75 double:0", kTagBool, 0 == 0, 0},
        {"op72 5, 3", kTagInt, 6, 0},
        {"mov r0, 9\n    op62 \"a\", 1", kTagInt, 9, 0},  // strings are not added: r0 is kept
        {"op108 %args, double:-2.7", kTagInt, -2, 0},
        {"op35 long:0x100000005\n    pop r0", kTagInt, 5, 0},
        {"op111 %args, double:0", kTagBool, 0, 0},
        {"op34 bool:1\n    pop r0", kTagBool, 1, 0},
        {"mov r1, 3\n    op97\n    mov r1, 4\n    op98\n    mov r0, r1", kTagInt, 3, 0},
        {"push 5\n    op243", kTagEmpty, 0, 0},  // not an object: nothing to take
        {"push none\n    op201 @main, 1", kTagBool, 1, 0},  // no receiver: the null test
        {"push none\n    op202 @main, 1", kTagBool, 0, 0},
        {"push byte:1\n    op245 none", kTagInt, 1, 0},
        {"push short:1\n    op245 none", kTagInt, 2, 0},
        {"push bool:1\n    op245 none", kTagInt, 4, 0},
        {"push \"abc\"\n    op245 none", kTagInt, 8, 0},
        {"push none\n    op245 none", kTagInt, 8, 0},
        {"push class:10\n    op245 none", kTagInt, 8, 0},  // /String
    };
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        run(mainWith(std::string("    ") + c.line));
        ASSERT_EQ(r0().tag, c.tag);
        if (c.tag == kTagFloat)
            EXPECT_EQ(r0().payload.f32, static_cast<float>(c.floating));
        else if (c.tag == kTagDouble)
            EXPECT_EQ(r0().payload.f64, c.floating);
        else if (c.tag == kTagLong)
            EXPECT_EQ(r0().payload.i64, c.integral);
        else if (c.tag == kTagEmpty)
            continue;
        else if (c.tag == kTagBool)
            EXPECT_EQ(r0().payload.u8, c.integral);
        else
            EXPECT_EQ(r0().payload.i32, c.integral);
    }
}

TEST_F(Interpreter, CallThroughARegisterHoldingACodeAddress) {
    run(mainProgram("main:\n    prologue 1\n    op178 @callee\n    pop r1\n    push 8\n    call r1, 1\n    ret\n"
                    "callee:\n.locals x\n    prologue 1\n    mov r0, %x\n    ret\n"));
    ASSERT_EQ(r0().tag, kTagInt);
    EXPECT_EQ(r0().payload.i32, 8);
    EXPECT_EQ(context->stack->top, 0u);
}

TEST_F(Interpreter, ToTextGivesTheValuesText) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "5"}, {"bool:1", "true"}, {"none", "null"}, {"\"abc\"", "abc"}, {"long:-3", "-3"}};
    for (const auto& [operand, expected] : cases) {
        SCOPED_TRACE(operand);
        TearDown();
        SetUp();
        run(mainWith(std::string("    op246 ") + operand));
        ASSERT_EQ(r0().tag, kTagString);
        EXPECT_EQ(std::string(r0().payload.text, r0().length), expected);
    }
}

// cmp followed by the branches: r0 becomes -1, 0 or 1 as the flag says.
TEST_F(Interpreter, ThreeWayCompareDrivesTheBranches) {
    struct Case {
        const char* setup;
        const char* compare;
        int32_t expected;
    };
    const Case cases[] = {
        {"", "cmp 3, long:3", 0},
        {"", "cmp 2, 1", 1},
        {"", "cmp byte:1, short:2", -1},
        {"op65 double:0, double:0", "cmp r0, 1", -1},  // NaN is below everything
        {"op65 double:0, double:0", "cmp 1, r0", -1},
        {"op65 double:0, double:0", "cmp r0, r0", -1},
        {"", "cmp bool:1, bool:0", 1},
        {"", "cmp none, 1", -1},
        {"", "cmp \"x\", 1", 1},
        // References in cells against each other or against `none`.
        {"mov r1, none", "cmp r1, none", 0},
        {"mov r1, \"x\"", "cmp r1, none", 1},
        {"mov r1, \"x\"\n    mov r2, none", "cmp r2, r1", 1},
        {"mov r1, \"x\"\n    mov r2, r1", "cmp r1, r2", 0},
        {"mov r1, \"x\"\n    mov r2, \"y\"", "cmp r2, r1", 1},
        {"mov r1, \"x\"\n    mov r2, 0", "cmp r1, r2", 1},
        {"mov r1, none\n    mov r2, 0", "cmp r1, r2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compare);
        TearDown();
        SetUp();
        run(mainProgram(std::string("main:\n    prologue 1\n    ") + c.setup + "\n    " + c.compare +
                        "\n    jeq @eq\n    jlt @lt\n    mov r0, 1\n    ret\neq:\n    mov r0, 0\n    ret\n"
                        "lt:\n    mov r0, -1\n    ret\n"));
        ASSERT_EQ(r0().tag, kTagInt);
        EXPECT_EQ(r0().payload.i32, c.expected);
    }
}

// A flag branch right after a compare runs with it; each branch must jump on
// exactly its own flags, and a flag left by a compare further back still counts.
TEST_F(Interpreter, FlagBranchesJumpOnExactlyTheirFlags) {
    struct Compare {
        const char* line;
        int32_t flag;
    };
    const Compare compares[] = {
        {"cmp 1, 2", -1},
        {"cmp long:2, 2", 0},
        {"cmp 3, long:-4", 1},
        {"cmp bool:1, bool:1", 0},
        {"cmp bool:0, bool:1", 1},
        {"cmp \"x\", 1", 1},                   // through the general comparison
        {"cmp 1, 2\n    mov r1, 4", -1},        // the flag outlives an instruction between
    };
    struct Branch {
        const char* mnemonic;
        bool (*taken)(int32_t flag);
    };
    const Branch branches[] = {
        {"jlt", [](int32_t f) { return f < 0; }},  {"jgt", [](int32_t f) { return f > 0; }},
        {"jge", [](int32_t f) { return f >= 0; }}, {"jle", [](int32_t f) { return f <= 0; }},
        {"jeq", [](int32_t f) { return f == 0; }}, {"jne", [](int32_t f) { return f != 0; }},
    };
    for (const Compare& c : compares) {
        for (const Branch& b : branches) {
            SCOPED_TRACE(std::string(c.line) + " / " + b.mnemonic);
            TearDown();
            SetUp();
            run(mainWith(std::string("    ") + c.line + "\n    " + b.mnemonic +
                         " @taken\n    mov r0, 0\n    ret\ntaken:\n    mov r0, 1"));
            ASSERT_EQ(r0().tag, kTagInt);
            EXPECT_EQ(r0().payload.i32, b.taken(c.flag) ? 1 : 0);
        }
    }
}

// An operator's result moved out of register 0 by the next instruction: the
// target and register 0 end as the two instructions leave them one by one,
// also where the move cannot take the short way.
TEST_F(Interpreter, OperatorThenMoveOfRegisterZero) {
    struct Case {
        const char* lines;
        uint8_t tag;
        int64_t target;  // r1 after the lines
        int64_t r0;
    };
    const Case cases[] = {
        {"add 2147483647, 1\n    mov r1, r0", kTagInt, INT32_MIN, INT32_MIN},
        {"add long:9223372036854775807, 1\n    mov r1, r0", kTagLong, INT64_MIN, INT64_MIN},
        {"sub 5, long:7\n    mov r1, r0", kTagLong, -2, -2},
        {"mul 65536, 65536\n    mov r1, r0", kTagInt, 0, 0},
        {"xor 6, 3\n    mov r1, r0", kTagInt, 5, 5},
        {"mov r1, \"s\"\n    add 1, 2\n    mov r1, r0", kTagInt, 3, 3},  // the target held a string
        {"mov r2, 7\n    add 1, 2\n    mov r1, r2", kTagInt, 7, 7},      // not a move of register 0
        {"add 1, 2\n    movlong r1, r0", kTagLong, 3, 3},                 // a converting move
        {"add 1, 2\n    mov r0, r0", kTagInt, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        run(mainWith(std::string("    ") + c.lines + "\n    mov r3, r0\n    mov r0, r1\n    mov r4, r3"));
        // r0 holds r1 now and r4 what r0 held after the lines.
        const Value& target = r0();
        const Value& r0After = context->registers[4];
        ASSERT_EQ(target.tag, c.tag);
        ASSERT_EQ(r0After.tag, c.tag);
        EXPECT_EQ(c.tag == kTagInt ? target.payload.i32 : target.payload.i64, c.target);
        EXPECT_EQ(c.tag == kTagInt ? r0After.payload.i32 : r0After.payload.i64, c.r0);
    }
}

// An operator and the move of its result run as a pair must leave every
// field of the target and of register 0 (tag, address marks, payload) as
// the two run one by one do: a nop between them keeps them apart.
TEST_F(Interpreter, OperatorAndMovePairMatchesTheInstructionsOneByOne) {
    const char* operators[] = {
        "add 2, 3",
        "sub long:5, 7",
        "mov r2, 4\n    mul r2, long:3",
        "mov %x, 12\n    and %x, 10",
        "mov %x, long:1\n    add 1, 2",                  // an int into a local that held a long
        "mov %s, \"text\"\n    nativeaddr %s\n    add r0, 8",  // register 0 keeps its address mark
    };
    const char* moves[] = {"mov r1, r0", "mov %x, r0\n    mov r2, %x"};
    // Addresses differ from run to run: an address is shown as its distance
    // from the one in register 0.
    auto fields = [](const Value& v, uint64_t base) {
        uint64_t payload = v.flags & kAddressFlags ? v.payload.bits - base : v.payload.bits;
        return std::to_string(v.tag) + "/" + std::to_string(v.flags) + "/" + std::to_string(v.length) + "/" +
               std::to_string(payload);
    };
    for (const char* op : operators) {
        for (const char* move : moves) {
            std::string seen[2];
            for (int apart = 0; apart < 2; apart++) {
                SCOPED_TRACE(std::string(op) + " / " + move + (apart ? " / apart" : " / paired"));
                TearDown();
                SetUp();
                run(mainProgram(std::string("main:\n.locals args s x\n    prologue 3\n    mov %x, 0\n    ") + op +
                                (apart ? "\n    nop\n    " : "\n    ") + move + "\n    ret\n"));
                const Value& r0 = context->registers[0];
                uint64_t base = r0.flags & kAddressFlags ? r0.payload.bits : 0;
                for (int i = 0; i < 3; i++)
                    seen[apart] += fields(context->registers[i], base) + " ";
            }
            EXPECT_EQ(seen[0], seen[1]) << op << " / " << move;
        }
    }
}

// x += y and x -= y keep the cell's own int or long type, wrapping in it,
// and leave the new value in register 0, whatever y is.
TEST_F(Interpreter, CompoundAssignmentKeepsTheCellsType) {
    struct Case {
        const char* lines;
        uint8_t tag;
        int64_t value;
    };
    const Case cases[] = {
        {"mov r1, 5\n    addeq r1, 3", kTagInt, 8},
        {"mov r1, 2147483647\n    addeq r1, long:1", kTagInt, INT32_MIN},
        {"mov r1, long:5\n    subeq r1, 7", kTagLong, -2},
        {"mov r1, long:-9223372036854775808\n    subeq r1, 1", kTagLong, INT64_MAX},
        {"mov r1, 6\n    mov r2, long:4\n    addeq r1, r2", kTagInt, 10},
        {"mov r1, 6\n    addeq r1, r1", kTagInt, 12},
        {"mov r1, long:6\n    mov r2, \"s\"\n    addeq r1, r2", kTagLong, 6},  // no number to add
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TearDown();
        SetUp();
        run(mainWith(std::string("    ") + c.lines + "\n    mov r3, r0\n    mov r0, r1"));
        const Value& target = r0();
        ASSERT_EQ(target.tag, c.tag);
        EXPECT_EQ(c.tag == kTagInt ? target.payload.i32 : target.payload.i64, c.value);
    }
}

TEST_F(Interpreter, CompiledSwitchTakesTheCaseOrTheDefault) {
    struct Case {
        const char* selector;
        int32_t expected;
    };
    const Case cases[] = {{"9", 3}, {"1", 1}, {"5", 2}, {"4", 0}, {"double:5.9", 2}, {"\"5\"", 0}, {"long:-1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        TearDown();
        SetUp();
        run(mainProgram(std::string("main:\n    prologue 1\n    switch ") + c.selector +
                        " @none 1 @one 5 @five 9 @nine\n"
                        "none:\n    mov r0, 0\n    ret\none:\n    mov r0, 1\n    ret\n"
                        "five:\n    mov r0, 2\n    ret\nnine:\n    mov r0, 3\n    ret\n"));
        ASSERT_EQ(r0().tag, kTagInt);
        EXPECT_EQ(r0().payload.i32, c.expected);
    }
}

TEST_F(Interpreter, EmptySwitchTableAlwaysTakesTheDefault) {
    run(mainProgram("main:\n    prologue 1\n    switch 3 @none\nnone:\n    mov r0, 4\n    ret\n"));
    EXPECT_EQ(r0().payload.i32, 4);
}

using InterpreterDeathTest = Interpreter;

// Every opcode the instruction table calls illegal, and numbers past the table.
TEST_F(InterpreterDeathTest, IllegalOpcodesEndTheProcess) {
    std::vector<uint32_t> opcodes{kOpcodeCount, 100000};
    for (uint32_t op = 0; op < kOpcodeCount; op++)
        if (instructionInfo(op).group == InstructionGroup::illegal)
            opcodes.push_back(op);
    for (uint32_t op : opcodes) {
        const std::string opcode = std::to_string(op);
        SCOPED_TRACE(opcode);
        EXPECT_EXIT(
            {
                dup2(2, 1);  // the report goes to the console
                run(mainWith("    op" + opcode));
            },
            testing::ExitedWithCode(1), "Illegal instruction:" + opcode + "\n");
    }
}

TEST_F(InterpreterDeathTest, UnboundNativeRaisesARuntimeErrorNamingIt) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            run(mainProgram(".key Lost 0x7777 \"lostNative(/int)\"\nmain:\n    prologue 1\n    push 1\n"
                            "    call @Lost, 1\n    ret\n"));
        },
        testing::ExitedWithCode(1), "lostNative");
}

// Call records already present when main is called: the initialiser's own
// record and main's make two more.
void pushRecords(Context* context, uint64_t count) {
    context->ip = haltInstruction;
    context->pendingLength = 0;
    for (uint64_t i = 0; i < count; i++)
        context->checkStackDepth();
}

TEST_F(InterpreterDeathTest, CallDepthStopsAtEightyThousandRecords) {
    // 79,999 records present when main is called: the call succeeds.
    pushRecords(context, kMaxCallFrames - 2);
    run(mainWith("    mov r0, 7"));
    EXPECT_EQ(r0().payload.i32, 7);
    while (context->callFrames.count)
        context->callFrames.items[--context->callFrames.count].frameObject.clear();

    EXPECT_EXIT(
        {
            dup2(2, 1);
            TearDown();
            SetUp();
            context->captureUncaught = 0;  // the overflow is reported on the console
            pushRecords(context, kMaxCallFrames - 1);
            run(mainWith("    mov r0, 7"));
        },
        // The exit status is not checked: a sanitizer's leak check at exit
        // would change it, and the frames piled up here are never freed.
        [](int status) { return WIFEXITED(status); }, "thread stack size overflow 1M");
}

// main calls down(n), which calls itself down to n = 0: n + 3 records with
// the initialiser's and main's. The records past main's are pushed by the
// loop's own calls, most of them with no room check of their own: the
// limit holds there as the record array grows past it.
std::string recursionTo(uint64_t n) {
    return mainProgram("main:\n.locals args\n    prologue 1\n    push " + std::to_string(n) +
                       "\n    call @down, 1\n    ret\n"
                       "down:\n.locals n\n    prologue 1\n    cmp %n, 1\n    jlt @bottom\n"
                       "    op63 %n, 1\n    push r0\n    call @down, 1\n    ret\n"
                       "bottom:\n    mov r0, 7\n    ret\n");
}

TEST_F(InterpreterDeathTest, RecursionStopsAtEightyThousandRecords) {
    run(recursionTo(kMaxCallFrames - 3));
    EXPECT_EQ(r0().payload.i32, 7);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->stack->top, 0u);

    EXPECT_EXIT(
        {
            dup2(2, 1);
            TearDown();
            SetUp();
            context->captureUncaught = 0;
            run(recursionTo(kMaxCallFrames - 2));
        },
        [](int status) { return WIFEXITED(status); }, "thread stack size overflow 1M");
}

// A stand-in for the debugger agent: records the threads events and resumes
// the thread once it waits, as the agent does.
struct AgentEvents {
    static std::vector<int32_t>& actions() {
        static std::vector<int32_t> list;
        return list;
    }
    static void record(Context*, const Value*, int32_t action) { actions().push_back(action); }
};

// The port of an attached debugger.
struct AttachedDebugger : DebuggerPort {
    bool connected() const override { return true; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}
};

// Gives up after a while when the thread never stops, which leaves
// registerAtStop as it was.
void resumeWhenStopped(Context* context, int32_t* registerAtStop) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!context->waitingForDebugger.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::yield();
    }
    // The thread gave up its run lock before it stopped.
    context->runLock.lockShared();
    *registerAtStop = context->registers[0].payload.i32;
    context->runLock.unlockShared();
    context->waitLock.lockExclusive();
    context->stopRequested.store(0);
    context->waitLock.unlockExclusive();
    context->resumeCondition.wakeAll();
}

// main calls f, whose return leaves register 0 as it was.
constexpr const char* kPushCallBody =
    "    mov r0, 1\n    push 5\n    call @f, 1\n    mov r0, 2\n    ret\nf:\n.locals n\n    prologue 1";
// A try whose finally part is only its end: the end of handler at 120, the
// end at 124.
constexpr const char* kBareFinallyBody =
    "    mov r0, 1\n    try none, @fin\n    endtry 0\n    mov r0, 2\n    ret\nfin:\n    endhandler\n    end";

TEST_F(Interpreter, StopsForTheDebuggerAndRunsOnWhenResumed) {
    struct Case {
        const char* name;
        const char* body;        // main after its prologue; r0 is 1 where it stops
        int64_t markedOffset;    // code offset of the word to mark, -1 for none
        bool stopAtEntry;
        int32_t action;          // of the stop's first event
    };
    // main: prologue (16 bytes), then the body.
    const Case cases[] = {
        {"breakpoint mark", "    mov r0, 1\n    mov r0, 2", 16 + 28, false, kThreadsEventBreak},
        // Marks on the second instruction of a pair the loop may run together.
        {"mark on a move after an operator", "    add 0, 1\n    mov r1, r0\n    add r1, 1", 16 + 28, false,
         kThreadsEventBreak},
        {"mark on a branch after a compare", "    mov r0, 1\n    cmp 1, 2\n    jlt @on\non:\n    mov r0, 2",
         16 + 28 + 28, false, kThreadsEventBreak},
        {"mark on a branch after a reference compare",
         "    mov r0, 1\n    cmp r1, none\n    jeq @on\non:\n    mov r0, 2", 16 + 28 + 28, false, kThreadsEventBreak},
        // A push runs the call after it at once, and a call the prologue it enters.
        {"mark on a call after a push", kPushCallBody, 16 + 28 + 16, false, kThreadsEventBreak},
        {"mark on the prologue a call enters", kPushCallBody, 16 + 28 + 16 + 28 + 28 + 4, false,
         kThreadsEventBreak},
        // The leave of a try runs a finally part that is only its end at once.
        {"mark on the end of handler of a finally part", kBareFinallyBody, 120, false, kThreadsEventBreak},
        {"mark on the end of a finally part", kBareFinallyBody, 124, false, kThreadsEventBreak},
        {"interrupt 3", "    mov r0, 1\n    op7 3\n    mov r0, 2", -1, false, kThreadsEventBreak},
        {"stop at entry", "    mov r0, 2", -1, true, kThreadsEventBreak},
    };
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = AgentEvents::record;
    AttachedDebugger debugger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        runtime->setDebugger(&debugger);
        AgentEvents::actions().clear();
        load(mainWith(c.body));
        if (c.markedOffset >= 0)
            *codeAt(uint64_t(c.markedOffset)) |= kBreakpointMark;
        programEntry().stopAtEntry.store(c.stopAtEntry);
        context->registers[0].setInt(1);
        int32_t atStop = 0;
        std::thread agent(resumeWhenStopped, context, &atStop);
        context->runLock.lockExclusive();
        start();
        context->runLock.unlockExclusive();
        agent.join();
        programEntry().stopAtEntry.store(0);
        EXPECT_EQ(atStop, 1);
        EXPECT_EQ(context->registers[0].payload.i32, 2);
        EXPECT_EQ(AgentEvents::actions(), (std::vector<int32_t>{c.action, kThreadsEventState}));
        runtime->setDebugger(nullptr);
    }
    contextHooks() = saved;
}

// Nobody could resume a thread stopped on a breakpoint mark left in the code
// while no debugger is attached: the marked instruction runs as if unmarked.
TEST_F(Interpreter, BreakpointMarkWithoutADebuggerRunsAsUnmarked) {
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = AgentEvents::record;
    AgentEvents::actions().clear();
    load(mainWith("    mov r0, 1\n    mov r0, 2"));
    *codeAt(16 + 28) |= kBreakpointMark;
    // A thread that did stop is resumed, so that the test fails instead of hanging.
    std::atomic<bool> done{false};
    int32_t atStop = 0;
    std::thread watcher([&] {
        while (!done.load()) {
            if (context->waitingForDebugger.load())
                resumeWhenStopped(context, &atStop);
            std::this_thread::yield();
        }
    });
    context->runLock.lockExclusive();
    start();
    context->runLock.unlockExclusive();
    done.store(true);
    watcher.join();
    EXPECT_EQ(atStop, 0);
    EXPECT_EQ(r0().payload.i32, 2);
    EXPECT_TRUE(AgentEvents::actions().empty());
    contextHooks() = saved;
}

// A breakpoint marked on an instruction of a loop that is already running
// decoded stops the thread before that instruction, with the instruction
// pointer on its original word; a stop request stops it on one of the
// loop's original instructions. Clearing %stop there ends the loop.
TEST_F(Interpreter, AMarkOrAStopRequestWhileTheLoopRunsDecodedStopsOnItsOriginalInstruction) {
    // main: prologue (16 bytes), two moves (56), then the loop.
    const char* body = "    mov %i, 0\n    mov %stop, 0\nloop:\n    add %i, 1\n    mov %i, r0\n    add %s, 1\n    mov %s, r0\n"
                       "    cmp %stop, 0\n    jeq @loop\n    mov r0, %i";
    const uint64_t loop = 16 + 56;
    // The add, its move, the compare, the branch; -1: a stop request.
    const int64_t marked[] = {loop, loop + 28, loop + 4 * 28, loop + 5 * 28, -1};
    ContextHooks saved = contextHooks();
    contextHooks().sendThreadsEvent = [](Context*, const Value*, int32_t) {};
    AttachedDebugger debugger;
    for (int64_t offset : marked) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        runtime->setDebugger(&debugger);
        load(mainProgram("main:\n.locals args i s stop\n    prologue 4\n" + std::string(body) + "\n    ret\n"));
        InstructionWord* word = offset >= 0 ? codeAt(uint64_t(offset)) : nullptr;
        InstructionWord* stoppedAt = nullptr;
        std::thread agent([&] {
            // Let the loop run (decoded) for a while before the mark goes in.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (word)
                std::atomic_ref<InstructionWord>(*word).fetch_or(kBreakpointMark);
            else
                context->stopRequested.store(1);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!context->waitingForDebugger.load()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    // Never stopped: end the loop so that the test fails instead of hanging.
                    std::atomic_ref<int32_t>(context->stack->cellAt(context->stack->base + 3).payload.i32).store(1);
                    return;
                }
                std::this_thread::yield();
            }
            context->runLock.lockShared();
            stoppedAt = context->ip;
            if (word)
                std::atomic_ref<InstructionWord>(*word).fetch_and(~kBreakpointMark);
            context->stack->cellAt(context->stack->base + 3).setInt(1);
            context->runLock.unlockShared();
            context->waitLock.lockExclusive();
            context->stopRequested.store(0);
            context->waitLock.unlockExclusive();
            context->resumeCondition.wakeAll();
        });
        context->runLock.lockExclusive();
        start();
        context->runLock.unlockExclusive();
        agent.join();
        if (word) {
            EXPECT_EQ(stoppedAt, word);
        } else {
            std::vector<InstructionWord*> loopInstructions;
            for (uint64_t i = 0; i < 5; i++)
                loopInstructions.push_back(codeAt(loop + 28 * i));
            loopInstructions.push_back(codeAt(loop + 5 * 28));
            EXPECT_NE(std::find(loopInstructions.begin(), loopInstructions.end(), stoppedAt), loopInstructions.end());
        }
        EXPECT_EQ(pendingClass(), nullptr);
        EXPECT_GT(r0().payload.i32, 0);
        runtime->setDebugger(nullptr);
    }
    contextHooks() = saved;
}

TEST_F(Interpreter, ProfiledThreadChargesTheInstructionThatLeavesAndNeverStops) {
    // The module-entry instruction stores its target and leaves the initialiser.
    ASSERT_NO_FATAL_FAILURE(load(".image version=5.4\n.init\n    modentry @start\n.code\nstart:\n    ret\n"));
    // The initialiser's only instruction, marked: a profiled thread ignores the mark.
    auto* word = reinterpret_cast<InstructionWord*>(module->memory + 192);
    *word |= kBreakpointMark;
    context->profiling = 1;
    start();
    context->profiling = 0;
    uint32_t hits;
    std::memcpy(&hits, module->profilerTable, sizeof hits);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(module->entryMethod, reinterpret_cast<MethodDescriptor*>(codeAt(0)));
}

// A finally part that is only its end runs without an interpreter entry of
// its own, except for a profiled thread: there each of its instructions is
// charged once, and so is the leave of the try.
TEST_F(Interpreter, AProfiledThreadChargesEachInstructionOfAFinallyPart) {
    load(mainWith(kBareFinallyBody));
    context->profiling = 1;
    start();
    context->profiling = 0;
    auto hitsAt = [this](uint64_t offset) {
        auto word = reinterpret_cast<uint8_t*>(codeAt(offset)) - (module->memory + 192);
        uint32_t hits;
        std::memcpy(&hits, module->profilerTable + word / 4 * 16, sizeof hits);
        return hits;
    };
    EXPECT_EQ(r0().payload.i32, 2);
    EXPECT_EQ(hitsAt(16 + 28 + 28), 1u) << "endtry";
    EXPECT_EQ(hitsAt(120), 1u) << "endhandler";
    EXPECT_EQ(hitsAt(124), 1u) << "end";
}

TEST_F(Interpreter, RaisedExceptionsKeepRegisterZero) {
    struct Case {
        const char* line;
        Class** expected;
    };
    const Case cases[] = {
        {"op65 7, 0", &divByZeroExceptionClass},
        {"op68 5, long:0", &divByZeroExceptionClass},
        {"op65 double:1, 0", &divByZeroExceptionClass},
        {"op7 42", &illegalArgumentExceptionClass},
        {"op73 none", &nullPointerExceptionClass},
        {"mov r1, 3\n    mov r0, 11\n    call r1, 0", &nullPointerExceptionClass},  // a register without a code address
        {"call method:0.5, 0", &nullPointerExceptionClass},          // no receiver to take a method from
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        run(mainWith(std::string("    mov r0, 11\n    ") + c.line));
        EXPECT_EQ(pendingClass(), *c.expected);
        ASSERT_EQ(r0().tag, kTagInt);
        EXPECT_EQ(r0().payload.i32, 11);
    }
}

// leaveobj gives the receiver back from thisStack and leaves the cell it
// came from empty, flags too: pushes onto thisStack take the cells above
// its top as empty. A string constant's receiver carries the borrowed-text
// flag into the saved cell, left by an object receiver or by a string.
TEST_F(Interpreter, LeaveObjectLeavesTheSavedReceiversCellEmpty) {
    struct Case {
        const char* name;
        const char* inner;  // what enterobj makes the receiver above "outer"
    };
    const Case cases[] = {{"an object receiver leaves", "%o"}, {"a string receiver leaves", "\"inner\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        run(".image version=5.4 appversion=1\n.class /A\n.end\n.init\n    entry @main\n    ret\n.code\n"
            "main:\n.locals args o\n    prologue 2\n    new cell:/A\n    mov %o, r0\n    enterobj \"outer\"\n"
            "    enterobj " + std::string(c.inner) + "\n    leaveobj\n    mov r0, 7\n    leaveobj\n    ret\n");
        EXPECT_EQ(r0().payload.i32, 7);
        ASSERT_EQ(context->thisStack.top, 0u);
        ASSERT_GE(context->thisStack.cellCapacity, 2u);
        for (uint64_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            const Value& cell = context->thisStack.cell(i);
            EXPECT_EQ(cell.tag, kTagEmpty);
            EXPECT_EQ(cell.flags, 0u);
            EXPECT_EQ(cell.length, 0u);
            EXPECT_EQ(cell.payload.bits, 0u);
        }
    }
}

} // namespace
} // namespace mrvm
