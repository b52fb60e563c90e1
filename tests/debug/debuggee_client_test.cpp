// The agent over a real TCP session on the loopback address: threads events
// for all threads while other threads report themselves holding their
// waitLock (the order that could deadlock against the registry lock), and
// replies that reach the debugger while events stream.
#include "debug/debuggee_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "natives/support/native.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/launcher.h"
#include "runtime/loader/native_handles.h"

namespace mrvm {
namespace {

using test::closedWithin;
using test::connectWhenListening;
using test::freePort;

// The debugger's side: greets, then reads frames until the agent closes:
// threads events are counted (and kept when asked), the others kept as
// (command, body).
class TestDebugger {
public:
    explicit TestDebugger(int port, bool keepThreadsEvents = false)
        : keepThreadsEvents_(keepThreadsEvents), fd_(connectWhenListening(uint16_t(port))) {
        const char greeting[] = "MDEBUGGEE_V1 HELO\n";
        EXPECT_EQ(::send(fd_, greeting, sizeof greeting - 1, 0), ssize_t(sizeof greeting - 1));
        reader_ = std::thread([this] { readAll(); });
    }
    ~TestDebugger() {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
        ::close(fd_);
    }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
    // The first bytes the agent sent, once they have come.
    std::string greetingAnswer() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!answer.empty())
                    return answer;
            }
            std::this_thread::yield();
        }
    }
    uint64_t threadsEventsRead() {
        std::lock_guard lock(mutex_);
        return threadsEvents;
    }
    // Waits for a frame with the command whose body holds `part`; its body.
    std::string waitFor(uint16_t command, const std::string& part = "") {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto& [c, body] : frames)
                    if (c == command && body.find(part) != std::string::npos)
                        return body;
            }
            std::this_thread::yield();
        }
    }
private:
    std::string answer;                                    // guarded by mutex_
    std::vector<std::pair<uint16_t, std::string>> frames;  // guarded by mutex_
    uint64_t threadsEvents = 0;                            // guarded by mutex_

    void readAll() {
        std::string data;
        char chunk[65536];
        ssize_t got;
        while ((got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) {
            data.append(chunk, size_t(got));
            std::lock_guard lock(mutex_);
            if (answer.empty() && data.size() >= 22) {
                answer = data.substr(0, 22);
                data.erase(0, 22);
            }
            size_t p = 0;
            while (!answer.empty() && data.size() - p >= 16) {
                uint32_t length;
                std::memcpy(&length, data.data() + p + 12, 4);
                if (data.size() - p - 16 < length)
                    break;
                uint16_t command;
                std::memcpy(&command, data.data() + p + 2, 2);
                if (command == kDebugThreads)
                    ++threadsEvents;  // a flood of them: counted, kept only when asked
                if (command != kDebugThreads || keepThreadsEvents_)
                    frames.emplace_back(command, data.substr(p + 16, length));
                p += 16 + length;
            }
            data.erase(0, p);
        }
    }

    bool keepThreadsEvents_;
    int fd_;
    std::thread reader_;
    std::mutex mutex_;
};

TEST(DebuggeeClient, AllThreadsEventsAndStoppingThreadsNeverDeadlock) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    TestDebugger debugger(port);
    startUp.join();
    ASSERT_TRUE(agent.connected());
    EXPECT_EQ(debugger.greetingAnswer(), "MDEBUG_CLIENT_V1 RECV\n");

    constexpr int kThreads = 4;
    std::atomic<bool> done{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < kThreads; ++i)
        stoppers.emplace_back([&] {
            Context* context = runtime.newContext();
            ASSERT_TRUE(attachThread(context));
            ++ready;
            // As a stopping thread reports itself: under its own waitLock.
            while (!done.load()) {
                context->waitLock.lockExclusive();
                agent.sendThreadsEvent(context, nullptr, kThreadsEventBreak);
                context->waitLock.unlockExclusive();
                std::this_thread::yield();
            }
            detachThread(context);
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    for (int i = 0; i < 10000; ++i)
        agent.sendThreadsEvent(nullptr, nullptr, kThreadsEventState);
    done = true;
    for (std::thread& t : stoppers)
        t.join();

    // The session still serves commands after the flood.
    debugger.send(encodeDebugFrame(kDebugThreadCount, 9, ""));
    EXPECT_EQ(debugger.waitFor(kDebugThreadCount), "{\"error\":0,\"count\":0}");
    EXPECT_GE(debugger.threadsEventsRead(), 10000u);
    agent.stopDebugger();
}

// A thread blocked in a native call holds its runLock for the whole call: a
// pause reports it at once, with its stack, and it stops only once back.
TEST(DebuggeeClient, PauseReportsAThreadInANativeWaitAtOnce) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    TestDebugger debugger(port, true);
    startUp.join();

    std::atomic<uint64_t> threadId{0};
    std::atomic<bool> release{false};
    std::atomic<bool> stopWanted{false};
    std::thread blocked([&] {
        Context* context = runtime.newContext();
        ASSERT_TRUE(attachThread(context));
        {
            NativeWait wait(context);
            threadId = context->threadId;
            while (!release.load())
                std::this_thread::yield();
        }
        stopWanted = context->stopRequested.load() != 0;
        detachThread(context);
    });
    while (!threadId.load())
        std::this_thread::yield();
    std::string id = std::to_string(threadId.load());
    debugger.send(encodeDebugFrame(kDebugPause, threadId.load(), ""));
    std::string event = debugger.waitFor(kDebugThreads, "\"stack\":");
    EXPECT_NE(event.find("{\"id\":" + id + ",\"name\":\"\",\"interrupt\":false,\"stack\":[]}"),
              std::string::npos)
        << event;
    EXPECT_NE(event.find("\"action\":0}"), std::string::npos) << event;
    release = true;
    blocked.join();
    EXPECT_TRUE(stopWanted.load());
    agent.stopDebugger();
}

// A debugger that goes away while it holds a thread (stopped, a step
// pending) lets it run on: nobody would ever resume it.
TEST(DebuggeeClient, TheEndOfASessionResumesTheThreadsItHeld) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    auto debugger = std::make_unique<TestDebugger>(port);
    startUp.join();

    std::atomic<Context*> held{nullptr};
    std::atomic<int32_t> stepAfter{-1};
    std::thread stopped([&] {
        Context* context = runtime.newContext();
        ASSERT_TRUE(attachThread(context));
        context->waitLock.lockExclusive();
        context->stepMode = kDebugStepOver;
        context->waitLock.unlockExclusive();
        held = context;
        context->stopRequested.store(1);
        context->debugStop(1, nullptr);  // as at a breakpoint
        context->waitLock.lockExclusive();
        stepAfter = context->stepMode;
        context->waitLock.unlockExclusive();
        detachThread(context);
    });
    while (!held.load() || !held.load()->waitingForDebugger.load())
        std::this_thread::yield();
    debugger.reset();  // the debugger leaves
    stopped.join();
    EXPECT_EQ(stepAfter.load(), 0);
    agent.stopDebugger();
}

// The process's debug text (the leak dump's channel) reaches the debugger as
// {"nativetrace"}, besides the {"message"} its writers post; once the agent
// stops, the channel is the console's alone again.
TEST(DebuggeeClient, DebugTextGoesOutAsNativeTrace) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    runtime.setDebugger(&agent);
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    TestDebugger debugger(port);
    startUp.join();

    testing::internal::CaptureStderr();
    outputDebugText("1 lost\n", &runtime);
    EXPECT_EQ(debugger.waitFor(kDebugMessage, "nativetrace"), "{\"nativetrace\":\"1 lost\\n\"}");
    EXPECT_EQ(debugger.waitFor(kDebugMessage, "\"message\""), "{\"message\":\"1 lost\\n\"}");
    agent.stopDebugger();
    runtime.setDebugger(nullptr);
    outputDebugText("after\n", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "1 lost\nafter\n");
}

// Connections that never greet wait beside each other: a debugger that
// connects behind several of them is served while they still wait; they are
// closed once their limit is over, while the session runs, and a debugger
// that comes as the last of them goes is served too.
TEST(DebuggeeClient, SilentConnectionsDoNotHoldUpADebugger) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(connectWhenListening(uint16_t(port)));
    {
        TestDebugger debugger(port);
        EXPECT_EQ(debugger.greetingAnswer(), "MDEBUG_CLIENT_V1 RECV\n");
        startUp.join();
        for (int fd : silent) {
            char byte;
            EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "a silent connection was closed first";
        }
        for (int fd : silent) {
            EXPECT_TRUE(closedWithin(fd, 60000));
            ::close(fd);
        }
        debugger.send(encodeDebugFrame(kDebugThreadCount, 9, ""));
        EXPECT_EQ(debugger.waitFor(kDebugThreadCount), "{\"error\":0,\"count\":0}");
    }
    TestDebugger next(port);
    EXPECT_EQ(next.greetingAnswer(), "MDEBUG_CLIENT_V1 RECV\n");
    agent.stopDebugger();
}

} // namespace
} // namespace mrvm
