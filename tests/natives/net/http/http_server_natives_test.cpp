// /HttpServer and /Website natives over real daemons on loopback ports.
#include <dirent.h>
#include <microhttpd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "natives/net/http/http_engine.h"
#include "natives/system/thread_pool.h"
#include "tests/natives/net/net_natives_fixture.h"

namespace mrvm::test {
namespace {

class HttpServerNatives : public NetNatives {
protected:
    Value& server() { return made(httpServerNatives, "HttpServer.HttpServer"); }
    // A site whose temp folder lies in the test's temporary folder.
    Value& site() {
        Value& object = made(websiteNatives, "Website.Website");
        call(websiteNatives, "Website.setTempDirectory", object, {::testing::TempDir() + "mrvm_http_temp"});
        return object;
    }
    bool start(Value& on, int port) {
        Value& answer = call(httpServerNatives, "HttpServer.start", on, {0, port});
        EXPECT_EQ(raised(), "");
        return answer.tag == kTagBool && answer.payload.i32;
    }
    bool boolOf(const Value& v) { return v.tag == kTagBool && v.payload.i32; }

    static int openDescriptors() {
        int n = 0;
        if (DIR* folder = opendir("/proc/self/fd")) {
            while (readdir(folder))
                n++;
            closedir(folder);
        }
        return n;
    }
};

TEST_F(HttpServerNatives, ThePortIsCheckedFirst) {
    Value& s = server();
    for (int port : {0, -1, 65536}) {
        call(httpServerNatives, "HttpServer.start", s, {0, port});
        EXPECT_EQ(raised(), "/IllegalArgumentException port must > 0 && < 65535") << port;
    }
    Value& bare = instanceOf("/HttpServer");
    call(httpServerNatives, "HttpServer.start", bare, {0, 0});
    EXPECT_EQ(raised(), "/IllegalArgumentException port must > 0 && < 65535");
}

// Quillon numbers its polling models 0 to 3; Tessar takes the daemon's flags,
// where 3 asks for TLS, which a server without its texts cannot start.
TEST_F(HttpServerNatives, QuillonsModelsPickThePollingOfTheDaemonThread) {
    struct Case {
        int model;
        unsigned polling;  // MHD_USE_POLL or MHD_USE_EPOLL set by the model; 0 for none
    } cases[] = {{1, 0}, {2, MHD_USE_POLL}, {3, MHD_USE_EPOLL}, {0, ~0u}, {7, ~0u}};
    uint16_t port = closedPort(SOCK_STREAM);
    for (const Case& c : cases) {
        Value& s = made(httpServerNativesQuillon, "HttpServer.HttpServer");
        Value& answer = call(httpServerNativesQuillon, "HttpServer.start", s, {c.model, port});
        ASSERT_TRUE(boolOf(answer)) << c.model << " " << raised();
        auto* record = static_cast<roHttpServer*>(peerIn(*peerCell(context, s)));
        const MHD_DaemonInfo* info = MHD_get_daemon_info(record->daemon.load(), MHD_DAEMON_INFO_FLAGS);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->flags & MHD_USE_INTERNAL_POLLING_THREAD) << c.model;
        if (c.polling != ~0u) {
            EXPECT_EQ(info->flags & (MHD_USE_POLL | MHD_USE_EPOLL), c.polling) << c.model;
        }
        call(httpServerNativesQuillon, "HttpServer.close", s);
    }
    Value& tessar = server();
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.start", tessar, {3, port})));
}

// Quillon's two-generation table keeps half of what configSession is given.
TEST_F(HttpServerNatives, QuillonsConfigSessionHalvesTheMaximumAndTimeOut) {
    struct Case {
        const NativeClassEntries* natives;
        int32_t max, timeout;
    } cases[] = {{&websiteNatives, 10, 600000}, {&websiteNativesQuillon, 5, 300000}};
    for (const Case& c : cases) {
        Value& object = site();
        call(*c.natives, "Website.configSession", object, {10, 600000});
        auto* record = static_cast<XWebsite*>(peerIn(*peerCell(context, object)));
        EXPECT_EQ(record->sessions.maxSessions.load(), c.max);
        EXPECT_EQ(record->sessions.timeout.load(), c.timeout);
        call(*c.natives, "Website.configSession", object, {-1, 1});
        EXPECT_EQ(raised(), "/IllegalArgumentException sessionMax or timeout < 0");
    }
}

TEST_F(HttpServerNatives, SettersAndSitesChangeOnlyWhileStopped) {
    Value& s = server();
    auto* record = static_cast<roHttpServer*>(peerIn(*peerCell(context, s)));
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.setThreadPoolSize", s, {1})));
    EXPECT_EQ(record->threadPoolSize, -1);
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.setThreadPoolSize", s, {2})));
    EXPECT_EQ(record->threadPoolSize, 2);
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.setMaxConnection", s, {-5})));
    EXPECT_EQ(record->maxConnections, -1);

    Value& alpha = site();
    EXPECT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"alpha;beta;alpha", alpha})), 2);
    Value& other = site();
    EXPECT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"*", other})), 1);
    Value& third = site();
    EXPECT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"*;gamma", third})), 1);
    EXPECT_EQ(record->defaultSite, peerIn(*peerCell(context, other)));
    EXPECT_FALSE(boolOf(call(websiteNatives, "Website.addDefaultPage", alpha, {"index.html"})));

    uint16_t port = closedPort(SOCK_STREAM);
    ASSERT_TRUE(start(s, port));
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.setThreadPoolSize", s, {4})));
    EXPECT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"delta", site()})), 0);
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.configHttps", s, {false, Arg(), Arg()})));
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.isRunning", s)));
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.configHttps", s, {true, Arg(), "key"})));
    EXPECT_EQ(record->httpsEnabled, 0);
    call(httpServerNatives, "HttpServer.close", s);
    EXPECT_TRUE(record->sites.empty());
    EXPECT_EQ(record->defaultSite, nullptr);
}

// A quiesced daemon's listening socket is closed when the daemon stops.
TEST_F(HttpServerNatives, QuiesceAndStopLeaveNoDescriptorBehind) {
    Value& s = server();
    call(httpServerNatives, "HttpServer.quiesce", s);
    EXPECT_EQ(raised(), "");
    uint16_t port = closedPort(SOCK_STREAM);
    ASSERT_TRUE(start(s, port));
    call(httpServerNatives, "HttpServer.quiesce", s);
    call(httpServerNatives, "HttpServer.stop", s);
    int before = openDescriptors();
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(start(s, port)) << i;
        call(httpServerNatives, "HttpServer.quiesce", s);
        EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A second start stops the running daemon first: the port is free again.
TEST_F(HttpServerNatives, StartingARunningServerReplacesItsDaemon) {
    Value& s = server();
    uint16_t port = closedPort(SOCK_STREAM);
    ASSERT_TRUE(start(s, port));
    ASSERT_TRUE(start(s, port));
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
}

// A pool task that holds its worker until the future is ready; it deletes
// itself when done.
class HoldingTask : public rostl::roIThreadContext {
public:
    explicit HoldingTask(std::shared_future<void> released) : released_(std::move(released)) {}
    void run() override { released_.wait(); }
    void done() override { delete this; }
    void cancel() override { delete this; }

private:
    std::shared_future<void> released_;
};

// The shared pool with every worker held and no new one allowed to start,
// until release (or the end of the scope).
class HeldSharedPool {
public:
    HeldSharedPool() {
        rostl::roThreadPool* pool = sharedThreadPool();  // made with its workers first
        rostl::roThreadPool::setWorkerStartGate([] { return false; });
        while (pool->counts().idle > 0) {
            auto* task = new HoldingTask(released_);
            if (pool->submit(task) == 0) {
                delete task;
                break;
            }
        }
    }
    ~HeldSharedPool() { release(); }
    void release() {
        rostl::roThreadPool::setWorkerStartGate(nullptr);
        if (!released) {
            released = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool released = false;
};

// The hub is ready before the daemon accepts: an upgrade sent the moment the
// port opens is answered 101. The hub's start is held up (its task finds no
// worker in the shared pool for a while), so a daemon started before it
// would answer such an upgrade 404 meanwhile.
TEST_F(HttpServerNatives, AnUpgradeTheMomentThePortOpensIsAnswered101) {
    Value& s = server();
    Value& w = site();
    Value& socketlet = made(httpServletNatives, "HttpServlet.HttpServlet(/int,/String)", {8, "/ws"});
    ASSERT_TRUE(boolOf(call(websiteNatives, "Website.registryServlet", w, {socketlet})));
    ASSERT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"*", w})), 1);
    auto* record = static_cast<roHttpServer*>(peerIn(*peerCell(context, s)));
    uint16_t port = closedPort(SOCK_STREAM);

    const std::string command = std::string("python3 ") + MRVM_UPGRADE_PEER + " " + std::to_string(port);
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    auto readLine = [&] {
        if (!std::fgets(line, sizeof line, peer))
            line[0] = 0;
        return std::string(line);
    };
    ASSERT_EQ(readLine(), "ready\n");  // trying to connect from now on
    bool started = false;
    {
        HeldSharedPool held;
        std::thread starter([&] { started = record->start(MHD_ALLOW_UPGRADE, port); });
        // Time for the peer to get in, were the port open before the hub is.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.release();
        starter.join();
    }
    const std::string status = readLine();
    ::pclose(peer);
    EXPECT_TRUE(started);
    EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols\n");
    call(httpServerNatives, "HttpServer.close", s);
}

// Contexts the server's threads made to call servlets (the daemon's thread
// for the open event, the hub's pool worker for a message) are gone once the
// server has stopped: the hub's worker lives on and used to keep its own.
TEST_F(HttpServerNatives, TheServersThreadsLetGoOfTheirContextsWhenItStops) {
    auto liveContexts = [this] {
        ObjectPoolSlot& slot = runtime.objectPools[kContextPool];
        platform::SpinGuard guard(slot.spinLock);
        return slot.pool ? slot.pool->liveCount : 0;
    };
    Value& s = server();
    Value& w = site();
    Value& socketlet = made(httpServletNatives, "HttpServlet.HttpServlet(/int,/String)", {8, "/ws"});
    ASSERT_TRUE(boolOf(call(websiteNatives, "Website.registryServlet", w, {socketlet})));
    ASSERT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", s, {"*", w})), 1);
    uint16_t port = closedPort(SOCK_STREAM);
    const uint64_t before = liveContexts();
    ASSERT_TRUE(boolOf(call(httpServerNatives, "HttpServer.start", s, {MHD_ALLOW_UPGRADE, port})));

    const std::string command = std::string("python3 ") + MRVM_UPGRADE_PEER + " " + std::to_string(port) + " hello";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    ASSERT_STREQ(std::fgets(line, sizeof line, peer), "ready\n");
    EXPECT_STREQ(std::fgets(line, sizeof line, peer), "HTTP/1.1 101 Switching Protocols\n");
    // Both threads have made their calls once two more contexts exist.
    for (int i = 0; i < 6000 && liveContexts() < before + 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(liveContexts(), before + 2);

    call(httpServerNatives, "HttpServer.close", s);
    ::pclose(peer);
    EXPECT_EQ(liveContexts(), before);
}

TEST_F(HttpServerNatives, WebsiteSettingsAndPaths) {
    Value& w = site();
    call(websiteNatives, "Website.configCacher", w, {true, 2000000, int64_t{1000000}});
    EXPECT_EQ(raised(), "/IllegalArgumentException singleMax > totalMax");
    call(websiteNatives, "Website.configSession", w, {-1, 0});
    EXPECT_EQ(raised(), "/IllegalArgumentException sessionMax or timeout < 0");
    call(websiteNatives, "Website.setHeader", w, {"(", "X", "1"});
    EXPECT_NE(raised(), "");
    std::string groups;
    for (int i = 0; i < 21; i++)
        groups += "(a)";
    call(websiteNatives, "Website.setHeader", w, {groups, "X", "1"});
    EXPECT_EQ(raised(), "/IllegalArgumentException need pattern simple");

    call(websiteNatives, "Website.setRootDirectory", w, {"\\srv\\www"});
    struct Case {
        const char* url;
        const char* local;  // null: no path
    } cases[] = {
        {"/img/a.png", "\\srv\\www\\img\\a.png"},
        {"/../x", nullptr},
        {"/../www2/x", nullptr},
        {"http://host/a", "\\srv\\www\\a"},
    };
    for (const Case& c : cases) {
        Value& local = call(websiteNatives, "Website.mapLocalPath", w, {c.url, "host"});
        if (c.local)
            EXPECT_EQ(textOf(local), c.local) << c.url;
        else
            EXPECT_TRUE(local.isNullObject()) << c.url;
    }
    EXPECT_TRUE(call(websiteNatives, "Website.mapServerPath", w, {"\\srv\\www2\\x", "host"}).isNullObject());
    EXPECT_EQ(textOf(call(websiteNatives, "Website.mapServerPath", w, {"\\srv\\www\\d\\x.html", "http://host"})),
              "http://host/d/x.html");
}

TEST_F(HttpServerNatives, ContentTypesAreGuessedFromTheBuiltInTable) {
    struct Case {
        const char* name;
        const char* type;  // null: none
    } cases[] = {
        {"Movie.TORRENT", "application/x-bittorrent"}, {"a.b.HTML", "text/html"}, {"x.sv4cpio", "application/x-sv4cpio"},
        {"noextension", nullptr}, {"", nullptr}, {"a.unknownx", nullptr}, {"a.tar.gz", "application/gzip"},
        {"dir.d/file", nullptr}, {"a.", "application/x-"},
    };
    for (const Case& c : cases) {
        Value& type = callStatic(websiteNatives, "Website.guessContentTypeFromName", {c.name});
        if (c.type)
            EXPECT_EQ(textOf(type), c.type) << c.name;
        else
            EXPECT_TRUE(type.isNullObject()) << c.name;
    }
    EXPECT_TRUE(callStatic(websiteNatives, "Website.guessContentTypeFromName", {Arg()}).isNullObject());
}

} // namespace
} // namespace mrvm::test
