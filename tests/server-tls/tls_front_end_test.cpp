// The HTTPS front end before a bare libmicrohttpd daemon of the test's own
// (an echo handler), driven by curl, openssl s_client and an OpenSSL client.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server-tls/tls_front_end.h"
#include "tests/server-tls/tls_test_support.h"

namespace mrvm::test {
namespace {

using Clock = std::chrono::steady_clock;

// The body of one request as it arrives.
struct Upload {
    std::string body;
};

// GET /who: "client <address>"; GET /big?n=N: N bytes; POST /echo: the body back.
MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* data, size_t* size, void** slot) {
    if (!*slot) {
        *slot = new Upload;
        return MHD_YES;
    }
    auto* upload = static_cast<Upload*>(*slot);
    if (*size) {
        upload->body.append(data, *size);
        *size = 0;
        return MHD_YES;
    }
    std::string body;
    if (std::strcmp(method, "POST") == 0 && std::strcmp(url, "/echo") == 0) {
        body = upload->body;
    } else if (std::strcmp(url, "/who") == 0) {
        auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const auto* address = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        body = std::string("client ") + text;
    } else if (std::strcmp(url, "/big") == 0) {
        const char* n = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "n");
        body.resize(n ? std::strtoul(n, nullptr, 10) : 0);
        for (size_t i = 0; i < body.size(); i++)
            body[i] = static_cast<char>('a' + i % 26);
    }
    MHD_Response* response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

void finished(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    delete static_cast<Upload*>(*slot);
    *slot = nullptr;
}

// A blocking OpenSSL client that trusts the test CA.
class TlsClient {
public:
    TlsClient(const std::string& caFile, uint16_t port) {
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        fd = connectLoopback(port);
        if (fd < 0)
            return;
        timeval wait{8, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        connected = SSL_connect(ssl) == 1;
    }
    ~TlsClient() {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
        SSL_CTX_free(context);
    }
    bool send(const std::string& text) { return SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0; }
    // Everything until the server's close_notify; false when the session
    // broke or stayed open past the socket's read time-out.
    bool readToEnd(std::string& out) {
        char buffer[4096];
        for (;;) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        }
    }

    // Sends close_notify: the client writes nothing more.
    void closeWriting() { SSL_shutdown(ssl); }

    // Drops the connection with a TCP reset, nothing said in TLS.
    void reset() {
        linger now{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd);
        fd = -1;
    }

    bool connected = false;

private:
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
};

class TlsFrontEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    void TearDown() override { stop(); }

    // The daemon behind a front end on a free port, as /HttpServer starts an HTTPS one.
    void start(int32_t timeout = -1, int32_t maxConnections = -1, int32_t perAddress = -1) {
        port = freePort();
        std::string chain = certificates->chain();
        std::string key = certificates->key();
        HttpsSettings settings;
        settings.certificate = chain;
        settings.key = key;
        settings.port = port;
        settings.maxConnections = maxConnections;
        settings.ipConnectionLimit = perAddress;
        settings.connectionTimeout = timeout;
        front = tls::makeTlsFrontEnd(settings);
        ASSERT_TRUE(front);
        MHD_OptionItem options[4];
        int n = 0;
        options[n++] = {MHD_OPTION_THREAD_POOL_SIZE, 4, nullptr};
        if (timeout >= 0)
            options[n++] = {MHD_OPTION_CONNECTION_TIMEOUT, timeout, nullptr};
        options[n++] = {MHD_OPTION_END, 0, nullptr};
        daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
                                      MHD_USE_NO_LISTEN_SOCKET,
                                  port, nullptr, nullptr, answer, nullptr, MHD_OPTION_NOTIFY_COMPLETED, finished,
                                  nullptr, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
        ASSERT_NE(daemon, nullptr);
        front->serve(daemon);
    }
    // In the order /HttpServer stops one.
    void stop() {
        if (front)
            front->detach();
        if (daemon)
            MHD_stop_daemon(daemon);
        daemon = nullptr;
        front.reset();
    }
    std::string url(const std::string& path, const char* host = "localhost") const {
        return "https://" + std::string(host) + ":" + std::to_string(port) + path;
    }
    std::string curl(const std::string& arguments) const {
        return "timeout 60 curl -sS --cacert " + certificates->path("ca.pem") + " " + arguments;
    }
    std::string sClient(const std::string& arguments) const {
        // Debian's openssl.cnf keeps its own client above TLS 1.1: without it
        // the server alone decides what it refuses.
        return "OPENSSL_CONF=/dev/null timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
               " -cipher DEFAULT@SECLEVEL=0 " + arguments + " < /dev/null 2>&1";
    }

    static TestCertificates* certificates;
    std::unique_ptr<HttpsFrontEnd> front;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
};

TestCertificates* TlsFrontEnd::certificates = nullptr;

TEST_F(TlsFrontEnd, CurlVerifiesTheChainAndTheDaemonSeesTheClientAddress) {
    start();
    CommandResult verified = runCommand(curl(url("/who")));
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, "client 127.0.0.1");
    CommandResult insecure = runCommand("timeout 60 curl -sS -k " + url("/who", "127.0.0.1"));
    EXPECT_EQ(insecure.output, "client 127.0.0.1");
    CommandResult plain = runCommand("timeout 60 curl -sS http://127.0.0.1:" + std::to_string(port) + "/who");
    EXPECT_NE(plain.status, 0) << "plain HTTP on the HTTPS port: " << plain.output;
}

TEST_F(TlsFrontEnd, ServesTheLeafThenItsIntermediateOverTls12Only) {
    start();
    CommandResult shown = runCommand(sClient("-tls1_2 -showcerts"));
    EXPECT_NE(shown.output.find("Protocol  : TLSv1.2"), std::string::npos) << shown.output;
    size_t leaf = shown.output.find(" s:CN = localhost");
    size_t middle = shown.output.find(" s:CN = mrvm-test-intermediate");
    ASSERT_NE(leaf, std::string::npos) << shown.output;
    ASSERT_NE(middle, std::string::npos) << shown.output;
    EXPECT_LT(leaf, middle);
    size_t certificatesShown = 0;
    for (size_t at = 0; (at = shown.output.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; at++)
        certificatesShown++;
    EXPECT_EQ(certificatesShown, 2u);

    for (const char* old : {"-tls1_1", "-tls1"}) {
        CommandResult refused = runCommand(sClient(old));
        EXPECT_NE(refused.status, 0) << old;
        EXPECT_NE(refused.output.find("alert protocol version"), std::string::npos) << old << refused.output;
    }
}

TEST_F(TlsFrontEnd, LargeBodiesGoBothWaysIntact) {
    start();
    const std::string sent = certificates->path("upload.bin");
    const std::string back = certificates->path("echoed.bin");
    ASSERT_EQ(runCommand("head -c 6000000 /dev/urandom > " + sent).status, 0);
    CommandResult echoed =
        runCommand(curl("--data-binary @" + sent + " -H 'Content-Type: application/octet-stream' -o " + back + " " +
                        url("/echo")) + " && cmp " + sent + " " + back + " && echo same");
    EXPECT_EQ(echoed.output, "same\n");
    CommandResult big = runCommand(curl(url("/big?n=9000001")) + " | wc -c");
    EXPECT_EQ(big.output, "9000001\n");
}

// Answers written toward clients that reset their connection fail there
// alone: the process lives on and the next client is served.
TEST_F(TlsFrontEnd, ClientsResettingMidAnswerEndOnlyTheirConnection) {
    start();
    for (int i = 0; i < 20; i++) {
        TlsClient client(certificates->path("ca.pem"), port);
        ASSERT_TRUE(client.connected);
        ASSERT_TRUE(client.send("GET /big?n=2000000 HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        client.reset();
    }
    EXPECT_EQ(runCommand(curl(url("/who"))).output, "client 127.0.0.1");
}

TEST_F(TlsFrontEnd, SeveralClientsAtOnce) {
    start();
    const std::string sent = certificates->path("part.bin");
    ASSERT_EQ(runCommand("head -c 300000 /dev/urandom > " + sent).status, 0);
    std::string script = "for i in $(seq 12); do (" +
                         curl("--data-binary @" + sent + " " + url("/echo")) + " | cmp - " + sent +
                         " && echo ok) & done; wait";
    CommandResult all = runCommand(script);
    std::string expected;
    for (int i = 0; i < 12; i++)
        expected += "ok\n";
    EXPECT_EQ(all.output, expected);
}

// A client that never handshakes is ended by the front end, one that
// handshakes and goes silent by the daemon: both after the time-out.
TEST_F(TlsFrontEnd, SilentClientsEndAfterTheTimeout) {
    start(1);
    Clock::time_point opened = Clock::now();
    int idle = connectLoopback(port);
    ASSERT_GE(idle, 0);
    TlsClient quiet(certificates->path("ca.pem"), port);
    ASSERT_TRUE(quiet.connected);
    EXPECT_FALSE(closedWithin(idle, 500)) << "ended before the time-out";
    EXPECT_TRUE(closedWithin(idle, 5000));
    std::string rest;
    EXPECT_TRUE(quiet.readToEnd(rest)) << "the daemon's close ends the session with close_notify";
    EXPECT_LT(Clock::now() - opened, std::chrono::seconds(8));
    ::close(idle);
}

// Connections still in their handshake count against both limits. Two loop
// threads accept, so which of three connections is the one over the limit
// depends on which loop takes it first: exactly one of them is ended.
TEST_F(TlsFrontEnd, HandshakesCountAgainstTheLimits) {
    struct Case {
        int32_t maxConnections;
        int32_t perAddress;
    } cases[] = {{2, -1}, {-1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxConnections) + " " + std::to_string(c.perAddress));
        start(-1, c.maxConnections, c.perAddress);
        std::vector<int> open, ended;
        for (int i = 0; i < 3; i++) {
            int fd = connectLoopback(port);
            ASSERT_GE(fd, 0);
            open.push_back(fd);
        }
        for (auto it = open.begin(); it != open.end();) {
            if (closedWithin(*it, ended.empty() ? 2000 : 300)) {
                ended.push_back(*it);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(ended.size(), 1u);
        ASSERT_FALSE(open.empty());
        ::close(open.front());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TlsClient next(certificates->path("ca.pem"), port);
        EXPECT_TRUE(next.connected) << "a closed handshake frees its place";
        for (size_t i = 1; i < open.size(); i++)
            ::close(open[i]);
        for (int fd : ended)
            ::close(fd);
        stop();
    }
}

// Quiescing closes the port; a connection already open is still served.
TEST_F(TlsFrontEnd, QuiesceClosesOnlyTheListener) {
    start();
    TlsClient open(certificates->path("ca.pem"), port);
    ASSERT_TRUE(open.connected);
    front->quiesce();
    EXPECT_EQ(connectLoopback(port), -1);
    ASSERT_TRUE(open.send("GET /who HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    std::string reply;
    EXPECT_TRUE(open.readToEnd(reply));
    EXPECT_NE(reply.find("\r\n\r\nclient 127.0.0.1"), std::string::npos) << reply;
}

// The client's close_notify reaches the daemon as a half-close after the
// request; the answer still comes back, then the server's close_notify.
TEST_F(TlsFrontEnd, CloseNotifyBecomesAHalfClose) {
    start();
    TlsClient client(certificates->path("ca.pem"), port);
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.send("GET /big?n=100000 HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    client.closeWriting();
    std::string reply;
    EXPECT_TRUE(client.readToEnd(reply));
    EXPECT_NE(reply.find("Content-Length: 100000\r\n"), std::string::npos) << reply.substr(0, 200);
    EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, 100000u);
}

// Stopping ends open sessions and frees the port for the next start.
TEST_F(TlsFrontEnd, StopEndsSessionsAndFreesThePort) {
    start();
    TlsClient open(certificates->path("ca.pem"), port);
    ASSERT_TRUE(open.connected);
    int idle = connectLoopback(port);
    Clock::time_point stopping = Clock::now();
    stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(3));
    std::string rest;
    open.readToEnd(rest);
    EXPECT_TRUE(closedWithin(idle, 1000));
    ::close(idle);
    EXPECT_EQ(connectLoopback(port), -1);
    start();
    EXPECT_EQ(runCommand(curl(url("/who"))).output, "client 127.0.0.1");
}

} // namespace
} // namespace mrvm::test
