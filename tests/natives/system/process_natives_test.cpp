// /Process called by its registration positions, with sh and cat as
// children: refusals and their texts, pipes, exit codes, exit and raise,
// buffer checks, and the finalizer handing a running child to the reaper.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "natives/support/native.h"
#include "platform/locks.h"
#include "natives/system/system_classes.h"
#include "class_positions_fixture.h"

namespace mrvm {
namespace {

// The values index the entries of processNatives, from constructCommand at 0 to finalize at 13, so
// their order has to follow the registration order. Inside this namespace names such as `read`,
// `write` and `raise` mean these positions and not the C functions.
enum : size_t {
    constructCommand, constructArguments, setWorkDirectory, create, waitFor, read, write, getExitCode, exitPos, id,
    currentProcessId, raise, readError, finalize
};

// Flags for create are single bits and are combined with |, so kStdIn | kStdOut passes 6.
constexpr int32_t kStdOut = 2, kStdIn = 4, kStdErr = 8, kRedirectStdErr = 16, kSuspend = 256;

// The fixture calls natives by position and turns the outcome into text: call() answers "" for
// success and "class message" for an exception. The helpers share `cells` for arguments and
// `scratch` for the answer, so a result has to be used before the next call.
class ProcessNatives : public test::ClassPositionsTest<3> {
public:
    ProcessNatives() : ClassPositionsTest(processNatives, finalize) {}
    void SetUp() override {
        ClassPositionsTest::SetUp();
        if (HasFatalFailure())
            return;
        processClass = define("/TestProcess", kTagObject, 1);
    }

    // A /String[] of the texts (lengths kept, NULs included), with a null element at `nullAt`.
    void setStrings(size_t i, const std::vector<std::string>& texts, int nullAt = -1) {
        Array* array = newArray();
        ASSERT_TRUE(array->initEmpty(context, kTagString, int64_t(texts.size())));
        // The element at nullAt is skipped and stays as initEmpty left it.
        for (size_t k = 0; k < texts.size(); k++)
            if (int(k) != nullAt)
                array->cells()[k].setString(texts[k].data(), texts[k].size());
        // The cell takes the array before the external hold is dropped, so the array has a holder
        // throughout.
        cells[i].setObject(array);
        array->dropExternal();
    }
    // The pointer returned is good as long as the cell holds the array; setting cell `i` to
    // something else ends that.
    Array* setBytes(size_t i, int64_t n) {
        Array* array = newArray();
        EXPECT_TRUE(array->initEmpty(context, kTagByte, n));
        cells[i].setObject(array);
        array->dropExternal();
        return array;
    }

    // Calls entry `position` on `self` with the first `count` cells; "" when
    // nothing was raised, else "class message", and the exception's code in `code`.
    std::string call(size_t position, Value& self, uint64_t count, int64_t* code = nullptr) {
        invoke(position, self, count, scratch);
        Value& pending = context->pendingException;
        // The code is taken from the exception's first field while it is still pending, as a long
        // or an int, and is -1 for any other tag. Without an exception `code` is left as the
        // caller set it.
        if (code && pending.tag == kTagObject && pending.payload.object) {
            Value* cell = static_cast<Object*>(pending.payload.object)->getFieldCell(0, 1);
            *code = cell && cell->tag == kTagLong ? cell->payload.i64 : cell && cell->tag == kTagInt ? cell->payload.i32 : -1;
        }
        return raisedText();
    }
    int64_t number() const { return scratch.tag == kTagInt ? scratch.payload.i32 : scratch.payload.i64; }
    bool answer() const { return scratch.tag == kTagBool && scratch.payload.boolean; }

    // A new /Process object for the command and arguments (the one-text form when `arguments` is null).
    Value& process(const std::string& command, const std::vector<std::string>* arguments = nullptr) {
        // The object is made anew each time, and cells 0 and 1 are overwritten with the command
        // and its arguments.
        Value& cell = newObject(processClass);
        setText(0, command);
        if (arguments) {
            setStrings(1, *arguments);
            EXPECT_EQ(call(constructArguments, cell, 2), "");
        } else {
            EXPECT_EQ(call(constructCommand, cell, 1), "");
        }
        return cell;
    }
    Value& shell(const char* script) {
        std::vector<std::string> arguments = {"-c", script};
        return process("sh", &arguments);
    }
    std::string start(Value& self, int32_t flags, int64_t* code = nullptr) {
        // Cell 0 held the command until now; the constructor has already run, so it can be reused
        // for the flags.
        cells[0].setInt(flags);
        return call(create, self, 1, code);
    }
    // Reads the pipe at `position` until it raises; the bytes read.
    std::string readAll(Value& self, size_t position) {
        std::string out;
        // The buffer stays in cell 0 for the whole loop. The end of the stream shows as the
        // "already closed" exception, which is the way out of the loop; any other exception fails
        // the check and ends it as well.
        Array* buffer = setBytes(0, 64);
        for (;;) {
            cells[1].setInt(0);
            cells[2].setInt(64);
            std::string raised = call(position, self, 3);
            if (!raised.empty()) {
                EXPECT_EQ(raised, "/IllegalArgumentException Process pipe already closed");
                return out;
            }
            // The buffer is refilled from its start each time, so just the bytes counted by this
            // read are appended.
            out.append(static_cast<const char*>(buffer->storage), size_t(number()));
        }
    }
    int64_t exitCode(Value& self) {
        EXPECT_EQ(call(getExitCode, self, 0), "");
        return number();
    }
    bool waitMs(Value& self, int32_t ms) {
        // True means the child has ended. -1 waits without a limit, and 0 looks without waiting.
        cells[0].setInt(ms);
        EXPECT_EQ(call(waitFor, self, 1), "");
        return answer();
    }

    Class* processClass = nullptr;
};

TEST_F(ProcessNatives, ConstructorsRefuseNullsWithoutMakingAPeer) {
    // No cell has been set yet, so the command is null.
    Value& self = newObject(processClass);
    EXPECT_EQ(call(constructCommand, self, 1), "/IllegalArgumentException cmd is null");
    setText(0, "sh");
    setStrings(1, {"-c", ""}, 1);
    // rfind with position 0 compares at the start only, so this checks the class of the exception
    // and not its message.
    EXPECT_EQ(call(constructArguments, self, 2).rfind("/NullPointerException", 0), 0u);
    // Neither failed constructor left a peer behind, so a later method finds no object to work on.
    EXPECT_EQ(call(id, self, 0), "/IllegalArgumentException object is nilptr");
}

// Without a child the getters answer 0 and exit answers false, while waitFor raises.
TEST_F(ProcessNatives, BeforeCreateThereIsNoChild) {
    Value& self = shell("exit 0");
    EXPECT_EQ(exitCode(self), 0);
    EXPECT_EQ(call(id, self, 0), "");
    EXPECT_EQ(number(), 0);
    cells[0].setInt(3);
    EXPECT_EQ(call(exitPos, self, 1), "");
    EXPECT_FALSE(answer());
    cells[0].setInt(5);
    EXPECT_EQ(call(waitFor, self, 1), "/IllegalArgumentException invalid process");
    // The time is checked before the process: the same object raised "invalid process" for 5 but
    // complains about the time for -2.
    cells[0].setInt(-2);
    EXPECT_EQ(call(waitFor, self, 1), "/IllegalArgumentException time = -2");
    EXPECT_EQ(call(currentProcessId, self, 0), "");
    EXPECT_EQ(number(), getpid());
}

TEST_F(ProcessNatives, CreateRefusals) {
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> arguments;
        int32_t flags;
        const char* raised;
        int64_t code;
    };
    // Texts with a NUL carry their length, as a plain literal would be cut there and the case
    // would start an ordinary child. Refusals that come from the system carry its errno as the
    // code and end in "\r\n"; the flag check has no such number and gives -1.
    const Case cases[] = {
        {"redirect without a stdout pipe", "sh", {"-c", "exit 0"}, kRedirectStdErr,
         "/IllegalArgumentException 'RedirectStdErr' must be used with 'StdOut' flag", -1},
        {"NUL in an argument", "sh", {"-c", std::string("exit\0 0", 7)}, 0,
         "/IllegalArgumentException Invalid argument\r\n", EINVAL},
        {"NUL in the command", std::string("sh\0x", 4), {}, 0, "/IllegalArgumentException Invalid argument\r\n", EINVAL},
        {"program not found", "no-such-program-mrvm", {}, kStdOut,
         "/IllegalArgumentException No such file or directory\r\n", ENOENT},
        {"empty command and no arguments", "", {}, 0, "/IllegalArgumentException No such file or directory\r\n",
         ENOENT},
    };
    for (const Case& c : cases) {
        Value& self = process(c.command, &c.arguments);
        int64_t code = -1;
        EXPECT_EQ(start(self, c.flags, &code), c.raised) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        // After a refused create the object is still usable and has no child.
        EXPECT_EQ(call(id, self, 0), "");
        EXPECT_EQ(number(), 0) << c.what;
    }
}

TEST_F(ProcessNatives, ASecondCreateAndALateWorkFolderAreRefused) {
    Value& self = shell("exit 4");
    setText(0, "/tmp");
    EXPECT_EQ(call(setWorkDirectory, self, 1), "");
    EXPECT_EQ(start(self, 0), "");
    EXPECT_EQ(start(self, 0), "/IllegalArgumentException The process is already running");
    setText(0, "/");
    EXPECT_EQ(call(setWorkDirectory, self, 1), "/IllegalArgumentException The process is already running");
    // The refused calls must not disturb the running child: its own exit code still arrives.
    EXPECT_TRUE(waitMs(self, -1));
    EXPECT_EQ(exitCode(self), 4);
}

TEST_F(ProcessNatives, CatRoundTripThenExitWithACode) {
    Value& self = process("cat");
    ASSERT_EQ(start(self, kStdIn | kStdOut), "");
    // 259 is what a child that is still running answers, here a cat waiting for input.
    EXPECT_EQ(exitCode(self), 259);
    EXPECT_FALSE(waitMs(self, 20));

    Array* bytes = setBytes(0, 8);
    // Position 2 and count 5 pass over "xx" and send "ping\n".
    std::memcpy(bytes->storage, "xxping\n", 7);
    cells[1].setInt(2);
    cells[2].setInt(5);
    ASSERT_EQ(call(write, self, 3), "");
    EXPECT_EQ(number(), 5);
    Array* back = setBytes(0, 16);
    // Position 1 and count 15 reach exactly to the end of the 16 bytes, the largest block allowed
    // there. The read returns with the 5 bytes cat sent back.
    cells[1].setInt(1);
    cells[2].setInt(15);
    ASSERT_EQ(call(read, self, 3), "");
    ASSERT_EQ(number(), 5);
    EXPECT_EQ(std::string(static_cast<const char*>(back->storage) + 1, 5), "ping\n");

    // The code given to exit becomes the child's exit code, although cat itself would not have
    // ended with 5.
    cells[0].setInt(5);
    ASSERT_EQ(call(exitPos, self, 1), "");
    EXPECT_TRUE(answer());
    EXPECT_EQ(exitCode(self), 5);
    EXPECT_TRUE(waitMs(self, 0));
    EXPECT_EQ(call(exitPos, self, 1), "");
    EXPECT_FALSE(answer());  // already ended
    // With cat gone the output is at its end, so nothing is read before the exception.
    EXPECT_EQ(readAll(self, read), "");
    setBytes(0, 4);
    cells[1].setInt(0);
    cells[2].setInt(4);
    EXPECT_EQ(call(write, self, 3), "/IllegalArgumentException pipe already closed");
}

// A read that waits for the child marks the context as in a native wait, so
// that a debugger pause counts the thread as paused; the mark goes with it.
TEST_F(ProcessNatives, ABlockedReadIsMarkedAsANativeWait) {
    // The child stays silent for 0.3 seconds, which keeps the read blocked long enough for the
    // watcher to look at the mark many times.
    Value& self = shell("sleep 0.3; echo hi");
    ASSERT_EQ(start(self, kStdOut), "");
    std::atomic<bool> reading{true};
    std::atomic<bool> seen{false};
    std::thread watcher([&] {
        while (reading.load()) {
            // The watcher looks at the mark under the context's waitLock and releases it after
            // each look, so the reading thread can get the lock too.
            platform::SrwLockGuard guard(context->waitLock);
            if (context->inNativeWait)
                seen = true;
        }
    });
    setBytes(0, 8);
    cells[1].setInt(0);
    cells[2].setInt(8);
    // EXPECT and not ASSERT: returning from here would destroy a thread that has not been joined,
    // which ends the whole program.
    EXPECT_EQ(call(read, self, 3), "");
    // The watcher loops until this is cleared, so it has to come before the join.
    reading = false;
    watcher.join();
    EXPECT_EQ(number(), 3);
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(context->inNativeWait, 0);
}

TEST_F(ProcessNatives, ErrorGoesToItsOwnPipeOrIntoTheOutput) {
    const char* script = "echo out; echo err >&2";
    Value& separate = shell(script);
    ASSERT_EQ(start(separate, kStdOut | kStdErr), "");
    // Output is read to its end before errors are touched. That works because the script writes a
    // few bytes; a child that filled the error pipe would block and never close its output.
    EXPECT_EQ(readAll(separate, read), "out\n");
    EXPECT_EQ(readAll(separate, readError), "err\n");

    Value& joined = shell(script);
    ASSERT_EQ(start(joined, kStdOut | kStdErr | kRedirectStdErr), "");
    // Both echoes write to the one pipe in turn, so their order is kept.
    EXPECT_EQ(readAll(joined, read), "out\nerr\n");
    EXPECT_EQ(readAll(joined, readError), "");  // no pipe of its own
}

// The child has an output pipe and no others, yet the three natives must answer alike. That is
// possible only if the buffer, position and count are checked before the pipe is looked at.
TEST_F(ProcessNatives, BufferChecksComeBeforeThePipe) {
    Value& self = process("cat");
    ASSERT_EQ(start(self, kStdOut), "");
    struct Case {
        const char* what;
        bool nullBuffer;
        int32_t position, count;
        const char* raised;
    };
    // A missing buffer or a count of 0 or less answers 0 without an exception, even with a
    // position given. The last case asks for bytes 6 to 9 of a buffer of 8.
    const Case cases[] = {
        {"null buffer", true, 0, 4, ""},
        {"count 0", false, 0, 0, ""},
        {"negative count", false, 2, -1, ""},
        {"negative position", false, -1, 2, "/IndexOutOfBoundsException"},
        {"block beyond the end", false, 6, 4, "/IndexOutOfBoundsException"},
    };
    for (const Case& c : cases) {
        for (size_t position : {size_t(read), size_t(readError), size_t(write)}) {
            if (c.nullBuffer) {
                cells[0].clear();
                cells[0].initEmpty();
            } else {
                setBytes(0, 8);
            }
            cells[1].setInt(c.position);
            cells[2].setInt(c.count);
            std::string raised = call(position, self, 3);
            // The text is cut at the first space, which leaves the exception's class; an empty
            // text stays empty.
            EXPECT_EQ(raised.substr(0, raised.find(' ')), c.raised) << c.what;
            if (raised.empty()) {
                EXPECT_EQ(number(), 0) << c.what;
            }
        }
    }
    // cat would not end by itself here, so the test ends it.
    cells[0].setInt(1);
    EXPECT_EQ(call(exitPos, self, 1), "");
}

TEST_F(ProcessNatives, RaiseInterruptsAndContinues) {
    // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and
    // not a shell waiting for it.
    Value& sleeper = shell("exec sleep 30");
    ASSERT_EQ(start(sleeper, 0), "");
    cells[0].setInt(7);  // no such event: nothing happens
    EXPECT_EQ(call(raise, sleeper, 1), "");
    EXPECT_FALSE(waitMs(sleeper, 50));
    cells[0].setInt(2);
    EXPECT_EQ(call(raise, sleeper, 1), "");
    EXPECT_TRUE(waitMs(sleeper, 10000));
    // A child ended by a signal reports 128 plus the signal's number, 130 for SIGINT.
    EXPECT_EQ(exitCode(sleeper), 128 + SIGINT);

    Value& suspended = shell("exit 3");
    ASSERT_EQ(start(suspended, kSuspend), "");
    // Without the suspend flag "exit 3" would be over well within 100 ms, so still running shows
    // that it is held. Event 18 lets it go on.
    EXPECT_FALSE(waitMs(suspended, 100));
    cells[0].setInt(18);
    EXPECT_EQ(call(raise, suspended, 1), "");
    EXPECT_TRUE(waitMs(suspended, 10000));
    EXPECT_EQ(exitCode(suspended), 3);
}

TEST_F(ProcessNatives, FinalizeClearsThePeerAndLeavesTheChildToTheReaper) {
    Value& self = shell("sleep 0.1");
    ASSERT_EQ(start(self, 0), "");
    ASSERT_EQ(call(id, self, 0), "");
    // The id is taken before finalize, since afterwards the object has no peer to ask.
    auto pid = pid_t(number());
    EXPECT_EQ(call(finalize, self, 0), "");
    EXPECT_EQ(call(id, self, 0), "/IllegalArgumentException object is nilptr");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 sends nothing and just tests whether the process exists. It succeeds for a zombie
    // too, so a failure means the child was reaped. The deadline keeps the test from hanging if
    // that does not happen.
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kill(pid, 0), -1);  // reaped, not left a zombie
}

} // namespace
} // namespace mrvm
