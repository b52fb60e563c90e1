/*
 * Exercises a Context the way an interpreter and a debugger use it: creating it, calling methods
 * with invoke, pushing call frames and frame objects, stopping at breakpoints and handing over
 * traces. Ownership is checked by counting: a test gives up its own references and watches
 * runtime.collector.all.count return to its starting figure. The frame-object tests depend on
 * order, because an entry popped while call frames still borrow it must pass its object on to
 * them. The debugger tests install BreakpointHooks, which records lookups and events in static
 * fields.
 */
#include "runtime/core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "context_test_support.h"
#include "platform/thread.h"
#include "runtime/core/array.h"

namespace mrvm::test {
namespace {

TEST_F(ContextTest, NewContextHasANullReceiverTwoStacksOf256CellsAndNoName) {
    EXPECT_EQ(context->kind, kKindContext);
    EXPECT_EQ(context->externalCount(), 1u);
    EXPECT_EQ(context->receiver.tag, kTagObject);
    EXPECT_EQ(context->receiver.payload.object, nullptr);
    EXPECT_EQ(context->threadName.length, 0u);
    ASSERT_NE(context->threadName.data, nullptr);
    // An unnamed thread still has a readable zero byte, so the name works as a C string without a
    // null check.
    EXPECT_EQ(context->threadName.data[0], 0);
    for (Closesure* stack : {context->stack, context->registerStack}) {
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->cellCapacity, 256u);
        EXPECT_EQ(stack->pageCount, 2u);
        EXPECT_EQ(stack->ownedCount(), 1u) << "held by the context alone";
        EXPECT_EQ(stack->externalCount(), 0u);
    }
    // Two stacks of two pages make four pages, so 16384 bytes means 4096 bytes a page, each with
    // 128 of a stack's 256 cells.
    EXPECT_EQ(valuePageBytes.load() - pageBytesBefore, 16384);
    EXPECT_EQ(context->nestingLevel, 0);
    EXPECT_EQ(context->threadId, platform::currentThreadId());
    EXPECT_NE(context->preparedTry, nullptr);
    EXPECT_EQ(context->runtime, &runtime);
}

TEST_F(ContextTest, NewContextCopiesTheProfilingFlag) {
    profilingFlag.store(1);
    Context* profiled = runtime.newContext();
    // Cleared ahead of the ASSERT, which leaves the test on failure and would otherwise leave the
    // flag set. It also shows that the new context copied the flag and does not read it later.
    profilingFlag.store(0);
    ASSERT_NE(profiled, nullptr);
    EXPECT_EQ(profiled->profiling, 1);
    EXPECT_EQ(context->profiling, 0);
    profiled->dropExternal();
}

// ---------------------------------------------------------------------------
// invoke

// Fills the registers and the pending exception with recognisable values.
void fillState(Context* context, int32_t base, const char* pending) {
    // Five registers get base to base + 4, so the caller's 10 to 14 and the callee's 100 to 104
    // cannot be confused in the checks.
    for (int i = 0; i < 5; i++)
        context->registers[i].setInt(base + i);
    context->pendingException.setString(pending, std::strlen(pending));
}

TEST_F(ContextTest, InvokeGivesTheCalleeItsArgumentsAndRestoresTheCallerAfterwards) {
    Scripts scripts;
    std::vector<int32_t> seen;
    MethodDescriptor* method = scripts.method([&](Context* c) {
        Closesure* stack = c->stack;
        // The arguments lie between the callee's base and top in the order they were pushed, so 7
        // is seen before 8.
        for (uint64_t i = stack->base; i < stack->top; i++)
            seen.push_back(stack->cellAt(i).payload.i32);
        EXPECT_EQ(c->pendingException.tag, kTagEmpty) << "the callee starts without the caller's exception";
        EXPECT_EQ(c->registers[2].tag, kTagEmpty) << "the callee starts with empty registers";
        EXPECT_EQ(c->nestingLevel, 1);
        // Overwrites the same registers and exception that the caller filled. If invoke did not
        // save them, the checks after the call would find 100 to 104 and the wrong text.
        fillState(c, 100, "callee's");  // the callee's own work
        return 0;
    });

    fillState(context, 10, "caller's");
    InstructionWord code[4] = {};
    context->ip = code;
    context->pendingLength = 28;
    pushIntSlot(*context->stack, 7);
    pushIntSlot(*context->stack, 8);
    // Two below the current top, since invoke takes both arguments off the stack along with the
    // callee's frame.
    uint64_t topBefore = context->stack->top - 2;

    ValueCell result;
    EXPECT_EQ(context->invoke(method, 2, result), kInvokeReturned);

    EXPECT_EQ(seen, (std::vector<int32_t>{7, 8}));
    ASSERT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 100) << "the callee's register 0";
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(context->registers[i].payload.i32, 10 + i) << "register " << i;
    EXPECT_EQ(textOf(context->pendingException), "caller's");
    EXPECT_EQ(context->ip, code);
    EXPECT_EQ(context->pendingLength, 28);
    EXPECT_EQ(context->stack->top, topBefore) << "the arguments went with the callee's frame";
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->nativeBases.count, 0u);
    EXPECT_EQ(context->nestingLevel, 0);
}

TEST_F(ContextTest, InvokeOnAnAbortingContextAnswers161AndTouchesNothing) {
    Scripts scripts;
    bool ran = false;
    MethodDescriptor* method = scripts.method([&](Context*) {
        ran = true;
        return 0;
    });
    // Set before the call, so invoke has to notice it ahead of opening a frame. The stack top,
    // saved bases and call frames are then compared with what they were.
    context->aborting = 1;
    pushIntSlot(*context->stack, 1);
    uint64_t top = context->stack->top;
    uint64_t bases = context->stack->savedBases.count;
    context->registers[0].setInt(5);

    ValueCell result;
    EXPECT_EQ(context->invoke(method, 1, result), kInvokeAborted);
    EXPECT_FALSE(ran);
    EXPECT_EQ(context->stack->top, top);
    EXPECT_EQ(context->stack->savedBases.count, bases);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->registers[0].payload.i32, 5);
    EXPECT_EQ(result.tag, kTagEmpty);
    context->aborting = 0;
    // A refused call leaves its argument on the stack, so the caller has to pop it.
    context->stack->popValues(1);
}

// The interpreter pops the entry's frames when the method returns; without
// an interpreter the entry must still leave the caller whole.
TEST_F(ContextTest, InvokeWithoutAnInterpreterLeavesTheCallerWhole) {
    pushIntSlot(*context->stack, 3);
    ValueCell result;
    // No Scripts object is made in this test, so nothing executes the method and a block of zero
    // words is enough for a descriptor.
    InstructionWord method[4] = {};
    EXPECT_EQ(context->invoke(reinterpret_cast<MethodDescriptor*>(method), 1, result), kInvokeReturned);
    // The argument is gone although no method body ran, and the result cell below stays empty
    // because no register was filled.
    EXPECT_EQ(context->stack->top, 0u);
    EXPECT_EQ(context->stack->base, 0u);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->nativeBase, 0u);
    EXPECT_EQ(result.tag, kTagEmpty);
}

TEST_F(ContextTest, NestedInvokesEachSeeTheirOwnNativeBase) {
    Scripts scripts;
    std::vector<uint64_t> bases;
    MethodDescriptor* inner = scripts.method([&](Context* c) {
        bases.push_back(c->nativeBase);
        c->registers[0].setInt(2);
        return 0;
    });
    MethodDescriptor* outer = scripts.method([&](Context* c) {
        bases.push_back(c->nativeBase);
        ValueCell innerResult;
        EXPECT_EQ(c->invoke(inner, 0, innerResult), kInvokeReturned);
        EXPECT_EQ(innerResult.payload.i32, 2);
        bases.push_back(c->nativeBase);
        // Written after the nested call, whose own value 2 came back through innerResult, so the
        // outer result is 1.
        c->registers[0].setInt(1);
        return 0;
    });
    ValueCell result;
    EXPECT_EQ(context->invoke(outer, 0, result), kInvokeReturned);
    EXPECT_EQ(result.payload.i32, 1);
    // Outer runs with base 1 and inner with 2, and outer must read 1 again once inner has
    // returned. Outside both calls the base is back at 0.
    EXPECT_EQ(bases, (std::vector<uint64_t>{1, 2, 1}));
    EXPECT_EQ(context->nativeBase, 0u);
}

// ---------------------------------------------------------------------------
// Call frames

TEST_F(ContextTest, CallFramesKeepTheNewestFrameObjectAndResumeAfterTheInstruction) {
    InstructionWord code[8] = {};
    context->ip = code;
    context->pendingLength = 16;
    // Besides what its name says, checkStackDepth pushes a call frame, and the tests below use it
    // to make a call without an interpreter.
    context->checkStackDepth();
    ASSERT_EQ(context->callFrames.count, 1u);
    // A pendingLength of 16 moves the return address on by four instruction words, past the
    // calling instruction.
    EXPECT_EQ(context->callFrames.items[0].returnIp, code + 4);
    EXPECT_EQ(context->callFrames.items[0].frameObject.tag, kTagEmpty) << "no frame object yet";

    context->receiver.setString("this", 4);
    // The entry is made from the receiver, and the second call frame borrows it. The first frame
    // was pushed earlier and stays without an object.
    context->pushFrameObject();
    context->checkStackDepth();
    ASSERT_EQ(context->callFrames.count, 2u);
    // With the receiver cleared and the entry popped, the text read below can come from the call
    // frame alone.
    context->receiver.clear();
    context->popFrameObjects(0);
    EXPECT_EQ(textOf(context->callFrames.items[1].frameObject), "this") << "handed over when its entry goes";
    // clearReferences releases what is left.
}

// Pops the newest call frame as a return does.
void popCallFrame(Context* context) {
    // The frame is unlisted while the count still includes it. Then the count drops and the
    // frame's own reference is cleared, which releases an object that had been handed to it. There
    // must be at least one frame, or the count would wrap.
    context->unlistCallFrame();
    context->callFrames.items[--context->callFrames.count].frameObject.clear();
}

TEST_F(ContextTest, AFrameObjectLivesUntilTheLastCallMadeFromItsFrameReturns) {
    // The number of tracked objects before the test makes its own. One above it means the object
    // is alive, and equal to it means the object has been released.
    const uint64_t tracked = runtime.collector.all.count.load();
    Array* object = runtime.newArray();  // the test's external reference
    ASSERT_NE(object, nullptr);
    context->receiver.setObject(object);
    context->pushFrameObject();
    // The receiver holds a reference of its own, so it has to let go before the count can say
    // anything about the entry.
    context->receiver.setObject(nullptr);
    object->dropExternal();  // the frame-object entry alone holds it
    InstructionWord code[8] = {};
    context->ip = code;
    context->checkStackDepth();
    context->checkStackDepth();  // a call from a method without a prologue

    // Popped the way a return without a prologue, or an unwinding, pops it.
    context->popFrameObjects(0);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1) << "both calls keep it";
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1) << "the older call keeps it";
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked) << "released with the last call";

    // In place, the entry is released when it is popped, the call frames hold nothing of it.
    object = runtime.newArray();
    ASSERT_NE(object, nullptr);
    context->receiver.setObject(object);
    context->pushFrameObject();
    context->receiver.setObject(nullptr);
    object->dropExternal();
    context->checkStackDepth();
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1);
    context->popFrameObject();
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);

    // A method called on its caller's object: its entry lends from the
    // caller's, and a call made from it keeps the object once both are gone.
    object = runtime.newArray();
    ASSERT_NE(object, nullptr);
    context->receiver.setObject(object);
    context->pushFrameObject();
    // The receiver is the object the entry below already holds, so this entry borrows it instead
    // of taking a second reference.
    context->pushFrameObject();
    context->receiver.setObject(nullptr);
    object->dropExternal();
    context->checkStackDepth();
    // The borrowing entry goes first and the one that holds the object second. The call frame was
    // made while the borrowing entry was newest, yet it must end up with the object.
    context->popFrameObjects(1);
    context->popFrameObjects(0);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1);
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
}

// Frames popped without being unlisted, as an unwinding pops them, are
// passed over; the frame that takes one's index borrows afresh, and the
// borrowing frames below them still get their entries.
TEST_F(ContextTest, FramesPoppedUnlistedLeaveEachEntryToTheFramesThatBorrowIt) {
    const uint64_t tracked = runtime.collector.all.count.load();
    Array* objects[2] = {runtime.newArray(), runtime.newArray()};
    InstructionWord code[8] = {};
    context->ip = code;
    for (Array* object : objects) {
        ASSERT_NE(object, nullptr);
        context->receiver.setObject(object);
        context->pushFrameObject();
        context->receiver.setObject(nullptr);
        object->dropExternal();  // its entry alone holds it
        context->checkStackDepth();
        context->checkStackDepth();
    }
    // Frames 0 and 1 borrow entry 0, frames 2 and 3 entry 1.
    for (int i = 0; i < 2; i++)
        context->callFrames.items[--context->callFrames.count].frameObject.clear();
    // This frame reuses the index of one that was popped without unlistCallFrame, so anything
    // still noted for the old frame 2 is out of date and must not decide who receives entry 1.
    context->checkStackDepth();  // frame 2 again, borrowing entry 1
    // Entry 1 has to pass to the new frame 2 and entry 0 to frames 0 and 1, although the old frame
    // 3 was never unlisted and no longer counts.
    context->popFrameObjects(0);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 2) << "both kept by frames";
    ASSERT_EQ(context->callFrames.count, 3u);
    const gcObject* expected[3] = {objects[0], objects[0], objects[1]};
    for (uint64_t i = 0; i < 3; i++) {
        EXPECT_EQ(context->callFrames.items[i].frameObject.tag, kTagObject) << i;
        EXPECT_EQ(context->callFrames.items[i].frameObject.payload.object, expected[i]) << i;
    }
    // Frame 2 alone holds the second object while frames 0 and 1 share the first, so the three
    // pops leave one object, still one, and then none.
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1) << "the second goes with frame 2";
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1);
    popCallFrame(context);
    EXPECT_EQ(runtime.collector.all.count.load(), tracked) << "the first goes with frame 0";
}

TEST_F(ContextTest, AFrameObjectEntryIsTheReceiverCountedLentOrCopied) {
    const uint64_t tracked = runtime.collector.all.count.load();
    Array* object = runtime.newArray();  // the test's external reference
    ASSERT_NE(object, nullptr);
    struct Case {
        const char* name;
        void (*setReceiver)(Value& receiver, Array* object);
        uint8_t tag;        // of the new entry
        bool holdsObject;   // its payload is the object
    };
    const Case cases[] = {
        {"null object",
         [](Value& r, Array*) {
             // Clearing releases what the receiver held, and setting the tag afterwards gives an
             // object cell with no object in it.
             r.clear();
             r.tag = kTagObject;
         },
         kTagObject, false},
        {"object", [](Value& r, Array* o) { r.setObject(o); }, kTagObject, true},
        {"int", [](Value& r, Array*) { r.setInt(7); }, kTagInt, false},
    };
    for (const Case& c : cases) {
        c.setReceiver(context->receiver, object);
        context->pushFrameObject();
        const Value& entry = context->frameObjects.topCell();
        EXPECT_EQ(entry.tag, c.tag) << c.name;
        EXPECT_EQ(entry.owner, context) << c.name;
        EXPECT_EQ(entry.payload.object == object, c.holdsObject) << c.name;
        if (c.tag == kTagInt) {
            EXPECT_EQ(entry.payload.i32, 7) << c.name;
        }
        // The object's entry lends it to the entry of a method called on it again.
        context->pushFrameObject();
        // An int or a null object has nothing to lend, so the second push for those cases must not
        // produce a borrowed entry.
        EXPECT_EQ(isBorrowedEntry(context->frameObjects.topCell()), c.holdsObject) << c.name;
        // The receiver lets go before the entries are popped. The object lives on through the
        // test's external reference, which the next case needs.
        context->receiver.setObject(nullptr);
        context->popFrameObjects(0);
        EXPECT_EQ(context->frameObjects.top, 0u) << c.name;
    }

    // The counted entry alone keeps the object until it is popped.
    context->receiver.setObject(object);
    context->pushFrameObject();
    context->receiver.setObject(nullptr);
    object->dropExternal();
    EXPECT_EQ(runtime.collector.all.count.load(), tracked + 1);
    context->popFrameObject();
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
}

// Entries pushed one after another fill consecutive cells across the
// store's page boundaries, whichever kind of entry a page begins with.
TEST_F(ContextTest, FrameObjectEntriesAcrossPagesAreEachTheirReceiver) {
    const uint64_t tracked = runtime.collector.all.count.load();
    Array* first = runtime.newArray();  // the test's external references
    Array* second = runtime.newArray();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Taken before the first push, so the same figures after each round show that counted entries
    // gave back what they took and borrowed ones left nothing behind.
    const uint32_t firstOwned = first->ownedCount(), secondOwned = second->ownedCount();
    // The order matters: kFirstAgain comes right after kFirst, so it finds the same object in the
    // entry below and borrows it, while an int separates one cycle from the next kFirst.
    enum Kind { kFirst, kFirstAgain, kSecond, kNullObject, kInt, kKinds };
    // With 1024 cells a page this is 2 * 1024 + 3 = 2051 entries, so new pages begin at entries
    // 1024 and 2048.
    constexpr uint64_t kEntries = 2 * LargePageStore::kPageCells + 3;
    for (uint64_t phase = 0; phase < kKinds; phase++) {
        // The phase shifts the five kinds by one each round, so each gets its turn at the start of
        // a page. Entry 1024 is 1024 % 5 = 4, kInt, in phase 0 and 1025 % 5 = 0, kFirst, in phase
        // 1.
        auto kindAt = [phase](uint64_t i) { return static_cast<Kind>((i + phase) % kKinds); };
        for (uint64_t i = 0; i < kEntries; i++) {
            switch (kindAt(i)) {
            case kFirst:
            case kFirstAgain: context->receiver.setObject(first); break;
            case kSecond: context->receiver.setObject(second); break;
            case kNullObject:
                context->receiver.clear();
                context->receiver.tag = kTagObject;
                break;
            default: context->receiver.setInt(static_cast<int32_t>(i)); break;
            }
            context->pushFrameObject();
        }
        ASSERT_EQ(context->frameObjects.top, kEntries) << phase;
        for (uint64_t i = 0; i < kEntries; i++) {
            const Value& entry = context->frameObjects.cell(i);
            // The i > 0 test matters in phase 1, where entry 0 is a kFirstAgain with nothing below
            // it to borrow from and so has to hold the object itself.
            Kind kind = kindAt(i);
            // A call on the object the entry below holds borrows it.
            bool lent = kind == kFirstAgain && i > 0;
            Array* object = kind == kFirst || kind == kFirstAgain ? first : kind == kSecond ? second : nullptr;
            // A borrowed entry carries the empty tag but still has the object pointer in its
            // payload, so tag and payload are checked separately.
            EXPECT_EQ(entry.tag, lent ? kTagEmpty : kind == kInt ? kTagInt : kTagObject) << phase << " " << i;
            EXPECT_EQ(entry.owner, context) << phase << " " << i;
            if (kind == kInt) {
                EXPECT_EQ(entry.payload.i32, static_cast<int32_t>(i)) << phase << " " << i;
            } else {
                EXPECT_EQ(entry.payload.object, object) << phase << " " << i;
            }
        }
        context->receiver.setObject(nullptr);
        context->popFrameObjects(0);
        EXPECT_EQ(first->ownedCount(), firstOwned) << phase;
        EXPECT_EQ(second->ownedCount(), secondOwned) << phase;
    }
    first->dropExternal();
    second->dropExternal();
    EXPECT_EQ(runtime.collector.all.count.load(), tracked);
}

// newestFrameObject answers the top entry (noFrameObject for none) after
// pushes and pops on either side of a page boundary, and after the store
// was popped behind the context's back.
TEST_F(ContextTest, TheNewestFrameObjectIsTheTopEntryAfterEveryPushAndPop) {
    auto newestIsTop = [this] {
        // Compares addresses and not values: the three entries pushed near the end hold the same
        // int, and a pointer to the wrong one would look right by value.
        const Value* top = context->frameObjects.top ? &context->frameObjects.topCell() : &context->noFrameObject;
        return &context->newestFrameObject() == top;
    };
    // The entries are pushed after a call, as prologues push them.
    InstructionWord code[8] = {};
    context->ip = code;
    context->checkStackDepth();
    constexpr uint64_t kEntries = LargePageStore::kPageCells + 2;
    for (uint64_t i = 0; i < kEntries; i++) {
        context->receiver.setInt(static_cast<int32_t>(i));
        context->pushFrameObject();
        ASSERT_TRUE(newestIsTop()) << i;
    }
    while (context->frameObjects.top) {
        context->popFrameObject();
        ASSERT_TRUE(newestIsTop()) << context->frameObjects.top;
        // Two entries lie on the second page, so this is reached after the second pop, with the
        // first page exactly full. Pushing and popping once more crosses the boundary in both
        // directions.
        if (context->frameObjects.top == LargePageStore::kPageCells) {
            context->pushFrameObject();
            ASSERT_TRUE(newestIsTop());
            context->popFrameObject();
            ASSERT_TRUE(newestIsTop());
        }
    }
    for (int i = 0; i < 3; i++)
        context->pushFrameObject();
    // Pops through the store itself, so the context gets no call that could update what it knows
    // of the newest entry.
    context->frameObjects.popTo(1);
    EXPECT_TRUE(newestIsTop());
    context->popFrameObjects(0);
    EXPECT_TRUE(newestIsTop());
    context->receiver.setObject(nullptr);
    popCallFrame(context);
}

// ---------------------------------------------------------------------------
// Large-page stores

TEST_F(ContextTest, LargePageStoresGrowByPagesOf1024OwnedCells) {
    LargePageStore& store = context->thisStack;
    // Fills the first page exactly, so the next push has to open a second one.
    for (int i = 0; i < 1024; i++)
        store.pushSlot().setInt(i);
    EXPECT_EQ(store.pages.count, 1u);
    EXPECT_EQ(store.cellCapacity, 1024u);
    Value& next = store.pushSlot();
    EXPECT_EQ(store.pages.count, 2u);
    EXPECT_EQ(next.tag, kTagEmpty);
    EXPECT_EQ(next.owner, context);
    // Cell 1024 is the first of the second page. A string in it gives popTo something to release.
    next.setString("x", 1);
    EXPECT_EQ(store.cell(1023).payload.i32, 1023);
    // The argument is the number of cells to keep, so 0 to 9 stay. Cell 1024 can still be read
    // below because its page is kept.
    store.popTo(10);
    EXPECT_EQ(store.top, 10u);
    EXPECT_EQ(store.cell(1024).tag, kTagEmpty) << "popped cells are released";
    EXPECT_EQ(store.pages.count, 2u) << "pages stay until the store is freed";
}

// ---------------------------------------------------------------------------
// Boxing (classes are not needed for the refusals)

TEST_F(ContextTest, BoxingRefusesEmptyObjectAndMarkerValues) {
    ValueCell empty;
    ValueCell object;
    object.tag = kTagObject;
    ValueCell marker;
    marker.setMarker(3);
    // The casts give the list a single element type. For each value a refusal must leave the tag
    // as it was and the output cell empty.
    for (Value* value : {static_cast<Value*>(&empty), static_cast<Value*>(&object), static_cast<Value*>(&marker)}) {
        uint8_t tag = value->tag;
        EXPECT_FALSE(context->boxValue(*value));
        EXPECT_EQ(value->tag, tag);
        ValueCell out;
        EXPECT_FALSE(context->boxInto(*value, out));
        EXPECT_EQ(out.tag, kTagEmpty);
    }
}

// ---------------------------------------------------------------------------
// Debugger

struct BreakpointHooks {
    // The hooks are plain functions with no object passed to them, so what they answer and record
    // has to be static.
    static inline bool hasEntry = false;
    static inline CodeMapEntry entry{};
    static inline int lookups = 0;
    static inline std::vector<int32_t> events;

    // The output is written when there is an entry to give, and calls are counted so that a test
    // can tell a fresh lookup from a remembered answer.
    static bool find(Runtime*, const InstructionWord*, CodeMapEntry* out) {
        lookups++;
        if (hasEntry)
            *out = entry;
        return hasEntry;
    }
    static void send(Context*, const Value*, int32_t action) { events.push_back(action); }

    // The old hooks are copied in the initialiser, before the body replaces them, and the
    // destructor puts them back. The static fields are reset because they outlive the object and
    // would carry events from one test into the next.
    BreakpointHooks() : saved(contextHooks()) {
        contextHooks() = ContextHooks{find, send};
        hasEntry = false;
        entry = {};
        lookups = 0;
        events.clear();
    }
    ~BreakpointHooks() { contextHooks() = saved; }

    ContextHooks saved;
};

struct BreakpointCase {
    const char* name;
    // As the case names tell, 3 steps into calls, 4 over them and 5 out of them, while 0 is no
    // stepping.
    int32_t stepMode;
    // 3 is the check before an instruction and 5 the one after a return.
    int32_t site;
    int depthDelta;  // call depth minus stepDepth
    bool samePosition;
    bool stops;
};

TEST_F(ContextTest, CheckBreakpointStopsByStepModeDepthAndPosition) {
    const BreakpointCase cases[] = {
        {"over, shallower", 4, 3, -1, true, true},
        {"over, deeper", 4, 3, +1, false, false},
        {"over, same depth, new line", 4, 3, 0, false, true},
        {"over, same depth, same line", 4, 5, 0, true, false},
        {"into, other depth", 3, 3, +1, true, true},
        {"into, same depth, new line", 3, 3, 0, false, true},
        {"into, same line", 3, 3, 0, true, false},
        {"into, after a return", 3, 5, +1, false, false},
        {"out, after a return, shallower", 5, 5, -1, true, true},
        {"out, after a return, same depth", 5, 5, 0, false, false},
        {"out, before an instruction", 5, 3, -1, false, false},
        {"no stepping", 0, 3, -1, false, false},
    };
    BreakpointHooks hooks;
    // Three call frames make the call depth 3, the figure from which stepDepth is worked out
    // below.
    for (int i = 0; i < 3; i++)
        context->checkStackDepth();
    for (const BreakpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an unmarked word, because checkBreakpoint writes the outcome of its
        // lookup into it.
        InstructionWord code[4] = {7, 0, 0, 0};
        context->ip = code;
        BreakpointHooks::hasEntry = true;
        BreakpointHooks::entry = CodeMapEntry{12, 3};
        context->stepMode = c.stepMode;
        // For a delta of -1 this gives 4, so the current depth of 3 is shallower than where the
        // step began; for +1 it gives 2, and the depth is deeper.
        context->stepDepth = 3 - c.depthDelta;
        context->stepLine = c.samePosition ? 12 : 11;
        context->stepFile = 3;
        EXPECT_EQ(context->checkBreakpoint(c.site), c.stops);
        EXPECT_EQ(code[0], 7u | kCodeMapMark) << "the lookup is recorded in the word";
    }
    // The code array belongs to the loop body, so the context must not keep pointing at it.
    context->ip = nullptr;
}

TEST_F(ContextTest, AnInstructionWithoutACodeMapEntryNeverStopsAndIsLookedUpOnce) {
    BreakpointHooks hooks;
    InstructionWord code[4] = {7, 0, 0, 0};
    context->ip = code;
    for (int32_t mode : {3, 4, 5}) {
        context->stepMode = mode;
        context->stepDepth = 100;  // any depth stops when a position is known
        EXPECT_FALSE(context->checkBreakpoint(kSiteBeforeInstruction));
        EXPECT_FALSE(context->checkBreakpoint(kSiteAfterReturn));
    }
    // Three modes at two sites make six checks. The first marks the word as having no entry, and
    // the other five read that mark instead of asking again.
    EXPECT_EQ(BreakpointHooks::lookups, 1);
    EXPECT_EQ(code[0], 7u | kNoCodeMapMark);

    context->ip = haltInstruction;
    EXPECT_FALSE(context->checkBreakpoint(kSiteBeforeInstruction));
    EXPECT_EQ(haltInstruction[0], kOpHalt) << "the halt instruction is never marked";
    context->ip = nullptr;
}

TEST_F(ContextTest, DebugStopWaitsUntilTheDebuggerClearsTheRequest) {
    BreakpointHooks hooks;
    // debugStop has to give this lock up while it waits and take it back before it returns, so the
    // test must hold it on entry.
    context->runLock.lockExclusive();  // as an attached thread holds it
    context->stopRequested.store(1);
    std::atomic<bool> runLockWasFree{false};
    std::thread debugger([&] {
        while (!context->waitingForDebugger.load())
            platform::yieldThread();
        // The stopped thread has given up its run lock: the agent may read it.
        context->runLock.lockShared();
        // Reached once the shared lock is granted, which cannot happen while the stopped thread
        // still holds the lock exclusively.
        runLockWasFree = true;
        context->runLock.unlockShared();
        // The request is cleared and the wake sent under waitLock, so the stopped thread cannot
        // see the old request and fall asleep just after the wake has passed.
        context->waitLock.lockExclusive();
        context->stopRequested.store(0);
        context->resumeCondition.wakeAll();
        context->waitLock.unlockExclusive();
    });
    // Blocks this thread until the other one has cleared the request, which is why the debugger
    // thread is started first.
    context->debugStop(1, nullptr);
    debugger.join();
    EXPECT_TRUE(runLockWasFree.load());
    EXPECT_EQ(context->waitingForDebugger.load(), 0);
    EXPECT_EQ(BreakpointHooks::events, (std::vector<int32_t>{kThreadsEventBreak, kThreadsEventState}));
    EXPECT_FALSE(context->runLock.tryLockShared()) << "the run lock is held again";
    context->runLock.unlockExclusive();
}

TEST_F(ContextTest, SetThreadNameReplacesTheNameAndTellsAConnectedDebugger) {
    BreakpointHooks hooks;
    context->setThreadName("worker-1");
    EXPECT_EQ(textOf(context->threadName), "worker-1");
    EXPECT_TRUE(BreakpointHooks::events.empty()) << "no debugger, no event";

    // The answer of connected decides whether setThreadName reports the change; messages posted to
    // this port are dropped.
    struct Connected : DebuggerPort {
        bool connected() const override { return true; }
        void postMessage(const char*) override {}
        void postGcMessage(const char*) override {}
    } port;
    runtime.setDebugger(&port);
    context->setThreadName("w");
    // The port is a local object, so the runtime must let go of it before the test ends.
    runtime.setDebugger(nullptr);
    EXPECT_EQ(textOf(context->threadName), "w");
    EXPECT_EQ(BreakpointHooks::events, (std::vector<int32_t>{kThreadsEventState}));
}

// ---------------------------------------------------------------------------
// Trace capture

TEST_F(ContextTest, ACapturedTraceIsHandedOverOnce) {
    context->armTraceCapture();
    EXPECT_EQ(context->captureUncaught, 1);
    // This ByteString is set up by initEmpty and released by destroy at the end of the test, both
    // by hand.
    ByteString out{};
    out.initEmpty();
    // Arming alone is not enough: until a trace has been delivered there is nothing to take, and
    // the answer is 0.
    EXPECT_EQ(context->takeCapturedTrace(out), 0);

    // Puts the context by hand into the state of one that is aborting with its trace delivered.
    context->traceText.assign("trace", 5);
    context->traceDelivered = 1;
    context->aborting = 1;
    EXPECT_EQ(context->takeCapturedTrace(out), 1);
    EXPECT_EQ(textOf(out), "trace");
    // Taking the trace clears the delivered mark, so a second take answers 0. It also ends the
    // abort, which would otherwise make invoke refuse further calls.
    EXPECT_EQ(context->traceDelivered, 0);
    EXPECT_EQ(context->aborting, 0);
    EXPECT_EQ(context->takeCapturedTrace(out), 0);
    out.destroy();
}

} // namespace
} // namespace mrvm::test
