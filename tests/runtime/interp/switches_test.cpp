// Run-time switch tables, closure environments and uncaught-trace capture,
// run from assembled programs: the branch taken on the first and later runs,
// the value stack exactly as the instructions leave it, the patched code,
// threads racing to build one table, and the trace handed over once.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/operands.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {

// The text-table sort (switch_handlers.cpp).
void sortSwitchCaseKeys(SwitchTextEntry* table, uint64_t n);

namespace {

// The text comes first in the code, so that its first method starts at
// offset 0; main only has to exist.
std::string program(const std::string& code) {
    return mainProgram(code + "\nmain:\n    prologue 1\n    ret\n");
}

// A selector as the test builds it.
struct Selector {
    uint8_t tag;
    int64_t number;
    double real;
    const char* text;

    void into(Value& v) const {
        switch (tag) {
        case kTagString: v.setString(text, std::strlen(text)); break;
        case kTagDouble: v.setDouble(real); break;
        case kTagLong: v.setLong(number); break;
        case kTagByte: v.setByte(static_cast<int32_t>(number)); break;
        case kTagChar: v.setChar(static_cast<int32_t>(number)); break;
        case kTagBool: v.setBool(static_cast<int32_t>(number)); break;
        case kTagEmpty: v.clear(); break;
        default: v.setInt(static_cast<int32_t>(number)); break;
        }
    }
};
Selector integer(int64_t n) { return Selector{kTagInt, n, 0, nullptr}; }
Selector text(const char* t) { return Selector{kTagString, 0, 0, t}; }

// What a run left: the target's mark in register 0 (-1 for the default)
// and the cells the frame holds beyond its one argument.
struct Outcome {
    int32_t mark;
    int64_t extraCells;
};

// Runs the code at `at` on `c` with the selector as the frame's one
// argument, up to the target's halt (op14), then takes the frame down.
Outcome runFrom(Context* c, InstructionWord* at, const Selector& selector) {
    Value v;
    v.initEmpty();
    selector.into(v);
    uint64_t objects = c->frameObjects.top;
    c->stack->pushValue(v);
    v.clear();
    c->stack->enterFrame(1);
    c->ip = at;
    c->pendingLength = 0;
    interpret(c);
    Outcome out{c->registers[0].tag == kTagInt ? c->registers[0].payload.i32 : -99,
                static_cast<int64_t>(c->stack->top - c->stack->base) - 1};
    c->stack->leaveFrame();
    c->frameObjects.popTo(objects);
    c->registers[0].clear();
    c->ip = nullptr;
    return out;
}

class Switches : public ProgramFixture {
protected:
    void load(const std::string& code) { ProgramFixture::load(program(code)); }

    // Operand i's payload of the instruction at `offset`.
    uint64_t payloadAt(uint64_t offset, int32_t i) { return operandAt(codeAt(offset), i).payload; }
};

// ---------------------------------------------------------------------------
// Switch tables

// The method at offset 0: prologue (16 bytes), the patchable jump at 16, the
// push of its address at 32, n pairs of 16-byte pushes, instruction 170 at
// 48 + 32 n. Every target puts its mark in register 0 and halts.
struct SwitchCase {
    const char* name;
    const char* keys;  // rswitch operands after the default
    int32_t n;
    std::vector<std::pair<Selector, int32_t>> runs;
};

std::string switchMethod(const SwitchCase& c) {
    std::string code = "pick:\n.locals key\n    prologue 1\n    rswitch %key @other " + std::string(c.keys) +
                       "\nother:\n    mov r0, -1\n    op14\n";
    for (int mark = 0; mark < 6; mark++)
        code += "t" + std::to_string(mark) + ":\n    mov r0, " + std::to_string(mark) + "\n    op14\n";
    return code;
}

const SwitchCase kSwitchCases[] = {
    {"keys out of order", "5 @t0 1 @t1 3 @t2", 3,
     {{integer(3), 2}, {integer(4), -1}, {integer(5), 0}, {integer(1), 1}, {integer(0), -1}, {integer(6), -1},
      {Selector{kTagLong, 5, 0, nullptr}, 0}, {Selector{kTagDouble, 0, 3.9, nullptr}, 2},
      {Selector{kTagDouble, 0, -0.5, nullptr}, -1}, {Selector{kTagByte, 1, 0, nullptr}, 1},
      {Selector{kTagChar, 3, 0, nullptr}, 2}, {Selector{kTagBool, 1, 0, nullptr}, 1}, {text("5"), -1},
      {Selector{kTagEmpty, 0, 0, nullptr}, -1}}},
    // A text or empty selector converts to 0, which is a key here.
    {"zero among the keys", "0 @t0 -7 @t1", 2,
     {{text("x"), 0}, {Selector{kTagEmpty, 0, 0, nullptr}, 0}, {integer(-7), 1}, {integer(7), -1}}},
    {"dense range", "dense 10 @t0 11 @t1 12 @t2 13 @t3 14 @t4", 5,
     {{integer(12), 2}, {integer(10), 0}, {integer(14), 4}, {integer(15), -1}, {integer(9), -1},
      {Selector{kTagLong, INT64_MIN, 0, nullptr}, -1}, {Selector{kTagLong, INT64_MAX, 0, nullptr}, -1}}},
    {"text keys", "\"bb\" @t0 \"a\" @t1 \"ab\" @t2", 3,
     {{text("ab"), 2}, {text("a"), 1}, {text("bb"), 0}, {text("abc"), -1}, {text("b"), -1}, {text(""), -1},
      {text("\x80"), -1}, {integer(7), -1}}},
    // Anything that is no string compares as the empty text.
    {"the empty text as a key", "\"x\" @t0 \"\" @t1", 2,
     {{text(""), 1}, {text("x"), 0}, {integer(5), 1}, {text("y"), -1}}},
    {"no cases", "", 0, {{integer(0), -1}, {text(""), -1}}},
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTable : public Switches, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTable, FirstAndLaterRunsTakeTheirCaseWithTheStackBalanced) {
    const SwitchCase& c = GetParam();
    load(switchMethod(c));
    const uint64_t at = 48 + 32 * uint64_t(c.n);
    ASSERT_EQ(*codeAt(at) & kOpcodeMask, 170u);
    EXPECT_EQ(payloadAt(at, 0), ~uint64_t{0}) << "no table before the first run";
    EXPECT_EQ(payloadAt(16, 0), 0u) << "the jump falls through to the pushes";

    for (int round = 0; round < 2; round++) {
        for (const auto& [selector, mark] : c.runs) {
            SCOPED_TRACE("round " + std::to_string(round) + ", mark " + std::to_string(mark));
            Outcome out = runFrom(context, codeAt(0), selector);
            EXPECT_EQ(out.mark, mark);
            EXPECT_EQ(out.extraCells, 0) << "the pushed pairs and the jump address are gone";
            EXPECT_NE(payloadAt(at, 0), ~uint64_t{0});
            EXPECT_NE(payloadAt(at, 0), 0u);
            EXPECT_EQ(payloadAt(16, 0), at - 32) << "the jump leads to instruction 170";
        }
    }
    EXPECT_EQ(runtime->switchTables.count, 1u) << "built once";

    // A run that passed the jump before it was patched pushes the pairs and
    // finds the table built: they go all the same.
    for (const auto& [selector, mark] : c.runs) {
        Outcome out = runFrom(context, codeAt(32), selector);
        EXPECT_EQ(out.mark, mark);
        EXPECT_EQ(out.extraCells, 0);
    }
    EXPECT_EQ(runtime->switchTables.count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SwitchTable, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The first runs race to build the table; later runs take the jump that the
// build patches while other threads may be running it (read whole: a thread
// sanitizer run reports a torn or unordered read).
TEST_F(Switches, ThreadsRacingTheFirstRunBuildOneTableAndTakeThePatchedJump) {
    const SwitchCase& sparse = kSwitchCases[0];
    constexpr int kRuns = 4;
    load(switchMethod(sparse));
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::vector<Outcome>> outcomes(kThreads, std::vector<Outcome>(kRuns, Outcome{-100, -100}));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            Context* own = runtime->newContext();
            if (!own || !attachThread(own))
                return;
            ready++;
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < kRuns; k++)
                outcomes[i][k] = runFrom(own, codeAt(0), sparse.runs[(i + k) % 4].first);
            detachThread(own);
        });
    }
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; i++) {
        for (int k = 0; k < kRuns; k++) {
            SCOPED_TRACE(std::to_string(i) + " run " + std::to_string(k));
            EXPECT_EQ(outcomes[i][k].mark, sparse.runs[(i + k) % 4].second);
            EXPECT_EQ(outcomes[i][k].extraCells, 0);
        }
    }
    EXPECT_EQ(runtime->switchTables.count, 1u);
}

// The dense flag is the compiler's promise that keys run without gaps; a
// table that breaks it must still not be read past its end.
TEST_F(Switches, DenseKeysWithGapsNeverReadPastTheTable) {
    load(switchMethod(SwitchCase{"gaps", "1 @t0 5 @t1", 2, {}}));
    const uint64_t at = 48 + 32 * 2;
    uint8_t* flags = reinterpret_cast<uint8_t*>(codeAt(at)) + 4 + 12 * 4 + 4;
    ASSERT_EQ(*flags, 0u);
    *flags = 1;  // dense, as the assembler refuses to write it for these keys
    const std::pair<Selector, int32_t> runs[] = {{integer(1), 0}, {integer(3), -1}, {integer(5), -1}, {integer(2), 1}};
    for (const auto& [selector, mark] : runs) {
        Outcome out = runFrom(context, codeAt(0), selector);
        EXPECT_EQ(out.mark, mark) << "entry = selector - first key, unchecked, or the default past the end";
        EXPECT_EQ(out.extraCells, 0);
    }
}

TEST(SwitchTextSort, OrdersByLengthThenSignedBytes) {
    const char* keys[] = {"bb", "a", "ab", "\x80", "b", "", "\x7f"};
    SwitchTextEntry table[7];
    for (int i = 0; i < 7; i++) {
        table[i].key.initEmpty();
        table[i].key.setString(keys[i], std::strlen(keys[i]));
        table[i].target = uint64_t(i);
    }
    sortSwitchCaseKeys(table, 7);
    const char* sorted[] = {"", "\x80", "a", "b", "\x7f", "ab", "bb"};
    const uint64_t targets[] = {5, 3, 1, 4, 6, 2, 0};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(std::string(table[i].key.payload.text, table[i].key.length), sorted[i]) << i;
        EXPECT_EQ(table[i].target, targets[i]) << "targets move with their keys";
        table[i].key.clear();
    }
}

TEST(SwitchRegistry, TheRuntimeReleasesTextKeysWhenItGoes) {
    int32_t blocks = stringBlocksInUse.load();
    {
        Runtime runtime;
        auto* table = static_cast<SwitchTableHeader*>(countedAlloc(sizeof(SwitchTableHeader) + 2 * sizeof(SwitchTextEntry)));
        table->jump = nullptr;
        table->count = 2;
        auto* entries = reinterpret_cast<SwitchTextEntry*>(table + 1);
        for (int i = 0; i < 2; i++) {
            entries[i].key.initEmpty();
            entries[i].key.setString("key", 3);
            entries[i].target = 1;
        }
        runtime.switchTableLock.lockExclusive();
        runtime.registerSwitchTable(kSwitchTextTable, table, 2);
        auto* integers = static_cast<SwitchTableHeader*>(countedAlloc(sizeof(SwitchTableHeader)));
        integers->jump = nullptr;
        integers->count = 0;
        runtime.registerSwitchTable(kSwitchIntegerTable, integers, 0);
        runtime.switchTableLock.unlockExclusive();
        EXPECT_EQ(stringBlocksInUse.load(), blocks + 2);
    }
    EXPECT_EQ(stringBlocksInUse.load(), blocks);
}

// ---------------------------------------------------------------------------
// Closure environments

TEST_F(Switches, OpeningAnEnvironmentMovesTheFrameOntoANewStack) {
    load("env:\n.locals a b c d e\n    op54 5\n    op14\n");
    Closesure* caller = context->stack;
    Value v;
    v.initEmpty();
    v.setInt(7);
    caller->pushValue(v);  // a cell of the caller's own, below the frame
    v.setInt(41);
    caller->pushValue(v);
    v.setString("two", 3);
    caller->pushValue(v);
    v.clear();
    caller->enterFrame(2);
    uint64_t objects = context->frameObjects.top;
    context->ip = codeAt(0);
    interpret(context);

    Closesure* environment = context->stack;
    ASSERT_NE(environment, caller);
    ASSERT_EQ(context->savedStacks.count, 1u);
    EXPECT_EQ(context->savedStacks.items[0], caller);
    EXPECT_EQ(caller->top, 1u) << "the frame left the caller's stack";
    EXPECT_EQ(caller->base, 0u);
    EXPECT_EQ(caller->cellAt(0).payload.i32, 7);
    EXPECT_EQ(environment->base, 0u);
    EXPECT_EQ(environment->top, 5u);
    EXPECT_EQ(environment->cellAt(0).payload.i32, 41);
    ASSERT_EQ(environment->cellAt(1).tag, kTagString);
    EXPECT_EQ(std::string(environment->cellAt(1).payload.text, 3), "two");
    for (uint64_t i = 2; i < 5; i++)
        EXPECT_EQ(environment->cellAt(i).tag, kTagEmpty) << i;
    EXPECT_EQ(context->frameObjects.top, objects + 1) << "the prologue's activation cell";

    context->stack = caller;
    context->savedStacks.count = 0;
    environment->detachFrom(context);
    context->frameObjects.popTo(objects);
    caller->popValues(caller->top);
}

// The body's return gives back the activation cell its opening pushed: a
// closure call leaves the context's stacks as it found them.
TEST_F(Switches, ABodyReturnLeavesTheStacksAsTheCallFoundThem) {
    load("caller:\n    push 1\n    call @make, 1\n    op14\n"
         "make:\n.locals start count\n    op54 2\n    mov %count, 0\n    retbody\n");
    Closesure* caller = context->stack;
    uint64_t objects = context->frameObjects.top, calls = context->callFrames.count, top = caller->top;
    for (int round = 0; round < 3; round++) {
        context->ip = codeAt(0);
        context->pendingLength = 0;
        interpret(context);
        EXPECT_EQ(context->stack, caller) << round;
        EXPECT_EQ(context->savedStacks.count, 0u) << round;
        EXPECT_EQ(context->frameObjects.top, objects) << round;
        EXPECT_EQ(context->callFrames.count, calls) << round;
        EXPECT_EQ(caller->top, top) << round;
    }
}

TEST_F(Switches, ClosingABlockFramePopsItAndRestoresTheBase) {
    load("block:\n    op57 0\n    op14\n");
    struct Case {
        const char* name;
        uint64_t frameCells;
        bool savedBase;  // else the frame's base was set with no saved base below it
    };
    const Case cases[] = {{"cells above the base", 3, true}, {"top at the base", 0, true}, {"no saved base", 2, false}};
    Closesure* s = context->stack;
    Value v;
    v.initEmpty();
    v.setString("held", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pushIntSlot(*s, 1);
        s->enterFrame(0);  // base 1
        pushIntSlot(*s, 2);
        if (c.savedBase) {
            s->enterFrame(0);  // base 2, 1 saved
        } else {
            s->savedBases.count = 0;
            s->base = 2;
        }
        for (uint64_t i = 0; i < c.frameCells; i++)
            s->pushValue(v);
        context->ip = codeAt(0);
        interpret(context);
        EXPECT_EQ(s->top, 2u) << "popped down to the frame's base";
        EXPECT_EQ(s->base, c.savedBase ? 1u : 0u);
        EXPECT_EQ(s->savedBases.count, c.savedBase ? 1u : 0u);
        EXPECT_EQ(context->ip, codeAt(16));
        s->popValues(s->top);
        s->base = 0;
        s->savedBases.count = 0;
    }
    v.clear();
}

// An object that answers one method, as the listeners of uncaught traces are.
struct ListenerObject : Object {
    MethodDescriptor* method = nullptr;
    void accessField(FieldAccess& access) override {
        if (access.op == FieldOp::getMethod && access.level == 0 && access.index == 0)
            access.answer = method;
    }
    void recycle(Runtime*) override { delete this; }
};

// ---------------------------------------------------------------------------
// Uncaught-trace capture

TEST_F(Switches, ACapturedTraceIsTheListenersTextAndIsTakenOnce) {
    // listen: 64 bytes (prologue, push, call, ret); fail follows it.
    load("listen:\n.locals text\n    prologue 1\n    push %text\n    call @Write, 1\n    ret\n"
         "fail:\n    prologue 0\n    op65 1, 0\n    ret\n");
    auto* listener = new ListenerObject;
    runtime->collector.track(listener);
    listener->method = reinterpret_cast<MethodDescriptor*>(codeAt(0));
    runtime->errorHandlers.add(listener);
    auto* fail = reinterpret_cast<MethodDescriptor*>(codeAt(64));

    context->captureUncaught = 0;
    context->armTraceCapture();
    ByteString out{};
    out.assign("kept", 4);
    EXPECT_EQ(context->takeCapturedTrace(out), 0) << "nothing thrown";
    EXPECT_EQ(std::string(out.data, out.length), "kept");

    Value result;
    result.initEmpty();
    testing::internal::CaptureStdout();
    EXPECT_EQ(context->invoke(fail, 0, result), kInvokeAborted);
    std::string heard = testing::internal::GetCapturedStdout();
    EXPECT_NE(heard.find("DivByZero"), std::string::npos) << heard;

    EXPECT_EQ(context->takeCapturedTrace(out), 1);
    EXPECT_EQ(std::string(out.data, out.length), heard) << "the text the listeners received";
    EXPECT_EQ(context->aborting, 0);
    out.assign("kept", 4);
    EXPECT_EQ(context->takeCapturedTrace(out), 0) << "taken once";
    EXPECT_EQ(std::string(out.data, out.length), "kept");

    // Arming again forgets a trace nobody took.
    testing::internal::CaptureStdout();
    EXPECT_EQ(context->invoke(fail, 0, result), kInvokeAborted);
    testing::internal::GetCapturedStdout();
    context->armTraceCapture();
    EXPECT_EQ(context->takeCapturedTrace(out), 0);
    EXPECT_EQ(std::string(out.data, out.length), "kept");

    context->aborting = 0;
    context->pendingException.clear();
    result.clear();
    out.destroy();
    runtime->errorHandlers.clear();
    listener->dropExternal();  // the list's reference
    listener->dropExternal();  // the creation reference
}

} // namespace
} // namespace mrvm
