// Two remote-call engines joined by an in-memory transport: handshake,
// calls with and without values, acknowledgements, stream mode, dropped
// connections, refusals of packets the other side must never get, and
// closing while calls wait or are queued.
#include "natives/remote/rcp_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mrvm::rcp {
namespace {

constexpr Handle kClientEnd = 0x10;  // the client's handle of the connection
constexpr Handle kServerEnd = 0x20;
constexpr uint32_t kAdd = kClientCallBase | 0;   // int add(a, b) on the server
constexpr uint32_t kNote = kClientCallBase | 1;  // void note(a) on the server
constexpr uint32_t kEcho = kClientCallBase | 2;  // blob echo(blob) on the server: the blob twice
constexpr uint32_t kPing = kServerCallBase | 0;  // void ping() on the client

// The transport: sends are queued and delivered in order on one pump
// thread, as a socket engine's worker would.
class Wire final : public rostl::roIAsyncDirectOutput {
public:
    RemoteCall* ends[2] = {};
    std::atomic<int> drops{0}, clones{0}, releases{0};
    std::atomic<bool> split{false};  // deliver each send in two parts
    std::atomic<bool> muteServer{false};  // the server hears nothing
    std::vector<std::vector<uint8_t>> serverSent, clientSent;

    // The packets the client has sent so far, read under the wire's lock
    // while the client may still be sending.
    std::vector<std::vector<uint8_t>> clientPackets() {
        std::lock_guard lock(mutex_);
        return clientSent;
    }

    Wire() : pump_([this] { run(); }) {}
    ~Wire() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        pump_.join();
    }

    void connect() {
        for (int i = 0; i < 2; ++i)
            ends[i]->newInstance(this, i == 0 ? 1 : 3, 0, handleOf(i), nullptr);
    }
    // Raw bytes arriving at one end.
    void inject(int end, std::vector<uint8_t> bytes) { push({end, std::move(bytes), false}); }
    // Waits until everything queued was delivered.
    void flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    bool dataDeparture(rostl::roIAsyncDirectInput* input, Handle, uint64_t, const void* bytes,
                       uint32_t length) override {
        if (length > 8192)
            return false;  // the socket engine's limit per send
        int to = input == ends[0] ? 1 : 0;
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        std::vector<uint8_t> all(b, b + length);
        {
            std::lock_guard lock(mutex_);
            (to == 0 ? serverSent : clientSent).push_back(all);
        }
        if (to == 1 && muteServer)
            return true;
        if (split && length > 1) {
            push({to, std::vector<uint8_t>(b, b + length / 2), false});
            push({to, std::vector<uint8_t>(b + length / 2, b + length), false});
        } else {
            push({to, std::move(all), false});
        }
        return true;
    }
    void deleteInstance(rostl::roIAsyncDirectInput*, Handle) override {
        ++drops;
        push({0, {}, true});
        push({1, {}, true});
    }
    uint64_t newInstance(rostl::roIAsyncDirectInput*, const char*, uint16_t, uint64_t) override { return 0; }
    int64_t getInstanceId(Handle handle) override { return handle; }
    Handle cloneContext(Handle handle) override {
        ++clones;
        return handle;
    }
    void releaseContext(Handle) override { ++releases; }

    static Handle handleOf(int end) { return end == 0 ? kClientEnd : kServerEnd; }

private:
    struct Event {
        int to;
        std::vector<uint8_t> bytes;
        bool close;
    };
    void push(Event event) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Event event = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            RemoteCall* to = ends[event.to];
            if (event.close)
                to->deleteInstance(this, handleOf(event.to), nullptr);
            else
                to->dataArrives(this, handleOf(event.to), event.bytes.data(),
                                static_cast<uint32_t>(event.bytes.size()), nullptr);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_, idle_;
    std::deque<Event> queue_;
    bool busy_ = false, quit_ = false;
    std::thread pump_;
};

// The server's functions: add answers a + b (twice when told to, after
// `delayMs`), note records its argument; `silent` makes add never
// answer.
class ServerSide : public RcpCallback {
public:
    RemoteCall* engine = nullptr;
    std::atomic<int> notes{0}, lastNote{0}, deleted{0};
    bool silent = false, twice = false;
    std::atomic<int> delayMs{0}, encodeDelayMs{0};  // held back before answering, before each send
    int32_t (*decodeLength)(uint32_t unconsumed) = nullptr;  // null: the whole delivery

    bool onCall(uint32_t callId, ParamPacket& packet, Handle handle) override {
        if (callId == kEcho) {
            const ParamSlot* blob = packet.param(0);
            ParamPacket* reply = packet.makeReply();
            for (int i = 0; i < 2; ++i)
                reply->putBlob(packet.payload(*blob), blob->length);
            engine->sendReply(reply, handle);
            return true;
        }
        if (callId == kNote) {
            lastNote = static_cast<int32_t>(packet.param(0)->value);
            ++notes;
            return true;
        }
        if (silent)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        int32_t sum = static_cast<int32_t>(packet.param(0)->value + packet.param(1)->value);
        for (int i = twice ? 2 : 1; i > 0; --i) {
            ParamPacket* reply = packet.makeReply();
            reply->putInt(sum + (i - 1) * 1000);  // the second reply would read 1000 more
            engine->sendReply(reply, handle);
        }
        return true;
    }
    bool onNewInstance(Handle, int32_t) override { return true; }
    void onDeleteInstance(Handle) override { ++deleted; }
    void onAccessFailed(Handle) override {}
    void onTimeout(Handle) override {}
    int32_t onEncode(Handle, const uint8_t*, uint32_t, std::vector<uint8_t>&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(encodeDelayMs.load()));
        return -1;
    }
    int32_t getDecodeLength(const uint8_t*, uint32_t length) override {
        return decodeLength ? decodeLength(length) : static_cast<int32_t>(length);
    }
};

// The client's one function: ping, which may hold the dispatcher.
class ClientSide : public RcpCallback {
public:
    std::atomic<int> pings{0}, deleted{0}, timeouts{0};
    std::mutex gate;  // held by a test to keep the dispatcher busy

    bool onCall(uint32_t, ParamPacket&, Handle) override {
        std::lock_guard hold(gate);
        ++pings;
        return true;
    }
    bool onNewInstance(Handle, int32_t) override { return true; }
    void onDeleteInstance(Handle) override { ++deleted; }
    void onAccessFailed(Handle) override {}
    void onTimeout(Handle) override { ++timeouts; }
};

class RcpEngine : public ::testing::Test {
protected:
    void SetUp() override {
        client = RemoteCall::create(RemoteCall::Role::client, &clientSide);
        server = RemoteCall::create(RemoteCall::Role::server, &serverSide);
        serverSide.engine = server;
        for (RemoteCall* e : {client, server}) {
            e->registerFunction(kAdd, true);
            e->registerFunction(kNote, false);
            e->registerFunction(kPing, false);
            e->registerFunction(kEcho, true);
        }
        wire.ends[0] = client;
        wire.ends[1] = server;
        wire.connect();
        ASSERT_EQ(server->establish(&wire, 0, 0), 0u);
    }
    void TearDown() override {
        wire.flush();
        client->close();
        server->close();
        client->release();
        server->release();
    }

    void handshake() { ASSERT_EQ(client->establish(&wire, kClientEnd, 2000), 0u); }

    CallResult add(int32_t a, int32_t b, int32_t mode = kWaitWhenNeeded) {
        ParamPacket* p = ParamPacket::obtain();
        p->putInt(a);
        p->putInt(b);
        return client->invoke(kAdd, p, kClientEnd, mode);
    }

    // A packet by hand: the 24-byte header with one int parameter.
    static std::vector<uint8_t> packet(uint64_t id, uint32_t callId, uint8_t flags) {
        std::vector<uint8_t> b(29, 0);
        std::memcpy(&b[0], &id, 8);
        std::memcpy(&b[8], &callId, 4);
        b[12] = 1;
        b[13] = flags;
        b[14] = 29;
        b[24] = kParamInt;
        return b;
    }

    ClientSide clientSide;
    ServerSide serverSide;
    Wire wire;
    RemoteCall* client = nullptr;
    RemoteCall* server = nullptr;
};

TEST_F(RcpEngine, HandshakeThenCallsRoundTrip) {
    EXPECT_EQ(client->establish(&wire, 0, 100), kStatusFailed);  // a client needs a connection
    handshake();
    EXPECT_EQ(client->token(), 1);  // the server's first handshake
    EXPECT_EQ(client->establish(&wire, kClientEnd, 2000), 0u);  // again: nothing changes
    EXPECT_EQ(client->token(), 1);
    CallResult r = add(2, 3);
    ASSERT_EQ(r.status, 0u);
    ASSERT_NE(r.reply, nullptr);
    EXPECT_EQ(r.reply->param(0)->value, 5u);
    ParamPacket::release(r.reply);
    uint32_t minimum, maximum;
    client->roundTrip(minimum, maximum);
    EXPECT_LT(minimum, 1000u);  // the first fast reply sets the clock offset
    EXPECT_LE(minimum, maximum);
}

// Both engines share one clock, so the learned peer clock reads "now" off
// by what the reply's stamp misses: a handshake reply held back in the
// server's encoder is stamped before the hold, so the clock learned from it
// runs about half the round trip behind. A faster reply refines it; a
// slower one leaves it.
TEST_F(RcpEngine, FastestRoundTripSetsThePeerClock) {
    using namespace std::chrono;
    constexpr int kDelay = 200;
    auto offset = [&] {
        int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return client->peerTime() - now;
    };
    uint32_t minimum, maximum;
    serverSide.encodeDelayMs = kDelay;
    handshake();
    serverSide.encodeDelayMs = 0;
    EXPECT_GE(client->roundTrip(minimum, maximum), uint32_t(kDelay));
    EXPECT_EQ(minimum, maximum);
    EXPECT_LE(offset(), -(kDelay / 2 - 10));
    uint32_t slowest = maximum;

    CallResult r = add(1, 2);
    ASSERT_EQ(r.status, 0u);
    ParamPacket::release(r.reply);
    uint32_t fast = client->roundTrip(minimum, maximum);
    EXPECT_EQ(minimum, fast);
    EXPECT_LT(minimum, slowest);
    EXPECT_EQ(maximum, slowest);
    int64_t refined = offset();
    EXPECT_GT(refined, -(kDelay / 4));

    serverSide.delayMs = kDelay + 50;
    r = add(1, 2);
    ASSERT_EQ(r.status, 0u);
    ParamPacket::release(r.reply);
    EXPECT_EQ(client->roundTrip(minimum, maximum), maximum);
    EXPECT_EQ(minimum, fast);
    EXPECT_GT(maximum, slowest);
    EXPECT_LE(std::abs(offset() - refined), 5);  // not moved by the slower reply
}

TEST_F(RcpEngine, VoidCallReturnsAtOnceAndTheServerAcknowledges) {
    handshake();
    ParamPacket* p = ParamPacket::obtain();
    p->putInt(77);
    CallResult r = client->invoke(kNote, p, kClientEnd, kWaitWhenNeeded);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.reply, nullptr);
    wire.flush();
    EXPECT_EQ(serverSide.lastNote, 77);
    ASSERT_FALSE(wire.serverSent.empty());
    const std::vector<uint8_t>& ack = wire.serverSent.back();
    uint32_t callId, argument;
    std::memcpy(&callId, &ack[8], 4);
    std::memcpy(&argument, &ack[25], 4);
    EXPECT_EQ(callId, kAckCallId);
    EXPECT_EQ(argument, kNote);
    EXPECT_EQ(wire.drops, 0);

    serverSide.silent = true;  // mode 2 waits for nothing, even for a function with a value
    CallResult unanswered = add(1, 2, kWaitNever);
    EXPECT_EQ(unanswered.status, 0u);
    EXPECT_EQ(unanswered.reply, nullptr);
}

// Packets up to the format's 16-bit total go out in sends the transport
// takes (the wire, like the socket engine, refuses more than 8192 bytes in
// one) and are joined again on the other side; a reply that cannot go out
// drops the connection, so its caller fails instead of waiting for ever.
TEST_F(RcpEngine, PacketsOfAnySizeTheFormatAllowsGoThroughAndAReplyThatCannotFailsTheCall) {
    server->setStreamMode(true);
    wire.connect();  // again: the server keeps partial input from now on
    handshake();
    struct Case {
        uint32_t bytes;
        bool answered;
    };
    for (const Case& c : {Case{4000, true}, Case{9000, true}, Case{32700, true}, Case{40000, false}}) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> blob(c.bytes);
        for (uint32_t i = 0; i < c.bytes; ++i)
            blob[i] = static_cast<uint8_t>(i * 7);
        ParamPacket* p = ParamPacket::obtain();
        p->putBlob(blob.data(), c.bytes);
        CallResult r = client->invoke(kEcho, p, kClientEnd, kWaitAlways);
        if (!c.answered) {
            EXPECT_EQ(r.status, kStatusFailed);
            EXPECT_EQ(r.reply, nullptr);
            EXPECT_EQ(wire.drops, 1);
            break;
        }
        ASSERT_EQ(r.status, 0u);
        ASSERT_NE(r.reply, nullptr);
        ASSERT_EQ(r.reply->paramCount(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const ParamSlot* slot = r.reply->param(i);
            ASSERT_EQ(slot->length, c.bytes);
            EXPECT_EQ(std::memcmp(r.reply->payload(*slot), blob.data(), c.bytes), 0);
        }
        ParamPacket::release(r.reply);
        EXPECT_EQ(wire.drops, 0);
    }
    wire.flush();
    EXPECT_EQ(serverSide.deleted, 1);
    EXPECT_EQ(clientSide.deleted, 1);
}

TEST_F(RcpEngine, PacketsTheWireCannotCarryFail) {
    handshake();
    std::vector<uint8_t> blob(70000, 1);
    for (uint32_t callId : {kAdd, kNote}) {  // over 16 bits: refused before sending, void calls too
        ParamPacket* huge = ParamPacket::obtain();
        huge->putBlob(blob.data(), static_cast<uint32_t>(blob.size()));
        EXPECT_EQ(client->invoke(callId, huge, kClientEnd, kWaitWhenNeeded).status, kStatusRefused);
    }
    ParamPacket* unknown = ParamPacket::obtain();
    EXPECT_EQ(client->invoke(kClientCallBase | 9, unknown, kClientEnd, kWaitWhenNeeded).status, kStatusRefused);
}

TEST_F(RcpEngine, UnknownAndSecondRepliesAreDropped) {
    handshake();
    wire.inject(0, packet(0x1234, kAdd, kReplyFlag));  // no such call waits
    wire.flush();
    EXPECT_EQ(wire.drops, 0);
    serverSide.twice = true;
    CallResult r = add(1, 1);
    ASSERT_NE(r.reply, nullptr);
    EXPECT_EQ(r.reply->param(0)->value, 1002u);  // the first reply wins
    ParamPacket::release(r.reply);
    wire.flush();
    EXPECT_EQ(wire.drops, 0);
}

TEST_F(RcpEngine, PacketsForTheOtherRoleDropTheConnection) {
    struct Case {
        const char* name;
        int end;
        uint32_t callId;
    };
    const Case cases[] = {
        {"handshake sent to a client", 0, kHandshakeCallId},
        {"reserved id to a server", 1, kReservedCallId},
        {"reserved id to a client", 0, kReservedCallId},
        {"a server's own call id to a server", 1, kPing},
        {"a client's own call id to a client", 0, kAdd},
        {"unregistered id", 1, kClientCallBase | 7},
    };
    handshake();
    int drops = 0;
    for (const Case& c : cases) {
        wire.inject(c.end, packet(5, c.callId, 0));
        wire.flush();
        EXPECT_EQ(wire.drops, ++drops) << c.name;
    }
    EXPECT_EQ(serverSide.notes, 0);
    EXPECT_EQ(clientSide.pings, 0);
}

TEST_F(RcpEngine, StreamModeJoinsPacketsAcrossDeliveries) {
    handshake();
    server->setStreamMode(true);
    wire.connect();  // the server keeps leftovers from a new connection on
    wire.split = true;
    CallResult r = add(20, 22);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.reply->param(0)->value, 42u);
    ParamPacket::release(r.reply);
    EXPECT_EQ(wire.drops, 0);

    server->setStreamMode(false);  // without leftovers a part of a packet drops the connection
    r = add(1, 2);
    EXPECT_EQ(r.status, kStatusFailed);
    EXPECT_EQ(r.reply, nullptr);
    wire.flush();
    EXPECT_GE(wire.drops, 1);
}

// In stream mode a packet must arrive whole within the read limit: one
// completed in time is served; one that stops part way, or trickles in a
// byte at a time, drops its connection once the limit has passed, and the
// copy of the handle kept for that is given back.
TEST_F(RcpEngine, APacketUnfinishedPastTheReadLimitDropsTheConnection) {
    startTimerService();
    server->setStreamMode(true);
    wire.connect();
    auto waitUntil = [](auto done) {
        for (int i = 0; i < 500 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::vector<uint8_t> note = packet(1, kNote, 0);
    auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(note.begin() + from, note.begin() + to); };

    server->setReadLimit(60000);
    wire.inject(1, part(0, 10));
    wire.inject(1, part(10, note.size()));
    waitUntil([&] { return serverSide.notes == 1; });
    EXPECT_EQ(serverSide.notes, 1);

    server->setReadLimit(50);
    struct Case {
        const char* name;
        size_t step;  // bytes per delivery after the first ten; 0: none
    };
    for (Case c : {Case{"silent", 0}, Case{"trickling", 1}}) {
        SCOPED_TRACE(c.name);
        int drops = wire.drops;
        wire.inject(1, part(0, 10));
        for (size_t at = 10; c.step && at + c.step < note.size() && wire.drops == drops; at += c.step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wire.inject(1, part(at, at + c.step));
        }
        waitUntil([&] { return wire.drops > drops; });
        EXPECT_GT(wire.drops, drops);
        wire.flush();
        EXPECT_EQ(serverSide.notes, 1);
        wire.connect();
    }
    EXPECT_EQ(wire.clones, wire.releases);
}

// The idle time-out the program set on the transport is the read limit: a
// packet trickling in a byte every 40 ms drops its connection once 300 ms
// have passed. With none set the default holds: the same packet, trickled
// for longer than that, is served.
TEST_F(RcpEngine, AnIdleTimeoutTheProgramSetOnTheTransportIsTheReadLimit) {
    startTimerService();
    server->setStreamMode(true);
    wire.connect();
    rostl::roIAsyncDirectInput& input = *server;
    std::vector<uint8_t> note = packet(1, kNote, 0);
    auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(note.begin() + from, note.begin() + to); };
    struct Case {
        const char* name;
        uint32_t idleTimeoutMs;  // 0: the program set none
        bool dropped;
    };
    for (Case c : {Case{"set to 300 ms", 300, true}, Case{"none set", 0, false}}) {
        SCOPED_TRACE(c.name);
        input.transportIdleTimeout(c.idleTimeoutMs);
        int drops = wire.drops, notes = serverSide.notes;
        wire.inject(1, part(0, 10));
        // At least 18 x 40 ms: well past 300 ms, well within the default.
        for (size_t at = 10; at + 1 < note.size() && wire.drops == drops; ++at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            wire.inject(1, part(at, at + 1));
        }
        // A pump held back past the first bytes leaves the drop to the sweep.
        for (int i = 0; c.dropped && wire.drops == drops && i < 500; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wire.flush();
        EXPECT_EQ(wire.drops > drops, c.dropped);
        if (!c.dropped) {
            wire.inject(1, part(note.size() - 1, note.size()));
            wire.flush();
            EXPECT_EQ(serverSide.notes, notes + 1);
        }
        wire.connect();
    }
    EXPECT_EQ(server->readLimit(), kDefaultReadLimitMs);
}

TEST_F(RcpEngine, DroppedConnectionOrCloseWakesWaitingCallers) {
    handshake();
    serverSide.silent = true;
    std::atomic<uint32_t> status{1};
    // The call is waiting once its packet left the client.
    auto callSent = [&](size_t before) {
        for (int i = 0; i < 400 && wire.clientPackets().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        wire.flush();
    };
    size_t sent = wire.clientPackets().size();
    std::thread caller([&] { status = add(1, 2).status; });
    callSent(sent);
    wire.deleteInstance(server, kServerEnd);
    caller.join();
    wire.flush();  // the client end's drop may still be on its way to the callback
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(clientSide.deleted, 1);

    wire.connect();
    status = 1;
    wire.flush();  // the new connection's handshake
    sent = wire.clientPackets().size();
    std::thread second([&] { status = add(1, 2).status; });
    callSent(sent);
    client->close();
    second.join();
    EXPECT_EQ(status, kStatusFailed);
}

TEST_F(RcpEngine, TimedWaitGivesUpAndReportsTheTimeout) {
    handshake();
    serverSide.silent = true;
    ParamPacket* p = ParamPacket::obtain();
    p->putInt(1);
    p->putInt(2);
    p->setTimeout(30);
    EXPECT_EQ(client->invoke(kAdd, p, kClientEnd, kWaitTimed).status, kStatusFailed);
    EXPECT_EQ(clientSide.timeouts, 1);
}

TEST_F(RcpEngine, ClientRunsServerCallsOnItsDispatcherAndCloseReleasesQueuedOnes) {
    handshake();
    ParamPacket* ping = ParamPacket::obtain();
    EXPECT_EQ(server->invoke(kPing, ping, kServerEnd, kWaitNever).status, 0u);
    wire.flush();
    for (int i = 0; i < 200 && clientSide.pings == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(clientSide.pings, 1);

    std::thread closer;
    {
        std::lock_guard hold(clientSide.gate);  // the dispatcher blocks in the next call
        for (int i = 0; i < 3; ++i)
            server->invoke(kPing, ParamPacket::obtain(), kServerEnd, kWaitNever);
        wire.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        closer = std::thread([&] { client->close(); });  // waits for the dispatcher
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    closer.join();
    EXPECT_EQ(wire.clones, 4);
    EXPECT_EQ(wire.releases, 4);  // run or not, every queued call gave its handle back
    EXPECT_LE(clientSide.pings, 2);
}

TEST_F(RcpEngine, HandshakeReplyWithoutTokenDoesNotEstablish) {
    wire.muteServer = true;
    std::atomic<uint32_t> status{1};
    std::thread caller([&] { status = client->establish(&wire, kClientEnd, 2000); });
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 200 && (sent = wire.clientPackets()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(sent.empty());
    uint64_t id;
    std::memcpy(&id, sent[0].data(), 8);
    std::vector<uint8_t> reply = packet(id, kHandshakeCallId, kReplyFlag);
    reply[12] = 0;  // no parameter
    reply.resize(24);
    reply[14] = 24;
    wire.inject(0, reply);
    caller.join();
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(client->token(), -1);
}

// What getDecodeLength answers decides between a frame, waiting for more
// bytes (only where leftovers are kept) and dropping the connection.
TEST_F(RcpEngine, DecodeLengthsOutsideTheDeliveryWaitOrDrop) {
    struct Case {
        const char* name;
        int32_t (*decodeLength)(uint32_t);
        bool streaming;
        bool dropped;
    };
    auto zero = [](uint32_t) { return 0; };
    auto negative = [](uint32_t) { return -5; };
    auto beyond = [](uint32_t n) { return static_cast<int32_t>(n) + 1; };
    const Case cases[] = {
        {"0 makes no progress", zero, true, true},
        {"negative", negative, true, true},
        {"above the delivery, leftovers kept", beyond, true, false},
        {"above the delivery, no leftovers", beyond, false, true},
    };
    handshake();
    int drops = 0;
    for (const Case& c : cases) {
        server->setStreamMode(c.streaming);
        wire.connect();
        serverSide.decodeLength = c.decodeLength;
        ParamPacket* p = ParamPacket::obtain();
        p->putInt(1);
        client->invoke(kNote, p, kClientEnd, kWaitNever);
        wire.flush();
        drops += c.dropped;
        EXPECT_EQ(wire.drops, drops) << c.name;
        EXPECT_EQ(serverSide.notes, 0) << c.name;
    }
}

TEST_F(RcpEngine, ClientQueuesAtMost4096Calls) {
    handshake();
    {
        std::lock_guard hold(clientSide.gate);
        for (size_t i = 0; i < kMaxQueuedCalls + 2; ++i)
            server->invoke(kPing, ParamPacket::obtain(), kServerEnd, kWaitNever);
        wire.flush();
        EXPECT_GE(wire.drops, 1);
    }
    client->close();
    EXPECT_EQ(wire.releases, wire.clones);
}

} // namespace
} // namespace mrvm::rcp
