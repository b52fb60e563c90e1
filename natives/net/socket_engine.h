// The asynchronous socket engine behind /Unsi: one TCP listening port or one
// UDP port, any number of outgoing TCP connections, every socket operation
// posted on one completion queue that a fixed set of worker threads drains.
// Events go to one rostl::roIAsyncDirectInput; the engine is itself the
// rostl::roIAsyncDirectOutput through which the handler sends, connects,
// closes and keeps connections.
//
// Handles given to merle code are ids of the engine's handle table
// ({slot, generation}), never addresses: a stale, released or forged handle
// is simply not found.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "natives/data/streams/async_direct.h"

namespace mrvm {
class Runtime;
struct Value;
}

namespace mrvm::net {

// Event and operation kinds, as the handler sees them.
enum : int32_t {
    kUnsiConnect = 1,
    kUnsiAccept = 3,
    kUnsiTcpSend = 4,
    kUnsiUdpSend = 5,
    kUnsiTcpRecv = 8,
    kUnsiUdpRecv = 9,
};
enum : int32_t { kHandleTcp = 1, kHandleUdp = 2 };
inline constexpr uint32_t kMaxSendBytes = 8192;

struct Connection;

// What a handle stands for: a TCP connection (with or without its record:
// the idle question's handle has none) or a UDP peer.
struct HandleEntry {
    int32_t kind = 0;
    std::shared_ptr<Connection> connection;
    int fd = -1;
    int64_t id = -1;  // TCP: the connection id; UDP: unused
    sockaddr_in address{};
};

// Handle ids: the slot (from 1) in the low 32 bits, the slot's generation in
// the high 32, so 0 is never a handle and a freed slot's old ids go stale.
class HandleTable {
public:
    int64_t add(HandleEntry entry);
    // A copy of the live entry of `handle`; false when there is none.
    bool find(int64_t handle, HandleEntry& out) const;
    bool remove(int64_t handle);
    size_t liveCount() const;
    // Drops every entry (and the connections they hold).
    void clear();

private:
    struct Slot {
        HandleEntry entry;
        uint32_t generation = 1;
        bool used = false;
    };
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

class SocketEngine : public rostl::roIAsyncDirectOutput {
public:
    explicit SocketEngine(Runtime* runtime);
    // Stops the engine when it still runs.
    ~SocketEngine() override;
    SocketEngine(const SocketEngine&) = delete;
    SocketEngine& operator=(const SocketEngine&) = delete;

    // Configuration, accepted only before start.
    bool running() const;
    void setWorkerCount(uint32_t count) { workerCount_ = count; }
    void setReceiveBufferSize(uint32_t bytes) { bufferSize_ = bytes; }
    // The most connections (and connects under way) the engine keeps; 0, the
    // default, takes the descriptor limit less room for the program's own
    // files. At the budget, the connection idle longest is closed before one
    // more is taken.
    void setConnectionBudget(size_t count) { connectionBudget_ = count; }

    // Starts the workers and, with a port, the listening (types 1) or UDP
    // (types 2) socket; port 0 only connects out. `outputObject` is handed
    // to every handler call (may be null). False when anything could not be
    // had: what was started is stopped again.
    bool start(rostl::roIAsyncDirectInput* handler, int32_t types, uint16_t port, int32_t idleTimeoutMs,
               const Value* outputObject);
    // Closes every socket, reports pending connects as failed, cancels what
    // is pending and ends the workers. The handler is not called afterwards.
    void stop();

    // Accept lists: -1 none, 0 black list, 1 white list.
    int32_t listMode() const;
    void setListMode(int32_t mode);
    // False in mode -1.
    bool changeList(uint32_t addressNetworkOrder, bool remove);
    int64_t connectionCount() const;

    // Handle queries; false / -1 for a handle that is not live.
    bool handleAddress(int64_t handle, sockaddr_in& out) const;
    bool equalHandles(int64_t a, int64_t b) const;
    void disconnect(int64_t handle);

    bool dataDeparture(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle, uint64_t userValue,
                       const void* bytes, uint32_t length) override;
    void deleteInstance(rostl::roIAsyncDirectInput* input, rostl::roAsyncHandle handle) override;
    uint64_t newInstance(rostl::roIAsyncDirectInput* input, const char* host, uint16_t port,
                         uint64_t userValue) override;
    int64_t getInstanceId(rostl::roAsyncHandle handle) override;
    rostl::roAsyncHandle cloneContext(rostl::roAsyncHandle handle) override;
    void releaseContext(rostl::roAsyncHandle handle) override;

    // Counts for tests: live handle-table entries.
    size_t liveHandles() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    uint32_t workerCount_ = 0;
    uint32_t bufferSize_ = 1024;
    size_t connectionBudget_ = 0;
};

} // namespace mrvm::net
