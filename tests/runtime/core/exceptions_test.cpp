/*
 * Raises every kind of runtime exception through a Context and checks what that leaves behind: the
 * pending value, the instruction pointer, the stacks, locks, try frames and reference counts. Most
 * tests run in process on a fixture that sets captureUncaught, so an uncaught raise answers
 * kDispatchPropagates and the test can inspect the context and then reset it by hand. Scripted
 * methods stand in for bytecode, so a test can raise from inside nested invokes, finally blocks
 * and listeners. Paths that end the process run in death-test children, where exit code 1 means
 * the runtime ended it and 8 or 9 are codes the test body chose itself.
 */
#include "runtime/core/exceptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "platform/system.h"
#include "runtime/core/array.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"

namespace mrvm::test {
namespace {

// The box classes of three primitive types, registered after the exceptions.
const std::initializer_list<RegisteredClasses::Spec> kBoxClasses = {
    {"/int", 4, nullptr, kTagInt},
    {"/double", 7, nullptr, kTagDouble},
    {"/String", 10, nullptr, kTagString},
};

// The report's message box title and the header's word for an /Error:
// Quillon's title is GBK text and its header always says "Exception".
const std::string kReportTitle = kQuillon ? "MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3" : "MRVM Runtime Error";
constexpr const char* kErrorWord = kQuillon ? "Exception" : "Error";

// A context whose uncaught exceptions end only its current work (as in
// servlet code), so that a test can look at what was raised.
class ExceptionTest : public ContextTest {
protected:
    // The base makes the context first, because the prebuilt exceptions are made through it, and
    // the classes are registered before they are made. captureUncaught comes last; without it an
    // uncaught raise would end the test process.
    void SetUp() override {
        ContextTest::SetUp();
        classes = std::make_unique<RegisteredClasses>(runtime, kLauncherExceptionClasses, kBoxClasses);
        ASSERT_TRUE(makePrebuiltExceptions(context));
        context->captureUncaught = 1;
    }
    // Goes in the reverse order of SetUp. The context is dropped here and set to null so that the
    // base does not drop it again, and the classes go before the base checks that the collector
    // tracks no objects and the byte counters are back at their start.
    void TearDown() override {
        context->dropExternal();
        context = nullptr;
        classes.reset();
        ContextTest::TearDown();
    }

    // An unknown path gives null and also marks the test as failed, so a misspelled class name
    // cannot pass as an absent one.
    Class* cls(const char* path) { return classes->byPath(path); }

    // The class of the pending exception.
    Class* pendingClass() {
        Value& pending = context->pendingException;
        // The tag, the null check and the kind come before the cast: a raised string or int has no
        // class, and null is the answer for it.
        if (pending.tag != kTagObject || !pending.payload.object || pending.payload.object->kind != kKindClass)
            return nullptr;
        return static_cast<Class*>(pending.payload.object)->classOf();
    }
    // Level 0 with index 0 is the message and index 1 the code, in the order in which
    // RegisteredClasses defines the two fields. Null means that nothing with fields is pending.
    Value* pendingField(int32_t index) {
        Value& pending = context->pendingException;
        if (pending.tag != kTagObject || !pending.payload.object)
            return nullptr;
        return static_cast<Object*>(pending.payload.object)->getFieldCell(0, index);
    }

    // Forgets an uncaught exception that went to the (absent) listeners.
    void forgetUncaught() {
        // While traceDelivered stays set, a further uncaught raise is not delivered again, so
        // tests that raise in a loop must clear it between rounds. The ip is reset as well because
        // an uncaught raise leaves it at haltInstruction.
        context->traceDelivered = 0;
        context->aborting = 0;
        context->ip = nullptr;
        context->pendingException.clear();
    }

    std::unique_ptr<RegisteredClasses> classes;
};

// ---------------------------------------------------------------------------
// Throw operations

struct ThrowCase {
    const char* name;
    // Gets the test's int array as its second argument; the cases that have nothing to do with
    // arrays ignore it.
    std::function<int32_t(Context*, Object* array)> raise;
    const char* exceptionClass;
    const char* message;  // null: no message
    bool hasCode;
    // Compared only when hasCode is set; otherwise the code field has to stay empty, which is not
    // the same as holding 0.
    int64_t code;
};

TEST_F(ExceptionTest, ThrowOperationsRaiseTheirClassWithTheirExactText) {
    Array* array = runtime.newArray();
    ASSERT_NE(array, nullptr);
    ASSERT_TRUE(array->initEmpty(context, kTagInt, 3));
    char arrayText[160];
    // The messages print the address as eight hex digits, so only its low 32 bits can appear in
    // the expected text, also where pointers are 64 bits wide.
    auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(array));

    // Two cases depend on their numbers. "refused!" is passed with length 7, so the exclamation
    // mark must not reach the message. The lengths are unsigned but printed as signed 32-bit
    // values: 0x80000000 becomes -2147483648 and 0xFFFFFFFF becomes -1.
    std::vector<ThrowCase> cases = {
        {"null pointer with text", [](Context* c, Object*) { return c->throwNullPointer("no object"); },
         "/NullPointerException", "no object", false, 0},
        {"null pointer without text", [](Context* c, Object*) { return c->throwNullPointer(nullptr); },
         "/NullPointerException", nullptr, false, 0},
        {"class cast", [](Context* c, Object*) { return c->throwClassCast(); }, "/ClassCastException", nullptr,
         false, 0},
        {"runtime exception", [](Context* c, Object*) { return c->throwRuntime("method not implemented!", 0); },
         "/RuntimeException", "method not implemented!", false, 0},
        {"io", [](Context* c, Object*) { return c->throwIOException(ByteString::borrow("disk", 4)); },
         "/IOException", "disk", false, 0},
        {"io with code",
         [](Context* c, Object*) { return c->throwIOExceptionWithCode("refused!", 7, -111); }, "/IOException",
         "refused", true, -111},
        {"timeout", [](Context* c, Object*) { return c->throwTimeout(); }, "/TimeoutException", nullptr, false, 0},
        {"interrupted", [](Context* c, Object*) { return c->throwInterrupted(); }, "/InterruptedException",
         nullptr, false, 0},
        {"invalid iterator", [](Context* c, Object*) { return c->throwInvalidIterator(); },
         "/InvalidIteratorException", nullptr, false, 0},
        {"illegal argument", [](Context* c, Object*) { return c->throwIllegalArgument("not valid string"); },
         "/IllegalArgumentException", "not valid string", false, 0},
        {"illegal argument string",
         [](Context* c, Object*) { return c->throwIllegalArgumentString(ByteString::borrow("bad", 3)); },
         "/IllegalArgumentException", "bad", false, 0},
        {"illegal argument with code",
         [](Context* c, Object*) { return c->throwIllegalArgumentWithCode(ByteString::borrow("bad", 3), 42); },
         "/IllegalArgumentException", "bad", true, 42},
        {"index out of bounds", [](Context* c, Object*) { return c->throwIndexOutOfBounds(4, 5); },
         "/IndexOutOfBoundsException", "length = 4, access index = 5", false, 0},
        {"index out of bounds, large values print signed",
         [](Context* c, Object*) { return c->throwIndexOutOfBounds(0x80000000u, 0xFFFFFFFFu); },
         "/IndexOutOfBoundsException", "length = -2147483648, access index = -1", false, 0},
    };
    // The array cases are added afterwards because their text holds an address known only at run
    // time. The comparison is exact, so the uneven spaces around the commas and equal signs are
    // part of what is checked.
    std::snprintf(arrayText, sizeof arrayText,
                  "object = 0x%08X , type = 4, length of array  = 3, access index = 9", address);
    cases.push_back({"array index", [](Context* c, Object* a) { return c->throwArrayIndex(a, 9); },
                     "/IndexOutOfBoundsException", arrayText, false, 0});
    char viewText[160];
    // Type and length must come from the view and not from the array behind it: the view says type
    // 1 and length 5, while the array holds 3 ints.
    std::snprintf(viewText, sizeof viewText,
                  "object = 0x%08X , type = 1, length of array  = 5, access index = 6", address);
    cases.push_back({"typed view index",
                     [](Context* c, Object* a) { return c->throwValueArrayIndex(TypedArrayView{1, 5, a}, 6); },
                     "/IndexOutOfBoundsException", viewText, false, 0});
    char rangeText[192];
    // Index 2 alone is inside the 3 elements; it is the request that runs past the end, since 2 +
    // 10 = 12. The text therefore names the requested length as well.
    std::snprintf(rangeText, sizeof rangeText,
                  "object = 0x%08X , type = 4, length of array  = 3, access index = 2, request len = 10", address);
    cases.push_back({"array range", [](Context* c, Object* a) { return c->throwArrayRange(a, 2, 10); },
                     "/IndexOutOfBoundsException", rangeText, false, 0});

    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No try frame is open, so each raise goes the uncaught way and, with captureUncaught set,
        // comes back to the caller instead of ending the process.
        EXPECT_EQ(c.raise(context, array), kDispatchPropagates);
        EXPECT_EQ(pendingClass(), cls(c.exceptionClass));
        Value* message = pendingField(0);
        ASSERT_NE(message, nullptr);
        // A null text has to leave the field empty; a message of zero length would have the string
        // tag and fail here.
        if (c.message)
            EXPECT_EQ(textOf(*message), c.message);
        else
            EXPECT_EQ(message->tag, kTagEmpty);
        Value* code = pendingField(1);
        ASSERT_NE(code, nullptr);
        if (c.hasCode) {
            // The code is stored as a long even when it would fit an int, so it is read through
            // the 64-bit member: -111 and 42 in the cases above.
            EXPECT_EQ(code->tag, kTagLong);
            EXPECT_EQ(code->payload.i64, c.code);
        } else {
            EXPECT_EQ(code->tag, kTagEmpty);
        }
        forgetUncaught();
    }
    array->dropExternal();
}

// Two observations together show that nothing is made at the raise: the pending cell points at the
// very object that SetUp prepared, and the collector tracks as many objects after the raise as
// before it.
TEST_F(ExceptionTest, PrebuiltExceptionsAreRaisedWithoutAllocating) {
    struct Case {
        const char* name;
        std::function<int32_t(Context*)> raise;
        // Points at the global cell itself, so the comparison uses the object that is in it at the
        // time of the check.
        Value* prebuilt;
    };
    const Case cases[] = {
        {"division by zero", [](Context* c) { return c->throwDivByZero(); }, &prebuiltDivByZero},
        {"array store", [](Context* c) { return c->throwArrayStore(); }, &prebuiltArrayStore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t tracked = runtime.collector.all.count.load();
        EXPECT_EQ(c.raise(context), kDispatchPropagates);
        EXPECT_EQ(context->pendingException.payload.object, c.prebuilt->payload.object);
        EXPECT_EQ(runtime.collector.all.count.load(), tracked);
        forgetUncaught();
    }
}

// Each raise replaces the pending exception: the old one's count under the
// context goes, the new object is counted there once, whatever cell it was
// raised from; strings and scalars are copied.
TEST_F(ExceptionTest, ThePendingExceptionCountsWhatWasRaisedUnderTheContext) {
    ValueCell first, second, sameAsSecond, text, number;
    cls("/Exception")->newInstance(context, first, false);
    cls("/IOException")->newInstance(context, second, false);
    ASSERT_TRUE(first.tag == kTagObject && first.payload.object);
    ASSERT_TRUE(second.tag == kTagObject && second.payload.object);
    // A second cell on the same object, to show that the pending count depends on the object and
    // not on the cell it was raised from.
    sameAsSecond.assign(second);
    text.setString("raised text", 11);
    number.setInt(17);
    gcObject* a = first.payload.object;
    gcObject* b = second.payload.object;
    // These are taken after all three object cells are filled, so the holds of the cells are part
    // of the baseline and later differences come from the pending cell alone.
    const uint32_t aOwned = a->ownedCount(), bOwned = b->ownedCount();
    const uint32_t aExternal = a->externalCount(), bExternal = b->externalCount();

    struct Step {
        const char* name;
        const Value* raised;
        gcObject* pending;  // the object the pending cell holds, or null
    };
    // The steps build on each other, so their order matters: each one starts with what the step
    // before left pending. Going from second to sameAsSecond replaces b by b, and its count must
    // end at 1, neither 0 nor 2.
    const Step steps[] = {
        {"an object", &first, a},
        {"another object over it", &second, b},
        {"the same object from another cell", &sameAsSecond, b},
        {"a string over an object", &text, nullptr},
        {"an int over a string", &number, nullptr},
        {"an object over an int", &first, a},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(context->throwValue(*step.raised), kDispatchPropagates);
        const Value& pending = context->pendingException;
        EXPECT_EQ(pending.tag, step.raised->tag);
        // The owner decides under whom the object is counted, which is why the next checks look in
        // the context's refs.
        EXPECT_EQ(pending.owner, context);
        if (step.raised->tag == kTagString) {
            EXPECT_EQ(std::string(pending.payload.text, pending.length), "raised text");
        }
        if (step.raised->tag == kTagInt) {
            EXPECT_EQ(pending.payload.i32, 17);
        }
        EXPECT_EQ(context->refs.countOf(a), step.pending == a ? 1 : 0);
        EXPECT_EQ(context->refs.countOf(b), step.pending == b ? 1 : 0);
        // The owned count follows the pending cell: when b replaces a, a falls back to its
        // baseline and b rises to one above its own.
        EXPECT_EQ(a->ownedCount(), aOwned + (step.pending == a ? 1u : 0u));
        EXPECT_EQ(b->ownedCount(), bOwned + (step.pending == b ? 1u : 0u));
        EXPECT_EQ(a->externalCount(), aExternal) << "the raise's own hold is gone";
        EXPECT_EQ(b->externalCount(), bExternal);
    }
    forgetUncaught();
    // The last step left a pending, so this shows that clearing the cell gives its count back too,
    // and not only replacing it.
    EXPECT_EQ(context->refs.countOf(a), 0);
    EXPECT_EQ(a->ownedCount(), aOwned);
}

// Computes 10 / 0 on plain values. The operation reports the failure only through the context it
// is given, and it must use the prebuilt object.
TEST_F(ExceptionTest, DivisionByZeroInValueArithmeticRaisesThroughTheContext) {
    ValueCell cell;
    cell.setInt(10);
    ValueCell zero;
    zero.setInt(0);
    ValueCell result;
    cell.divAssign(context, zero, result);
    EXPECT_EQ(context->pendingException.payload.object, prebuiltDivByZero.payload.object);
    forgetUncaught();
}

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(ExceptionTest, HandlerChoiceExactClassFirstThenTheFirstBaseClassInKeyOrder) {
    // A clause for the thrown class itself wins wherever it stands in the list. Among clauses for
    // base classes the key order decides, and neither the order of the clauses nor the distance in
    // the class chain does.
    Class* thrown = cls("/NullPointerException");
    Class* runtimeException = cls("/RuntimeException");
    Class* exception = cls("/Exception");
    // The keys are object addresses, which differ from run to run, so the expected handler is
    // worked out here. A fixed choice would pass or fail depending on where the classes were
    // allocated.
    Class* lowerBase = runtimeException < exception ? runtimeException : exception;
    Scripts scripts;
    // These instructions have no body; they serve as distinct addresses to compare with the
    // context's ip.
    InstructionWord* exact = scripts.instruction();
    InstructionWord* viaRuntime = scripts.instruction();
    InstructionWord* viaException = scripts.instruction();
    InstructionWord* viaIo = scripts.instruction();
    InstructionWord* expectedBase = lowerBase == runtimeException ? viaRuntime : viaException;

    struct Case {
        const char* name;
        std::vector<std::pair<Object*, InstructionWord*>> clauses;
        InstructionWord* expected;  // null: no clause takes it
    };
    const Case cases[] = {
        {"own class before its base", {{exception, viaException}, {thrown, exact}, {runtimeException, viaRuntime}},
         exact},
        {"two bases: the lower key", {{runtimeException, viaRuntime}, {exception, viaException}}, expectedBase},
        {"unrelated class", {{cls("/IOException"), viaIo}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Does by hand what pushTry does, because pushTry takes an initializer list and these
        // clauses are in a vector.
        TryFrame* frame = context->preparedTry;
        for (auto [classObject, handler] : c.clauses)
            frame->addHandler(classObject, handler);
        frame->capture(context, 0);
        frame->level = context->nestingLevel;
        // The prepared frame now belongs to the list, so the context needs a fresh one for its
        // next try.
        context->preparedTry = TryFrame::create();
        TryListNode* node = context->tryFrames.pushFront(frame);

        int32_t answer = context->throwNullPointer(nullptr);
        if (c.expected) {
            EXPECT_EQ(answer, kDispatchHandled);
            EXPECT_EQ(context->ip, c.expected);
            EXPECT_EQ(frame->handling, 1);
            // A handled raise leaves the frame on the list with handling set. Ending the catch
            // block is what removes it, whereas in the other branch the raise itself has already
            // left the frame.
            context->leaveTry(node, 0);  // the end of the catch block
        } else {
            EXPECT_EQ(answer, kDispatchPropagates);
            EXPECT_EQ(context->tryFrames.count, 0u) << "the frame was left";
        }
        EXPECT_EQ(context->tryFrames.count, 0u);
        forgetUncaught();
    }
}

TEST_F(ExceptionTest, AHandlerRunsWithTheContextUnwoundToItsTry) {
    Scripts scripts;
    InstructionWord* handler = scripts.instruction();
    context->receiver.setString("outer this", 10);
    pushIntSlot(*context->stack, 1);
    // The try captures the context at this point: the receiver is "outer this" and one operand is
    // on the stack. Whatever is pushed, locked or replaced below has to be undone by the raise.
    pushTry({{cls("/Exception"), handler}});
    uint64_t stackTop = context->stack->top;

    // Work inside the try: a call, operands, a saved receiver, a saved register.
    InstructionWord code[8] = {};
    context->ip = code;
    context->pushFrameObject();
    context->checkStackDepth();
    pushIntSlot(*context->stack, 2);
    context->stack->enterFrame(1);
    pushIntSlot(*context->stack, 3);
    ValueCell inner;
    inner.setString("inner this", 10);
    context->pushThis(inner);
    pushIntSlot(*context->registerStack, 4);
    // A call that got a value stack of its own.
    Closesure* own = runtime.newClosure();
    // After attachTo the context keeps the new stack alive, so the creator's reference can go at
    // once; the stack is still used below.
    own->attachTo(context);
    own->dropExternal();
    // The current stack must be saved before it is replaced. Unwinding has to bring it back from
    // savedStacks, which the test checks against outerStack.
    context->savedStacks.push(context->stack);
    Closesure* outerStack = context->stack;
    context->stack = own;
    // Synchronized blocks: a critical section, a shared and an exclusive lock.
    auto* locked = new ListenerObject;
    runtime.collector.track(locked);
    // The lock objects are built in place in counted memory instead of being made by the runtime,
    // so the test has to raise the live counts itself, once per monitor and once per lock.
    locked->monitor = new (checkedAlloc(sizeof(ObjectMonitor))) ObjectMonitor();
    locked->rwLock = new (checkedAlloc(sizeof(platform::SrwLock))) platform::SrwLock();
    liveMonitorCount++;
    liveRwLockCount++;
    auto* exclusive = new ListenerObject;
    runtime.collector.track(exclusive);
    exclusive->rwLock = new (checkedAlloc(sizeof(platform::SrwLock))) platform::SrwLock();
    liveRwLockCount++;
    // The locks are really taken and not merely listed, so the checks after the raise can tell a
    // released lock from an entry that was just removed.
    locked->monitor->section.enter();
    locked->rwLock->lockShared();
    exclusive->rwLock->lockExclusive();
    // Each entry holds a reference; the test keeps the creators' ones.
    for (MonitorEntry entry : {MonitorEntry{locked, kMonitorSection}, MonitorEntry{locked, kMonitorShared},
                               MonitorEntry{exclusive, kMonitorExclusive}}) {
        // The locked object gets two entries and the exclusive one gets one, so their external
        // counts are 3 and 2 here. Unwinding must drop one per entry, which brings both back to 1.
        entry.object->addExternal();
        context->monitors.push(entry);
    }

    EXPECT_EQ(context->throwTimeout(), kDispatchHandled);
    EXPECT_EQ(context->stack, outerStack);
    EXPECT_EQ(context->savedStacks.count, 0u);
    EXPECT_EQ(context->monitors.count, 0u);
    EXPECT_EQ(context->ip, handler);
    // The handler's ip is final, so there must be no length left to step over, and aborting stays
    // 0 because the exception was caught.
    EXPECT_EQ(context->pendingLength, 0);
    EXPECT_EQ(context->aborting, 0);
    // The operand pushed before the try survives while those pushed inside it are gone, on the
    // restored stack and not on the one the call had.
    EXPECT_EQ(context->stack->top, stackTop);
    EXPECT_EQ(context->stack->savedBases.count, 0u);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->frameObjects.top, 0u);
    EXPECT_EQ(context->thisStack.top, 0u);
    EXPECT_EQ(context->registerStack->top, 0u);
    EXPECT_EQ(textOf(context->receiver), "outer this");
    EXPECT_FALSE(locked->monitor->section.heldByCurrentThread());
    // An exclusive try succeeds only when nobody holds the lock, so it detects a shared hold left
    // behind. For the other lock a shared try is enough, because an exclusive hold would refuse
    // it.
    EXPECT_TRUE(locked->rwLock->tryLockExclusive()) << "the shared hold was released";
    locked->rwLock->unlockExclusive();
    EXPECT_TRUE(exclusive->rwLock->tryLockShared()) << "the exclusive hold was released";
    exclusive->rwLock->unlockShared();
    EXPECT_EQ(locked->externalCount(), 1u);
    EXPECT_EQ(exclusive->externalCount(), 1u);
    locked->dropExternal();
    exclusive->dropExternal();
    EXPECT_EQ(pendingClass(), cls("/TimeoutException")) << "the caught exception stays pending";
    context->leaveTry(context->tryFrames.first, 0);
    // Removes the operand that was pushed before the try; the raise rightly left it there.
    context->stack->popValues(1);
    context->pendingException.clear();
}

// The frame that catches belongs to the outer invoke, so the inner one cannot run the handler. The
// raise marks the context as aborting, the inner invoke unwinds and answers kDispatchHandled, and
// the outer method finds ip already at the handler.
TEST_F(ExceptionTest, ARaiseInsideANestedInvokeCaughtOutsideMakesInvokeAnswer2) {
    Scripts scripts;
    InstructionWord* handler = scripts.instruction();
    int32_t innerAnswer = -1;
    InstructionWord* ipAfterInner = nullptr;
    // At the raise itself the answer is still kDispatchPropagates, with ip at haltInstruction.
    // Returning kOpHalt is how this script ends the inner run.
    MethodDescriptor* raiser = scripts.method([](Context* c) {
        EXPECT_EQ(c->throwIllegalArgument("deep"), kDispatchPropagates) << "the frame is an outer entry's";
        EXPECT_EQ(c->aborting, 1);
        EXPECT_EQ(c->ip, haltInstruction);
        return static_cast<int32_t>(kOpHalt);
    });
    MethodDescriptor* catcher = scripts.method([&](Context* c) {
        // Pushed while the outer method runs, so the frame records that nesting level and not the
        // deeper one at which the raise happens.
        pushTry({{cls("/RuntimeException"), handler}});
        ValueCell result;
        innerAnswer = c->invoke(raiser, 0, result);  // a native calling back into merle code
        // Read before leaveTry, so that it shows what invoke itself left in ip.
        ipAfterInner = c->ip;
        c->leaveTry(c->tryFrames.first, 0);
        c->pendingException.clear();
        // Register 0 carries the return value, which is why the outer result is 9 although an
        // exception passed through on the way.
        c->registers[0].setInt(9);
        return 0;
    });
    ValueCell result;
    EXPECT_EQ(context->invoke(catcher, 0, result), kInvokeReturned);
    EXPECT_EQ(innerAnswer, kDispatchHandled);
    EXPECT_EQ(ipAfterInner, handler);
    EXPECT_EQ(result.payload.i32, 9);
    EXPECT_EQ(context->nativeBases.count, 0u);
    EXPECT_EQ(context->callFrames.count, 0u);
    EXPECT_EQ(context->stack->savedBases.count, 0u);
    EXPECT_EQ(context->aborting, 0);
}

// A native library that keeps calling into merle code after uncaught
// exceptions must find its context as it was before each call, whether the
// callee raised inside a call of its own or, as a native method's body does,
// after popping its own frame.
TEST_F(ExceptionTest, AnInvokeWhoseExceptionWentToTheListenersLeavesNoFramesBehind) {
    struct Case {
        const char* name;
        // A plain function pointer, so the bodies below cannot capture anything and reach their
        // state through the context alone.
        int32_t (*callee)(Context*);
    };
    // The two callees leave opposite situations to clean up. The first raises with an extra
    // operand and one call frame too many, the second with its own frame already popped, so
    // cleaning up by a fixed number of frames would fail in one of them.
    const Case cases[] = {
        {"raised inside a call of its own",
         [](Context* c) {
             pushIntSlot(*c->stack, 5);  // an operand of the callee
             c->checkStackDepth();        // a call inside it
             c->stack->enterFrame(0);
             EXPECT_EQ(c->throwTimeout(), kDispatchPropagates);
             return static_cast<int32_t>(kOpHalt);
         }},
        {"raised by a native body after its frame was popped",
         [](Context* c) {
             c->stack->leaveFrame();  // as the native instruction does after its handler
             EXPECT_EQ(c->throwTimeout(), kDispatchPropagates);
             return static_cast<int32_t>(kOpHalt);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Scripts scripts;
        MethodDescriptor* failing = scripts.method(each.callee);
        // This operand belongs to the caller and must survive every failing call; a cleanup that
        // pops too much would take it.
        pushIntSlot(*context->stack, 1);
        // Three rounds, so that a frame or operand left behind adds up and state kept from one
        // failure shows in the next.
        for (int call = 0; call < 3; call++) {
            SCOPED_TRACE(call);
            pushIntSlot(*context->stack, 2);  // the argument
            ValueCell result;
            EXPECT_EQ(context->invoke(failing, 1, result), kInvokeAborted);
            EXPECT_EQ(context->ip, haltInstruction);
            // The stack held 2 cells before the call, the caller's operand and the argument.
            // Invoke takes the argument away even when it fails, which leaves 1.
            EXPECT_EQ(context->stack->top, 1u);
            EXPECT_EQ(context->stack->savedBases.count, 0u);
            EXPECT_EQ(context->callFrames.count, 0u);
            EXPECT_EQ(context->nativeBases.count, 0u);
            EXPECT_EQ(context->nativeBase, 0u);
            ByteString trace{};
            trace.initEmpty();
            // Taking the trace also readies the context to capture the next one, so this answers 1
            // in every round. The test owns the string it gets and has to destroy it, or the
            // teardown counts would not match.
            EXPECT_EQ(context->takeCapturedTrace(trace), 1);
            trace.destroy();
        }
        context->stack->popValues(1);
        forgetUncaught();
    }
}

TEST_F(ExceptionTest, ARaiseInsideACatchBlockSkipsThatFrameAndRunsItsFinallyFirst) {
    Scripts scripts;
    std::vector<std::string> events;
    InstructionWord* outerHandler = scripts.instruction();
    InstructionWord* innerHandler = scripts.instruction();
    // Stands for a whole finally block: it notes the completion code on top of finallyCodes and
    // then removes it, as the code that ends such a block would.
    InstructionWord* finallyBlock = scripts.instruction([&](Context* c) {
        events.push_back("finally, code " + std::to_string(c->finallyCodes.items[c->finallyCodes.count - 1]));
        c->finallyCodes.count--;  // the end of the finally block pops its code
        return 0;
    });
    // The outer try is pushed first. Frames go to the front of the list, so the inner one is asked
    // first.
    pushTry({{cls("/Exception"), outerHandler}});
    pushTry({{cls("/Exception"), innerHandler}}, finallyBlock);

    EXPECT_EQ(context->throwClassCast(), kDispatchHandled);
    EXPECT_EQ(context->ip, innerHandler);
    events.push_back("caught");

    // The inner frame has a clause that would fit this exception too, but it is already handling
    // one and must not catch again. Its finally runs while it is being left, before ip is set to
    // the outer handler.
    EXPECT_EQ(context->throwInterrupted(), kDispatchHandled) << "raised inside the catch block";
    EXPECT_EQ(context->ip, outerHandler);
    EXPECT_EQ(events, (std::vector<std::string>{"caught", "finally, code 0"}));
    // The outer frame is still there because its own catch block has not ended; the inner one went
    // during the second raise.
    EXPECT_EQ(context->tryFrames.count, 1u);
    EXPECT_EQ(context->finallyCodes.count, 0u);
    context->leaveTry(context->tryFrames.first, 0);
    context->pendingException.clear();
}

TEST_F(ExceptionTest, AFinalizerBarrierHidesOlderFrames) {
    Scripts scripts;
    InstructionWord* handler = scripts.instruction();
    TryListNode* node = pushTry({{cls("/Exception"), handler}});
    // The clause fits the exception raised below, so the barrier alone keeps it from being caught.
    node->frame->barrier = 1;

    EXPECT_EQ(context->throwTimeout(), kDispatchPropagates);
    EXPECT_NE(context->ip, handler);
    EXPECT_EQ(context->tryFrames.count, 1u) << "the frame behind the barrier is not left";
    EXPECT_EQ(node->frame->handling, 0);
    EXPECT_EQ(context->traceDelivered, 1) << "handled as uncaught";

    // The same frame and the same exception, now without the barrier, are caught. This shows that
    // the first raise left the hidden frame intact and usable.
    node->frame->barrier = 0;
    forgetUncaught();
    EXPECT_EQ(context->throwTimeout(), kDispatchHandled);
    EXPECT_EQ(context->ip, handler);
    context->leaveTry(node, 0);
    context->pendingException.clear();
}

struct LeaveCase {
    const char* name;
    bool hasFinally;
    int32_t completion;  // first operand of the instruction that ends the block
    // How many entries finallyCodes holds afterwards: one when there is a finally block, none
    // without it, whatever the completion operand says.
    int32_t codesPushed;
    bool returnValuePushed;
};

TEST_F(ExceptionTest, LeavingATryRunsItsFinallyWithTheCompletionCode) {
    const LeaveCase cases[] = {
        {"finally after a plain end", true, 0, 1, false},
        {"finally after a value return", true, 1, 1, true},
        {"no finally", false, 1, 0, false},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scripts scripts;
        int finallyRuns = 0;
        // Unlike a real finally block this body leaves its completion code on the list, so the
        // test can look at it after leaveTry returns.
        InstructionWord* finallyBlock = scripts.instruction([&](Context*) {
            finallyRuns++;
            return 0;
        });
        TryListNode* node = pushTry({{cls("/Exception"), scripts.instruction()}}, c.hasFinally ? finallyBlock : nullptr);
        // leaveTry reads the completion from the instruction at ip, at word 2. In the second case
        // that is 1, so the 77 in register 0 is pushed as the value to return once the finally has
        // run.
        InstructionWord end[4] = {1, 0, static_cast<InstructionWord>(c.completion), 0};
        context->ip = end;
        context->pendingLength = 16;
        context->registers[0].setInt(77);
        uint64_t top = context->stack->top;

        context->leaveTry(node, 0);
        EXPECT_EQ(finallyRuns, c.hasFinally ? 1 : 0);
        EXPECT_EQ(context->finallyCodes.count, static_cast<uint64_t>(c.codesPushed));
        if (c.codesPushed) {
            EXPECT_EQ(context->finallyCodes.items[0], c.completion);
        }
        EXPECT_EQ(context->stack->top, top + (c.returnValuePushed ? 1 : 0));
        if (c.returnValuePushed) {
            EXPECT_EQ(context->stack->cellAt(top).payload.i32, 77);
        }
        if (c.hasFinally) {
            // With a finally, leaveTry moves ip over the four words itself and zeroes the pending
            // length of 16, so the instruction is not stepped over twice.
            EXPECT_EQ(context->ip, end + 4) << "execution resumes after the instruction";
            EXPECT_EQ(context->pendingLength, 0);
        }
        EXPECT_EQ(context->tryFrames.count, 0u);
        // The body did not pop its code and nothing consumes the pushed return value, so both are
        // removed here before the next case.
        context->finallyCodes.count = 0;
        context->stack->popValues(context->stack->top - top);
        // The instruction is a local array of this round, so ip must not go on pointing at it.
        context->ip = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Listeners

TEST_F(ExceptionTest, UncaughtTracesReachEveryListenerOnceAndLateListenersNextTime) {
    Scripts scripts;
    std::vector<std::string> calls;
    // Made before the first listener because that one's script adds it to the list.
    auto* late = new ListenerObject;
    runtime.collector.track(late);
    late->method = scripts.method([&](Context* c) {
        calls.push_back("late");
        EXPECT_EQ(c->receiver.payload.object, late);
        return 0;
    });
    auto* first = new ListenerObject;
    runtime.collector.track(first);
    first->method = scripts.method([&](Context* c) {
        // The trace text is the argument of the call and lies at the base of its frame. Its first
        // 8 characters, a line break and "Thread ", are compared, because the thread number after
        // them varies.
        Value& text = c->stack->cellAt(c->stack->base);
        calls.push_back("first: " + textOf(text).substr(0, 8));
        // Runs at each delivery, but the list takes a listener once, so the second time it changes
        // nothing and the size stays 2.
        runtime.errorHandlers.add(late);  // registering while the walk runs
        return 0;
    });
    EXPECT_TRUE(runtime.errorHandlers.add(first));
    EXPECT_FALSE(runtime.errorHandlers.add(first)) << "listed once";
    EXPECT_FALSE(runtime.errorHandlers.add(nullptr));

    EXPECT_EQ(context->throwTimeout(), kDispatchPropagates);
    // The late listener was added during this walk and must not be called by it.
    EXPECT_EQ(calls, (std::vector<std::string>{"first: \nThread "}));
    EXPECT_EQ(context->aborting, 1);
    EXPECT_EQ(context->ip, haltInstruction);
    EXPECT_EQ(context->stack->top, 0u) << "the text argument went with the call";

    // The first trace has not been taken yet, so this raise adds no call. Once takeCapturedTrace
    // has fetched it below, the next raise is delivered again, this time to both listeners.
    EXPECT_EQ(context->throwTimeout(), kDispatchPropagates);
    EXPECT_EQ(calls.size(), 1u) << "the trace is delivered once";

    ByteString trace{};
    trace.initEmpty();
    EXPECT_EQ(context->takeCapturedTrace(trace), 1);
    EXPECT_NE(textOf(trace).find("Exception:/TimeoutException"), std::string::npos) << textOf(trace);
    trace.destroy();
    EXPECT_EQ(context->throwTimeout(), kDispatchPropagates);
    EXPECT_EQ(calls, (std::vector<std::string>{"first: \nThread ", "first: \nThread ", "late"}));
    EXPECT_EQ(runtime.errorHandlers.size(), 2u);

    forgetUncaught();
    // Clearing the list forgets its references: drop them, then ours.
    runtime.errorHandlers.clear();
    for (ListenerObject* listener : {first, late, first, late})
        listener->dropExternal();
}

TEST_F(ExceptionTest, CallMethodWithoutAMethodRaisesInsteadOfRunningNothing) {
    auto* target = new ListenerObject;  // no method 0
    runtime.collector.track(target);
    ValueCell self;
    self.initObject(nullptr, target);
    // The cell keeps the object alive from here on and frees it when it goes out of scope.
    target->dropExternal();
    pushIntSlot(*context->stack, 1);
    ValueCell result;
    // Asks for method 0 with one argument. The object answers with a null method, which must
    // become a RuntimeException, and the argument has to leave the stack although nothing ran.
    EXPECT_EQ(context->callMethod(self, 0, 1, result), kInvokeAborted);
    EXPECT_EQ(context->stack->top, 0u) << "the arguments are dropped";
    EXPECT_EQ(pendingClass(), cls("/RuntimeException"));
    forgetUncaught();

    ValueCell nothing;
    // Tagged as an object but with a null payload, the form a null receiver has. It must raise
    // NullPointerException rather than be asked for a method.
    nothing.tag = kTagObject;
    EXPECT_EQ(context->callMethod(nothing, 0, 0, result), kInvokeAborted);
    EXPECT_EQ(pendingClass(), cls("/NullPointerException"));
    forgetUncaught();
}

// ---------------------------------------------------------------------------
// Boxing

TEST_F(ExceptionTest, BoxingWrapsScalarsAndStringsInTheirRegisteredClass) {
    struct Case {
        const char* name;
        std::function<void(Value&)> set;
        const char* boxClass;
    };
    const Case cases[] = {
        {"int", [](Value& v) { v.setInt(-5); }, "/int"},
        {"double", [](Value& v) { v.setDouble(2.5); }, "/double"},
        {"string", [](Value& v) { v.setString("boxed", 5); }, "/String"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCell original;
        c.set(original);
        // Kept to show that boxInto only reads its source.
        uint8_t tag = original.tag;
        uint64_t bits = original.payload.bits;

        ValueCell into;
        ASSERT_TRUE(context->boxInto(original, into));
        ASSERT_EQ(into.tag, kTagObject);
        EXPECT_EQ(static_cast<Class*>(into.payload.object)->classOf(), cls(c.boxClass));
        ValueCell unboxed;
        ASSERT_TRUE(static_cast<Object*>(into.payload.object)->getBoxedValue(unboxed));
        EXPECT_EQ(unboxed.tag, original.tag);
        // For the string the payload is a pointer, so equal bits mean that the box shares the
        // characters with the original instead of holding a second copy.
        EXPECT_EQ(unboxed.payload.bits, original.payload.bits);
        EXPECT_EQ(original.tag, tag) << "boxInto leaves the value";
        EXPECT_EQ(original.payload.bits, bits);

        ValueCell value;
        // A second cell with the same content, because boxValue replaces the value in place where
        // boxInto writes to another cell.
        c.set(value);
        ASSERT_TRUE(context->boxValue(value));
        ASSERT_EQ(value.tag, kTagObject);
        EXPECT_EQ(static_cast<Class*>(value.payload.object)->classOf(), cls(c.boxClass));
    }
    ValueCell unregistered;
    unregistered.setBool(1);
    // The fixture registers classes for int, double and String only. Without a class the call
    // answers false and the value must stay a plain bool.
    EXPECT_FALSE(context->boxValue(unregistered)) << "no class registered for bool";
    EXPECT_EQ(unregistered.tag, kTagBool);
}

TEST_F(ExceptionTest, NewArrayCopiesTheDataIntoAnArrayTheResultHolds) {
    const int32_t data[] = {4, -5, 6};
    ValueCell result;
    // The result starts out with a string, so newArray has to release what it overwrites; the
    // teardown counts string blocks.
    result.setString("old", 3);
    // The length is given in bytes: 12 bytes of 4-byte ints make the 3 elements checked below.
    context->newArray(kTagInt, data, sizeof data, result);
    ASSERT_EQ(result.tag, kTagObject);
    auto* array = static_cast<Array*>(result.payload.object);
    ASSERT_TRUE(array->isArray());
    EXPECT_EQ(array->size(), 3);
    EXPECT_EQ(std::memcmp(array->storage, data, sizeof data), 0);
    EXPECT_EQ(array->externalCount(), 1u) << "the result holds the only reference";
}

// ---------------------------------------------------------------------------
// Report

// Sends standard output to nowhere for a scope (the report's console copy).
class QuietStdout {
public:
    QuietStdout() {
        // Text already buffered belongs to the real output and is written before the descriptor is
        // redirected.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, STDOUT_FILENO);
        close(nowhere);
    }
    ~QuietStdout() {
        // Flushes while the descriptor still leads nowhere; otherwise the text buffered in this
        // scope would appear on the restored output.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

TEST_F(ExceptionTest, TheReportShowsALongTraceAsItsHeadAndTail) {
    QuietStdout quiet;
    struct Case {
        const char* name;
        size_t messageLength;
        bool listener;
        bool dialog;
    };
    // The 5000-character message makes the text longer than the 4096 characters a report shows
    // whole. What is shown then is the first 1024, a marker line and the last 1024.
    const Case cases[] = {
        {"short", 10, false, true}, {"long", 5000, false, true},
        {"a listener takes it", 10, true, true}, {"no dialog", 10, false, false}};
    Scripts scripts;
    auto* listener = new ListenerObject;
    runtime.collector.track(listener);
    listener->method = scripts.method([](Context*) { return 0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        // The sink stands in for the message box and records the title and text that would have
        // been shown.
        platform::ErrorSink previous = platform::setErrorSink([&](std::string_view title, std::string_view text) {
            shown.push_back(std::string(title) + "|" + std::string(text));
        });
        if (c.listener)
            runtime.errorHandlers.add(listener);
        crashShowDialog.store(c.dialog);
        std::string message(c.messageLength, 'm');
        context->throwIllegalArgument(message.c_str());
        ByteString full{};
        full.initEmpty();
        // The expected text comes from the same context with the exception still pending, so the
        // thread number and frames agree with what the report prints.
        context->formatStackTrace(full, true, false);
        std::string text = textOf(full);
        full.destroy();

        context->reportRuntimeError(false);
        // Restored before the checks, because the sink refers to a vector of this round and a
        // failing ASSERT would leave the test with it still installed.
        platform::setErrorSink(previous);
        crashShowDialog.store(1);
        runtime.errorHandlers.clear();
        if (c.listener)
            listener->dropExternal();  // the list's reference
        // Nothing is shown when a listener took the exception, nor when the dialog is switched off
        // in a build that has that setting.
        if (c.listener || (!c.dialog && !kQuillon)) {  // Quillon has no dialog setting
            EXPECT_TRUE(shown.empty());
        } else if (text.size() > 4096) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], kReportTitle + "|" + text.substr(0, 1024) + "\r\n......<more info>\r\n" +
                                    text.substr(text.size() - 1024));
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], kReportTitle + "|" + text);
            EXPECT_NE(text.find("Message:" + message + "\n"), std::string::npos);
        }
        forgetUncaught();
    }
    listener->dropExternal();
}

// ---------------------------------------------------------------------------
// Process-ending paths

// Registers the classes in a child process and gives it a context that
// ends the process on uncaught exceptions. The report's stdout copy goes away
// and its box text goes to stderr, where the death test reads it.
Context* fatalContext(Runtime& runtime) {
    std::freopen("/dev/null", "w", stdout);
    new RegisteredClasses(runtime, kLauncherExceptionClasses, kBoxClasses);  // lives until the process ends
    Context* context = runtime.newContext();
    makePrebuiltExceptions(context);
    return context;
}

TEST(ExceptionDeathTest, AnErrorIsFatalEvenInsideATryThatCatchesIt) {
    // In this style the child starts the test program anew and runs only this test up to the
    // statement, instead of going on from a forked copy of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both clauses would take the exception if it were an ordinary one. If the raise came back,
    // the child would end with 9, and so the expected code 1 proves that the process ended inside
    // throwOutOfMemory.
    EXPECT_EXIT(
        {
            Runtime runtime;
            Context* context = fatalContext(runtime);
            InstructionWord handler[4] = {};
            TryFrame* frame = context->preparedTry;
            frame->addHandler(errorClass, handler);
            frame->addHandler(exceptionClass, handler);
            frame->capture(context, 0);
            context->preparedTry = TryFrame::create();
            context->tryFrames.pushFront(frame);
            context->throwOutOfMemory();
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(1),
        kReportTitle + ": \nThread [0-9]+ " + kErrorWord + ":/OutOfMemoryError");
}

TEST(ExceptionDeathTest, AnUncaughtExceptionEndsTheProcessWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The context keeps captureUncaught at its default here, so the raise must not return. Exit
    // code 9 would mean that it did.
    EXPECT_EXIT(
        {
            Runtime runtime;
            Context* context = fatalContext(runtime);
            context->throwIllegalArgument("unknow type for array");
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(1), "Exception:/IllegalArgumentException (.|\n)*Message:unknow type for array");
}

TEST(ExceptionDeathTest, FailWithRuntimeErrorReportsAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // There is no exit call after the failure, since failWithRuntimeError must not return.
    // captureUncaught is set to show that it spares a process from uncaught exceptions but not
    // from an error.
    EXPECT_EXIT(
        {
            Runtime runtime;
            Context* context = fatalContext(runtime);
            context->captureUncaught = 1;  // does not save an error
            context->failWithRuntimeError(ByteString::borrow("link failed", 11));
        },
        ::testing::ExitedWithCode(1), std::string(kErrorWord) + ":/RuntimeError (.|\n)*Message:link failed");
}

// The normal exit runs the leak checker, which would find the whole
// runtime of a child that ends in the middle of its work.
class NoLeakCheckInChild {
public:
    // The sanitizer reads the variable when a process starts, so the change reaches the child that
    // a threadsafe death test starts and not the running parent. The option goes after existing
    // ones, which stay in force.
    NoLeakCheckInChild() {
        const char* options = std::getenv("ASAN_OPTIONS");
        saved_ = options ? options : "";
        had_ = options != nullptr;
        std::string changed = saved_.empty() ? "detect_leaks=0" : saved_ + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", changed.c_str(), 1);
    }
    ~NoLeakCheckInChild() {
        // had_ tells an empty variable from an unset one, so the environment ends up exactly as it
        // was.
        if (had_)
            setenv("ASAN_OPTIONS", saved_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    NoLeakCheckInChild(const NoLeakCheckInChild&) = delete;
    NoLeakCheckInChild& operator=(const NoLeakCheckInChild&) = delete;

private:
    std::string saved_;
    bool had_;
};

// Fills the call stack to the limit, then pushes one frame more.
[[noreturn]] void overflow(bool caught) {
    // Exit code 8 means that the limit was not reached exactly as planned, and 9 that the extra
    // frame did not end the process; both differ from the 1 the runtime uses.
    Runtime runtime;
    Context* context = fatalContext(runtime);
    if (caught) {
        InstructionWord handler[4] = {};
        TryFrame* frame = context->preparedTry;
        frame->addHandler(stackOverflowExceptionClass, handler);
        frame->capture(context, 0);
        context->preparedTry = TryFrame::create();
        context->tryFrames.pushFront(frame);
    }
    // Reaches the limit without raising, which the count check confirms, so the single call after
    // it is the one that overflows.
    for (uint64_t i = 0; i < kMaxCallFrames; i++)
        context->checkStackDepth();
    if (context->callFrames.count != kMaxCallFrames)
        std::_Exit(8);
    context->checkStackDepth();
    std::_Exit(9);
}

// How the chain of a thrown class ends.
enum class ChainRoot { error, none, cycle, bridgeOfError, context };

// Throws an instance of a class `levels` classes above `root` (the thrown
// class first), from inside a try with a clause for exactly that class;
// made through a bridge of the class when `throughBridge`. Ends with 9
// when the clause takes it.
[[noreturn]] void throwFromChain(int levels, ChainRoot root, bool throughBridge) {
    Runtime runtime;
    Context* context = fatalContext(runtime);
    static const char* const kFields[] = {"message", "code"};
    std::vector<Class*> chain;
    for (int i = 0; i < levels; i++) {
        Class* made = runtime.newClass();
        made->members = MemberTable::create();
        made->members->defineFields(kFields, 2);
        std::string path = "/Level" + std::to_string(i);
        // The ids start at 200, well above the launcher's and the box classes', so no built-in
        // class is replaced. "/Level0" is the class that gets thrown.
        made->qualifiedName =
            runtime.registerClass(ByteString::borrow(path.c_str(), path.size()), made, 200 + uint32_t(i));
        chain.push_back(made);
    }
    // Needs every class registered, since the parent is found through its classId. With 3 levels
    // this links 0 to 1 and 1 to 2, and the last one gets the root cell below.
    for (int i = 0; i + 1 < levels; i++)
        chain[i]->superCell = &classTable.cells[chain[i + 1]->classId];
    // On the heap and not freed, because the last class points at it until the process ends.
    auto* rootCell = new ValueCell;
    switch (root) {
    case ChainRoot::error: rootCell->setObject(errorClass); break;
    case ChainRoot::none: break;
    case ChainRoot::context: rootCell->setObject(context); break;
    // Closes the chain on itself, so a search for /Error that does not notice the repetition would
    // never end.
    case ChainRoot::cycle: rootCell->setObject(chain[0]); break;
    // The parent is not the /Error class but a bridge object that wraps it, so the search has to
    // look through the bridge. adoptObject takes over the creator's reference.
    case ChainRoot::bridgeOfError: {
        ValueCell outer, wrapped;
        exceptionClass->newInstance(context, outer, false);
        wrapped.setObject(errorClass);
        rootCell->adoptObject(Instance::create(&runtime, outer, wrapped));
        break;
    }
    }
    // Without a root the pointer itself is null, which differs from a cell that holds something
    // other than a class.
    chain.back()->superCell = root == ChainRoot::none ? nullptr : rootCell;

    ValueCell thrown;
    // The instance is made by a bridge that wraps the class instead of by the class itself, and it
    // must count as an instance of that class both for the clause and for the search.
    if (throughBridge) {
        ValueCell outer, wrapped;
        exceptionClass->newInstance(context, outer, false);
        wrapped.setObject(chain[0]);
        Instance* bridge = Instance::create(&runtime, outer, wrapped);
        bridge->newInstance(context, thrown, false);
        bridge->dropExternal();
    } else {
        chain[0]->newInstance(context, thrown, false);
    }
    InstructionWord handler[4] = {};
    TryFrame* frame = context->preparedTry;
    // The clause names the thrown class itself, so whether it is caught does not depend on the
    // chain above. Only the check for /Error can then prevent it.
    frame->addHandler(chain[0], handler);
    frame->capture(context, 0);
    frame->level = context->nestingLevel;
    context->preparedTry = TryFrame::create();
    context->tryFrames.pushFront(frame);
    // A fatal exception ends the process with 1 inside throwValue. Coming back with the handler
    // chosen gives 9, and coming back in another way gives 8, which fails both kinds of case.
    if (context->throwValue(thrown) == kDispatchHandled && context->ip == handler)
        std::_Exit(9);
    std::_Exit(8);
}

// A class deriving from /Error is fatal however far up /Error sits and
// whatever leads there; a chain that never reaches it is caught.
TEST(ExceptionDeathTest, AnErrorIsKnownThroughEveryShapeOfItsClassChain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NoLeakCheckInChild noLeakCheck;
    struct Case {
        const char* name;
        int levels;
        ChainRoot root;
        bool throughBridge;
        bool fatal;
    };
    // The depths 1, 8, 9, 10 and 30 make sure the search does not stop after a fixed number of
    // levels. The cycles and the parent that is not a class must end the search without calling
    // the exception an error.
    const Case cases[] = {
        {"one level under /Error", 1, ChainRoot::error, false, true},
        {"eight levels under /Error", 8, ChainRoot::error, false, true},
        {"nine levels under /Error", 9, ChainRoot::error, false, true},
        {"thirty levels under /Error", 30, ChainRoot::error, false, true},
        {"thirty levels without a root", 30, ChainRoot::none, false, false},
        {"a cycle of three", 3, ChainRoot::cycle, false, false},
        {"a cycle of twelve", 12, ChainRoot::cycle, false, false},
        {"a parent cell holding a thread", 2, ChainRoot::context, false, false},
        {"two levels under a bridge of /Error", 2, ChainRoot::bridgeOfError, false, true},
        {"made through a bridge, one level under /Error", 1, ChainRoot::error, true, true},
        {"made through a bridge, ten levels under /Error", 10, ChainRoot::error, true, true},
        {"made through a bridge, no root", 1, ChainRoot::none, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fatal)
            EXPECT_EXIT(throwFromChain(c.levels, c.root, c.throughBridge), ::testing::ExitedWithCode(1),
                        kReportTitle + ": \nThread [0-9]+ " + kErrorWord + ":/Level0");
        else
            EXPECT_EXIT(throwFromChain(c.levels, c.root, c.throughBridge), ::testing::ExitedWithCode(9), "");
    }
}

TEST(ExceptionDeathTest, StackOverflowEndsTheProcessEvenWhenCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NoLeakCheckInChild noLeakCheck;
    // Without a clause the message is checked too. With a clause for exactly this class the exit
    // code must still be 1, and the empty pattern accepts whatever was printed.
    EXPECT_EXIT(overflow(false), ::testing::ExitedWithCode(1),
                "Exception:/StackOverflowException (.|\n)*Message:thread stack size overflow 1M");
    EXPECT_EXIT(overflow(true), ::testing::ExitedWithCode(1), "");
}

} // namespace
} // namespace mrvm::test
