// /HttpServer with HTTPS through the front-end seam: started, quiesced,
// stopped and restarted by its natives, asked by curl.
#include <dirent.h>

#include <fstream>

#include "natives/net/http/http_engine.h"
#include "server-tls/tls_front_end.h"
#include "tests/natives/net/net_natives_fixture.h"
#include "tests/server-tls/tls_test_support.h"

namespace mrvm::test {
namespace {

// Fixture for driving one server object through its natives while curl acts as the client. The
// certificates are shared by the whole suite. The port belongs to one test, so each start within
// that test binds the same port again, which is what makes the restart checks meaningful.
class HttpsServer : public NetNatives {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    // Runs after SetUpTestSuite, which must already have created the certificates, since the root
    // folder lies under their path. The front end is installed anew for each test because TearDown
    // removes it.
    void SetUp() override {
        NetNatives::SetUp();
        tls::installHttpsFrontEnd();
        root = certificates->path("www");
        ::mkdir(root.c_str(), 0700);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a server can read it.
        std::ofstream(root + "/hello.txt") << "hello over tls";
    }
    void TearDown() override {
        // The maker is global state; clearing it keeps the HTTPS front end from reaching tests
        // outside this fixture.
        setHttpsFrontEndMaker(nullptr);
        NetNatives::TearDown();
    }

    // A server with one site for every host, serving the root folder.
    Value& server() {
        Value& site = made(websiteNatives, "Website.Website");
        call(websiteNatives, "Website.setTempDirectory", site, {::testing::TempDir() + "mrvm_https_temp"});
        call(websiteNatives, "Website.setRootDirectory", site, {root});
        Value& object = made(httpServerNatives, "HttpServer.HttpServer");
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(intOf(call(httpServerNatives, "HttpServer.addWebsite", object, {"*", site})), 1);
        return object;
    }
    // The count includes the dot entries and the descriptor opendir itself holds, so only the
    // difference between two calls means anything. It is 0 if the folder can't be opened.
    static int openDescriptors() {
        int n = 0;
        if (DIR* folder = opendir("/proc/self/fd")) {
            while (readdir(folder))
                n++;
            closedir(folder);
        }
        return n;
    }
    // A value of another type reads as false, so EXPECT_FALSE alone does not prove that a native
    // returned a boolean.
    bool boolOf(const Value& v) { return v.tag == kTagBool && v.payload.i32; }
    bool configHttps(Value& on, const std::string& certificate, const std::string& key) {
        return boolOf(call(httpServerNatives, "HttpServer.configHttps", on, {true, certificate, key}));
    }
    // A refused start must answer false without raising, so the check for a raised error also
    // covers the tests that expect failure.
    bool start(Value& on, int flags = 0) {
        Value& answer = call(httpServerNatives, "HttpServer.start", on, {flags, port});
        EXPECT_EQ(raised(), "");
        return boolOf(answer);
    }
    // Curl verifies the server against the test CA, so a body comes back over HTTPS only if the
    // chain and the name localhost are accepted. The timeout turns a hanging server into a failed
    // test.
    CommandResult get(const std::string& scheme = "https") {
        return runCommand("timeout 60 curl -sS --cacert " + certificates->path("ca.pem") + " " + scheme +
                          "://localhost:" + std::to_string(port) + "/hello.txt 2>/dev/null");
    }

    static TestCertificates* certificates;
    std::string root;
    uint16_t port = freePort();
};

TestCertificates* HttpsServer::certificates = nullptr;

TEST_F(HttpsServer, ServesHttpsAndRestartsOnTheSamePort) {
    Value& s = server();
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->key()));
    ASSERT_TRUE(start(s));
    EXPECT_EQ(get().output, "hello over tls");
    EXPECT_NE(get("http").status, 0) << "no plain HTTP on an HTTPS port";

    ASSERT_TRUE(start(s)) << "a second start replaces the running daemon and its listener";
    EXPECT_EQ(get().output, "hello over tls");
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    EXPECT_EQ(connectLoopback(port), -1);
    ASSERT_TRUE(start(s));
    EXPECT_EQ(get().output, "hello over tls");
    call(httpServerNatives, "HttpServer.close", s);
    EXPECT_EQ(connectLoopback(port), -1);
}

// Every polling model, with a pool of daemon threads taking the added connections.
TEST_F(HttpsServer, EveryPollingModelServesHttpsFromAPool) {
    Value& s = server();
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->key()));
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.setThreadPoolSize", s, {4})));
    for (int flags : {0, 8, 72, 520}) {
        ASSERT_TRUE(start(s, flags)) << flags;
        // Six clients run at once against four pool threads. Each subshell collects its whole
        // answer before echoing it as one line, and as the lines are identical, the order of
        // finishing doesn't matter.
        CommandResult all = runCommand("for i in 1 2 3 4 5 6; do (got=$(timeout 60 curl -sS --cacert " +
                                       certificates->path("ca.pem") + " https://localhost:" + std::to_string(port) +
                                       "/hello.txt); echo \"$got\") & done; wait");
        std::string expected;
        for (int i = 0; i < 6; i++)
            expected += "hello over tls\n";
        EXPECT_EQ(all.output, expected) << flags;
        EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    }
}

TEST_F(HttpsServer, QuiesceAndStopCloseTheFrontEndWhole) {
    Value& s = server();
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->key()));
    ASSERT_TRUE(start(s));
    // Quiescing closes the port while the server still counts as running, so a stop is still
    // needed and must succeed.
    call(httpServerNatives, "HttpServer.quiesce", s);
    EXPECT_EQ(connectLoopback(port), -1);
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.isRunning", s)));
    EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    // Taken after one full start and stop, so descriptors that remain from the first run are part
    // of the baseline and only growth per cycle fails the test.
    int before = openDescriptors();
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(start(s)) << i;
        EXPECT_EQ(get().output, "hello over tls");
        call(httpServerNatives, "HttpServer.quiesce", s);
        EXPECT_TRUE(boolOf(call(httpServerNatives, "HttpServer.stop", s)));
    }
    EXPECT_EQ(openDescriptors(), before) << "listeners, loops or connections left open";
}

// A certificate and key that make no context fail the start and leave the port free.
TEST_F(HttpsServer, AnUnusableKeyFailsTheStart) {
    Value& s = server();
    // The configuration call accepts the pair; it is the start that fails. The same server object
    // must then recover once given a usable pair.
    ASSERT_TRUE(configHttps(s, certificates->text("rsa.pem"), certificates->key()));
    EXPECT_FALSE(start(s));
    EXPECT_FALSE(boolOf(call(httpServerNatives, "HttpServer.isRunning", s)));
    EXPECT_EQ(connectLoopback(port), -1);
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->text("encrypted.key")));
    EXPECT_FALSE(start(s));
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->key()));
    ASSERT_TRUE(start(s));
    EXPECT_EQ(get().output, "hello over tls");
}

// Without an installed front end (Tessar) the switch changes nothing: plain HTTP.
TEST_F(HttpsServer, WithoutAFrontEndTheServerStaysPlain) {
    // Undoes the installation made by SetUp, before the server is created or started.
    setHttpsFrontEndMaker(nullptr);
    Value& s = server();
    ASSERT_TRUE(configHttps(s, certificates->chain(), certificates->key()));
    ASSERT_TRUE(start(s));
    EXPECT_EQ(get("http").output, "hello over tls");
}

} // namespace
} // namespace mrvm::test
