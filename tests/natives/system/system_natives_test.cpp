// The /_system_ natives of run-time properties and console signals: how
// Linux signals map to the program's numbers, how handler answers are read,
// the process switches and the handler lists.
#include "natives/system/console_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

#include "natives/system/system_runtime.h"
#include "platform/signals.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_registry.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

// Two signals share the number 15, since a hangup is reported like SIGTERM. A signal without a
// number of its own maps to 0, which the handler lists refuse as well.
TEST(ConsoleSignals, LinuxSignalsMapToTheProgramsNumbers) {
    struct Case {
        int linuxSignal;
        int32_t number;
    };
    const Case cases[] = {{SIGINT, 2}, {SIGTSTP, 20}, {SIGTERM, 15}, {SIGHUP, 15},
                          {SIGPWR, 30}, {SIGCONT, 18}, {SIGUSR1, 0}, {SIGQUIT, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(merleSignalNumber(c.linuxSignal), c.number) << c.linuxSignal;
}

// A signal the process was started with ignored (as under nohup) is still
// delivered to the handler, and ignored again when the handler leaves it.
TEST(ConsoleSignals, AnIgnoredSignalStaysIgnored) {
    // The handler below is a lambda without captures, so what it shares with the test has static
    // storage. The lock guards delivered, because the handler need not run on the thread that
    // waits for it.
    static std::mutex lock;
    static std::condition_variable changed;
    static int delivered = 0;
    // Zeroed flags matter here: without SA_SIGINFO the kernel reads sa_handler, so SIG_IGN takes
    // effect. The action found before the test goes to previous and is put back at the end.
    struct sigaction ignored{};
    ignored.sa_handler = SIG_IGN;
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGHUP, &ignored, &previous), 0);

    platform::setConsoleSignalHandler([](int signal) {
        std::lock_guard<std::mutex> guard(lock);
        delivered = signal;
        changed.notify_all();
        return false;  // not taken: the signal's former action applies
    });
    // SIGHUP must be ignored already when catching starts, because the test is about returning to
    // the action that was in force at this point.
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, true));
    platform::raiseProcessSignal(SIGHUP);
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers a handler that ran before the wait began; its notification would
        // otherwise be missed.
        changed.wait(guard, [] { return delivered != 0; });
    }
    EXPECT_EQ(delivered, SIGHUP);
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, false));
    struct sigaction now{};
    // A null new action makes sigaction a pure query, so reading the current action changes
    // nothing.
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    platform::setConsoleSignalHandler(nullptr);
    sigaction(SIGHUP, &previous, nullptr);
}

// Numbers and bools are cut to an integer and then to its low byte; anything without an integer
// value answers 0, as if the handler had set no bits.
TEST(ConsoleSignals, HandlerAnswersAreReadByTheirLowByte) {
    struct Case {
        const char* what;
        void (*make)(Value& v);
        uint8_t bits;
    };
    // Worked through: 0x102 is 258 and keeps 2, the long keeps 1 of its last byte, 2.9 truncates
    // to 2, and -1.0 becomes -1, whose low byte is 0xFF. NaN and 1e300 fit no integer and give 0.
    // The string "3" is not parsed as a number.
    const Case cases[] = {
        {"int 3", [](Value& v) { v.setInt(3); }, 3},
        {"int 0x102 keeps its low byte", [](Value& v) { v.setInt(0x102); }, 2},
        {"long", [](Value& v) { v.setLong(0x7fffffff00000001); }, 1},
        {"byte", [](Value& v) { v.setByte(2); }, 2},
        {"bool true", [](Value& v) { v.setBool(1); }, 1},
        {"double truncates", [](Value& v) { v.setDouble(2.9); }, 2},
        {"negative float", [](Value& v) { v.setFloat(-1.0f); }, 0xFF},
        {"NaN", [](Value& v) { v.setDouble(std::nan("")); }, 0},
        {"huge double", [](Value& v) { v.setDouble(1e300); }, 0},
        {"string", [](Value& v) { v.setString("3", 1); }, 0},
        {"empty", [](Value& v) { v.clear(); }, 0},
        {"null object", [](Value& v) { v.clear(); v.tag = kTagObject; }, 0},
    };
    for (const Case& c : cases) {
        Value answer;
        answer.initEmpty();
        c.make(answer);
        EXPECT_EQ(signalAnswerBits(answer), c.bits) << c.what;
        answer.clear();
    }
}

// A runtime with one context, for the natives and the handler lists.
class ProcessNatives : public test::SystemNativesTest {
protected:
    // The handler lists and both crash switches outlive a single test, so they go back to a known
    // state: no handlers, dump_core 0, show_dialog 1. The handlers are released before the
    // fixture's own teardown because they are objects made by its runtime.
    void TearDown() override {
        releaseSignalHandlers();
        crashDumpCore.store(0);
        crashShowDialog.store(1);
        SystemNativesTest::TearDown();
    }
};

TEST_F(ProcessNatives, SwitchesTakeBoolsOnlyAndReadBack) {
    struct Case {
        const char* key;
        // A pointer to the cell lets one table hold the process-wide switches and the one that
        // belongs to the runtime.
        std::atomic<uint8_t>* cell;
    };
    const Case cases[] = {
        {"proc.crash.dump_core", &crashDumpCore},
        {"proc.crash.show_dialog", &crashShowDialog},
        {"proc.exception.handle_all", &runtime.handleAllExceptions},
    };
    for (const Case& c : cases) {
        // The test flips whatever value it finds, so it does not depend on a switch's default: 0
        // must become 1, and 1 must become 0.
        uint8_t before = c.cell->load();
        cells[0].setString(c.key, std::strlen(c.key));
        cells[1].setInt(1);  // an int is no bool: nothing changes
        Value result = call(systemSetProperty, 2);
        EXPECT_EQ(result.tag, kTagBool) << c.key;
        EXPECT_EQ(result.payload.boolean, 0) << c.key;
        EXPECT_EQ(c.cell->load(), before) << c.key;

        cells[1].setBool(before ? 0 : 1);
        result = call(systemSetProperty, 2);
        EXPECT_EQ(result.payload.boolean, 1) << c.key;
        EXPECT_EQ(c.cell->load(), before ? 0 : 1) << c.key;
        result = call(systemGetProperty, 1);
        EXPECT_EQ(result.tag, kTagBool) << c.key;
        EXPECT_EQ(result.payload.boolean, before ? 0 : 1) << c.key;
        // TearDown resets only the two crash switches, so the value found at the start is put back
        // here for handle_all too.
        c.cell->store(before);
    }
}

TEST_F(ProcessNatives, UnknownKeysAreNeitherReadNorSet) {
    // Near misses of real keys: one character short, one too long, the empty key and a singular
    // for a plural. A comparison by prefix would let some of them through.
    const char* keys[] = {"proc.crash.dump_cor", "proc.crash.dump_core2", "", "sys.cpu.core"};
    for (const char* key : keys) {
        cells[0].setString(key, std::strlen(key));
        cells[1].setBool(1);
        Value result = call(systemSetProperty, 2);
        EXPECT_EQ(result.payload.boolean, 0) << key;
        result = call(systemGetProperty, 1);
        // Reading an unknown key answers null, an object tag with a null pointer, and not false. A
        // caller can so tell a missing key from a switch that is off.
        EXPECT_EQ(result.tag, kTagObject) << key;
        EXPECT_EQ(result.payload.object, nullptr) << key;
    }
    // Clearing first drops the text of the last key; the object tag set afterwards makes the cell
    // a null.
    cells[0].clear();
    cells[0].tag = kTagObject;  // the null key
    EXPECT_EQ(call(systemGetProperty, 1).payload.object, nullptr);
    // dump_core is still 0 although each near miss was set to true, so none of them reached the
    // switch.
    EXPECT_EQ(crashDumpCore.load(), 0);
}

TEST_F(ProcessNatives, HandlerListsChangeOnlyWhenTheyShould) {
    // No signal is dispatched in this test, so a plain array can stand for the handler; the lists
    // only have to recognise the same object again.
    Array* handler = runtime.newArray();
    ASSERT_NE(handler, nullptr);
    struct Step {
        int32_t number;
        bool add;
        bool changed;
    };
    // The steps build on each other and their order counts: each expected answer depends on what
    // the earlier ones left listed. At the end both lists are empty again.
    const Step steps[] = {
        {2, true, true},     // first handler for SIGINT
        {2, true, false},    // already listed
        {15, true, true},    // another list
        {2, false, true},
        {2, false, false},   // no longer listed
        {0, true, false},    // numbers outside 1-30
        {31, true, false},
        {15, false, true},
        {15, false, false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(registerSignalHandler(step.number, handler, step.add), step.changed)
            << step.number << (step.add ? " add" : " remove");
    handler->dropExternal();
}

// Every listed key reads back with its type; memory values of one sample add up.
TEST_F(ProcessNatives, PropertyKeysListEveryKeyInOrder) {
    struct Key {
        const char* key;
        ValueTag tag;
    };
    // The order is part of the check, since element i of the returned list is compared with entry
    // i here.
    const Key keys[] = {
        {"sys.cpu.cores", kTagInt},           {"sys.cpu.threads", kTagInt},
        {"sys.cpu.usage", kTagDouble},        {"sys.memory.physical.total", kTagLong},
        {"sys.memory.physical.free", kTagLong}, {"sys.memory.used", kTagLong},
        {"sys.memory.virtual.total", kTagLong}, {"sys.memory.virtual.used", kTagLong},
        {"sys.memory.virtual.free", kTagLong},  {"proc.exception.handle_all", kTagBool},
        {"proc.crash.dump_core", kTagBool},     {"proc.crash.show_dialog", kTagBool},
    };
    Value list = call(systemGetPropertyKeys, 0);
    ASSERT_EQ(list.tag, kTagObject);
    auto* array = static_cast<Array*>(list.payload.object);
    ASSERT_NE(array, nullptr);
    // This has to be fatal: the loop below indexes the array by the size of the table, and a
    // shorter list would be read past its end.
    ASSERT_EQ(array->size(), static_cast<int64_t>(std::size(keys)));
    for (size_t i = 0; i < std::size(keys); i++) {
        const Value& element = array->cells()[i];
        ASSERT_EQ(element.tag, kTagString) << i;
        EXPECT_EQ(std::string(element.payload.text, element.length), keys[i].key);
        cells[0].setString(keys[i].key, std::strlen(keys[i].key));
        Value value = call(systemGetProperty, 1);
        EXPECT_EQ(value.tag, keys[i].tag) << keys[i].key;
        // Counts must be at least 1 and memory sizes above 0. The CPU usage is checked for its
        // type alone, because an idle machine may well report 0.
        if (value.tag == kTagInt) {
            EXPECT_GE(value.payload.i32, 1) << keys[i].key;
        }
        if (value.tag == kTagLong) {
            EXPECT_GT(value.payload.i64, 0) << keys[i].key;
        }
    }
    list.clear();
    // The "sys." keys are read-only.
    cells[0].setString("sys.cpu.cores", 13);
    // A bool is what a switch would accept, so the refusal comes from the key and not from the
    // type of the value.
    cells[1].setBool(1);
    EXPECT_EQ(call(systemSetProperty, 2).payload.boolean, 0);
}

TEST_F(ProcessNatives, ACrashHandlerIsListedOnce) {
    Array* handler = runtime.newArray();
    ASSERT_NE(handler, nullptr);
    cells[0].clear();
    cells[0].tag = kTagObject;  // null
    EXPECT_EQ(call(systemRegistryCrashHandler, 1).payload.boolean, 0);
    // The pointer is assigned straight into the cell whose object tag is already set. The second
    // call with the same handler answers false because it is listed by then.
    cells[0].payload.object = handler;
    EXPECT_EQ(call(systemRegistryCrashHandler, 1).payload.boolean, 1);
    EXPECT_EQ(call(systemRegistryCrashHandler, 1).payload.boolean, 0);
    // The cell and the error handler list both let go of the pointer before the test drops its own
    // reference, so neither can point to a handler that is gone.
    cells[0].payload.object = nullptr;
    runtime.errorHandlers.clear();
    handler->dropExternal();
}

TEST_F(ProcessNatives, MinorThresholdTakesPositiveNumbersCapped) {
    struct Case {
        double x;
        bool taken;
        uint64_t step;
    };
    // The sign is tested on the double, before truncation: 0.5 is taken and stored as 0, while 0.0
    // is refused. 4096.9 becomes 4096, and 2.0e7 is capped at 10485760. Refused input leaves the
    // 77 in place.
    const Case cases[] = {
        {2.0e7, true, 10485760}, {0.5, true, 0}, {4096.9, true, 4096},
        {0.0, false, 77},        {-1.0, false, 77}, {std::nan(""), false, 77},
    };
    for (const Case& c : cases) {
        Collector::limitStep.store(77);
        cells[0].setDouble(c.x);
        EXPECT_EQ(call(systemSetMinorGCThreshold, 1).payload.boolean, c.taken ? 1 : 0) << c.x;
        EXPECT_EQ(Collector::limitStep.load(), c.step) << c.x;
    }
    // limitStep is static and shared by every collector, so later tests need the regular value
    // back.
    Collector::limitStep.store(Collector::kLimitStep);
}

TEST_F(ProcessNatives, SleepTakesZeroAndRefusesBelowMinusOne) {
    cells[0].setLong(0);
    call(systemSleep, 1);
    EXPECT_EQ(context->pendingException.tag, kTagEmpty);
    cells[0].setLong(-2);
    call(systemSleep, 1);
    EXPECT_EQ(context->pendingException.tag, kTagObject);
    // A raised exception leaves these three fields set on the context; they are reset together so
    // that the context can be used again.
    context->pendingException.clear();
    context->aborting = 0;
    context->traceDelivered = 0;
}

// arrayCopy over two int arrays {1..5} and {0,0,0,0,0}: what is copied, what
// raises, and that a refused copy writes nothing.
TEST_F(ProcessNatives, ArrayCopyChecksBeforeItWrites) {
    struct Case {
        const char* what;
        bool sameArray;
        int32_t sourcePos, destinationPos, count;
        bool raises;
        int32_t expected[5];
    };
    // Positions do not matter when count is 0, so 9 passes for arrays of five. 3 + 3 is 6 and runs
    // past the end, so that case raises. The overlapping copy must behave as if the source were
    // read first: {1,2,3,4} lands at positions 1 to 4 and gives {1,1,2,3,4}, where a plain forward
    // loop would spread the 1.
    const Case cases[] = {
        {"three into the middle", false, 0, 1, 3, false, {0, 1, 2, 3, 0}},
        {"count 0", false, 9, 9, 0, false, {0, 0, 0, 0, 0}},
        {"negative source position", false, -1, 0, 2, true, {0, 0, 0, 0, 0}},
        {"negative count", false, 0, 0, -1, true, {0, 0, 0, 0, 0}},
        {"past the end", false, 3, 0, 3, true, {0, 0, 0, 0, 0}},
        {"overlap within one array", true, 0, 1, 4, false, {1, 1, 2, 3, 4}},
        {"one array, one position", true, 2, 2, 3, false, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Array* source = runtime.newArray();
        Array* destination = runtime.newArray();
        ASSERT_TRUE(source->initEmpty(context, kTagInt, 5));
        ASSERT_TRUE(destination->initEmpty(context, kTagInt, 5));
        for (int i = 0; i < 5; i++)
            static_cast<int32_t*>(source->storage)[i] = i + 1;
        Array* target = c.sameArray ? source : destination;
        Value args[5];
        for (Value& v : args)
            v.initEmpty();
        // The native reaches its arguments through two levels of pointers: the table leads to the
        // window and the window to the cells. ArgumentWindow then names the first argument, 0, and
        // their number, 5.
        Value* window[1] = {args};
        Value** table = window;
        args[0].tag = kTagObject;
        args[0].payload.object = source;
        args[1].setInt(c.sourcePos);
        args[2].tag = kTagObject;
        args[2].payload.object = target;
        args[3].setInt(c.destinationPos);
        args[4].setInt(c.count);
        Value receiver, result;
        receiver.initEmpty();
        result.initEmpty();
        systemArrayCopy(context, receiver, ArgumentWindow{&table, 0, 5}, result);
        EXPECT_EQ(context->pendingException.tag == kTagObject, c.raises) << c.what;
        context->pendingException.clear();
        context->aborting = 0;
        context->traceDelivered = 0;
        // The contents are compared after raising cases too, which shows that the range checks
        // come before the first write.
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(static_cast<int32_t*>(target->storage)[i], c.expected[i]) << c.what << " [" << i << "]";
        source->dropExternal();
        destination->dropExternal();
    }
    // A null source with count 0 is no error; with a count it is.
    Value args[5];
    for (Value& v : args)
        v.initEmpty();
    Value* window[1] = {args};
    Value** table = window;
    // Both arrays are null here and both positions stay empty; only the count differs between the
    // two calls.
    args[0].tag = kTagObject;
    args[2].tag = kTagObject;
    args[4].setInt(0);
    Value receiver, result;
    receiver.initEmpty();
    result.initEmpty();
    systemArrayCopy(context, receiver, ArgumentWindow{&table, 0, 5}, result);
    EXPECT_EQ(context->pendingException.tag, kTagEmpty);
    args[4].setInt(1);
    systemArrayCopy(context, receiver, ArgumentWindow{&table, 0, 5}, result);
    EXPECT_EQ(context->pendingException.tag, kTagObject);
    context->pendingException.clear();
    context->aborting = 0;
    context->traceDelivered = 0;
}

// No handler is listed for 2, the number 0 has no list at all, and a null runtime is answered with
// false as well.
TEST_F(ProcessNatives, AnEventWithoutHandlersIsNotTaken) {
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 2));
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 0));
    EXPECT_FALSE(dispatchSystemSignal(nullptr, 2));
}

} // namespace
} // namespace mrvm
