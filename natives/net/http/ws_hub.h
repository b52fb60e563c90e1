// Upgraded WebSocket connections and the hub that serves them: one poll task
// per started server waits on every upgraded socket with poll(2), decodes
// frames with the codec and hands messages, closes and errors to the
// connection's listener (the servlet bridge). Sends come from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "natives/net/http/ws_codec.h"
#include "natives/system/async_runner.h"

struct MHD_UpgradeResponseHandle;

namespace mrvm {

struct HttpRequestContext;
struct WebSocketConnection;
class WebSocketHub;

// Who hears a connection's events. Open comes on the upgrading thread,
// the rest on the hub's poll task.
class WebSocketListener {
public:
    virtual ~WebSocketListener() = default;
    virtual void onOpen(WebSocketConnection* connection) = 0;
    virtual void onMessage(WebSocketConnection* connection, std::string_view data, bool binary) = 0;
    virtual void onClose(WebSocketConnection* connection) = 0;
    virtual void onError(WebSocketConnection* connection) = 0;
    // The poll task ends, on its thread (a pool worker that goes on to other
    // tasks): what the listener keeps for that thread goes here.
    virtual void onPollEnd() {}
};

// One upgraded connection. Counted: the hub holds one count while the
// connection is in it, each /WebSocketSession object one more.
struct WebSocketConnection {
    std::atomic<int32_t> refcount{1};
    const int socket;                                     // non-blocking; closed with the upgrade handle
    MHD_UpgradeResponseHandle* upgradeHandle = nullptr;  // null in tests: the socket is closed directly
    HttpRequestContext* request = nullptr;                // one counted reference, or null
    const uint64_t id;
    std::atomic<WebSocketHub*> hub{nullptr};  // set before the open event; outlives the connection's time in it
    std::string extraIn;          // bytes read past the handshake, decoded first
    WsDecoder decoder;            // the poll task's own

    // False once the connection can no longer send: closed by the program,
    // by a close frame, a breach, a read or write failure, or the stop.
    std::atomic<bool> open{true};
    // Set when a send failed: the hub reports a close at its next pass.
    std::atomic<bool> broken{false};
    // Set by close(): the hub drops the connection without an event.
    std::atomic<bool> closeRequested{false};

    WebSocketConnection(int socket, MHD_UpgradeResponseHandle* handle, HttpRequestContext* request);

    // Sends one unfragmented message: what the socket does not take at once
    // waits in the connection's queue, which the hub writes out as the peer
    // reads, so no sender ever waits for a peer. False (nothing sent) when
    // the connection is not open, data is null with a length, or text is not
    // UTF-8; false too when the write failed or the peer left more than
    // kUnsentLimit bytes unread, which marks the connection broken.
    bool send(const char* data, size_t length, bool binary);
    // Sends close 1000 and leaves the dropping to the hub. False when the
    // connection was not open.
    bool close();

    void retain() { refcount.fetch_add(1); }
    // The last release frees the record (and closes the socket when no hub
    // ever took it).
    void release();

    // Unread bytes past which a peer is taken for one that does not read:
    // a further frame breaks the connection.
    static constexpr size_t kUnsentLimit = 1 << 20;

    // Writes what the socket takes of the frame and queues the rest, under
    // the send lock; false when the write failed or the queue was over the
    // limit (the frame is then dropped).
    bool sendFrame(const std::string& frame);
    // Writes what the socket takes of the queue; false when the write failed.
    bool flush();
    // Whether queued bytes wait for room in the socket.
    bool hasUnsent();
    // Ends the connection at the library (or closes the socket); once.
    void closeSocket();

private:
    ~WebSocketConnection();
    // Writes what the socket takes from `data`; the rest stays. False on an error.
    bool writeSome(std::string& data);
    std::mutex sendLock_;  // one frame at a time; guards unsent_
    std::string unsent_;   // frames the socket has not taken yet, in order
    std::atomic<bool> socketClosed_{false};
};

// The poll task and its connections. Additions go on a list under a mutex,
// drained each pass after an eventfd wake, so no addition waits for a
// time-out.
class WebSocketHub {
public:
    explicit WebSocketHub(WebSocketListener* listener);
    ~WebSocketHub();
    WebSocketHub(const WebSocketHub&) = delete;
    WebSocketHub& operator=(const WebSocketHub&) = delete;

    // Makes the wake descriptor and starts the poll task on the shared pool.
    bool start();
    // Takes over the connection's count (after the listener's open).
    void add(WebSocketConnection* connection);
    // Makes the poll task pass again.
    void wake();
    // Ends the poll task and waits for it; then each connection gets close
    // 1001 and is dropped without an event.
    void stop();

    // Seconds the poll waits without events before it passes again.
    static constexpr int kPollTimeoutMs = 5000;

private:
    friend class WebSocketPollTask;
    void run();
    // One connection's readable socket: read, decode, dispatch. False when
    // the connection is to be dropped.
    bool readFrom(WebSocketConnection* connection);
    bool deliver(WebSocketConnection* connection, std::string_view bytes);
    void drop(WebSocketConnection* connection);

    WebSocketListener* const listener_;
    int wakeFd_ = -1;
    std::mutex lock_;
    std::vector<WebSocketConnection*> added_;  // guarded by lock_; handed to the task each pass
    bool stopping_ = false;                     // guarded by lock_
    std::vector<WebSocketConnection*> connections_;  // the poll task's own
    std::unique_ptr<rostl::EventHolder> taskDone_;  // signalled when the poll task ends
    bool running_ = false;
};

// True on a hub's poll task (a servlet event handler).
bool onWebSocketHubThread();
// The next connection id, counted from 1 for the process.
uint64_t nextWebSocketId();

}  // namespace mrvm
