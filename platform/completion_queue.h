// A completion queue for sockets: operations are posted on associated
// sockets, and every result - one that completed at once too - is taken by
// some thread calling get(), never delivered inside the post.
//
// Built over one epoll instance, edge-triggered. Each associated socket keeps
// two FIFO lists of pending requests: reads (accept, recv, recvfrom) and
// writes (connect, send, sendto, shutdown-send). A post tries its operation
// at once when nothing of its kind waits before it; otherwise it queues and
// the socket's readiness drives it. A send completes only when all its bytes
// went; sends on one socket complete in the order they were posted.
//
// Buffers and addresses handed to a post belong to the caller and must stay
// valid until the matching completion was taken (or the queue was closed).
// The queue never closes a socket it did not create: the caller releases it
// with dissociate() and then closes it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>

namespace mrvm::platform {

enum class CompletionOp : uint32_t {
    Empty = 0,  // postEmpty
    Connect = 1,
    Accept = 3,
    Send = 4,
    SendTo = 5,
    ShutdownSend = 6,
    Recv = 8,
    RecvFrom = 9,
};

// One finished operation as get() hands it out.
struct Completion {
    uint32_t bytes = 0;        // moved; for a cut datagram its real length
    uint64_t key = 0;          // the socket's key from associate (postEmpty: its key)
    CompletionOp op = CompletionOp::Empty;
    int error = 0;             // errno of the failure, 0 on success; ECANCELED after cancel
    void* context = nullptr;   // the caller's value given with the post
    int acceptedFd = -1;       // Accept: the new socket (non-blocking, close-on-exec, never 0-2)
};

class CompletionQueue {
public:
    // Returns null when the system refuses an epoll instance (errno is kept).
    static std::unique_ptr<CompletionQueue> create();
    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    // Puts `fd` into non-blocking mode and registers it under `key`. False
    // (with errno) when the fd is invalid or already associated.
    bool associate(int fd, uint64_t key);

    // Posts return false (errno set) only when the socket is not associated
    // or the queue is closed; every failure of the operation itself comes
    // back as a completion with its error.

    // Accepts one connection; `peer` (may be null) receives its address.
    bool postAccept(int listenFd, sockaddr_in* peer, void* context);
    // Connects to `target` (copied at once).
    bool postConnect(int fd, const sockaddr_in& target, void* context);
    // Receives at most `length` bytes; 0 bytes completed means the peer closed.
    bool postRecv(int fd, void* buffer, uint32_t length, void* context);
    // Receives one datagram and its sender (`from` may be null). A datagram
    // longer than `length` completes with EMSGSIZE and its real length.
    bool postRecvFrom(int fd, void* buffer, uint32_t length, sockaddr_in* from, void* context);
    // Sends all `length` bytes, after every send posted before on `fd`.
    bool postSend(int fd, const void* data, uint32_t length, void* context);
    // Sends one datagram to `target` (copied at once).
    bool postSendTo(int fd, const void* data, uint32_t length, const sockaddr_in& target,
                    void* context);
    // Shuts the sending side down once the sends posted before it went.
    bool postShutdownSend(int fd, void* context);
    // Queues a completion that carries only `key` and `context` (a wake-up).
    bool postEmpty(uint64_t key, void* context);

    // Completes every pending request of `fd` with ECANCELED (its reads, then
    // its writes, each in post order); the socket stays associated. False when it is not associated.
    bool cancel(int fd);
    // cancel(), then forgets `fd`: the caller may close it afterwards, and a
    // socket that reuses the number can be associated anew.
    bool dissociate(int fd);

    // Waits for the next completion. False once the queue was closed: the
    // completions not taken yet are dropped.
    bool get(Completion& out);

    // Closes the queue: every waiting and later get() returns false.
    void close();

    struct State;

private:
    explicit CompletionQueue(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The address of dotted IPv4 text and a port, for postConnect and postSendTo;
// false when the text is no IPv4 address.
bool ipv4Address(const char* host, uint16_t port, sockaddr_in& out);

} // namespace mrvm::platform
