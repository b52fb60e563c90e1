// The remote-call engine: a symmetric call protocol over an asynchronous
// connection-oriented transport. The engine is the transport's input (it
// hears about connections and received bytes) and sends through the
// transport's output once established.
//
// A client calls and waits for replies, and runs the calls it receives on
// its own dispatcher task; a server calls without waiting, runs received
// calls on the delivering transport thread and answers handshakes.
//
// Lifetime: the engine is counted. The owner (the pipe), the dispatcher,
// each transport call in progress and each waiting caller hold a count;
// close() stops the engine and fails its waiting callers, and the last
// release frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "natives/data/streams/async_direct.h"
#include "natives/remote/rcp_packet.h"
#include "natives/system/async_runner.h"
#include "natives/system/timer_service.h"
#include "platform/locks.h"

namespace mrvm::rcp {

// Role bits of function call ids: calls a client sends (the functions a
// server implements), and calls a server sends (the functions a client implements).
inline constexpr uint32_t kClientCallBase = 0xF00000;
inline constexpr uint32_t kServerCallBase = 0xF0000;

// Statuses of failed calls.
inline constexpr uint32_t kStatusFailed = 0xFF000000;   // no transport, send failed, peer gone, timed out
inline constexpr uint32_t kStatusRefused = 0xF5000000;  // unknown call, or a packet that cannot be sent

// How a caller waits for the reply.
enum WaitMode : int32_t {
    kWaitWhenNeeded = 0,  // wait when the function returns a value
    kWaitAlways = 1,
    kWaitNever = 2,
    kWaitTimed = 3,  // wait at most the packet's timeout
};

// Incoming connections accepted at most this many calls ahead of the
// client's dispatcher; a delivery beyond drops the connection.
inline constexpr size_t kMaxQueuedCalls = 4096;
// Stream-mode leftovers above this drop the connection.
inline constexpr size_t kMaxLeftoverBytes = 1u << 20;
// A packet goes to the transport in sends of at most this many bytes (what
// the socket engine takes in one send); the pieces of one packet are never
// mixed with another's.
inline constexpr uint32_t kSendPieceBytes = 8192;
// Stream mode: a packet that has begun to arrive must be whole within this
// many ms of its first byte (or of the end of the packet before it), or the
// connection is dropped; an idle time-out the program set on the transport
// takes its place.
inline constexpr uint32_t kDefaultReadLimitMs = 30000;

using Handle = rostl::roAsyncHandle;

// The language side of a pipe.
class RcpCallback {
public:
    virtual ~RcpCallback() = default;
    // Runs a received call; the packet stays the engine's. False when the
    // call was not run (a void call then gets no acknowledgement).
    virtual bool onCall(uint32_t callId, ParamPacket& packet, Handle handle) = 0;
    // A new connection (kind: 1 connected, 3 accepted); false refuses it.
    virtual bool onNewInstance(Handle handle, int32_t kind) = 0;
    virtual void onDeleteInstance(Handle handle) = 0;
    virtual void onAccessFailed(Handle handle) = 0;
    virtual void onTimeout(Handle handle) = 0;
    // -1: the bytes pass unchanged; otherwise `out` holds the transformed bytes.
    virtual int32_t onEncode(Handle, const uint8_t*, uint32_t, std::vector<uint8_t>&) { return -1; }
    virtual int32_t onDecode(Handle, const uint8_t*, uint32_t, std::vector<uint8_t>&) { return -1; }
    // How many of the unconsumed bytes form the next frame; -2 to wait for more.
    virtual int32_t getDecodeLength(const uint8_t*, uint32_t length) { return static_cast<int32_t>(length); }
};

// The outcome of a call: a status and, when the peer answered with a
// value, the reply packet (the caller releases it).
struct CallResult {
    uint32_t status = kStatusFailed;
    ParamPacket* reply = nullptr;
};

class RemoteCall final : public rostl::roIAsyncDirectInput, public CallRegistry {
public:
    enum class Role { client, server };

    // A new engine holding one count (the owner's).
    static RemoteCall* create(Role role, RcpCallback* callback);
    // The same, the engine owning the callback: it goes with the engine.
    static RemoteCall* create(Role role, std::unique_ptr<RcpCallback> callback);
    void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
    void release();

    // Adds a call id with whether it returns a value; false when present.
    bool registerFunction(uint32_t callId, bool needsReply);
    bool lookupCall(uint32_t callId, bool& needsReply) const override;

    // Client: the handshake on `handle`; server: draws its token. 0 when
    // established (or already was), else the failure status.
    uint32_t establish(rostl::roIAsyncDirectOutput* output, Handle handle, uint32_t timeoutMs);
    // Sends a call built in `packet` (the engine takes it) and, by mode,
    // waits for its reply. A server never waits.
    CallResult invoke(uint32_t callId, ParamPacket* packet, Handle handle, int32_t mode);
    // Sends a reply made with makeReply (the engine takes it). A reply that
    // cannot be sent drops the connection, so that its caller fails too
    // instead of waiting for it.
    bool sendReply(ParamPacket* reply, Handle handle);

    // Stops the engine: waiting callers fail, later calls fail, and the
    // dispatcher ends (waited for, unless close runs on it).
    void close();

    int32_t token() const { return token_.load(std::memory_order_acquire); }
    bool isClient() const { return role_ == Role::client; }
    // The last round trip in ms; the minimum and maximum into the outs.
    uint32_t roundTrip(uint32_t& minimum, uint32_t& maximum) const;
    // The peer's clock now, as learned from the fastest round trip.
    int64_t peerTime() const;
    void setStreamMode(bool on) { streamMode_.store(on, std::memory_order_release); }
    bool streamMode() const { return streamMode_.load(std::memory_order_acquire); }
    // The time a packet may take to arrive whole; 0 restores the default.
    void setReadLimit(uint32_t ms) {
        readLimitMs_.store(ms ? ms : kDefaultReadLimitMs, std::memory_order_release);
    }
    uint32_t readLimit() const { return readLimitMs_.load(std::memory_order_acquire); }

    // The client's dispatcher: runs queued calls until stopped.
    void dispatchLoop();

    // ---- the transport's input
    void notify(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, bool ok, Handle handle,
                int32_t byteCount, const Value* outputObject) override;
    bool newInstance(rostl::roIAsyncDirectOutput* output, int32_t kind, uint64_t userValue, Handle handle,
                     const Value* outputObject) override;
    bool dataArrives(rostl::roIAsyncDirectOutput* output, Handle handle, const void* bytes, uint32_t length,
                     const Value* outputObject) override;
    bool deleteInstance(rostl::roIAsyncDirectOutput* output, Handle handle, const Value* outputObject) override;
    bool inactiveTimeout(rostl::roIAsyncDirectOutput*, Handle, const Value*) override { return true; }
    // An idle time-out the program set on the transport is the read limit
    // of its packets; none leaves the default.
    void transportIdleTimeout(uint32_t ms) override { setReadLimit(ms); }

private:
    struct PendingCall;
    // A connection holding part of a packet: since when, and a lasting copy
    // of its handle through which the sweep closes it (0 without one).
    struct Stall {
        int64_t since;
        Handle handle;
    };
    using PendingMap = std::map<int64_t, std::map<uint64_t, PendingCall*>>;

    RemoteCall(Role role, RcpCallback* callback);
    ~RemoteCall() override;

    uint32_t nextSequence() { return sequence_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Fills in the ids, validates and finalizes: 0, or the refusal status.
    uint32_t prepare(uint32_t callId, ParamPacket& packet);
    bool sendPacket(Handle handle, uint64_t packetId, const uint8_t* bytes, uint32_t length);
    bool sendNoWait(uint32_t callId, ParamPacket* packet, Handle handle);
    // Decodes and dispatches the packets of one frame; false drops the connection.
    bool parseFrame(Handle handle, int64_t key, const uint8_t* frame, size_t length, bool streaming,
                    size_t& parsed);
    // Stream mode, after a delivery: watches a connection left with part of a
    // packet until it is whole; false when that took longer than the limit.
    bool watchStall(Handle handle, int64_t key, bool progressed);
    // Closes the connections whose packets are overdue; run by a timer while
    // any connection holds part of one.
    void sweepStalls();
    static void sweepTimer(uint32_t id, int reason, void* engine);
    void startSweep();
    bool dispatch(ParamPacket* packet, Handle handle);
    void deliverReply(ParamPacket* packet, Handle handle);
    bool queueCall(ParamPacket* packet, Handle handle);
    void serveCall(ParamPacket* packet, Handle handle);
    // Wakes every waiting call on the connection key (all keys when null) with failure.
    void failPending(const int64_t* key);
    void recordRoundTrip(uint64_t start, uint64_t peerStamp);

    const Role role_;
    RcpCallback* const callback_;
    std::unique_ptr<RcpCallback> ownedCallback_;  // set when the engine owns callback_
    std::atomic<int32_t> count_{1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> dispatcherStarted_{false};
    std::atomic<bool> streamMode_;
    std::atomic<int32_t> token_{-1};
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> handshakes_{0};
    std::atomic<rostl::roIAsyncDirectOutput*> output_{nullptr};
    // Held while the pieces of one packet are handed to the transport.
    platform::CriticalSection sendLock_;

    mutable platform::SrwLock registryLock_;
    std::map<uint32_t, bool> registry_;  // call id -> returns a value

    platform::SrwLock pendingLock_;
    PendingMap pending_;  // connection key -> packet id -> waiting caller

    platform::SrwLock leftoverLock_;
    // Stream mode: bytes kept per connection key between deliveries, before
    // (raw) and after (decoded) the handler's decoding.
    std::map<int64_t, std::vector<uint8_t>> rawLeftover_, decodedLeftover_;
    std::map<int64_t, Stall> stalls_;  // connection key -> its unfinished packet
    std::atomic<uint32_t> readLimitMs_{kDefaultReadLimitMs};
    platform::CriticalSection sweepLock_;  // held by a sweep; close waits for it
    platform::SpinWord sweepWord_{0};      // guards the two below
    bool sweeping_ = false;                // the sweep timer was asked for
    TimerTicket sweepTicket_;

    platform::SrwLock queueLock_;
    platform::ConditionVariable queueChanged_;
    std::deque<ParamPacket*> queue_;  // client: calls for the dispatcher, each with a cloned handle
    rostl::AsyncRunner runner_;

    mutable platform::SpinWord timesWord_{0};
    uint32_t lastRoundTrip_ = 0, minRoundTrip_ = 1000, maxRoundTrip_ = 0;
    int64_t peerAtSync_ = 0, localAtSync_ = 0;
};

} // namespace mrvm::rcp
