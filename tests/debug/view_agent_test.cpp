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
#include <vector>

#include "debug/debuggee_client.h"
#include "tests/support/loopback.h"
#include "runtime/core/collector.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/launcher.h"

namespace mrvm {
namespace {

using test::connectWhenListening;
using test::freePort;

// Reads one frame; false when the agent closed the connection.
bool readFrame(int fd, uint16_t& command, std::string& body) {
    uint8_t head[16];
    if (::recv(fd, head, sizeof head, MSG_WAITALL) != ssize_t(sizeof head))
        return false;
    uint32_t length;
    std::memcpy(&command, head + 2, 2);
    std::memcpy(&length, head + 12, 4);
    body.assign(length, '\0');
    return !length || ::recv(fd, body.data(), length, MSG_WAITALL) == ssize_t(length);
}

// Reads frames until one with `command`; its body.
std::string readUntil(int fd, uint16_t command) {
    uint16_t got;
    std::string body;
    while (readFrame(fd, got, body))
        if (got == command)
            return body;
    return "<closed>";
}

// Serves `agent` on a free port and greets it; the debugger's socket.
int greetedSession(MDebuggeeClient& agent) {
    int port = freePort();
    std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
    int fd = connectWhenListening(uint16_t(port));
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

// Quillon's table has no object graph (47) and no exception-stop mode (48):
// both are ignored there, and the next command is the first answered.
TEST(InspectAgent, ObjectGraphAndExceptionStopOnlyWhereTheTableHasThem) {
    Runtime runtime;
    runtime.debugMode = 0;
    MDebuggeeClient agent(&runtime);
    int fd = greetedSession(agent);
    for (const std::string& frame : {encodeDebugFrame(kDebugExceptionStop, 0, R"({"rt":1})"),
                                     encodeDebugFrame(kDebugObjectGraph, 0, ""),
                                     encodeDebugFrame(kDebugThreadCount, 0, "")})
        ::send(fd, frame.data(), frame.size(), 0);
    std::vector<uint16_t> answered;
    uint16_t command = 0;
    std::string body;
    while (command != kDebugThreadCount && readFrame(fd, command, body))
        if (command != kDebugThreads)
            answered.push_back(command);
    std::vector<uint16_t> expected = {kDebugObjectGraphLength, kDebugObjectGraph, kDebugThreadCount};
    if (kQuillon)
        expected = {kDebugThreadCount};
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(runtime.debugMode.load(), kQuillon ? 0 : 1);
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
