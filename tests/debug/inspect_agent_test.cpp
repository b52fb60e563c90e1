// The agent's inspection commands over a real loopback session: value ids
// never handed out are refused; the collection runs on a pool worker and
// answers with heap statistics, and shutdown waits for every collection
// still under way, so none runs on in a runtime being torn down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "debug/debuggee_client.h"
#include "loopback_debugger.h"
#include "runtime/core/collector.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/launcher.h"

namespace mrvm {
namespace {

using test::connectTo;
using test::freePort;

// Reads frames until one with `command`; its body.
std::string readUntil(int fd, uint16_t command) {
    for (;;) {
        uint8_t head[16];
        if (::recv(fd, head, sizeof head, MSG_WAITALL) != ssize_t(sizeof head))
            return "<closed>";
        uint16_t got;
        uint32_t length;
        std::memcpy(&got, head + 2, 2);
        std::memcpy(&length, head + 12, 4);
        std::string body(length, '\0');
        if (length && ::recv(fd, body.data(), length, MSG_WAITALL) != ssize_t(length))
            return "<closed>";
        if (got == command)
            return body;
    }
}

// Serves `agent` on a free port and greets it; the debugger's socket.
int greetedSession(MDebuggeeClient& agent) {
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    int fd = connectTo(port);
    const char greeting[] = "MDEBUGGEE_V1 HELO\n";
    EXPECT_EQ(::send(fd, greeting, sizeof greeting - 1, 0), ssize_t(sizeof greeting - 1));
    startUp.join();
    char answer[22];
    EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), ssize_t(sizeof answer));
    return fd;
}

// Command 27 renders only ids it handed out: 0, a number never handed out
// and a text that is no number get the reply without "type" and "value".
TEST(InspectAgent, UnknownValueIdsGetTheBareReply) {
    Runtime runtime;
    MDebuggeeClient agent(&runtime);
    int fd = greetedSession(agent);
    struct Case {
        const char* id;
        const char* reply;
    } cases[] = {
        {"0", R"({"error":0,"queryid":"q","param":"p","id":"0"})"},
        {"140000000000000", R"({"error":0,"queryid":"q","param":"p","id":"140000000000000"})"},
        {"junk", R"({"error":0,"queryid":"q","param":"p","id":"0"})"},
    };
    for (const Case& c : cases) {
        std::string request = std::string(R"({"queryid":"q","id":")") + c.id + R"(","param":"p"})";
        std::string frame = encodeDebugFrame(kDebugRenderValue, 0, request);
        ::send(fd, frame.data(), frame.size(), 0);
        EXPECT_EQ(readUntil(fd, kDebugRenderValue), c.reply) << c.id;
    }
    agent.stopDebugger();
    ::close(fd);
}

struct RootNode : Object {
    void recycle(Runtime*) override { delete this; }
};

std::atomic<int64_t> marked{0};

TEST(InspectAgent, ShutdownWaitsForTheCollectionsItStarted) {
    Runtime runtime;
    RootNode* roots[4];
    for (RootNode*& root : roots) {
        root = new RootNode;
        runtime.collector.track(root);
    }
    // Each collection takes a while: the marker passes each root slowly.
    Collector::markHook = [](gcObject*) {
        marked.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    {
        MDebuggeeClient agent(&runtime);
        int fd = greetedSession(agent);

        std::string collect = encodeDebugFrame(kDebugCollect, 0, "");
        ::send(fd, collect.data(), collect.size(), 0);
        std::string statistics = readUntil(fd, kDebugHeapStatistics);
        EXPECT_NE(statistics.find("\"cxs\":2408"), std::string::npos) << statistics;
        EXPECT_GT(marked.load(), 0) << "the reply came after a collection";

        for (int i = 0; i < 3; i++)
            ::send(fd, collect.data(), collect.size(), 0);
        // Let the session hand them to the pool, then stop at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        agent.stopDebugger();
        int64_t atStop = marked.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(marked.load(), atStop) << "a collection went on after shutdown";
        ::close(fd);
    }
    Collector::markHook = nullptr;
    for (RootNode* root : roots)
        root->dropExternal();
}

} // namespace
} // namespace mrvm
