/*
 * Runs socket operations on epoll readiness and hands their results to whichever threads ask for
 * them. A post turns its arguments into a Request, puts it at the end of one of the socket's two
 * lists and, if it is alone there, tries it at once; get() waits for readiness and drives the
 * lists of the sockets an event names. Both ways end in tryRead or tryWrite, whose Completion goes
 * through push into the shared ready list, from which get() takes. A socket must be associated
 * before anything can be posted on it.
 */
#include "platform/completion_queue.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <arpa/inet.h>
#include <fcntl.h>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace mrvm::platform {

namespace {

// One posted operation waiting in a socket's list.
struct Request {
    CompletionOp op = CompletionOp::Empty;
    char* buffer = nullptr;
    uint32_t length = 0;
    uint32_t done = 0;           // Send: bytes already gone
    bool started = false;        // Connect: connect() was called
    sockaddr_in* out = nullptr;  // Accept / RecvFrom: where the peer's address goes
    sockaddr_in target{};        // Connect / SendTo
    void* context = nullptr;
};

// An associated socket. `mutex` guards both lists; completions are queued
// while it is held, so those of one socket leave in the order they finished.
struct Socket {
    std::mutex mutex;
    int fd = -1;
    uint64_t key = 0;
    uint32_t generation = 0;
    std::deque<Request> reads;   // Accept, Recv, RecvFrom
    std::deque<Request> writes;  // Connect, Send, SendTo, ShutdownSend
    bool dissociated = false;    // out of the table: takes no more requests
};

// Picks the list a request waits in; reads and writes wait apart, so a blocked receive does not
// hold up a send on the same socket.
bool isReadOp(CompletionOp op) {
    return op == CompletionOp::Accept || op == CompletionOp::Recv || op == CompletionOp::RecvFrom;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Accept, Recv and RecvFrom. True when the request finished (`c` filled),
// false when the socket has nothing for it yet.
bool tryRead(Socket& s, Request& r, Completion& c) {
    c.op = r.op;
    c.key = s.key;
    c.context = r.context;
    for (;;) {
        if (r.op == CompletionOp::Accept) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            int fd = ::accept4(s.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // ECONNABORTED means this one peer left before it was accepted; the request goes
                // on to the next waiting connection instead of failing.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (wouldBlock(errno))
                    return false;
                c.error = errno;
                return true;
            }
            // Descriptors 0-2 belong to the standard streams, even when closed.
            if (fd < 3) {
                // Moves the socket to the lowest free descriptor from 3 up. The copy shares the
                // non-blocking mode with the original, but close-on-exec belongs to each
                // descriptor and has to be asked for again.
                int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                int error = errno;
                ::close(fd);
                if (moved < 0) {
                    c.error = error;
                    return true;
                }
                fd = moved;
            }
            if (r.out)
                *r.out = peer;
            c.acceptedFd = fd;
            return true;
        }
        ssize_t n;
        if (r.op == CompletionOp::Recv) {
            n = ::recv(s.fd, r.buffer, r.length, 0);
        } else {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // With MSG_TRUNC the call answers the datagram's full length even when the buffer took
            // less: for a 512-byte buffer and a datagram of 1400, n is 1400, 512 bytes are in the
            // buffer, and the completion carries EMSGSIZE with bytes = 1400.
            n = ::recvfrom(s.fd, r.buffer, r.length, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 0 && r.out)
                *r.out = from;
            if (n > static_cast<ssize_t>(r.length))
                c.error = EMSGSIZE;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno))
                return false;
            c.error = errno;
            return true;
        }
        c.bytes = static_cast<uint32_t>(n);
        return true;
    }
}

// Connect, Send, SendTo and ShutdownSend, as tryRead.
bool tryWrite(Socket& s, Request& r, Completion& c) {
    c.op = r.op;
    c.key = s.key;
    c.context = r.context;
    switch (r.op) {
    case CompletionOp::Connect: {
        // The same request may be tried many times, but connect() belongs to the first try only;
        // later tries just look at how it went.
        if (!r.started) {
            r.started = true;
            int result;
            do {
                result = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&r.target),
                                   sizeof r.target);
            } while (result < 0 && errno == EINTR);
            if (result == 0)
                return true;
            if (errno != EINPROGRESS) {
                c.error = errno;
                return true;
            }
        }
        // Writable also signals a refused connect: the socket's error decides.
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) < 0)
            error = errno;
        if (error != 0) {
            c.error = error;
            return true;
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        // No error does not yet mean connected: without a peer (ENOTCONN) the handshake is still
        // under way and the request keeps its place until the next event.
        if (::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
            return true;
        if (errno == ENOTCONN)
            return false;
        c.error = errno;
        return true;
    }
    case CompletionOp::Send:
        // The count in done survives between tries. With length 10000 and room for 4000, the first
        // call sets done to 4000, the second would block and false is returned; the next event
        // goes on at buffer + 4000 with 6000 left. A length of 0 completes without any call.
        while (r.done < r.length) {
            // MSG_NOSIGNAL turns a closed connection into EPIPE; without it SIGPIPE would by
            // default end the process.
            ssize_t n = ::send(s.fd, r.buffer + r.done, r.length - r.done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (wouldBlock(errno))
                    return false;
                c.error = errno;
                break;
            }
            r.done += static_cast<uint32_t>(n);
        }
        c.bytes = r.done;
        return true;
    case CompletionOp::SendTo:
        for (;;) {
            ssize_t n = ::sendto(s.fd, r.buffer, r.length, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&r.target), sizeof r.target);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (wouldBlock(errno))
                    return false;
                c.error = errno;
                return true;
            }
            c.bytes = static_cast<uint32_t>(n);
            return true;
        }
    case CompletionOp::ShutdownSend:
        if (::shutdown(s.fd, SHUT_WR) < 0)
            c.error = errno;
        return true;
    default:
        // Finishing with an error takes the request off the list; false would leave it at the head
        // and block those behind it.
        c.error = EINVAL;
        return true;
    }
}

thread_local const void* pollingQueue = nullptr;

} // namespace

// What all threads of one queue share. tableMutex guards sockets and nextGeneration; readyMutex
// guards ready, closed, polling and waiters. tableMutex is released before a socket's mutex is
// taken.
struct CompletionQueue::State {
    int epollFd = -1;
    int wakeFd = -1;  // eventfd: pulls the polling thread out of epoll_wait

    std::mutex tableMutex;
    std::unordered_map<int, std::shared_ptr<Socket>> sockets;
    uint32_t nextGeneration = 0;

    // Lock order: a socket's mutex before readyMutex.
    std::mutex readyMutex;
    std::condition_variable readyCv;
    std::deque<Completion> ready;
    bool closed = false;
    bool polling = false;  // one thread at a time waits in epoll_wait
    int waiters = 0;       // threads waiting on readyCv

    std::shared_ptr<Socket> find(int fd) {
        std::lock_guard<std::mutex> lock(tableMutex);
        auto it = sockets.find(fd);
        return it == sockets.end() ? nullptr : it->second;
    }

    void wakePoller() {
        uint64_t one = 1;
        ssize_t written = ::write(wakeFd, &one, sizeof one);
        (void)written;  // a full counter already wakes it
    }

    void push(const Completion& c) {
        std::lock_guard<std::mutex> lock(readyMutex);
        ready.push_back(c);
        wakeTakers();
    }

    // With readyMutex held: enough threads must come for what is ready.
    // Waiters woken but not yet running still count as waiters, so once the
    // ready list outgrows them the polling thread is pulled out as well.
    void wakeTakers() {
        if (ready.empty())
            return;
        if (waiters > 0)
            readyCv.notify_one();
        // With 1 waiter and 2 ready completions, the waiter is notified and, as 2 > 1, the polling
        // thread is woken for the other one.
        if (ready.size() > static_cast<size_t>(waiters) && polling && pollingQueue != this)
            wakePoller();
    }

    // Runs the requests of both lists until each is empty or would block.
    void drive(Socket& s) {
        Completion c;
        while (!s.reads.empty()) {
            c = Completion{};
            // The request is changed in place at the head of its list (done, started) and removed
            // only once it has finished, which keeps the post order.
            if (!tryRead(s, s.reads.front(), c))
                break;
            s.reads.pop_front();
            push(c);
        }
        while (!s.writes.empty()) {
            c = Completion{};
            if (!tryWrite(s, s.writes.front(), c))
                break;
            s.writes.pop_front();
            push(c);
        }
    }

    bool post(int fd, const Request& r) {
        {
            // This block ends before the socket's mutex is taken: holding readyMutex there would
            // reverse the lock order and could deadlock with push.
            std::lock_guard<std::mutex> lock(readyMutex);
            if (closed) {
                errno = EBADF;
                return false;
            }
        }
        std::shared_ptr<Socket> s = find(fd);
        if (!s) {
            errno = ENOTSOCK;
            return false;
        }
        std::lock_guard<std::mutex> lock(s->mutex);
        // Found just before a dissociate emptied its lists: nothing would
        // ever complete a request queued now.
        if (s->dissociated) {
            errno = ENOTSOCK;
            return false;
        }
        std::deque<Request>& list = isReadOp(r.op) ? s->reads : s->writes;
        list.push_back(r);
        // An edge that came while the list was empty is not reported again, so the first request
        // has to be tried here. With others before it, the head has already met would-block and
        // the next event drives the list.
        if (list.size() == 1)
            drive(*s);
        return true;
    }

    // Needs the socket's mutex held. Each pending request becomes a completion; for a partly sent
    // Send, bytes tells how much had already gone.
    void cancelLocked(Socket& s) {
        for (std::deque<Request>* list : {&s.reads, &s.writes}) {
            for (const Request& r : *list) {
                Completion c;
                c.op = r.op;
                c.key = s.key;
                c.context = r.context;
                c.error = ECANCELED;
                c.bytes = r.done;
                push(c);
            }
            list->clear();
        }
    }

    // Undoes the packing done in associate: 0x0000000300000007 is fd 7 with generation 3.
    void handleEvent(uint64_t data) {
        int fd = static_cast<int>(data & 0xFFFFFFFFu);
        uint32_t generation = static_cast<uint32_t>(data >> 32);
        std::shared_ptr<Socket> s = find(fd);
        if (!s || s->generation != generation)
            return;  // dissociated while the event was on its way
        std::lock_guard<std::mutex> lock(s->mutex);
        drive(*s);
    }
};

CompletionQueue::CompletionQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<CompletionQueue> CompletionQueue::create() {
    auto state = std::make_unique<State>();
    state->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (state->epollFd < 0)
        return nullptr;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    // Level-triggered, unlike the sockets: it stays readable until get() reads the counter.
    event.events = EPOLLIN;
    // Marks the wake descriptor; a socket's data cannot equal it, as its low half would have to be
    // fd -1.
    event.data.u64 = ~uint64_t{0};
    if (state->wakeFd < 0 || ::epoll_ctl(state->epollFd, EPOLL_CTL_ADD, state->wakeFd, &event) < 0) {
        int error = errno;
        ::close(state->epollFd);
        if (state->wakeFd >= 0)
            ::close(state->wakeFd);
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<CompletionQueue>(new CompletionQueue(std::move(state)));
}

CompletionQueue::~CompletionQueue() {
    // close() wakes the threads inside get() but does not wait for them; they must have left
    // before the queue is destroyed, since they use state_ and both descriptors.
    close();
    ::close(state_->wakeFd);
    ::close(state_->epollFd);
}

bool CompletionQueue::associate(int fd, uint64_t key) {
    // The drive loops run until a call would block, with the socket's mutex held; in blocking mode
    // they would hang there.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    auto s = std::make_shared<Socket>();
    s->fd = fd;
    s->key = key;
    std::lock_guard<std::mutex> lock(state_->tableMutex);
    if (state_->sockets.count(fd)) {
        errno = EEXIST;
        return false;
    }
    s->generation = ++state_->nextGeneration;
    epoll_event event{};
    // Both directions are registered once, so posts need no epoll_ctl. With EPOLLET an event comes
    // only on a change, which is why drive must go on until would-block or an empty list.
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = (uint64_t{s->generation} << 32) | static_cast<uint32_t>(fd);
    if (::epoll_ctl(state_->epollFd, EPOLL_CTL_ADD, fd, &event) < 0)
        return false;
    state_->sockets.emplace(fd, std::move(s));
    return true;
}

bool CompletionQueue::postAccept(int listenFd, sockaddr_in* peer, void* context) {
    Request r;
    r.op = CompletionOp::Accept;
    r.out = peer;
    r.context = context;
    return state_->post(listenFd, r);
}

bool CompletionQueue::postConnect(int fd, const sockaddr_in& target, void* context) {
    Request r;
    r.op = CompletionOp::Connect;
    r.target = target;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postRecv(int fd, void* buffer, uint32_t length, void* context) {
    Request r;
    r.op = CompletionOp::Recv;
    r.buffer = static_cast<char*>(buffer);
    r.length = length;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postRecvFrom(int fd, void* buffer, uint32_t length, sockaddr_in* from,
                                   void* context) {
    Request r;
    r.op = CompletionOp::RecvFrom;
    r.buffer = static_cast<char*>(buffer);
    r.length = length;
    r.out = from;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postSend(int fd, const void* data, uint32_t length, void* context) {
    Request r;
    r.op = CompletionOp::Send;
    r.buffer = const_cast<char*>(static_cast<const char*>(data));
    r.length = length;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postSendTo(int fd, const void* data, uint32_t length,
                                 const sockaddr_in& target, void* context) {
    Request r;
    r.op = CompletionOp::SendTo;
    r.buffer = const_cast<char*>(static_cast<const char*>(data));
    r.length = length;
    r.target = target;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postShutdownSend(int fd, void* context) {
    Request r;
    r.op = CompletionOp::ShutdownSend;
    r.context = context;
    return state_->post(fd, r);
}

bool CompletionQueue::postEmpty(uint64_t key, void* context) {
    {
        // Released again before push, which locks the same mutex.
        std::lock_guard<std::mutex> lock(state_->readyMutex);
        if (state_->closed) {
            errno = EBADF;
            return false;
        }
    }
    Completion c;
    c.key = key;
    c.context = context;
    state_->push(c);
    return true;
}

bool CompletionQueue::cancel(int fd) {
    std::shared_ptr<Socket> s = state_->find(fd);
    if (!s) {
        errno = ENOTSOCK;
        return false;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    state_->cancelLocked(*s);
    return true;
}

bool CompletionQueue::dissociate(int fd) {
    std::shared_ptr<Socket> s;
    {
        std::lock_guard<std::mutex> lock(state_->tableMutex);
        auto it = state_->sockets.find(fd);
        if (it == state_->sockets.end()) {
            errno = ENOTSOCK;
            return false;
        }
        // Out of the table first, so new posts and events no longer find the socket; the flag set
        // below stops a post that already had.
        s = std::move(it->second);
        state_->sockets.erase(it);
        ::epoll_ctl(state_->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->dissociated = true;
    state_->cancelLocked(*s);
    return true;
}

// Takes completions and does the I/O too: of the threads in here, one at most waits in epoll_wait
// while others sleep on readyCv. Whoever returns from epoll_wait gives up that role, drives the
// sockets named by the events and then looks at the ready list again.
bool CompletionQueue::get(Completion& out) {
    State& st = *state_;
    std::unique_lock<std::mutex> lock(st.readyMutex);
    for (;;) {
        if (st.closed)
            return false;
        if (!st.ready.empty()) {
            out = st.ready.front();
            st.ready.pop_front();
            // More may be left in the list; this passes the wake-up on for them.
            st.wakeTakers();
            return true;
        }
        if (st.polling) {
            ++st.waiters;
            st.readyCv.wait(lock);
            --st.waiters;
            continue;
        }
        // Become the polling thread; hand the role on before doing the I/O,
        // so another thread can wait for readiness meanwhile.
        st.polling = true;
        lock.unlock();
        epoll_event events[64];
        pollingQueue = &st;
        int n = ::epoll_wait(st.epollFd, events, 64, -1);
        pollingQueue = nullptr;
        lock.lock();
        st.polling = false;
        // One waiter is enough: it finds polling false and takes over the role, or takes a
        // completion if one is ready.
        if (st.waiters > 0)
            st.readyCv.notify_one();
        lock.unlock();
        // n is -1 when a signal interrupts the wait; the loop then does nothing and get() starts
        // over.
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == ~uint64_t{0}) {
                uint64_t count;
                ssize_t got = ::read(st.wakeFd, &count, sizeof count);
                (void)got;
                continue;
            }
            st.handleEvent(events[i].data.u64);
        }
        lock.lock();
    }
}

void CompletionQueue::close() {
    std::lock_guard<std::mutex> lock(state_->readyMutex);
    if (state_->closed)
        return;
    state_->closed = true;
    state_->readyCv.notify_all();
    // The condition variable does not reach the thread in epoll_wait, so that one is woken through
    // the eventfd.
    state_->wakePoller();
}

bool ipv4Address(const char* host, uint16_t port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // inet_pton answers 0 for text it cannot read; out has been overwritten by then all the same.
    return ::inet_pton(AF_INET, host, &out.sin_addr) == 1;
}

} // namespace mrvm::platform
