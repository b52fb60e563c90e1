// Synchronized blocks, wait and notify, and reader-writer locks, driven
// through their handlers on a runtime in this process: the exact lock stack,
// lock states and object references after each instruction, the refusals
// that keep a thread from corrupting its lock stack or waiting on itself,
// and the unwinding of nested blocks by an exception.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/interpreter.h"
#include "tests/runtime/interp/program_fixture.h"

namespace mrvm {
namespace {

// Each instruction works on register 1 and sits at a fixed offset at the
// start of the code. twoBlocks (this = a /Box whose field holds another one)
// raises inside two nested monitors and a writer lock, twoShares inside two
// read locks of this; both catch the exception outside the blocks and
// answer 1 when they did.
const char* const kProgram = R"masm(
.image version=5.4 appversion=1

.class /Box
.field inner "/Object@/Box/inner"
.method twoBlocks "/int@/Box/twoBlocks()" @twoBlocks
.method twoShares "/int@/Box/twoShares()" @twoShares
.end

.init
    entry @main
    ret

.code
    op20 r1
    op25 r1
    op26 r1
    op21 r1
    op22 r1
    op23 r1
    op24 r1
    op27
    op28
    op29
twoBlocks:
    prologue 0
    catch class:20, @caught
    try none, 0
    op20 this
    op20 field:0.0
    op26 this
    op65 1, 0
    op29
    op27
    op27
    endtry 0
    mov r0, 0
    ret
caught:
    endtry 0
    mov r0, 1
    ret
twoShares:
    prologue 0
    catch class:20, @sharesCaught
    try none, 0
    op25 this
    op25 this
    op65 1, 0
    op28
    op28
    endtry 0
    mov r0, 0
    ret
sharesCaught:
    endtry 0
    mov r0, 1
    ret
main:
.locals args
    prologue 1
    ret
)masm";

// Code offset of the instruction of an opcode above.
uint64_t offsetOf(uint32_t opcode) {
    // The seven instructions that name r1 take 16 bytes apiece and the bare ones 4, so 27 starts
    // at 7 * 16 = 112, 28 at 116 and 29 at 120. Offsets follow the order of the lines in .code,
    // not the opcode numbers: 21 comes after 26, at 48. Inserting or moving a line there shifts
    // the later offsets.
    switch (opcode) {
    case 20: return 0;
    case 25: return 16;
    case 26: return 32;
    case 21: return 48;
    case 22: return 64;
    case 23: return 80;
    case 24: return 96;
    case 27: return 112;
    case 28: return 116;
    default: return 120;  // 29
    }
}

// Method positions of /Box.
enum : uint64_t { kTwoBlocks = 0, kTwoShares = 1 };

// These texts are compared in full, after the class name and a colon, so a reworded message in the
// handlers has to be changed here too.
constexpr const char* kNotSynchronizable = "type can not use for synchronized";
constexpr const char* kNotOwner = "current thread not owner of the monitor";
constexpr const char* kAlreadyHeld = "lock already held by current thread";
constexpr const char* kNotEntered = "leave of a lock not entered";

// Loads kProgram once per test, then calls single handlers directly on the context instead of
// running the loop. Tests put their object in register 1, run opcodes by number and read back the
// lock stack, the object's locks and its reference count.
class Monitors : public ProgramFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramFixture::SetUp());
        // The qualified name is needed because run(uint32_t) below hides the inherited run that
        // takes a program text.
        ASSERT_NO_FATAL_FAILURE(ProgramFixture::run(kProgram));
        context->ip = nullptr;

        box = runtime->findClassByName("/Box", 4);
        ASSERT_NE(box, nullptr);
        // Baseline for the value stack: 22 takes its limit from there, and tests compare against
        // this to see that it was popped.
        startTop = context->stack->top;
    }

    // A new /Box instance in a cell of its own.
    Object* newBox() {
        // With no constructor given, invokeCallable makes the instance without a constructor call.
        // The class goes in through a temporary value that is cleared afterwards, while the result
        // stays in the cell, so the plain pointer returned here remains usable after the method
        // ends.
        Value classValue;
        classValue.initEmpty();
        classValue.setObject(box);
        Value& v = cell();
        EXPECT_TRUE(context->invokeCallable(classValue, nullptr, ArgumentList{nullptr, 0}, v, 0, nullptr));
        classValue.clear();
        EXPECT_EQ(v.tag, kTagObject);
        return asObject(v.payload.object);
    }
    // Tests read externalCount() after this call, so that whatever the register does to the count
    // is already in their baseline and later differences come from the lock entries.
    void target(Object* object) { context->registers[1].setObject(object); }

    // Runs the handler of `opcode` as the loop would, on register 1.
    int32_t run(uint32_t opcode) {
        // Built on the first call and shared by later ones. The table is indexed by opcode, and
        // addMonitorHandlers fills in the entries used here.
        static const OutlineTable table = [] {
            OutlineTable t;
            addMonitorHandlers(t);
            return t;
        }();
        context->ip = codeAt(offsetOf(opcode));
        context->pendingLength = 0;
        // The low 28 bits of the instruction word hold the opcode. Checking them catches an
        // offsetOf that no longer matches the program before a wrong operand is blamed on the
        // handler.
        EXPECT_EQ(*context->ip & 0x0fffffff, opcode);
        CallRequest call{nullptr, 0};
        return table.entries[opcode](context, opcode, call);
    }
    // kContinue does not mean success: a handler that refuses its operand also answers kContinue
    // and leaves the exception pending. Tests therefore follow this with takeRaise().
    void runAll(std::initializer_list<uint32_t> opcodes) {
        for (uint32_t opcode : opcodes)
            EXPECT_EQ(run(opcode), kContinue) << "opcode " << opcode;
    }
    // Runs 22 with the limit pushed first.
    void timedWait(uint32_t limitMs) {
        // 22 reads its time limit from the value stack and its object from register 1, so the
        // limit has to be there before the handler runs, even when the object is going to be
        // refused.
        Value limit;
        limit.initEmpty();
        limit.setInt(static_cast<int32_t>(limitMs));
        context->stack->pushValue(limit);
        EXPECT_EQ(run(22), kContinue);
    }

    // Answers an empty string when no exception object is pending and "?" when its class has no
    // name, so a failed comparison shows which of the two happened.
    std::string pendingClassName() {
        const Value& v = context->pendingException;
        if (v.tag != kTagObject || !v.payload.object) return "";
        Class* of = static_cast<Class*>(pendingClass());
        const char* name = of ? of->getQualifiedName() : nullptr;
        return name ? name : "?";
    }
    // "" when nothing is pending, else "class: message"; clears the raise.
    std::string takeRaise() {
        // The text is gathered before clearRaise() drops the exception it is read from. An
        // exception without a message still gets the separator, which is why the null cases expect
        // "/NullPointerException: " with nothing after it.
        std::string raised;
        if (context->pendingException.tag != kTagEmpty)
            raised = pendingClassName() + ": " + pendingMessage();
        clearRaise();
        return raised;
    }
    // A raise leaves marks in three places: the exception itself, the trace flag and the aborting
    // flag. Resetting them together lets one test provoke several raises in a row without one case
    // affecting the next.
    void clearRaise() {
        context->pendingException.clear();
        context->traceDelivered = 0;
        context->aborting = 0;
    }

    // Kinds in the order the lock stack stores them. Comparing the whole list before and after a
    // refused instruction shows that no entry was added, removed or changed.
    std::vector<int32_t> kinds() {
        std::vector<int32_t> out;
        for (uint64_t i = 0; i < context->monitors.count; i++)
            out.push_back(context->monitors.items[i].kind);
        return out;
    }
    // The flag is read under waitLock because tests poll it while another thread is running a
    // handler on this context.
    uint8_t blocked() {
        platform::SrwLockGuard guard(context->waitLock);
        return context->blockedOnLock;
    }
    // Whether another thread could take the monitor now.
    static bool freeForOthers(ObjectMonitor* monitor) {
        // The attempt has to come from a second thread, since a monitor lets its owner enter again
        // and a try on the test's own thread would succeed while it is held. The join makes the
        // plain bool readable afterwards, and a successful entry is undone at once.
        bool entered = false;
        std::thread other([&] {
            entered = monitor->section.tryEnter();
            if (entered)
                monitor->section.leave();
        });
        other.join();
        return entered;
    }

    Class* box = nullptr;
    uint64_t startTop = 0;
};

// ---------------------------------------------------------------------------
// The operand

TEST_F(Monitors, OperandsThatAreNoObjectRaiseAndTakeNoLock) {
    // A null `raised` stands for the common refusal, an illegal argument with the text about
    // synchronizing. The setters are lambdas without captures, so they convert to plain function
    // pointers.
    struct Case {
        const char* name;
        void (*set)(Value& v);
        const char* raised;  // null: /IllegalArgumentException
    };
    const Case values[] = {
        {"empty", [](Value& v) { v.clear(); }, "/NullPointerException: "},
        {"null object", [](Value& v) { v.setObject(nullptr); }, "/NullPointerException: "},
        {"null string", [](Value& v) { v.setString(nullptr, 0); }, "/NullPointerException: "},
        {"string", [](Value& v) { v.setString("lock", 4); }, nullptr},
        {"int", [](Value& v) { v.setInt(5); }, nullptr},
        {"bool", [](Value& v) { v.setBool(1); }, nullptr},
    };
    const std::string illegal = std::string("/IllegalArgumentException: ") + kNotSynchronizable;
    // All seven opcodes that take an object operand are covered: the three that enter, the two
    // waits and the two notifies. Null references give a null pointer exception, while strings and
    // numbers, which are values but no objects to lock on, give an illegal argument.
    for (uint32_t opcode : {20u, 25u, 26u, 21u, 22u, 23u, 24u}) {
        for (const Case& c : values) {
            SCOPED_TRACE(std::string(c.name) + ", opcode " + std::to_string(opcode));
            c.set(context->registers[1]);
            // 22 goes through timedWait so that its limit is on the stack. The check of the stack
            // top below then shows that the limit is popped on the refusal path too.
            if (opcode == 22)
                timedWait(10);
            else
                EXPECT_EQ(run(opcode), kContinue);
            EXPECT_EQ(takeRaise(), c.raised ? std::string(c.raised) : illegal);
            EXPECT_EQ(context->monitors.count, 0u);
            EXPECT_EQ(context->stack->top, startTop) << "the limit of 22 is popped";
        }
    }
}

// ---------------------------------------------------------------------------
// Entering and leaving

TEST_F(Monitors, NestedMonitorNeedsAsManyLeavesAndHoldsTheObjectMeanwhile) {
    Object* object = newBox();
    target(object);
    // Read after target(), so the two entries below account for exactly +2: each level holds its
    // own reference and gives it back with its own leave.
    uint32_t references = object->externalCount();
    int32_t made = liveMonitorCount.load();

    runAll({20, 20});
    EXPECT_EQ(takeRaise(), "");
    EXPECT_EQ(kinds(), (std::vector<int32_t>{kMonitorSection, kMonitorSection}));
    EXPECT_EQ(object->externalCount(), references + 2);
    EXPECT_EQ(liveMonitorCount.load(), made + 1) << "one monitor, made on first use";
    ASSERT_NE(object->monitor, nullptr);
    EXPECT_FALSE(freeForOthers(object->monitor));

    // One leave of two takes away a level but not the ownership, so another thread is still
    // refused. The second leave frees the monitor and brings the count back to the baseline.
    runAll({27});
    EXPECT_FALSE(freeForOthers(object->monitor)) << "one level is still held";
    runAll({27});
    EXPECT_TRUE(freeForOthers(object->monitor));
    EXPECT_EQ(context->monitors.count, 0u);
    EXPECT_EQ(object->externalCount(), references);
    EXPECT_EQ(object->rwLock, nullptr) << "a monitor block makes no reader-writer lock";
}

TEST_F(Monitors, ReaderWriterEntriesHoldTheirModeUntilTheirLeave) {
    struct Case {
        uint32_t enter, leave;
        int32_t kind;
        bool othersMayRead;
    };
    // Entry and leave opcodes come in pairs: 25 with 28 for a share, 26 with 29 for exclusive use.
    // 20 and 27 form the third pair, for monitors.
    for (const Case& c : {Case{25, 28, kMonitorShared, true}, Case{26, 29, kMonitorExclusive, false}}) {
        SCOPED_TRACE(c.enter);
        Object* object = newBox();
        target(object);
        uint32_t references = object->externalCount();
        runAll({c.enter});
        EXPECT_EQ(takeRaise(), "");
        EXPECT_EQ(kinds(), std::vector<int32_t>{c.kind});
        EXPECT_EQ(object->externalCount(), references + 1);
        ASSERT_NE(object->rwLock, nullptr);
        // The lock can be probed from the owning thread because it does not recognise its owner:
        // an exclusive try fails under a share as well as under exclusive use, and the shared try
        // then tells the two apart.
        EXPECT_FALSE(object->rwLock->tryLockExclusive());
        bool read = object->rwLock->tryLockShared();
        EXPECT_EQ(read, c.othersMayRead);
        // A share won by the probe must be returned, or the exclusive try after the leave would
        // fail because of the test's own share.
        if (read)
            object->rwLock->unlockShared();
        runAll({c.leave});
        EXPECT_EQ(takeRaise(), "");
        EXPECT_EQ(context->monitors.count, 0u);
        EXPECT_EQ(object->externalCount(), references);
        EXPECT_TRUE(object->rwLock->tryLockExclusive()) << "released";
        object->rwLock->unlockExclusive();
        EXPECT_EQ(object->monitor, nullptr);
    }
}

// A second share by the same thread must not ask the lock again: with a
// writer queued, the lock holds new readers back and the thread would wait
// on itself.
TEST_F(Monitors, ReadLockInsideReadLockPassesAQueuedWriter) {
    Object* object = newBox();
    target(object);
    runAll({25});
    platform::SrwLock* lock = object->rwLock;
    ASSERT_NE(lock, nullptr);
    // Set by the writer while it holds the lock, so a false value after the first leave shows that
    // the outer share still keeps it out.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock->lockExclusive();
        written = true;
        lock->unlockExclusive();
    });
    // While this thread shares the lock, a share can be refused only because
    // the writer has queued.
    while (lock->tryLockShared()) {
        // A share won here is given back before the next try, so that the probe leaves just the
        // share taken by opcode 25.
        lock->unlockShared();
        std::this_thread::yield();
    }
    // The nested entry goes on the lock stack as a second item but takes nothing from the lock. If
    // it asked for a share now, it would wait behind the writer, which in turn waits for this
    // thread's first share.
    runAll({25});
    EXPECT_EQ(takeRaise(), "");
    EXPECT_EQ(context->monitors.count, 2u);
    // This leave removes the nested entry without touching the lock. The next one removes the
    // entry that took the share, and only then can the writer proceed.
    runAll({28});
    EXPECT_FALSE(written) << "the outer share still holds the lock";
    runAll({28});
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(context->monitors.count, 0u);
    EXPECT_EQ(takeRaise(), "");
}

TEST_F(Monitors, TakingAReaderWriterLockThatWouldWaitOnItselfRaises) {
    struct Case {
        uint32_t first, second;
    };
    const std::string raised = std::string("/IllegalArgumentException: ") + kAlreadyHeld;
    // Three orders would block for good on one thread: write then write, write then read, and read
    // then write. Read then read is left out because it is allowed.
    for (const Case& c : {Case{26, 26}, Case{26, 25}, Case{25, 26}}) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Object* object = newBox();
        target(object);
        uint32_t references = object->externalCount();
        runAll({c.first});
        std::vector<int32_t> before = kinds();
        runAll({c.second});
        EXPECT_EQ(takeRaise(), raised);
        EXPECT_EQ(kinds(), before) << "the lock stack is as it was";
        // One reference for the first entry and none for the refused one. A reference taken before
        // the refusal and not returned would show up here as +2.
        EXPECT_EQ(object->externalCount(), references + 1);
        // The leave is the one that belongs to the first entry, since the second never reached the
        // lock stack: 28 after 25, otherwise 29.
        runAll({c.first == 25 ? 28u : 29u});
        EXPECT_EQ(takeRaise(), "");
        EXPECT_TRUE(object->rwLock->tryLockExclusive()) << "one leave frees it";
        object->rwLock->unlockExclusive();
    }
}

TEST_F(Monitors, LeaveOfAKindThatIsNotTheNewestEntryRaises) {
    struct Case {
        int32_t entered;  // 0: nothing
        uint32_t leave;
    };
    // Three cases leave with an empty lock stack and six leave with the wrong opcode for the
    // newest entry. The wrong leave has to be refused because it would release a lock of another
    // kind and put the stack out of step.
    const Case cases[] = {
        {0, 27}, {0, 28}, {0, 29},
        {20, 28}, {20, 29}, {25, 27}, {25, 29}, {26, 27}, {26, 28},
    };
    const std::string raised = std::string("/IllegalArgumentException: ") + kNotEntered;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entered) + " left by " + std::to_string(c.leave));
        Object* object = newBox();
        target(object);
        if (c.entered)
            runAll({static_cast<uint32_t>(c.entered)});
        std::vector<int32_t> before = kinds();
        runAll({c.leave});
        EXPECT_EQ(takeRaise(), raised);
        EXPECT_EQ(kinds(), before);
        if (!c.entered)
            continue;
        // The entry still holds its lock, and its own leave still frees it.
        if (c.entered == 20)
            EXPECT_FALSE(freeForOthers(object->monitor));
        else
            EXPECT_FALSE(object->rwLock->tryLockExclusive());
        // Maps the entering opcode to its own leave: 20 to 27, 25 to 28 and 26 to 29. This also
        // empties the lock stack for the next case.
        runAll({c.entered == 20 ? 27u : c.entered == 25 ? 28u : 29u});
        EXPECT_EQ(takeRaise(), "");
        EXPECT_EQ(context->monitors.count, 0u);
    }
}

// ---------------------------------------------------------------------------
// Wait and notify

TEST_F(Monitors, WaitAndNotifyOnAnObjectWithoutMonitorAnswerAtOnce) {
    Object* object = newBox();
    target(object);
    int32_t made = liveMonitorCount.load();
    // 21 waits without a limit, so this line returns only because an object without a monitor is
    // answered at once. If the wait created a monitor and slept on it, the test would hang here.
    runAll({23, 24, 21});
    // Register 0 starts as true so that the false checked below must have been written by the
    // wait.
    context->registers[0].setBool(1);
    timedWait(platform::kWaitForever);
    EXPECT_EQ(takeRaise(), "");
    EXPECT_EQ(context->registers[0].tag, kTagBool);
    EXPECT_EQ(context->registers[0].payload.boolean, 0);
    EXPECT_EQ(context->stack->top, startTop);
    EXPECT_EQ(object->monitor, nullptr) << "neither waits nor notifies make a monitor";
    EXPECT_EQ(liveMonitorCount.load(), made);
}

TEST_F(Monitors, TimedWaitNobodyNotifiesAnswersFalseAndKeepsEveryLevel) {
    Object* object = newBox();
    target(object);
    runAll({20, 20, 23, 24});  // nobody waits: the notifies do nothing
    context->registers[0].setBool(1);
    // Nobody wakes the waiter, so it returns after about 10 ms with false in register 0. Both
    // levels are back by then, which the two leaves below show: the monitor is still held after
    // the first and free after the second.
    timedWait(10);
    EXPECT_EQ(takeRaise(), "");
    EXPECT_EQ(context->registers[0].tag, kTagBool);
    EXPECT_EQ(context->registers[0].payload.boolean, 0);
    EXPECT_EQ(context->stack->top, startTop);
    EXPECT_EQ(blocked(), 0);
    runAll({27});
    EXPECT_FALSE(freeForOthers(object->monitor));
    runAll({27});
    EXPECT_TRUE(freeForOthers(object->monitor));
}

TEST_F(Monitors, WaitOnAMonitorThisThreadDoesNotHoldRaises) {
    const std::string raised = std::string("/IllegalArgumentException: ") + kNotOwner;
    Object* object = newBox();
    target(object);
    // Entering and leaving once creates the monitor. Without it both waits would take the path for
    // objects that have none and answer at once instead of raising.
    runAll({20, 27});  // the monitor exists and nobody holds it
    for (uint32_t opcode : {21u, 22u}) {
        SCOPED_TRACE(opcode);
        if (opcode == 22)
            timedWait(10);
        else
            runAll({21});
        EXPECT_EQ(takeRaise(), raised);
        EXPECT_EQ(context->stack->top, startTop);
    }

    // Held by another thread that stays inside until told to go.
    ObjectMonitor* monitor = object->monitor;
    // 0 at the start, 1 once the holder is inside the monitor, 2 when it may leave. The wait below
    // runs only after step 1, so it meets a monitor that is certainly held by another thread.
    std::atomic<int> step{0};
    std::thread holder([&] {
        monitor->section.enter();
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        monitor->section.leave();
    });
    while (step != 1)
        std::this_thread::yield();
    // A wait by a thread that is not the owner must raise instead of blocking. The holder leaves
    // only after this line, so a handler that tried to enter first would hang the test.
    runAll({21});
    EXPECT_EQ(takeRaise(), raised);
    step = 2;
    holder.join();
    EXPECT_EQ(context->monitors.count, 0u);
}

// The waiter holds three levels; another thread gets in only when all of
// them are released, sees the waiter marked blocked, and wakes it.
TEST_F(Monitors, WaitReleasesEveryLevelAndRestoresThem) {
    Object* object = newBox();
    target(object);
    runAll({20, 20, 20});
    ObjectMonitor* monitor = object->monitor;
    // Ends the notifier's loop if the wait comes back before the notifier ever got in. Without it
    // the join below could go on forever, as this thread still holds the monitor.
    std::atomic<bool> waitReturned{false};
    std::atomic<bool> entered{false};
    uint8_t blockedSeen = 0;
    std::thread notifier([&] {
        while (!waitReturned) {
            // Succeeds only when the waiter has given up all three levels. After releasing just
            // one or two, the section would still belong to the waiting thread.
            if (monitor->section.tryEnter()) {
                entered = true;
                {
                    platform::SrwLockGuard guard(context->waitLock);
                    blockedSeen = context->blockedOnLock;
                }
                // The wake is sent while the notifier holds the section, so the waiter can return
                // only after the leave on the next line.
                monitor->condition.wakeOne();
                monitor->section.leave();
                return;
            }
            std::this_thread::yield();
        }
    });
    // Blocks this thread until the notifier wakes it. The store after it comes too late to stop
    // the notifier in the normal course, where it has already entered and returned.
    runAll({21});
    waitReturned = true;
    notifier.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(blockedSeen, 1);
    EXPECT_EQ(blocked(), 0);
    EXPECT_EQ(takeRaise(), "");
    EXPECT_TRUE(monitor->section.heldByCurrentThread());
    // Two leaves out of three keep the monitor held. A wait that restored a single level would
    // have freed it by now.
    runAll({27, 27});
    EXPECT_FALSE(freeForOthers(monitor)) << "the third level came back";
    runAll({27});
    EXPECT_TRUE(freeForOthers(monitor));
}

// ---------------------------------------------------------------------------
// Blocking and unwinding

TEST_F(Monitors, EnteringAHeldLockMarksTheContextBlockedUntilItGetsIn) {
    struct Case {
        uint32_t enter, leave;
    };
    for (const Case& c : {Case{20, 27}, Case{25, 28}, Case{26, 29}}) {
        SCOPED_TRACE(c.enter);
        Object* object = newBox();
        target(object);
        // Both locks are made up front so that this thread can hold one of them before the
        // instruction runs.
        ObjectMonitor* monitor = object->ensureMonitor();
        platform::SrwLock* lock = object->ensureRwLock();
        // Exclusive use blocks a reader as well as a writer, so the same hold serves opcodes 25
        // and 26.
        if (c.enter == 20)
            monitor->section.enter();
        else
            lock->lockExclusive();
        uint64_t depthInside = 0;
        // The handlers run on the second thread but on the same context. Until the join, this
        // thread touches the context only through blocked(), which takes the lock that guards the
        // flag.
        std::thread runner([&] {
            run(c.enter);
            depthInside = context->monitors.count;
            run(c.leave);
        });
        // Waiting for the mark before releasing makes sure the runner really met a held lock.
        // Released earlier, the lock might be taken without any blocking and this loop would not
        // end.
        while (!blocked())
            std::this_thread::yield();
        if (c.enter == 20)
            monitor->section.leave();
        else
            lock->unlockExclusive();
        runner.join();
        EXPECT_EQ(depthInside, 1u);
        EXPECT_EQ(blocked(), 0);
        EXPECT_EQ(context->monitors.count, 0u);
        EXPECT_EQ(takeRaise(), "");
    }
}

TEST_F(Monitors, ExceptionInsideNestedBlocksReleasesEveryEntryAndReference) {
    Object* outer = newBox();
    Object* inner = newBox();
    Value innerValue;
    innerValue.initEmpty();
    innerValue.setObject(inner);
    // Field 0.0 is what twoBlocks enters as its second monitor, so the lock stack at the raise
    // holds the outer monitor, the inner monitor and the writer lock of the outer object.
    outer->setField(0, 0, innerValue);
    innerValue.clear();
    Value& self = cell();
    self.setObject(outer);
    // Both counts are taken once the field and the cell hold their references and the temporary is
    // cleared, so any difference after the call comes from lock entries that were not undone.
    uint32_t outerReferences = outer->externalCount();
    uint32_t innerReferences = inner->externalCount();

    Value& result = cell();
    EXPECT_EQ(context->callMethod(self, kTwoBlocks, 0, result), kInvokeReturned);
    EXPECT_EQ(result.tag, kTagInt);
    // twoBlocks answers 0 when its code runs to the end and 1 from the handler, so 1 shows that
    // the division by zero left the nested blocks and was caught.
    EXPECT_EQ(result.payload.i32, 1) << "the handler outside both blocks took the exception";
    EXPECT_EQ(context->monitors.count, 0u);
    EXPECT_TRUE(freeForOthers(outer->monitor));
    EXPECT_TRUE(freeForOthers(inner->monitor));
    // A share can be had only if the writer lock was released, so this covers the third entry of
    // the method.
    EXPECT_TRUE(outer->rwLock->tryLockShared());
    outer->rwLock->unlockShared();
    EXPECT_EQ(outer->externalCount(), outerReferences);
    EXPECT_EQ(inner->externalCount(), innerReferences);
}

// The inner share holds no share of its own: unwinding must release the
// outer one and drop both references.
TEST_F(Monitors, ExceptionInsideNestedReadLocksReleasesTheLock) {
    Object* object = newBox();
    Value& self = cell();
    self.setObject(object);
    uint32_t references = object->externalCount();
    Value& result = cell();
    EXPECT_EQ(context->callMethod(self, kTwoShares, 0, result), kInvokeReturned);
    EXPECT_EQ(result.tag, kTagInt);
    EXPECT_EQ(result.payload.i32, 1);
    EXPECT_EQ(context->monitors.count, 0u);
    ASSERT_NE(object->rwLock, nullptr);
    // Exclusive use is refused while any share remains, so success shows that the one real share
    // was released. The lock stack held two entries for it at the raise.
    EXPECT_TRUE(object->rwLock->tryLockExclusive());
    object->rwLock->unlockExclusive();
    EXPECT_EQ(object->externalCount(), references);
}

} // namespace
} // namespace mrvm
