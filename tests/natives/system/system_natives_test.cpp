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

#include "platform/signals.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_registry.h"

namespace mrvm {
namespace {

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
    static std::mutex lock;
    static std::condition_variable changed;
    static int delivered = 0;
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
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, true));
    platform::raiseProcessSignal(SIGHUP);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [] { return delivered != 0; });
    }
    EXPECT_EQ(delivered, SIGHUP);
    ASSERT_TRUE(platform::catchConsoleSignal(SIGHUP, false));
    struct sigaction now{};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    platform::setConsoleSignalHandler(nullptr);
    sigaction(SIGHUP, &previous, nullptr);
}

TEST(ConsoleSignals, HandlerAnswersAreReadByTheirLowByte) {
    struct Case {
        const char* what;
        void (*make)(Value& v);
        uint8_t bits;
    };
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
class ProcessNatives : public ::testing::Test {
protected:
    void SetUp() override {
        context = runtime.newContext();
        ASSERT_NE(context, nullptr);
        registerRuntimeClasses(&runtime, tessarTables);
        for (Value& cell : cells)
            cell.initEmpty();
    }
    void TearDown() override {
        releaseSignalHandlers();
        for (Value& cell : cells)
            cell.clear();
        crashDumpCore.store(0);
        crashShowDialog.store(1);
        context->pendingException.clear();
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
    }

    // Calls a native with the first `count` cells as its arguments.
    Value call(NativeHandler handler, uint64_t count) {
        Value* pages[1] = {cells};
        Value** table = pages;
        ArgumentWindow args{&table, 0, count};
        Value receiver;
        receiver.initEmpty();
        Value result;
        result.initEmpty();
        handler(context, receiver, args, result);
        return result;
    }

    Runtime runtime;
    Context* context = nullptr;
    Value cells[3];
};

TEST_F(ProcessNatives, SwitchesTakeBoolsOnlyAndReadBack) {
    struct Case {
        const char* key;
        std::atomic<uint8_t>* cell;
    };
    const Case cases[] = {
        {"proc.crash.dump_core", &crashDumpCore},
        {"proc.crash.show_dialog", &crashShowDialog},
        {"proc.exception.handle_all", &runtime.handleAllExceptions},
    };
    for (const Case& c : cases) {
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
        c.cell->store(before);
    }
}

TEST_F(ProcessNatives, UnknownKeysAreNeitherReadNorSet) {
    const char* keys[] = {"proc.crash.dump_cor", "proc.crash.dump_core2", "", "sys.cpu.core"};
    for (const char* key : keys) {
        cells[0].setString(key, std::strlen(key));
        cells[1].setBool(1);
        Value result = call(systemSetProperty, 2);
        EXPECT_EQ(result.payload.boolean, 0) << key;
        result = call(systemGetProperty, 1);
        EXPECT_EQ(result.tag, kTagObject) << key;
        EXPECT_EQ(result.payload.object, nullptr) << key;
    }
    cells[0].clear();
    cells[0].tag = kTagObject;  // the null key
    EXPECT_EQ(call(systemGetProperty, 1).payload.object, nullptr);
    EXPECT_EQ(crashDumpCore.load(), 0);
}

TEST_F(ProcessNatives, HandlerListsChangeOnlyWhenTheyShould) {
    Array* handler = runtime.newArray();
    ASSERT_NE(handler, nullptr);
    struct Step {
        int32_t number;
        bool add;
        bool changed;
    };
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

TEST_F(ProcessNatives, AnEventWithoutHandlersIsNotTaken) {
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 2));
    EXPECT_FALSE(dispatchSystemSignal(&runtime, 0));
    EXPECT_FALSE(dispatchSystemSignal(nullptr, 2));
}

} // namespace
} // namespace mrvm
