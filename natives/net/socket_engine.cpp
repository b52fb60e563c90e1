/*
 * Runs a TCP or UDP endpoint on a completion queue and reports what happens there to one handler.
 * After start, each piece of I/O travels as an Op record: a worker takes it from the queue with
 * its result, complete() calls the handler, and the record is then posted again or freed. The
 * handler sees connections and datagram peers as numeric handles from HandleTable, which last for
 * one call unless cloned. The connection map, records in flight and handles share a Connection,
 * whose socket closes with the last reference. An engine starts once, and its stop waits for every
 * record before it closes the queue.
 */
#include "natives/net/socket_engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/completion_queue.h"
#include "platform/net.h"
#include "platform/system.h"
#include "runtime/core/thread_registry.h"

namespace mrvm::net {

using platform::Completion;
using platform::CompletionOp;
using platform::CompletionQueue;

namespace {

// Milliseconds on the steady clock, so that a change of the system time neither fires nor delays
// an idle time-out. Only the difference between two readings means anything.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connections an engine keeps at most by default: the descriptor limit less
// room for the program's own files (an eighth of the limit, at least 16).
size_t budgetOfDescriptors() {
    uint64_t limit = platform::descriptorLimits().soft;
    if (limit == 0 || limit > INT32_MAX)  // unreadable or unlimited
        return SIZE_MAX;
    // A limit of 1024 gives a room of 128 and a budget of 896; a limit of 64 takes the floor of 16
    // and leaves 48.
    uint64_t room = std::max<uint64_t>(16, limit / 8);
    // A tiny limit such as 10 is below its room of 16, and the unsigned subtraction would wrap to
    // a huge budget, so the result bottoms out at 1.
    return static_cast<size_t>(limit > room + 1 ? limit - room : 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Handle table

int64_t HandleTable::add(HandleEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.entry = std::move(entry);
    slot.used = true;
    // The generation fills the high half and the slot number plus one the low half: generation 3
    // in slot 0 gives 0x300000001. The plus one keeps 0 from being an id, so cloneContext can
    // return 0 for failure.
    return static_cast<int64_t>((uint64_t{slot.generation} << 32) | (index + 1));
}

// Copies the entry out under the lock, so the caller keeps a consistent view whatever happens to
// the slot next, and a connection in the copy stays alive with it. For handle 0 the index wraps to
// 0xFFFFFFFF and fails the range check; an id from before the slot was reused fails on the
// generation.
bool HandleTable::find(int64_t handle, HandleEntry& out) const {
    uint64_t bits = static_cast<uint64_t>(handle);
    uint32_t index = static_cast<uint32_t>(bits & 0xFFFFFFFFu) - 1;
    uint32_t generation = static_cast<uint32_t>(bits >> 32);
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size() || !slots_[index].used || slots_[index].generation != generation)
        return false;
    out = slots_[index].entry;
    return true;
}

// An unknown id changes nothing and gives false. A second removal of the same id finds the
// generation moved on and leaves the slot's next user alone.
bool HandleTable::remove(int64_t handle) {
    uint64_t bits = static_cast<uint64_t>(handle);
    uint32_t index = static_cast<uint32_t>(bits & 0xFFFFFFFFu) - 1;
    uint32_t generation = static_cast<uint32_t>(bits >> 32);
    HandleEntry dropped;  // released after the lock: it may close a connection
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size() || !slots_[index].used || slots_[index].generation != generation)
        return false;
    Slot& slot = slots_[index];
    dropped = std::move(slot.entry);
    slot.entry = HandleEntry{};
    slot.used = false;
    // Generations stay below 2^31, so every id is a positive /long.
    slot.generation = slot.generation >= 0x7FFFFFFFu ? 1 : slot.generation + 1;
    free_.push_back(index);
    return true;
}

size_t HandleTable::liveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot is either used or listed once in free_, so the difference is the number of live
    // handles.
    return slots_.size() - free_.size();
}

void HandleTable::clear() {
    std::vector<Slot> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        // A free slot is in free_ already; listing it twice would hand the same slot to two
        // handles.
        if (!slots_[i].used)
            continue;
        slots_[i].entry = HandleEntry{};
        slots_[i].used = false;
        slots_[i].generation = slots_[i].generation >= 0x7FFFFFFFu ? 1 : slots_[i].generation + 1;
        free_.push_back(static_cast<uint32_t>(i));
    }
}

// ---------------------------------------------------------------------------
// Engine records

// One TCP connection, from its connect or accept on. Its socket has one
// owner: this record, which closes it when the last reference goes (the
// connection map, operations in flight, handles).
struct Connection {
    // Not owned. The queue must outlive the connection, because the destructor still calls it.
    CompletionQueue* queue = nullptr;
    int fd = -1;
    int64_t id = 0;  // fd | serial << 32: Linux hands a closed number out again at once
    sockaddr_in peer{};
    std::atomic<bool> connected{false};  // in the connection map
    std::mutex sendMutex;                // orders send posts against the close
    // Goes false once, in State::disconnect, and does not come back. Read and written under
    // sendMutex.
    bool sendOpen = true;
    // A nowMs() reading, renewed by received bytes, by successful sends and by an idle question
    // answered with false.
    std::atomic<int64_t> lastActivity{0};
    std::atomic<int> delivering{0};  // the handler is busy with its bytes
    std::vector<char> buffer;  // the one receive buffer

    // The queue lets go of the descriptor before it is closed: once closed, the number may already
    // belong to another socket, and dissociate would hit that one.
    ~Connection() {
        if (fd >= 0) {
            queue->dissociate(fd);
            platform::closeSocketDescriptor(fd);
        }
    }
};

// One posted operation: the completion's context.
struct Op {
    // complete() picks its branch by this. The post functions set it again, since a record can
    // serve several operations in turn, as when a finished connect becomes the connection's
    // receive.
    CompletionOp kind = CompletionOp::Empty;
    std::shared_ptr<Connection> connection;
    uint64_t userValue = 0;
    // The queue works on this memory until the completion arrives, so it must not be resized or
    // freed while the record is posted.
    std::vector<char> data;  // send copy or datagram buffer
    sockaddr_in address{};
};

// Everything the workers, the idle thread and outside callers share. The handler is called with
// none of these mutexes held except stopMutex, which a stop keeps throughout; keep it so, because
// the handler may call back into the engine, which takes them again.
struct SocketEngine::State {
    SocketEngine* self = nullptr;
    Runtime* runtime = nullptr;
    // Declared ahead of the maps and the handle table, so it is destroyed after them: connections
    // they still hold call it from their destructor.
    std::unique_ptr<CompletionQueue> queue;
    rostl::roIAsyncDirectInput* handler = nullptr;
    std::atomic<const Value*> outputObject{nullptr};
    int32_t types = 0;
    int32_t idleTimeoutMs = 0;
    uint32_t bufferSize = 1024;
    size_t budget = SIZE_MAX;  // connections and connects under way
    std::atomic<bool> stopping{false};
    std::atomic<bool> started{false};  // read by output calls from any thread
    std::mutex stopMutex;  // one start or stop at a time
    std::atomic<int> listenFd{-1};  // -1 once the stop closed it
    std::atomic<int> udpFd{-1};
    // Listeners the stop took out, closed only after the workers ended and
    // the queue closed: a worker or a send may still hold the number.
    std::vector<int> retiredListeners;  // touched by the stop alone
    std::atomic<uint64_t> serial{0};

    mutable std::mutex connectionsMutex;
    std::map<int64_t, std::shared_ptr<Connection>> connections;
    std::mutex pendingMutex;
    std::map<int64_t, std::shared_ptr<Connection>> pending;  // connects under way

    mutable std::mutex listMutex;
    // -1 for no list, 0 for the black list, 1 for the white list.
    int32_t listMode = -1;
    std::set<uint32_t> blackList, whiteList;

    HandleTable handles;

    std::vector<std::thread> workers;
    std::mutex opsMutex;
    std::condition_variable opsCv;
    size_t liveOps = 0;

    std::thread idleThread;
    std::mutex idleMutex;
    std::condition_variable idleCv;
    bool idleStop = false;

    // Operation records, counted so that the stop can wait for all of them.
    Op* newOp(CompletionOp kind, std::shared_ptr<Connection> connection, uint64_t userValue = 0) {
        auto* op = new Op;
        op->kind = kind;
        op->connection = std::move(connection);
        op->userValue = userValue;
        // Counted before the caller posts the record. A completion may free it on another thread
        // at once, and the unsigned count would then wrap below zero.
        std::lock_guard<std::mutex> lock(opsMutex);
        ++liveOps;
        return op;
    }
    void freeOp(Op* op) {
        // Deleted before the count drops, since this may release the last reference to a
        // connection and close its socket through the queue. Once shutdown sees zero, no record
        // can still do that.
        delete op;
        std::lock_guard<std::mutex> lock(opsMutex);
        --liveOps;
        opsCv.notify_all();
    }

    // A handle that lives for one handler call.
    class TemporaryHandle {
    public:
        // A handler that needs the handle after its call returns must take its own with
        // cloneContext, as the destructor makes this id stale.
        TemporaryHandle(State& state, HandleEntry entry) : table(state.handles), id(table.add(std::move(entry))) {}
        ~TemporaryHandle() { table.remove(id); }
        HandleTable& table;
        int64_t id;
    };

    // Without the connection the handle carries only the id and address: it keeps no socket open
    // and dataDeparture refuses it, while SocketEngine::disconnect can still find the connection
    // by its id.
    HandleEntry tcpEntry(const std::shared_ptr<Connection>& c, bool withConnection) const {
        HandleEntry e;
        e.kind = kHandleTcp;
        if (withConnection)
            e.connection = c;
        e.fd = c->fd;
        e.id = c->id;
        e.address = c->peer;
        return e;
    }
    HandleEntry udpEntry(const sockaddr_in& address) const {
        HandleEntry e;
        e.kind = kHandleUdp;
        e.fd = udpFd;
        e.address = address;
        return e;
    }

    std::shared_ptr<Connection> newConnection(int fd, const sockaddr_in& peer) {
        auto c = std::make_shared<Connection>();
        c->queue = queue.get();
        c->fd = fd;
        // The serial starts at 1, so the engine's first connection on descriptor 7 gets
        // 0x100000007. An id is therefore not 0, which newInstance returns for failure.
        c->id = static_cast<int64_t>(static_cast<uint32_t>(fd) | ((serial.fetch_add(1) + 1) << 32));
        c->peer = peer;
        c->lastActivity = nowMs();
        // At least one byte: a receive into an empty buffer would report 0 bytes, which
        // completeReceive takes for the end of the connection.
        c->buffer.resize(bufferSize ? bufferSize : 1);
        return c;
    }

    void addConnection(const std::shared_ptr<Connection>& c) {
        // Every send is posted as it comes, in pieces of at most
        // kMaxSendBytes: a message of several pieces must not wait for the
        // peer's delayed acknowledgement of the first (tens of ms a piece).
        platform::setOption(c->fd, platform::SocketOption::tcpNoDelay, 1);
        c->lastActivity = nowMs();
        // Set before the map shows the connection to other threads. removeConnection takes a false
        // flag to mean already removed and would leave the entry in place.
        c->connected = true;
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections[c->id] = c;
    }
    // Takes the connection out of the map; false when it was not there.
    bool removeConnection(const std::shared_ptr<Connection>& c) {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // The exchange picks one winner when a worker, the idle thread and an outside caller close
        // the same connection together. Only the winner goes on to call deleteInstance.
        if (!c->connected.exchange(false))
            return false;
        connections.erase(c->id);
        return true;
    }

    // Closes a connection once: the handler hears deleteInstance, sends are
    // refused from then on. Graceful: the sending side shuts down after the
    // sends posted before, then the pending receive is cancelled; hard:
    // everything pending is cancelled at once.
    void disconnect(const std::shared_ptr<Connection>& c, bool graceful) {
        if (!removeConnection(c))
            return;
        {
            // The socket is still open during this call, but connected is already false, so a send
            // the handler tries from within deleteInstance is refused.
            TemporaryHandle h(*this, tcpEntry(c, true));
            handler->deleteInstance(self, h.id, outputObject.load());
        }
        {
            // A send that passed its connected check earlier either holds this mutex and is posted
            // ahead of the shutdown below, or comes later and finds sendOpen false.
            std::lock_guard<std::mutex> lock(c->sendMutex);
            c->sendOpen = false;
        }
        if (graceful) {
            Op* op = newOp(CompletionOp::ShutdownSend, c);
            if (queue->postShutdownSend(c->fd, op))
                return;
            freeOp(op);
        } else {
            platform::shutdownSocket(c->fd, 2);
        }
        // Reached by a hard close and by a graceful one whose shutdown could not be posted. This
        // ends the pending work only; the descriptor closes in ~Connection, after the last record
        // and handle let go.
        queue->cancel(c->fd);
    }

    // Makes room for one more connection under the budget: the connection
    // idle longest is closed first. False when nothing can be closed.
    bool makeRoom() {
        // With a budget of 896, 890 connections and 6 connects under way leave no room, so one
        // connection is closed and the next round succeeds at 895. Connects under way count but
        // are not closed. The cap on rounds ends the loop when other threads keep filling the gap.
        for (int round = 0; round < 64; ++round) {
            {
                std::scoped_lock lock(connectionsMutex, pendingMutex);
                if (connections.size() + pending.size() < budget)
                    return true;
            }
            if (!closeIdlest())
                return false;
        }
        return false;
    }
    // Closes the connection idle longest, never one whose bytes the handler
    // is busy with; false when there is none.
    bool closeIdlest() {
        // Picks under the lock and closes after it, since disconnect takes connectionsMutex again.
        // The reference held here keeps the choice alive in between.
        std::shared_ptr<Connection> idlest;
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            for (auto& [id, c] : connections)
                if (c->delivering.load() == 0 && (!idlest || c->lastActivity.load() < idlest->lastActivity.load()))
                    idlest = c;
        }
        if (!idlest)
            return false;
        disconnect(idlest, false);
        return true;
    }

    // A close or stop between the caller's checks and the post cancelled
    // what was pending then, not this receive: it is cancelled here too, or
    // the stop waits for a peer that may never send.
    bool postReceive(Op* op) {
        // Also turns a finished Connect record into the connection's receive. When this returns
        // false the caller still owns the record and must free it.
        op->kind = CompletionOp::Recv;
        Connection& c = *op->connection;
        if (!queue->postRecv(c.fd, c.buffer.data(), static_cast<uint32_t>(c.buffer.size()), op))
            return false;
        if (stopping || !c.connected)
            queue->cancel(c.fd);
        return true;
    }
    // One Accept record circulates for the life of the listener. The queue writes the peer's
    // address into it, so completeAccept must read that before posting again.
    bool postAccept(Op* op) {
        op->kind = CompletionOp::Accept;
        op->userValue = 0;
        return queue->postAccept(listenFd, &op->address, op);
    }
    // As with accepts, a single record circulates, so datagrams reach the handler one after
    // another and the buffer stays untouched until its call returns.
    bool postReceiveFrom(Op* op) {
        op->kind = CompletionOp::RecvFrom;
        return queue->postRecvFrom(udpFd, op->data.data(), static_cast<uint32_t>(op->data.size()),
                                   &op->address, op);
    }

    // Asked for accepted connections only, not for outgoing connects. The address is compared as
    // stored in sockaddr_in, in network byte order. In mode 1 an empty white list admits nobody.
    bool admitted(uint32_t address) {
        std::lock_guard<std::mutex> lock(listMutex);
        if (listMode == 0)
            return !blackList.count(address);
        if (listMode == 1)
            return whiteList.count(address) != 0;
        return true;
    }

    // Ends a connect begun by newInstance. A failure reaches the handler as notify with
    // kUnsiConnect and false, a success as newInstance; either carries the caller's userValue.
    void completeConnect(Op* op, const Completion& done) {
        std::shared_ptr<Connection> c = op->connection;
        bool wasPending;
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            wasPending = pending.erase(c->id) != 0;
        }
        if (done.error != 0 || !wasPending || stopping) {
            TemporaryHandle h(*this, tcpEntry(c, false));
            handler->notify(self, kUnsiConnect, op->userValue, false, h.id, 0, outputObject.load());
            freeOp(op);
            return;
        }
        addConnection(c);
        bool keep;
        {
            TemporaryHandle h(*this, tcpEntry(c, true));
            keep = handler->newInstance(self, kUnsiConnect, op->userValue, h.id, outputObject.load());
        }
        // A refusal by the handler is not a close: the connection leaves the map without
        // deleteInstance, and its socket closes as the last reference goes.
        if (!keep) {
            removeConnection(c);
            freeOp(op);
            return;
        }
        // The record lives on as the receive, and completeReceive passes its userValue to notify;
        // the connect's value must not turn up there.
        op->userValue = 0;
        if (!postReceive(op)) {
            removeConnection(c);
            freeOp(op);
        }
    }

    void completeAccept(Op* op, const Completion& done) {
        // No Connection owns the accepted descriptor yet, so it has to be closed by hand.
        if (stopping) {
            if (done.acceptedFd >= 0)
                platform::closeSocketDescriptor(done.acceptedFd);
            freeOp(op);
            return;
        }
        // The sleep holds up this one worker: 10 ms after a connection was closed, 100 ms when
        // there was none to close or memory ran short. Other errors post the accept again at once.
        if (done.error != 0) {
            // Out of descriptors: the connection idle longest goes (its socket
            // closes once its receive has ended), then try again shortly
            // instead of giving up accepting.
            if (done.error == EMFILE || done.error == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(closeIdlest() ? 10 : 100));
            else if (done.error == ENOBUFS || done.error == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!postAccept(op))
                freeOp(op);
            return;
        }
        int fd = done.acceptedFd;
        if (!admitted(op->address.sin_addr.s_addr) || !makeRoom()) {
            platform::closeSocketDescriptor(fd);
            if (!postAccept(op))
                freeOp(op);
            return;
        }
        std::shared_ptr<Connection> c = newConnection(fd, op->address);
        if (!queue->associate(fd, static_cast<uint64_t>(c->id))) {
            // Taken from the connection before closing by hand; otherwise ~Connection would
            // dissociate and close the same number a second time.
            c->fd = -1;
            platform::closeSocketDescriptor(fd);
        } else {
            addConnection(c);
            bool keep = true;
            bool listActive;
            {
                std::lock_guard<std::mutex> lock(listMutex);
                // With a list mode set, the list has already decided: newInstance is skipped, and
                // the handler first hears of the connection through a later call such as
                // dataArrives.
                listActive = listMode != -1;
            }
            if (!listActive) {
                TemporaryHandle h(*this, tcpEntry(c, true));
                keep = handler->newInstance(self, kUnsiAccept, 0, h.id, outputObject.load());
            }
            if (!keep) {
                removeConnection(c);
            } else {
                Op* receive = newOp(CompletionOp::Recv, c);
                if (!postReceive(receive)) {
                    removeConnection(c);
                    freeOp(receive);
                }
            }
        }
        // Posted only now, so newInstance is asked about one accepted connection at a time and a
        // slow answer delays the next accept. The receive is already running, and its data may
        // arrive on another worker meanwhile.
        if (!postAccept(op))
            freeOp(op);
    }

    void completeReceive(Op* op, const Completion& done) {
        std::shared_ptr<Connection> c = op->connection;
        // Whoever closed the connection has told the handler already; only the record, and with it
        // a reference to the socket, is left to drop.
        if (!c->connected) {
            freeOp(op);
            return;
        }
        if (done.error == 0 && done.bytes > 0) {
            c->lastActivity = nowMs();
            // Keeps closeIdlest away while the handler works, however long that takes.
            ++c->delivering;
            {
                TemporaryHandle h(*this, tcpEntry(c, true));
                handler->dataArrives(self, h.id, c->buffer.data(), done.bytes, outputObject.load());
            }
            --c->delivering;
            // The next receive overwrites the same buffer, so it is posted only after dataArrives
            // returned. That also keeps a connection's bytes in order across workers.
            if (stopping || !c->connected || !postReceive(op))
                freeOp(op);
            return;
        }
        {
            // An error or 0 bytes, the peer's orderly end, comes here. The handler hears notify
            // with false first and deleteInstance from disconnect after it.
            TemporaryHandle h(*this, tcpEntry(c, true));
            handler->notify(self, kUnsiTcpRecv, op->userValue, false, h.id, static_cast<int32_t>(done.bytes),
                            outputObject.load());
        }
        disconnect(c, false);
        freeOp(op);
    }

    void completeReceiveFrom(Op* op, const Completion& done) {
        // A cancelled receive ends the record silently. Any other error is reported and the
        // receive posted again, so one failure does not end the reception of datagrams.
        if (done.error == ECANCELED || stopping) {
            freeOp(op);
            return;
        }
        {
            TemporaryHandle h(*this, udpEntry(op->address));
            if (done.error != 0)
                handler->notify(self, kUnsiUdpRecv, 0, false, h.id, static_cast<int32_t>(done.bytes),
                                outputObject.load());
            else
                handler->dataArrives(self, h.id, op->data.data(), done.bytes, outputObject.load());
        }
        if (stopping || !postReceiveFrom(op))
            freeOp(op);
    }

    // Takes over the record from the queue: each branch must free it or post it again. A lost
    // record would keep liveOps above zero and the stop waiting; one freed after a successful post
    // would leave the queue with a dead pointer.
    void complete(Op* op, const Completion& done) {
        switch (op->kind) {
        case CompletionOp::Connect:
            completeConnect(op, done);
            return;
        case CompletionOp::Accept:
            completeAccept(op, done);
            return;
        case CompletionOp::Send: {
            std::shared_ptr<Connection> c = op->connection;
            // Sends that are cancelled, or finish after the connection left the map, are not
            // reported, so a handler cannot count on one notify for each accepted send.
            if (c->connected && done.error != ECANCELED) {
                if (done.error == 0)
                    c->lastActivity = nowMs();
                TemporaryHandle h(*this, tcpEntry(c, true));
                handler->notify(self, kUnsiTcpSend, op->userValue, done.error == 0, h.id,
                                static_cast<int32_t>(done.bytes), outputObject.load());
            }
            freeOp(op);
            return;
        }
        case CompletionOp::SendTo:
            if (done.error != ECANCELED) {
                TemporaryHandle h(*this, udpEntry(op->address));
                handler->notify(self, kUnsiUdpSend, op->userValue, done.error == 0, h.id,
                                static_cast<int32_t>(done.bytes), outputObject.load());
            }
            freeOp(op);
            return;
        case CompletionOp::ShutdownSend:
            // The receive still pending goes too: the connection is closed.
            queue->cancel(op->connection->fd);
            freeOp(op);
            return;
        case CompletionOp::Recv:
            completeReceive(op, done);
            return;
        case CompletionOp::RecvFrom:
            completeReceiveFrom(op, done);
            return;
        default:
            freeOp(op);
        }
    }

    // A worker stays attached to the runtime for its whole life.
    void workerRun() {
        // Optional because an engine may have no runtime; the guard must last as long as the loop,
        // since the handler is called from within it.
        std::optional<ContextGuard> attached;
        if (runtime)
            attached.emplace(runtime);
        Completion done;
        while (queue->get(done)) {
            if (!done.context)
                break;  // the stop's wake-up
            complete(static_cast<Op*>(done.context), done);
        }
    }

    // Asks the handler about connections idle for the whole time-out; an
    // answer of false restarts the connection's clock.
    void idleRun() {
        std::optional<ContextGuard> attached;
        if (runtime)
            attached.emplace(runtime);
        // A tenth of the time-out, within 1 to 100 ms: 500 ms is checked every 50 ms, 30 s every
        // 100 ms, and 5 ms, whose tenth rounds to 0, every 1 ms.
        int64_t tick = std::clamp<int64_t>(idleTimeoutMs / 10, 1, 100);
        std::unique_lock<std::mutex> lock(idleMutex);
        while (!idleStop) {
            // An early or spurious wake-up only brings the next check forward; idleStop is tested
            // again before anything else.
            idleCv.wait_for(lock, std::chrono::milliseconds(tick));
            if (idleStop)
                break;
            lock.unlock();
            int64_t now = nowMs();
            // Collected under the lock and asked without it: the handler may call into the engine,
            // and disconnect locks connectionsMutex itself.
            std::vector<std::shared_ptr<Connection>> idle;
            {
                std::lock_guard<std::mutex> guard(connectionsMutex);
                for (auto& [id, c] : connections)
                    if (now - c->lastActivity.load() >= idleTimeoutMs)
                        idle.push_back(c);
            }
            for (auto& c : idle) {
                if (stopping)
                    break;
                bool close;
                {
                    // This handle names the connection without holding it, so a clone the handler
                    // keeps does not keep the socket open.
                    TemporaryHandle h(*this, tcpEntry(c, false));
                    close = handler->inactiveTimeout(self, h.id, outputObject.load());
                }
                if (close)
                    disconnect(c, true);
                else
                    c->lastActivity = nowMs();
            }
            lock.lock();
        }
    }

    bool openListener(platform::SocketKind kind, uint16_t port, std::atomic<int>& out) {
        int fd = platform::openNonblockingSocket(kind);
        if (fd < 0)
            return false;
        if (platform::listenOnPort(fd, kind, port) < 0 || !queue->associate(fd, 0)) {
            platform::closeSocketDescriptor(fd);
            return false;
        }
        // Published only once the socket listens and belongs to the queue, so a value other than
        // -1 is ready for posting.
        out = fd;
        return true;
    }

    void closeListener(std::atomic<int>& socket) {
        // The exchange makes a second call, or one for a listener that was never opened, do
        // nothing.
        int fd = socket.exchange(-1);
        if (fd < 0)
            return;
        // The stop relies on this to end the Accept or RecvFrom record posted on the socket,
        // because cancelEverything reaches connections and connects only.
        queue->dissociate(fd);
        retiredListeners.push_back(fd);
    }

    void cancelEverything() {
        std::vector<int> fds;
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            for (auto& [id, c] : connections)
                fds.push_back(c->fd);
        }
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            for (auto& [id, c] : pending)
                fds.push_back(c->fd);
        }
        for (int fd : fds)
            queue->cancel(fd);
    }

    // Stops what runs; safe on a half-made start.
    void shutdown() {
        // Set first, so that workers stop posting again and outside calls are refused while the
        // steps below take things down. The order matters: the workers must still run while
        // records drain, and the queue closes only after they have ended.
        stopping = true;
        {
            std::lock_guard<std::mutex> lock(idleMutex);
            idleStop = true;
            idleCv.notify_all();
        }
        if (idleThread.joinable())
            idleThread.join();
        closeListener(listenFd);
        closeListener(udpFd);
        // Takes one connection at a time and looks again, because disconnect needs the map's lock
        // and workers may change the map meanwhile. Each connection closed here gets its
        // deleteInstance call.
        for (;;) {
            std::shared_ptr<Connection> first;
            {
                std::lock_guard<std::mutex> lock(connectionsMutex);
                if (connections.empty())
                    break;
                first = connections.begin()->second;
            }
            disconnect(first, true);
        }
        // Pending connects and receives end as cancelled completions, which
        // the workers hand on; a silent peer cannot hold the stop up.
        {
            std::vector<std::shared_ptr<Connection>> connecting;
            {
                std::lock_guard<std::mutex> lock(pendingMutex);
                for (auto& [id, c] : pending)
                    connecting.push_back(c);
            }
            for (auto& c : connecting)
                queue->cancel(c->fd);
        }
        std::unique_lock<std::mutex> lock(opsMutex);
        // A worker past its stopping check may still add a connection or post a receive after the
        // cancels above, so they are repeated every 50 ms until no record is left. Without workers
        // nobody would complete a record, and the wait is skipped.
        while (liveOps > 0 && !workers.empty()) {
            if (!opsCv.wait_for(lock, std::chrono::milliseconds(50), [this] { return liveOps == 0; })) {
                lock.unlock();
                cancelEverything();
                lock.lock();
            }
        }
        lock.unlock();
        // Each empty completion ends exactly one worker, so as many are posted as there are
        // workers.
        for (size_t i = 0; i < workers.size(); ++i)
            queue->postEmpty(0, nullptr);
        for (auto& worker : workers)
            worker.join();
        workers.clear();
        // Closed but not destroyed: connections released by handles.clear() below still call it,
        // and start tells by its presence that the engine was used.
        queue->close();
        for (int fd : retiredListeners)
            platform::closeSocketDescriptor(fd);
        retiredListeners.clear();
        handles.clear();
        {
            std::lock_guard<std::mutex> guard(pendingMutex);
            pending.clear();
        }
        {
            std::lock_guard<std::mutex> guard(listMutex);
            listMode = -1;
            blackList.clear();
            whiteList.clear();
        }
    }
};

SocketEngine::SocketEngine(Runtime* runtime) : state_(std::make_unique<State>()) {
    state_->self = this;
    state_->runtime = runtime;
}

SocketEngine::~SocketEngine() { stop(); }

bool SocketEngine::running() const { return state_->started; }

// Once the queue exists the engine counts as used, even if a later step fails and shutdown undoes
// the rest. A null handler or a queue that cannot be created leaves it free for another try.
bool SocketEngine::start(rostl::roIAsyncDirectInput* handler, int32_t types, uint16_t port, int32_t idleTimeoutMs,
                         const Value* outputObject) {
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.stopMutex);
    if (s.started || s.queue || !handler)
        return false;  // an engine starts at most once
    s.queue = CompletionQueue::create();
    if (!s.queue)
        return false;
    s.handler = handler;
    s.types = types;
    s.idleTimeoutMs = idleTimeoutMs;
    s.bufferSize = bufferSize_;
    s.budget = connectionBudget_ ? connectionBudget_ : budgetOfDescriptors();
    s.outputObject = outputObject;
    s.stopping = false;
    // hardware_concurrency may return 0 when the count is unknown, which gives 2 workers here; 8
    // hardware threads give 16.
    uint32_t count = workerCount_ ? workerCount_ : 2 * std::max(1u, std::thread::hardware_concurrency());
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count; ++i)
            s.workers.emplace_back([&s] { s.workerRun(); });
    } catch (const std::system_error&) {
        ok = false;
    }
    // Port 0 opens no listener, which leaves a TCP engine for outgoing connects only. When types
    // has both bits, TCP wins and no datagram socket is opened.
    if (ok && port != 0) {
        if (types & kHandleTcp) {
            ok = s.openListener(platform::SocketKind::stream, port, s.listenFd);
            if (ok) {
                Op* op = s.newOp(CompletionOp::Accept, nullptr);
                if (!s.postAccept(op)) {
                    s.freeOp(op);
                    ok = false;
                }
            }
        } else if (types & kHandleUdp) {
            ok = s.openListener(platform::SocketKind::datagram, port, s.udpFd);
            if (ok) {
                Op* op = s.newOp(CompletionOp::RecvFrom, nullptr);
                op->data.resize(s.bufferSize ? s.bufferSize : 1);
                if (!s.postReceiveFrom(op)) {
                    s.freeOp(op);
                    ok = false;
                }
            }
        }
    }
    if (ok && idleTimeoutMs > 0 && (types & kHandleTcp)) {
        try {
            s.idleThread = std::thread([&s] { s.idleRun(); });
        } catch (const std::system_error&) {
            ok = false;
        }
    }
    if (!ok) {
        s.shutdown();
        return false;
    }
    // Callbacks may run before this line, as the listener is already live. Until it is reached,
    // newInstance returns 0, while replies through dataDeparture work.
    s.started = true;
    return true;
}

// Must not be called from within a handler call on a worker: the record being completed there is
// still counted, so the wait for liveOps to reach zero would never end.
void SocketEngine::stop() {
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.stopMutex);
    if (!s.started)
        return;
    // Cleared first, so handler calls made during the shutdown, the deleteInstance calls among
    // them, get a null output object.
    s.outputObject = nullptr;
    s.shutdown();
    s.started = false;
}

int32_t SocketEngine::listMode() const {
    std::lock_guard<std::mutex> lock(state_->listMutex);
    return state_->listMode;
}

// A mode outside -1 to 1 is ignored. Switching keeps the entries of both lists, and connections
// already open are not checked again.
void SocketEngine::setListMode(int32_t mode) {
    if (mode < -1 || mode > 1)
        return;
    std::lock_guard<std::mutex> lock(state_->listMutex);
    state_->listMode = mode;
}

// Works on the list of the current mode, so the mode has to be set first; with mode -1 it returns
// false. Adding a present address or removing an absent one still returns true.
bool SocketEngine::changeList(uint32_t address, bool remove) {
    State& s = *state_;
    std::lock_guard<std::mutex> lock(s.listMutex);
    if (s.listMode == -1)
        return false;
    std::set<uint32_t>& list = s.listMode == 0 ? s.blackList : s.whiteList;
    if (remove)
        list.erase(address);
    else
        list.insert(address);
    return true;
}

// Leaves out connects still under way, although those count towards the budget.
int64_t SocketEngine::connectionCount() const {
    std::lock_guard<std::mutex> lock(state_->connectionsMutex);
    return static_cast<int64_t>(state_->connections.size());
}

bool SocketEngine::handleAddress(int64_t handle, sockaddr_in& out) const {
    HandleEntry e;
    if (!state_->handles.find(handle, e))
        return false;
    out = e.address;
    return true;
}

// Compares what the handles stand for, not their numbers: a clone equals its source, and two
// datagrams from one address and port compare equal. A stale handle equals nothing, not even
// itself.
bool SocketEngine::equalHandles(int64_t a, int64_t b) const {
    HandleEntry x, y;
    if (!state_->handles.find(a, x) || !state_->handles.find(b, y) || x.kind != y.kind)
        return false;
    if (x.kind == kHandleTcp)
        return x.id == y.id;
    return x.fd == y.fd && x.address.sin_port == y.address.sin_port &&
           x.address.sin_addr.s_addr == y.address.sin_addr.s_addr;
}

// Closes gracefully. Datagram and stale handles are ignored, and the handle itself stays in the
// table until it is released.
void SocketEngine::disconnect(int64_t handle) {
    HandleEntry e;
    if (!state_->handles.find(handle, e) || e.kind != kHandleTcp)
        return;
    std::shared_ptr<Connection> c = e.connection;
    if (!c) {
        // The idle question's handle: the connection is found by its id.
        std::lock_guard<std::mutex> lock(state_->connectionsMutex);
        auto it = state_->connections.find(e.id);
        if (it == state_->connections.end())
            return;
        c = it->second;
    }
    // The map's lock ended with the block above; the call takes it again, and a std::mutex cannot
    // be locked twice by one thread.
    if (state_->handler)
        state_->disconnect(c, true);
}

// True means only that the send was posted; its outcome comes later through notify with the same
// userValue. The bytes are copied, so the caller may reuse its buffer on return.
bool SocketEngine::dataDeparture(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle handle, uint64_t userValue,
                                 const void* bytes, uint32_t length) {
    State& s = *state_;
    HandleEntry e;
    if (length > kMaxSendBytes || !s.handles.find(handle, e) || s.stopping)
        return false;
    if (e.kind == kHandleTcp) {
        std::shared_ptr<Connection> c = e.connection;
        if (!c || !c->connected)
            return false;
        Op* op = s.newOp(CompletionOp::Send, c, userValue);
        op->data.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
        // Held over both the check and the post, so no send can slip in behind the shutdown that
        // disconnect posts. The local c keeps the connection, and so this mutex, alive when freeOp
        // drops the record's reference.
        std::lock_guard<std::mutex> lock(c->sendMutex);
        if (!c->sendOpen || !s.queue->postSend(c->fd, op->data.data(), length, op)) {
            s.freeOp(op);
            return false;
        }
        return true;
    }
    if (e.kind == kHandleUdp) {
        Op* op = s.newOp(CompletionOp::SendTo, nullptr, userValue);
        op->data.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
        op->address = e.address;
        // Read afresh instead of taken from the handle, whose number may date from before the
        // stop; -1 then refuses the send.
        int fd = s.udpFd;
        if (fd < 0 || !s.queue->postSendTo(fd, op->data.data(), length, op->address, op)) {
            s.freeOp(op);
            return false;
        }
        return true;
    }
    return false;
}

void SocketEngine::deleteInstance(rostl::roIAsyncDirectInput*, rostl::roAsyncHandle handle) { disconnect(handle); }

// Returns the id that getInstanceId later gives for the connection's handles, or 0 when nothing
// was begun. After a 0 the handler hears nothing; otherwise completeConnect reports the outcome.
uint64_t SocketEngine::newInstance(rostl::roIAsyncDirectInput*, const char* host, uint16_t port, uint64_t userValue) {
    State& s = *state_;
    if (!s.started || s.stopping || !(s.types & kHandleTcp) || !host)
        return 0;
    sockaddr_in target;
    if (!platform::ipv4Address(host, port, target) || !s.makeRoom())
        return 0;
    int fd = platform::openNonblockingSocket(platform::SocketKind::stream);
    if (fd < 0)
        return 0;
    std::shared_ptr<Connection> c = s.newConnection(fd, target);
    if (!s.queue->associate(fd, static_cast<uint64_t>(c->id)))
        return 0;  // c closes the socket
    {
        // Entered before the post: the completion may run on a worker before postConnect returns,
        // and completeConnect treats a connect missing from this map as failed.
        std::lock_guard<std::mutex> lock(s.pendingMutex);
        s.pending[c->id] = c;
    }
    int64_t id = c->id;
    Op* op = s.newOp(CompletionOp::Connect, c, userValue);
    op->address = target;
    if (!s.queue->postConnect(fd, target, op)) {
        {
            std::lock_guard<std::mutex> lock(s.pendingMutex);
            s.pending.erase(id);
        }
        s.freeOp(op);
        return 0;
    }
    return static_cast<uint64_t>(id);
}

// A stale handle gives -1. A datagram id can be negative when the address word has its top bit
// set, but not -1, because its low half holds only the 16-bit port.
int64_t SocketEngine::getInstanceId(rostl::roAsyncHandle handle) {
    HandleEntry e;
    if (!state_->handles.find(handle, e))
        return -1;
    if (e.kind == kHandleTcp)
        return e.id;
    // UDP: the port as stored (network order) low, the address word high.
    return static_cast<int64_t>(uint64_t{e.address.sin_port} | (uint64_t{e.address.sin_addr.s_addr} << 32));
}

// The copy has an id of its own and outlives the source. If the source holds its connection, so
// does the copy, and the socket stays open until releaseContext, even after a disconnect.
rostl::roAsyncHandle SocketEngine::cloneContext(rostl::roAsyncHandle handle) {
    HandleEntry e;
    if (!state_->handles.find(handle, e))
        return 0;
    return state_->handles.add(std::move(e));
}

// May drop the last reference to a closed connection and so close its socket. Releasing an id
// twice does nothing the second time.
void SocketEngine::releaseContext(rostl::roAsyncHandle handle) { state_->handles.remove(handle); }

size_t SocketEngine::liveHandles() const { return state_->handles.liveCount(); }

} // namespace mrvm::net
