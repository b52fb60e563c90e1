// Where Tessar and Quillon differ in raising and reporting, one case per
// difference: who takes an uncaught exception, the report's header and box
// title, the debugger's part, and the loop kinds of the range walks.
//
// Each case runs in a child process (most of them end it) that writes what
// happened to the error output as "event;" items: "box(<title>,<header>)"
// for the report's message box, "listeners" for a listener call,
// "threads(<action>)" for a debugger event, and the case's own words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "context_test_support.h"
#include "platform/system.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/collection_walks.h"
#include "runtime/core/debugger_port.h"

namespace mrvm::test {
namespace {

void event(const std::string& text) {
    std::fprintf(stderr, "%s;", text.c_str());
    std::fflush(stderr);
}

// The box's title by name: the exact bytes of each program's title.
std::string titleName(std::string_view title) {
    if (title == "MRVM Runtime Error")
        return "english";
    if (title == "MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3")  // "MRVM 运行时错误" in GBK
        return "gbk";
    return "other";
}

// "Exception:/X" from "\nThread N Exception:/X \n...".
std::string headerWords(std::string_view text) {
    size_t thread = text.find("Thread ");
    size_t start = thread == std::string_view::npos ? thread : text.find(' ', thread + 7);
    size_t end = start == std::string_view::npos ? start : text.find(" \n", start + 1);
    if (end == std::string_view::npos)
        return "?";
    return std::string(text.substr(start + 1, end - start - 1));
}

struct ConnectedDebugger : DebuggerPort {
    bool connected() const override { return true; }
    void postMessage(const char*) override {}
    void postGcMessage(const char*) override {}
};

// What a case's child has at hand.
struct Child {
    Runtime& runtime;
    Context* context;
    Scripts& scripts;

    // A listener that records its call.
    void addListener() {
        auto* listener = new ListenerObject;
        runtime.collector.track(listener);
        listener->method = scripts.method([](Context*) {
            event("listeners");
            return 0;
        });
        runtime.errorHandlers.add(listener);
    }
    // A debugger that is connected in `mode`; its threads events are
    // recorded and a stop is resumed at once.
    void connectDebugger(int32_t mode) {
        static ConnectedDebugger port;
        runtime.setDebugger(&port);
        runtime.debugMode = mode;
        contextHooks().sendThreadsEvent = [](Context* c, const Value*, int32_t action) {
            event("threads(" + std::to_string(action) + ")");
            c->stopRequested.store(0);
        };
        context->runLock.lockExclusive();  // as the running thread holds it
    }
};

struct DifferenceCase {
    const char* name;
    std::function<void(Child&)> run;
    const char* tessar;   // the events the child writes in Tessar
    const char* quillon;  // and in Quillon
};

// Runs a case in this (child) process and ends it with code 0.
[[noreturn]] void runChild(const DifferenceCase& c) {
    std::freopen("/dev/null", "w", stdout);  // the report's console copy
    platform::setErrorSink([](std::string_view title, std::string_view text) {
        event("box(" + titleName(title) + "," + headerWords(text) + ")");
    });
    Runtime runtime;
    new RegisteredClasses(runtime, kLauncherExceptionClasses);  // lives until the process ends
    Context* context = runtime.newContext();
    makePrebuiltExceptions(context);
    Scripts scripts;
    Child child{runtime, context, scripts};
    event("events");
    c.run(child);
    event("end");
    platform::exitProcess(0);
}

TEST(ProfileDifferenceTest, RaisingAndReportingFollowTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DifferenceCase cases[] = {
        {"a fatal runtime failure: the header's kind word and the box's title",
         [](Child& c) { c.context->failWithRuntimeError(ByteString::borrow("link failed", 11)); },
         "events;box\\(english,Error:/RuntimeError\\);$", "events;box\\(gbk,Exception:/RuntimeError\\);$"},
        {"uncaught with the capture flag set: the listeners take it",
         [](Child& c) {
             c.addListener();
             c.context->captureUncaught = 1;
             c.context->throwIllegalArgument("x");
         },
         "events;listeners;end;$", "events;listeners;end;$"},
        {"uncaught with handle_all set but no capture flag",
         [](Child& c) {
             c.runtime.handleAllExceptions = 1;
             c.context->throwIllegalArgument("x");
         },
         "events;end;$", "events;box\\(gbk,Exception:/IllegalArgumentException\\);$"},
        {"uncaught inside a native-library call that asked for the listeners",
         [](Child& c) {
             c.context->callFlags = kCallFlagsListenersMask;
             c.context->throwIllegalArgument("x");
         },
         "events;end;$", "events;box\\(gbk,Exception:/IllegalArgumentException\\);$"},
        {"uncaught with the capture flag set while a debugger is connected (mode 2)",
         [](Child& c) {
             c.connectDebugger(2);
             c.context->captureUncaught = 1;
             c.context->throwIllegalArgument("x");
         },
         "events;box\\(english,Exception:/IllegalArgumentException\\);$", "events;end;$"},
        {"the report with a debugger connected in mode 2 holds the thread only in Quillon",
         [](Child& c) {
             c.connectDebugger(2);
             contextHooks().sendThreadsEvent = [](Context*, const Value*, int32_t action) {
                 event("held(" + std::to_string(action) + ")");
                 platform::exitProcess(0);
             };
             c.context->throwIllegalArgument("x");
         },
         "events;box\\(english,Exception:/IllegalArgumentException\\);$", "events;held\\(4\\);$"},
        {"the report with proc.crash.show_dialog off",
         [](Child& c) {
             crashShowDialog.store(0);
             c.context->captureUncaught = 1;
             c.context->throwIllegalArgument("x");
             c.context->reportRuntimeError(false);
         },
         "events;end;$", "events;box\\(gbk,Exception:/IllegalArgumentException\\);end;$"},
        {"a caught exception with a debugger in mode 1: a stop before the search only in Tessar",
         [](Child& c) {
             c.connectDebugger(1);
             InstructionWord handler[4] = {};
             TryFrame* frame = c.context->preparedTry;
             frame->addHandler(illegalArgumentExceptionClass, handler);
             frame->capture(c.context, 0);
             frame->level = c.context->nestingLevel;
             c.context->preparedTry = TryFrame::create();
             c.context->tryFrames.pushFront(frame);
             if (c.context->throwIllegalArgument("x") == kDispatchHandled)
                 event("handled");
         },
         "events;threads\\(4\\);threads\\(0\\);handled;end;$", "events;handled;end;$"},
        {"the range walks' loop kinds",
         [](Child&) {
             event("kinds(" + std::to_string(kRangeVector) + "," + std::to_string(kRangeList) + "," +
                   std::to_string(kRangeMap) + ")");
         },
         "events;kinds\\(40,41,43\\);end;$", "events;kinds\\(14,15,17\\);end;$"},
    };
    for (const DifferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A child that reaches its end, or is held for the debugger, exits
        // with 0; one that the fatal report ends, with 1.
        const std::string events = kQuillon ? c.quillon : c.tessar;
        const bool ended = events.ends_with("end;$") || events.find("held") != std::string::npos;
        EXPECT_EXIT(runChild(c), ::testing::ExitedWithCode(ended ? 0 : 1), events);
    }
}

} // namespace
} // namespace mrvm::test
