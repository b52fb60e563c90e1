// The WebSocket hub over socket pairs: the test holds the client's end,
// the hub the server's (no daemon, so the hub closes the socket itself).
#include "natives/net/http/ws_hub.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace mrvm {
namespace {

// Records the events in order, as text.
class Recorder : public WebSocketListener {
public:
    void onOpen(WebSocketConnection*) override { note("open"); }
    void onMessage(WebSocketConnection* connection, std::string_view data, bool binary) override {
        note((binary ? "binary:" : "text:") + (data.size() > 40 ? std::to_string(data.size()) : std::string(data)));
        if (echo)
            connection->send(data.data(), data.size(), binary);
    }
    void onClose(WebSocketConnection*) override { note("close"); }
    void onError(WebSocketConnection*) override { note("error"); }

    // Waits until `count` events came (up to `limit`); the events so far.
    std::vector<std::string> waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, limit, [&] { return events_.size() >= count; });
        return events_;
    }
    bool echo = true;

private:
    void note(std::string event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

std::string clientFrame(int first, std::string_view payload) {
    std::string out(1, static_cast<char>(first));
    const size_t size = payload.size();
    if (size <= 125) {
        out += static_cast<char>(0x80 | size);
    } else {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    }
    const char key[4] = {1, 2, 3, 4};
    out.append(key, 4);
    for (size_t i = 0; i < size; ++i)
        out += static_cast<char>(payload[i] ^ key[i & 3]);
    return out;
}

// Reads what the server sent until `size` bytes came or the stream ended.
std::string readBytes(int fd, size_t size) {
    std::string got;
    char buffer[65536];
    while (got.size() < size) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0)
            break;
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

bool atEndOfStream(int fd) {
    pollfd ready{fd, POLLIN, 0};
    char byte;
    return poll(&ready, 1, 5000) == 1 && read(fd, &byte, 1) == 0;
}

int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir))
        count++;
    closedir(dir);
    return count;
}

struct HubFixture : testing::Test {
    Recorder recorder;
    WebSocketHub hub{&recorder};
    int client = -1;
    WebSocketConnection* connection = nullptr;

    void SetUp() override { ASSERT_TRUE(hub.start()); }
    void TearDown() override {
        hub.stop();
        if (client >= 0)
            close(client);
    }
    // A connected pair; the server's end goes to the hub with `early` as
    // the bytes that came with the handshake.
    void connect(const std::string& early = {}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        client = pair[1];
        connection = new WebSocketConnection(pair[0], nullptr, nullptr);
        connection->extraIn = early;
        connection->retain();  // the test's own hold, as a session object's
        hub.add(connection);
    }
    void sendFromClient(const std::string& bytes) { ASSERT_EQ(write(client, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

TEST_F(HubFixture, EchoesPingsAndAnswersCloseWith1000) {
    connect(clientFrame(0x81, "early"));  // sent along with the handshake
    EXPECT_EQ(readBytes(client, 7), std::string("\x81\x05" "early"));
    sendFromClient(clientFrame(0x89, "abc"));
    EXPECT_EQ(readBytes(client, 5), std::string("\x8A\x03" "abc"));
    // 20 KiB in three fragments, written in small pieces.
    const std::string part(20480 / 3 + 1, 'x');
    const std::string message = clientFrame(0x01, part) + clientFrame(0x00, part) + clientFrame(0x80, part);
    for (size_t at = 0; at < message.size(); at += 5000)
        sendFromClient(message.substr(at, 5000));
    EXPECT_EQ(readBytes(client, 4 + 3 * part.size()).size(), 4 + 3 * part.size());
    sendFromClient(clientFrame(0x88, std::string("\x03\xE8", 2)));
    EXPECT_EQ(readBytes(client, 4), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_EQ(recorder.waitFor(3),
              (std::vector<std::string>{"text:early", "text:" + std::to_string(3 * part.size()), "close"}));
    EXPECT_TRUE(atEndOfStream(client));
    EXPECT_FALSE(connection->open.load());
    EXPECT_FALSE(connection->send("x", 1, false));
    connection->release();
}

TEST_F(HubFixture, BreachesAnswerWithTheirCodeAndNoEvent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("\x81\x02hi", 4), std::string("\x88\x02\x03\xEA", 4)},    // unmasked: 1002
        {clientFrame(0x81, "\xC0\xAF"), std::string("\x88\x02\x03\xEF", 4)},  // bad UTF-8: 1007
    };
    for (const auto& [input, answer] : cases) {
        connect();
        sendFromClient(input);
        EXPECT_EQ(readBytes(client, 4), answer);
        EXPECT_TRUE(atEndOfStream(client));
        close(client);
        client = -1;
        connection->release();
    }
    EXPECT_TRUE(recorder.waitFor(1, std::chrono::milliseconds(300)).empty());
}

TEST_F(HubFixture, ProgramCloseSendsCloseOnceAndRaisesNoEvent) {
    connect();
    EXPECT_TRUE(connection->close());
    EXPECT_FALSE(connection->close());
    EXPECT_FALSE(connection->open.load());
    EXPECT_FALSE(connection->send("x", 1, false));
    EXPECT_EQ(readBytes(client, 4), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_TRUE(atEndOfStream(client));
    EXPECT_TRUE(recorder.waitFor(1, std::chrono::milliseconds(300)).empty());
    connection->release();
}

TEST_F(HubFixture, FailedSendIsFalseAndTheHubReportsClose) {
    recorder.echo = false;
    connect();
    shutdown(client, SHUT_RD);  // nothing the server writes is taken
    close(client);
    client = -1;
    // The hub may already have seen the end of the stream; either way the
    // send cannot succeed and exactly one close is reported.
    EXPECT_FALSE(connection->send("hello", 5, false));
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"close"});
    EXPECT_FALSE(connection->open.load());
    connection->release();
}

// A peer that sends but never reads its echoes: its unsent echoes wait in
// its own queue, another connection's echo comes at once, and once more
// than the limit waits unread the reader-less connection is closed.
TEST_F(HubFixture, APeerThatDoesNotReadDelaysNoOneAndIsClosedPastTheLimit) {
    connect();
    const int silent = client;
    WebSocketConnection* silentConnection = connection;
    connect();
    const std::string frame = clientFrame(0x82, std::string(60000, 's'));
    // Frames well past the socket buffers and the limit, for as long as the
    // server takes them: a server stuck writing to this peer stops reading
    // it, one that closed it makes the write fail.
    fcntl(silent, F_SETFL, O_NONBLOCK);
    size_t at = 0;
    for (size_t sent = 0; sent < (size_t(8) << 20);) {
        pollfd room{silent, POLLOUT, 0};
        if (poll(&room, 1, 1000) != 1)
            break;
        ssize_t n = ::send(silent, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            break;
        sent += size_t(n);
        at = (at + size_t(n)) % frame.size();
    }
    for (int i = 0; i < 20; ++i) {
        sendFromClient(clientFrame(0x81, "ping" + std::to_string(i)));
        const std::string echo = "ping" + std::to_string(i);
        ASSERT_EQ(readBytes(client, 2 + echo.size()), std::string("\x81") + char(echo.size()) + echo) << i;
    }
    // The silent peer's stream ends after what the server had written.
    while (readBytes(silent, 1 << 20).size() == (1u << 20)) {
    }
    EXPECT_TRUE(atEndOfStream(silent));
    EXPECT_FALSE(silentConnection->open.load());
    EXPECT_TRUE(connection->open.load());
    close(silent);
    silentConnection->release();
    connection->release();
}

TEST_F(HubFixture, SendRefusesTextThatIsNotUtf8AndNullData) {
    connect();
    EXPECT_FALSE(connection->send("\xFF", 1, false));
    EXPECT_FALSE(connection->send(nullptr, 3, true));
    EXPECT_TRUE(connection->send("\xFF", 1, true));
    EXPECT_EQ(readBytes(client, 3), std::string("\x82\x01\xFF", 3));
    EXPECT_TRUE(connection->open.load());
    connection->release();
}

TEST_F(HubFixture, StopClosesEachConnectionWith1001WithoutEvents) {
    connect();
    hub.stop();
    EXPECT_EQ(readBytes(client, 4), std::string("\x88\x02\x03\xE9", 4));
    EXPECT_TRUE(atEndOfStream(client));
    EXPECT_TRUE(recorder.waitFor(1, std::chrono::milliseconds(300)).empty());
    connection->release();
}

TEST(WebSocketHub, StartAndStopKeepTheDescriptorCount) {
    Recorder recorder;
    const int before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        auto* hub = new WebSocketHub(&recorder);
        ASSERT_TRUE(hub->start());
        hub->stop();
        delete hub;
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(WebSocketHub, ConnectionIdsCountUp) {
    const uint64_t first = nextWebSocketId();
    EXPECT_EQ(nextWebSocketId(), first + 1);
}

}  // namespace
}  // namespace mrvm
