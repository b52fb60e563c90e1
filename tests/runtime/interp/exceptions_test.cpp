// Try frames, completion states, nested loops and protected blocks, run from
// assembled programs: the exact state of the context's stacks afterwards,
// and the operands that are not to be trusted (empty stacks, values that
// are no counters, no addresses or no arrays).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/collection_walks.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

class TryAndLoop : public ProgramFixture {
protected:
    // Loads the program and runs its initialiser as the launcher does, the
    // outermost return going back to `resume`.
    void run(const std::string& text, InstructionWord* resume = haltInstruction) {
        ASSERT_NO_FATAL_FAILURE(load(mainProgram(text)));
        levelBefore = context->nestingLevel;
        start(resume);
    }

    Value& r(int i) { return context->registers[i]; }

    // The context is as a balanced program leaves it: no frame, state,
    // saved current exception or value left behind, the nesting level as
    // before.
    void expectBalanced() {
        EXPECT_EQ(context->nestingLevel, levelBefore);
        EXPECT_EQ(context->tryFrames.count, 0u);
        EXPECT_EQ(context->finallyCodes.count, 0u);
        EXPECT_EQ(context->tryRegisterStack.top, 0u);
        EXPECT_EQ(context->stack->top, 0u);
        EXPECT_EQ(context->callFrames.count, 0u);
        EXPECT_EQ(context->aborting, 0);
    }

    int32_t levelBefore = 0;
};

// ---- try frames and completion states

TEST_F(TryAndLoop, EveryWayOutOfATryLeavesTheStacksAsTheyWere) {
    // Caught inside a loop body and outside it, a value kept through a
    // finally part, a frame passed by with its finally part, a handler
    // raising again, a loop left by an exception, a block with a finally,
    // and a finally part that raises before it pops its state.
    run(R"(
main:
.locals args i
    prologue 2
    mov %i, 0
    op105 %i, 3, 2, %i, 1, @loopEnd, @loopEnd
    catch class:20, @inBody
    try none, @fin
    op65 1, 0
inBody:
    endtry 0
    op157
loopEnd:
    call @kept, 0
    mov r1, r0
    catch class:20, @outer
    try none, 0
    catch class:22, @wrong
    try none, @fin
    catch class:20, @again
    try none, 0
    op65 1, 0
again:
    op65 2, 0
wrong:
    ret
outer:
    endtry 0
    catch class:20, @afterLoop
    try none, 0
    mov %i, 0
    op105 %i, 3, 2, %i, 1, @never, @never
    block @fin, @never
    op65 3, 0
never:
    ret
afterLoop:
    endtry 0
    catch class:20, @finallyRaised
    try none, 0
    try none, @raisingFinally
    endtry 1
    ret
finallyRaised:
    endtry 0
    mov r0, 0
    ret
raisingFinally:
    op65 4, 0
    endhandler
    op14
kept:
    prologue 0
    try none, @fin
    mov r0, 42
    endtry 1
    ret
fin:
    mov r0, 0
    endhandler
    op14
)");
    EXPECT_EQ(r(1).tag, kTagInt);
    EXPECT_EQ(r(1).payload.i32, 42);
    expectBalanced();
}

// End-of-handler (8) and state (9) instructions met with nothing to pop.
TEST_F(TryAndLoop, HandlerEndsOnEmptyStacksKeepTheirDefinedState) {
    struct Case {
        const char* name;
        std::vector<int32_t> states;  // completion states already pushed
        const char* body;             // of a method with an empty frame
        int32_t finallyCode;
        int32_t result;               // register 0
    };
    const Case cases[] = {
        {"nothing pushed: state 0, register 0 stays", {}, "mov r0, 7\n    endhandler", 0, 7},
        {"state 1 with no value on the frame: register 0 stays", {1}, "mov r0, 7\n    endhandler", 1, 7},
        {"state outside a finally part is pushed with its value", {},
         "mov r0, 5\n    state 1\n    mov r0, 0\n    endhandler", 1, 5},
        {"state replaces the innermost state", {3}, "state 2\n    mov r0, 6\n    endhandler", 2, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (int32_t state : c.states)
            context->finallyCodes.push(state);
        // A value of the caller lies below the callee's frame.
        run("main:\n.locals args\n    prologue 1\n    push 11\n    call @f, 0\n    mov r1, r0\n    pop r2\n"
            "    mov r0, r1\n    ret\n"
            "f:\n    prologue 0\n    " + std::string(c.body) + "\n    ret\n");
        EXPECT_EQ(context->finallyCode, c.finallyCode);
        EXPECT_EQ(r(0).payload.i32, c.result);
        EXPECT_EQ(r(2).tag, kTagInt);
        EXPECT_EQ(r(2).payload.i32, 11) << "the caller's value was not taken";
        expectBalanced();
        context->finallyCode = 0;
    }
}

// The leave of a try without a finally part gives the saved register back
// (an end of handler after it finds nothing more to pop); with a finally
// part, the part's end does.
TEST_F(TryAndLoop, ATrySavesTheCurrentExceptionAndItsEndGivesItBack) {
    struct Case {
        const char* name;
        const char* block;  // from the try to the end of the method
    };
    const Case cases[] = {
        {"no finally part", "try none, 0\n    mov r1, r4\n    endtry 0\n    mov r0, 0\n    ret\n"},
        {"no finally part, end of handler after", "try none, 0\n    mov r1, r4\n    endtry 0\n    endhandler\n"
                                                  "    mov r0, 0\n    ret\n"},
        {"a finally part", "try none, @fin\n    mov r1, r4\n    endtry 0\n    mov r0, 0\n    ret\n"
                           "fin:\n    endhandler\n    end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        run("main:\n.locals args\n    prologue 1\n    mov r1, 1\n    mov r4, 9\n    " + std::string(c.block));
        EXPECT_EQ(r(1).tag, kTagEmpty) << "the try starts with no current exception";
        EXPECT_EQ(r(4).tag, kTagInt);
        EXPECT_EQ(r(4).payload.i32, 9);
        expectBalanced();
    }
}

// A try entered with no current exception gives none back, whatever the
// block left in register 4 (nothing, a number, a text), with or without a
// finally part, and a try nested in it does the same.
TEST_F(TryAndLoop, ATryEnteredWithoutACurrentExceptionEndsWithoutOne) {
    struct Case {
        const char* name;
        const char* block;  // inside the try, before its leave
        const char* part;   // the try's finally operand
        int32_t r3;         // r3 after the try: 5 untouched, an inner leave's r4 (-1: empty)
    };
    const Case cases[] = {
        {"nothing set, no part", "mov r2, 1", "0", 5},
        {"a number, no part", "mov r4, 7", "0", 5},
        {"a text, a bare part", "mov r4, \"t\"", "@bare", 5},
        {"a number, a part with work", "mov r4, 7", "@work", 5},
        {"an inner try setting a number", "try none, @bare\n    mov r4, 8\n    endtry 0\n    mov r3, r4", "@bare", -1},
        {"an inner try without a part", "mov r4, 6\n    try none, 0\n    endtry 0\n    mov r3, r4", "0", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        run(std::string("main:\n.locals args\n    prologue 1\n    mov r1, r4\n    mov r3, 5\n    try none, ") + c.part +
            "\n    " + c.block + "\n    endtry 0\n    mov r0, 0\n    ret\n"
            "bare:\n    endhandler\n    end\n"
            "work:\n    mov r2, 6\n    endhandler\n    end\n");
        EXPECT_EQ(r(1).tag, kTagEmpty) << "no current exception before the try";
        EXPECT_EQ(r(4).tag, kTagEmpty) << "none after it";
        if (c.r3 < 0) {
            EXPECT_EQ(r(3).tag, kTagEmpty) << "the inner leave gives back the outer try's empty r4";
        } else {
            EXPECT_EQ(r(3).tag, kTagInt);
            EXPECT_EQ(r(3).payload.i32, c.r3);
        }
        expectBalanced();
    }
}

// Nested tries left in turn: each leave gives its finally part's end the
// state it was left with and gives back the current exception its try
// saved, whether the part is only its end, has work of its own, keeps a
// returned value, is missing, or follows a handler. r1, r2 and `kept`
// record r4, the state and r0 after the inner leave.
TEST_F(TryAndLoop, NestedLeavesGiveEachPartItsStateAndTheSavedCurrentException) {
    struct Case {
        const char* name;
        const char* inner;     // the inner try, from its catch clauses to its leave
        int32_t innerState;    // the state the inner leave passes on; -1: none
        int32_t r0;            // register 0 right after the inner leave (a move to r4 sets it too)
    };
    const Case cases[] = {
        {"a part that is only its end, state 2", "try none, @bare\n    mov r4, 7\n    endtry 2", 2, 7},
        {"a part that is only its end, state 0", "try none, @bare\n    mov r4, 7\n    endtry 0", 0, 7},
        {"a part with work of its own, state 2", "try none, @work\n    mov r4, 7\n    endtry 2", 2, 6},
        {"state 1 keeps register 0 through a bare part",
         "try none, @bare\n    mov r4, 7\n    mov r0, 42\n    endtry 1", 1, 42},
        {"no finally part", "try none, 0\n    mov r4, 7\n    endtry 2", -1, 7},
        {"the leave of a handler", "catch class:20, @caught\n    try none, @bare\n    mov r4, 7\n    op65 1, 0\n"
                                   "caught:\n    endtry 2", 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        run("main:\n.locals args kept\n    prologue 2\n    mov r0, 5\n    mov r4, 9\n    try none, @bare\n"
            "    mov r4, 8\n    " + std::string(c.inner) + "\n    mov %kept, r0\n    mov r1, r4\n    mov r2, -1\n"
            "    jstate 0, @zero\n    jstate 1, @one\n    jstate 2, @two\n    jmp @outer\n"
            "zero:\n    mov r2, 0\n    jmp @outer\none:\n    mov r2, 1\n    jmp @outer\n"
            "two:\n    mov r2, 2\nouter:\n    endtry 0\n    mov r0, %kept\n    ret\n"
            "bare:\n    endhandler\n    end\n"
            "work:\n    mov r0, 6\n    endhandler\n    end\n");
        EXPECT_EQ(r(1).payload.i32, 8) << "the inner leave gives back the outer try's r4";
        if (c.innerState >= 0) {
            EXPECT_EQ(r(2).payload.i32, c.innerState);
        }
        EXPECT_EQ(r(4).tag, kTagInt);
        EXPECT_EQ(r(4).payload.i32, 9) << "the outer leave gives back the method's r4";
        EXPECT_EQ(context->finallyCode, 0);
        EXPECT_EQ(r(0).payload.i32, c.r0);
        expectBalanced();
    }
}

// Tries without a finally part run many times keep nothing per run: left
// normally, by their own handler, passed by on the way to an outer handler,
// and with the handler raising again inside an outer try.
TEST_F(TryAndLoop, TriesWithoutAFinallyPartLeaveNothingBehind) {
    run(R"(
main:
.locals args i
    prologue 2
    mov %i, 0
    op105 %i, 3000, 2, %i, 1, @loopEnd, @loopEnd
    try none, 0
    endtry 0
    catch class:20, @caught
    try none, 0
    op65 1, 0
caught:
    endtry 0
    catch class:20, @outer
    try none, 0
    catch class:22, @wrong
    try none, 0
    op65 1, 0
wrong:
    ret
outer:
    endtry 0
    catch class:20, @outer2
    try none, 0
    catch class:20, @again
    try none, 0
    op65 1, 0
again:
    throw exception
outer2:
    endtry 0
    op157
loopEnd:
    mov r0, %i
    ret
)");
    EXPECT_EQ(pendingClass(), divByZeroExceptionClass) << "the last one caught stays pending";
    EXPECT_EQ(r(0).payload.i32, 3000);
    EXPECT_EQ(context->tryRegisterStack.pages.count, 1u) << "one page serves every run";
    expectBalanced();
}

// A class-table operand past the table's end names no class: `new` of it
// raises /NullPointerException, and a clause for it declares nothing.
TEST_F(TryAndLoop, AClassOperandPastTheClassTableNamesNoClass) {
    run(R"(
main:
.locals args
    prologue 1
    catch class:60000, @wrong
    catch class:20, @caught
    try none, 0
    new class:60000
    mov r0, 1
    ret
caught:
    endtry 0
    mov r0, 2
    ret
wrong:
    endtry 0
    mov r0, 3
    ret
)");
    EXPECT_EQ(pendingClass(), nullPointerExceptionClass);
    EXPECT_EQ(r(0).payload.i32, 2);
    expectBalanced();
}

TEST_F(TryAndLoop, LeavingATryWhenNoneOfThisLevelIsActiveDoesNothing) {
    run("main:\n.locals args\n    prologue 1\n    endtry 1\n    mov r0, 3\n    ret\n");
    EXPECT_EQ(r(0).payload.i32, 3);
    EXPECT_EQ(context->finallyCode, 0);
    expectBalanced();

    // Inside a loop body the try around the loop is not the body's to leave.
    TearDown();
    SetUp();
    run(R"(
main:
.locals args i
    prologue 2
    catch class:20, @caught
    try none, 0
    mov %i, 0
    op105 %i, 1, 2, %i, 1, @end, @end
    endtry 0
    op157
end:
    op65 1, 0
    mov r0, 1
    ret
caught:
    endtry 0
    mov r0, 2
    ret
)");
    EXPECT_EQ(r(0).payload.i32, 2) << "the try still catches after the loop";
    expectBalanced();
}

TEST_F(TryAndLoop, AClauseDeclaredAgainTakesTheNewHandlerAndKeepsOneReference) {
    Object* exception = exceptionClass;
    uint64_t before = exception->externalCount();
    TryFrame* frame = TryFrame::create();
    InstructionWord first[4] = {}, second[4] = {};
    frame->setHandler(exception, first);
    frame->setHandler(exception, second);
    EXPECT_EQ(frame->findHandler(illegalArgumentExceptionClass), second);
    EXPECT_EQ(exception->externalCount(), before + 1);
    frame->addHandler(exception, first);
    EXPECT_EQ(frame->findHandler(exception), second) << "addHandler keeps the first";
    frame->releasePinned();
    TryFrame::destroy(frame);
    EXPECT_EQ(exception->externalCount(), before);
}

// A frame keeps its first clauses in place and moves them to a tree when
// more come: the answers, the replace rules and the references are the
// same on both sides of the move. Expected answers follow the rule: the
// class itself, else the first clause in ascending address order that it is
// a subclass of.
TEST_F(TryAndLoop, ClausesAnswerAlikeInPlaceAndInTheTree) {
    Object* classes[] = {exceptionClass, ioExceptionClass, illegalArgumentExceptionClass, nullPointerExceptionClass,
                         timeoutExceptionClass};
    constexpr int kClasses = sizeof classes / sizeof classes[0];
    for (Object* c : classes)
        ASSERT_NE(c, nullptr);
    InstructionWord targets[kClasses][2] = {};
    uint64_t before[kClasses];
    for (int i = 0; i < kClasses; i++)
        before[i] = classes[i]->externalCount();

    // Clause sets: the first n classes, in the list's order and reversed.
    for (int n = 1; n <= kClasses; n++) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " clauses" << (reversed ? ", reversed" : ""));
            TryFrame* frame = TryFrame::create();
            for (int k = 0; k < n; k++) {
                int i = reversed ? n - 1 - k : k;
                frame->addHandler(classes[i], &targets[i][0]);
                frame->addHandler(classes[i], &targets[i][1]);  // kept out: the first stays
            }
            EXPECT_EQ(frame->handlers.nodeCount, static_cast<uint64_t>(n));
            for (int i = 0; i < kClasses; i++)
                EXPECT_EQ(classes[i]->externalCount(), before[i] + (i < n ? 1 : 0));
            for (int t = 0; t < kClasses; t++) {
                InstructionWord* expected = nullptr;
                if (t < n) {
                    expected = &targets[t][0];
                } else {
                    Object* best = nullptr;
                    for (int i = 0; i < n; i++) {
                        auto address = reinterpret_cast<uintptr_t>(classes[i]);
                        if (classes[t]->isSubclassOf(classes[i]) &&
                            (!best || address < reinterpret_cast<uintptr_t>(best))) {
                            best = classes[i];
                            expected = &targets[i][0];
                        }
                    }
                }
                EXPECT_EQ(frame->findHandler(classes[t]), expected) << "class " << t;
            }
            frame->setHandler(classes[0], &targets[0][1]);
            EXPECT_EQ(frame->findHandler(classes[0]), &targets[0][1]) << "setHandler replaces";
            EXPECT_EQ(classes[0]->externalCount(), before[0] + 1);
            frame->releasePinned();
            TryFrame::destroy(frame);
            for (int i = 0; i < kClasses; i++)
                EXPECT_EQ(classes[i]->externalCount(), before[i]);
        }
    }
}

// Frames, list nodes and clause nodes are reused after a try ends: a new
// frame starts with no clause, zero counts and an empty receiver, whatever
// the frames made before it held.
TEST_F(TryAndLoop, AFrameMadeAfterOthersEndedStartsBlank) {
    Object* exception = exceptionClass;
    uint64_t before = exception->externalCount();
    InstructionWord handler[4] = {};
    TryListNode* nodes[3];
    TryFrame* used[3];
    for (int i = 0; i < 3; i++) {
        used[i] = TryFrame::create();
        used[i]->setHandler(exception, handler);
        used[i]->setHandler(illegalArgumentExceptionClass, handler);
        used[i]->capture(context, 0);
        used[i]->finallyIp = handler;
        used[i]->level = 5;
        used[i]->barrier = 1;
        used[i]->receiver.setInt(9);
        nodes[i] = context->tryFrames.pushFront(used[i]);
    }
    for (int i = 0; i < 3; i++) {
        context->tryFrames.erase(nodes[i]);
        used[i]->releasePinned();
        TryFrame::destroy(used[i]);
    }
    EXPECT_EQ(exception->externalCount(), before);

    TryFrame* frame = TryFrame::create();
    EXPECT_EQ(frame->handlers.nodeCount, 0u);
    EXPECT_EQ(frame->handlers.root, nullptr);
    EXPECT_EQ(frame->findHandler(exception), nullptr);
    EXPECT_EQ(frame->finallyIp, nullptr);
    EXPECT_EQ(frame->level, 0);
    EXPECT_EQ(frame->barrier, 0u);
    EXPECT_EQ(frame->handling, 0);
    EXPECT_EQ(frame->stackTop, 0u);
    EXPECT_EQ(frame->receiver.tag, kTagEmpty);
    EXPECT_EQ(frame->receiver.owner, nullptr);
    TryListNode* node = context->tryFrames.pushFront(frame);
    EXPECT_EQ(node->frame, frame);
    EXPECT_EQ(node->previous, nullptr);
    context->tryFrames.erase(node);
    TryFrame::destroy(frame);
}

// ---- loops and blocks

TEST_F(TryAndLoop, ARangeLoopHoldsItsArrayWhenTheBodyDropsIt) {
    const int32_t numbers[] = {4, -1, 10, 7};
    context->newArray(kTagInt, numbers, sizeof numbers, r(1));
    ASSERT_EQ(r(1).tag, kTagObject);
    run(R"(
main:
.locals args a e sum
    prologue 4
    mov %a, r1
    mov r1, 0
    mov %sum, 0
    op209 %e, %a, 2, 0, 0, @end, @end
    mov %a, 0
    op62 %sum, %e
    mov %sum, r0
    op157
end:
    mov r0, %sum
    ret
)");
    EXPECT_EQ(r(0).payload.i32, 20);
    expectBalanced();
}

// Range loops over collections walk them through the walks the program's
// profile installs, which refuse a source of another class; with none
// installed, the collection kinds run no pass and leave their source unread,
// as any kind without a walk does.
TEST_F(TryAndLoop, CollectionLoopsWalkOnlyThroughInstalledWalks) {
    struct Case {
        int kind;
        bool walks;
        const char* raised;  // the message of the pending exception, or null
    };
    const Case cases[] = {
        {40, true, "object not a Vector"},
        {41, true, "object not a List"},
        {43, true, "object not a Map"},
        {40, false, nullptr},
        {41, false, nullptr},
        {43, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.walks ? " with walks" : " without walks"));
        TearDown();
        SetUp();
        // Restores the profile's walks however the case ends.
        struct Restore {
            const CollectionWalkOperations* walks = collectionWalks();
            ~Restore() { setCollectionWalks(walks); }
        } restore;
        ASSERT_NE(restore.walks, nullptr) << "the profile installs the walks";
        if (!c.walks)
            setCollectionWalks(nullptr);
        run(R"(
main:
.locals args s k n
    prologue 4
    mov %s, "text"
    mov %n, 0
    foreach %k, %s, )" + std::to_string(c.kind) + R"(, 0, 0, @end, @end
    op62 %n, 1
    mov %n, r0
    next
end:
    mov r0, %n
    ret
)");
        if (c.raised) {
            EXPECT_EQ(pendingMessage(), c.raised);
            continue;
        }
        EXPECT_EQ(pendingClass(), nullptr) << pendingMessage();
        EXPECT_EQ(r(0).payload.i32, 0);
        expectBalanced();
    }
}

// A protected block ended with no target goes on at a pushed code address;
// any other value, or none on the frame, goes on after the block.
TEST_F(TryAndLoop, ABlockEndPopsOnlyAnAddressOfItsOwnFrame) {
    struct Case {
        const char* name;
        const char* push;  // before the block's end
        int32_t result;
    };
    const Case cases[] = {
        {"a pushed address", "pushaddr @there\n", 2},
        {"a pushed 0", "push long:0\n", 1},
        {"a pushed int", "push 5\n", 1},
        {"nothing pushed", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        run("main:\n.locals args\n    prologue 1\n    push 11\n    call @f, 0\n    pop r2\n    ret\n"
            "f:\n    prologue 0\n    block 0, @end\n    " + std::string(c.push) +
            "    endblock 0\nend:\n    mov r0, 1\n    ret\nthere:\n    mov r0, 2\n    ret\n");
        EXPECT_EQ(r(0).payload.i32, c.result);
        EXPECT_EQ(r(2).payload.i32, 11) << "the caller's value was not taken";
        expectBalanced();
    }
}

TEST_F(TryAndLoop, LoopsRestoreTheNestingLevelOnEveryExit) {
    // Each loop exits another way: end, leave, second exit, no pass.
    run(R"(
main:
.locals args i n
    prologue 3
    mov %n, 0
    mov %i, 0
    op105 %i, 2, 2, %i, 1, @a, @a
    op157
a:
    mov %i, 0
    op105 %i, 2, 2, %i, 1, @b, @b
    op158
b:
    op209 %i, 2, 1, 0, 0, @c, @c2
    op160
c:
    ret
c2:
    op209 %i, 0, 1, 0, 0, @d, @d
    op157
d:
    op209 %i, 0, 42, 0, 0, @e, @e
    op157
e:
    mov r0, 0
    ret
)");
    expectBalanced();
}

// A body that returns from its method runs the callers' code to the end of
// the entry inside its own activation; the loop then ends that entry too,
// instead of stepping cells of a frame that is gone and running more passes.
TEST_F(TryAndLoop, ALoopWhoseBodyReturnedEndsTheEntry) {
    const char* loops[] = {
        "op105 %i, 3, 2, %i, 1, @end, @end",
        "op209 %i, 3, 1, 0, 0, @end, @end",
        "block 0, @end",
    };
    for (const char* loop : loops) {
        SCOPED_TRACE(loop);
        TearDown();
        SetUp();
        run("main:\n.locals args\n    prologue 1\n    mov r2, 0\n    call @f, 0\n    op62 r2, 1\n    mov r2, r0\n"
            "    mov r1, 5\n    ret\n"
            "f:\n.locals i\n    prologue 1\n    mov %i, 0\n    " + std::string(loop) + "\n    mov r0, 9\n    ret\n"
            "end:\n    mov r0, 1\n    ret\n",
            nullptr);  // nothing to resume: the entry's end must end every activation
        EXPECT_EQ(r(1).payload.i32, 5);
        EXPECT_EQ(r(2).payload.i32, 1) << "the caller's code ran once";
        expectBalanced();
    }
}

} // namespace
} // namespace mrvm
