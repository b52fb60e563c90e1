// The agent's collection command over a real loopback session: the
// collection runs on a pool worker and answers with heap statistics, and
// shutdown waits for every collection still under way, so none runs on in
// a runtime being torn down.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "debug/debuggee_client.h"
#include "runtime/core/collector.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/launcher.h"

namespace mrvm {
namespace {

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(fd);
    return ntohs(at.sin_port);
}

int connectTo(int port) {
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            return fd;
        ::close(fd);
        std::this_thread::yield();
    }
}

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
        int port = freePort();
        std::thread startUp([&] { agent.waitForDebuggee(kOptionDebugTcp, port); });
        int fd = connectTo(port);
        const char greeting[] = "MDEBUGGEE_V1 HELO\n";
        ASSERT_EQ(::send(fd, greeting, sizeof greeting - 1, 0), ssize_t(sizeof greeting - 1));
        startUp.join();
        char answer[22];
        ASSERT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), ssize_t(sizeof answer));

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
