// The log channel: records as debugger frame 21 through a fake port, the
// system log through a fake sink, and the source that opens and closes it.
#include "natives/system/system_log.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/core/debugger_port.h"
#include "runtime/loader/mnl.h"
#include "runtime/loader/mnl_environment.h"
#include "system_natives_fixture.h"

namespace mrvm {
namespace {

// A connected debugger that keeps the frames and messages it is given.
class FakePort final : public DebuggerPort {
public:
    bool connected() const override { return true; }
    // Stored as a std::string, so the record outlives the caller's buffer.
    void postMessage(const char* text) override { messages.push_back(text); }
    void postGcMessage(const char*) override {}
    // The body is copied by its length, without relying on a closing zero byte.
    void sendDebugFrame(uint16_t command, uint64_t tag, const char* body, uint32_t length) override {
        frames.push_back({command, tag, std::string(body, length)});
    }
    struct Frame {
        uint16_t command;
        uint64_t tag;
        std::string body;
    };
    std::vector<Frame> frames;
    std::vector<std::string> messages;
};

// A system log that writes down what it is asked.
class FakeSink final : public platform::EventLogSink {
public:
    // Every request becomes one string in a single list, so a test compares order and arguments at
    // once.
    void open(const char* source) override { calls.push_back(std::string("open ") + source); }
    void close() override { calls.push_back("close"); }
    void write(int priority, const char* text) override {
        calls.push_back("write " + std::to_string(priority) + " " + text);
    }
    std::vector<std::string> calls;
};

class LogChannel : public test::SystemNativesTest {
protected:
    void SetUp() override {
        SystemNativesTest::SetUp();
        runtime.setDebugger(&port);
        setEventLogSink(&sink);
    }
    // The sink is set outside the runtime and would outlive this test, and the runtime, a member
    // of the base class, is destroyed after port and sink. Both are detached here so that neither
    // pointer is left dangling.
    void TearDown() override {
        setEventLogSink(nullptr);
        runtime.setDebugger(nullptr);
        SystemNativesTest::TearDown();
    }
    // A null text becomes the null object, which is a different argument from an empty string.
    // Setting the tag alone is enough because clear() has already dropped the old payload.
    void setText(Value& cell, const char* text) {
        cell.clear();
        if (text)
            cell.setString(text, std::strlen(text));
        else
            cell.tag = kTagObject;  // the null object
    }
    // Fills the four cells in the native's argument order: tag, level, content and the switch for
    // the system log.
    void log(const char* tag, int32_t level, const char* content, bool toEventLog) {
        setText(cells[0], tag);
        cells[1].setInt(level);
        setText(cells[2], content);
        cells[3].setBool(toEventLog ? 1 : 0);
        call(systemLog, 4);
    }
    // The answer is true for a null name too, which closes the source instead of opening one.
    bool setupSource(const char* name) {
        setText(cells[0], name);
        return call(systemSetupLogSource, 1).payload.boolean != 0;
    }
    FakePort port;
    FakeSink sink;
};

TEST_F(LogChannel, RecordsGoToTheDebuggerAsFrame21) {
    struct Case {
        const char* tag;
        int32_t level;
        const char* content;
        const char* name;  // the thread's name
        std::string body;  // "TIME" and "ID" stand for the time and the thread id
    };
    const std::string id = std::to_string(context->threadId);
    // The level is sent as a bit, 1 shifted by the level: 3 gives 8 and 7 gives 128. The shift
    // wraps at 32, so 33 acts like 1 and gives 2. Null and empty texts both become "nilptr", and a
    // thread without a name is shown by its id.
    const Case cases[] = {
        {"net", 3, "refused", "", R"({"content":"refused","tag":"net","time":"TIME","thread":"ID","level":8})"},
        {nullptr, 0, "", "worker", R"({"content":"nilptr","tag":"nilptr","time":"TIME","thread":"worker","level":1})"},
        {"q\"", 7, "a\nb", "", R"({"content":"a\nb","tag":"q\"","time":"TIME","thread":"ID","level":128})"},
        {"x", 33, "y", "", R"({"content":"y","tag":"x","time":"TIME","thread":"ID","level":2})"},
    };
    for (const Case& c : cases) {
        context->threadName.assign(c.name, std::strlen(c.name));
        // Leaves only this row's record, so that frame 0 is the one to compare.
        port.frames.clear();
        log(c.tag, c.level, c.content, false);
        ASSERT_EQ(port.frames.size(), 1u);
        EXPECT_EQ(port.frames[0].command, 21);
        EXPECT_EQ(port.frames[0].tag, UINT64_MAX);
        // This checks the time's form as well: a time written in another way is not replaced, and
        // the comparison below fails.
        std::string body = std::regex_replace(port.frames[0].body,
                                              std::regex(R"("time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")"),
                                              "\"time\":\"TIME\"");
        // The quotes around the id make it match as a whole. For a named thread nothing is
        // replaced.
        body = std::regex_replace(body, std::regex("\"thread\":\"" + id + "\""), "\"thread\":\"ID\"");
        EXPECT_EQ(body, c.body);
    }
    // All rows were logged with the switch off, so the system log must have seen nothing.
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(LogChannel, TheSystemLogTakesRecordsOnlyWithASource) {
    log("t", 3, "before", true);  // no source yet
    EXPECT_TRUE(setupSource("myservice"));
    log("t", 3, "kept", true);
    log("t", 3, "not asked", false);
    // Levels 1, 3 and 7 reach the system log unchanged, while 9 is outside syslog's 0 to 7 and is
    // written as 6, LOG_INFO.
    log("t", 9, "odd level", true);
    log("t", 1, nullptr, true);
    // Setting a new source while one is open closes the old one first, hence "close" before "open
    // other".
    EXPECT_TRUE(setupSource("other"));
    log("t", 7, "second", true);
    EXPECT_TRUE(setupSource(nullptr));
    EXPECT_TRUE(setupSource(nullptr));  // nothing to close
    log("t", 3, "after", true);
    // "before", "not asked" and "after" are missing: the first and last had no source, the middle
    // one had its switch off.
    const std::vector<std::string> expected = {
        "open myservice", "write 3 kept",  "write 6 odd level", "write 1 nilptr",
        "close",          "open other",    "write 7 second",    "close",
    };
    EXPECT_EQ(sink.calls, expected);
}

// A native library's log call writes the same record through the
// environment's table, follows the event-log switch and keeps null contents.
TEST_F(LogChannel, NativeLibrariesLogTheSameRecord) {
    const MnlFunctionTable* table = mnlTypedFunctionTable();
    MnlEnv* env = nativeEnvironment(&runtime);
    // Native libraries see the context only as an opaque MnlContext, so the same pointer is passed
    // under that type.
    auto* caller = reinterpret_cast<MnlContext*>(context);
    context->threadName.assign("lib", 3);
    EXPECT_TRUE(setupSource("mylib"));
    table->writeLog(env, caller, "disk", 3, "almost full", 1);
    // The switch is 0 here, so this record reaches the debugger but not the list of the sink.
    table->writeLog(env, caller, nullptr, 1, nullptr, 0);
    table->writeLog(env, caller, "net", 2, nullptr, 1);
    EXPECT_TRUE(setupSource(nullptr));
    // The runtime dies with this test, so the environment must not go on pointing at it.
    env->runtime = nullptr;
    std::vector<std::string> bodies;
    for (const FakePort::Frame& frame : port.frames) {
        EXPECT_EQ(frame.command, 21);
        EXPECT_EQ(frame.tag, UINT64_MAX);
        // The time is cut out together with its comma, which leaves a body that is the same on
        // every run.
        bodies.push_back(std::regex_replace(frame.body, std::regex(R"("time":"[^"]*",)"), ""));
    }
    const std::vector<std::string> expected = {
        R"({"content":"almost full","tag":"disk","thread":"lib","level":8})",
        R"({"content":"nilptr","tag":"nilptr","thread":"lib","level":2})",
        R"({"content":"nilptr","tag":"net","thread":"lib","level":4})",
    };
    EXPECT_EQ(bodies, expected);
    EXPECT_TRUE(port.messages.empty());
    const std::vector<std::string> written = {"open mylib", "write 3 almost full", "write 2 nilptr", "close"};
    EXPECT_EQ(sink.calls, written);
}

TEST_F(LogChannel, OutputIsADebuggerMessage) {
    setText(cells[0], "hello");
    call(systemOutput, 1);
    // A null text is still sent, as "nilptr", and not dropped.
    setText(cells[0], nullptr);
    call(systemOutput, 1);
    EXPECT_EQ(port.messages, (std::vector<std::string>{"hello", "nilptr"}));
}

} // namespace
} // namespace mrvm
