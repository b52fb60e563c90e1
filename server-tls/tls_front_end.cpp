// The HTTPS front end: a listener shared by a few polling loops, each of which
// accepts, handshakes and pumps its own connections with non-blocking
// sockets. A connection belongs to the loop that accepted it, so nothing of
// one connection is shared between threads.
//
// A connection moves bytes through two 16 KiB buffers, one per direction;
// a full buffer stops reading from its source until the other side took it
// (backpressure). The client's close_notify becomes a half-close toward the
// daemon; the daemon's close of its end becomes a close_notify to the client,
// after which the connection ends.
#include "server-tls/tls_front_end.h"

#include <microhttpd.h>
#include <openssl/err.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/local_sockets.h"
#include "platform/machine.h"
#include "platform/net.h"
#include "platform/readiness_poller.h"
#include "platform/signals.h"
#include "server-tls/tls_context.h"

namespace mrvm::tls {

namespace {

using Clock = std::chrono::steady_clock;
using platform::kReadable;
using platform::kWritable;

constexpr size_t kChunk = 16 * 1024;
// The loops share the processors the process may run on with the daemon's
// threads: one loop for every two processors, at least two and at most four.
constexpr int kFewestLoops = 2;
constexpr int kMostLoops = 4;
constexpr int kTickMs = 200;  // how often handshake deadlines are looked at
constexpr int32_t kDefaultHandshakeSeconds = 10;
// How long a stopping front end lets its connections flush what the daemon
// wrote before it ends them.
constexpr auto kDrainTime = std::chrono::seconds(1);

struct Link;

// What a poller's entry points at.
struct Watch {
    enum Kind { Listener, Client, Daemon } kind;
    Link* link;
};

// Bytes on their way in one direction.
struct Buffer {
    char bytes[kChunk];
    size_t at = 0;
    size_t end = 0;

    bool empty() const { return at == end; }
    void filled(size_t n) {
        at = 0;
        end = n;
    }
    void taken(size_t n) {
        at += n;
        if (at == end)
            at = end = 0;
    }
};

// One client connection, from accept to close.
struct Link {
    int client = -1;     // the TCP socket
    int daemonEnd = -1;  // our end of the pair; the daemon holds the other
    SSL* ssl = nullptr;
    platform::Ipv4Endpoint address{};
    Clock::time_point deadline;  // when an unfinished handshake ends
    bool handedOver = false;     // the daemon has the connection
    bool closed = false;
    bool clientDone = false;  // the client sent close_notify
    bool daemonShut = false;  // our writes toward the daemon are shut
    bool daemonDone = false;  // the daemon closed its end
    int32_t clientEvents = 0;  // readiness watched for (kReadable, kWritable); 0: not watched
    int32_t daemonEvents = 0;
    Watch clientWatch{Watch::Client, this};
    Watch daemonWatch{Watch::Daemon, this};
    Buffer toDaemon;
    Buffer toClient;
};

class FrontEnd;

// One polling thread and the connections it accepted.
class Loop {
public:
    explicit Loop(FrontEnd& front);
    ~Loop();
    bool ready() const { return poller != nullptr; }
    void start() { thread = std::thread([this] { run(); }); }
    void join() {
        if (thread.joinable())
            thread.join();
    }
    void nudge() { poller->wake(); }

private:
    void run();
    void acceptClients();
    void dropListener();
    // Moves the connection on as far as it goes after an event of `from`;
    // false when it is to end.
    bool advance(Link& link, Watch::Kind from);
    bool pump(Link& link, bool clientReady, bool daemonReady, int32_t& clientWant, int32_t& daemonWant);
    void watch(int fd, Watch& watch, int32_t& current, int32_t wanted);
    void close(Link* link);
    void closeIf(bool (*doomed)(const Link&, Clock::time_point), Clock::time_point now);

    FrontEnd& front;
    std::unique_ptr<platform::ReadinessPoller> poller;  // null when none could be made
    bool listening = false;
    Clock::time_point nextScan;  // when handshake deadlines are next looked at
    Watch listenerWatch{Watch::Listener, nullptr};
    std::set<Link*> links;
    std::vector<Link*> ended;  // closed during one batch of events; freed after it
    std::thread thread;
};

class FrontEnd final : public HttpsFrontEnd {
public:
    FrontEnd(ServerContext context, int listener, const HttpsSettings& settings);
    ~FrontEnd() override;
    void serve(MHD_Daemon* daemon) override;
    void quiesce() override;
    void detach() override;

    // Whether one more connection from `address` fits the limits; counts it when it does.
    bool admit(uint32_t address);
    void release(uint32_t address);
    // Gives the connection to the daemon over a new socket pair.
    bool handOver(Link& link);

    SSL_CTX* context() const { return serverContext.get(); }
    int listener() const { return listenSocket; }
    std::chrono::seconds handshakeTime() const { return handshakeLimit; }
    bool quiesced() const { return quiescing.load(); }
    bool detached() const { return detaching.load(); }
    // Set once the daemon has stopped: the loops end by `endBy`.
    bool ending(Clock::time_point& by) const {
        if (!endingFlag.load(std::memory_order_acquire))
            return false;
        by = endBy;
        return true;
    }

private:
    void nudgeAll() {
        std::lock_guard<std::mutex> guard(loopsLock);
        for (auto& loop : loops)
            loop->nudge();
    }

    ServerContext serverContext;
    int listenSocket;
    int32_t maxConnections;
    int32_t ipConnectionLimit;
    std::chrono::seconds handshakeLimit;
    // Guarded by loopsLock: a server may be stopped from a daemon thread
    // while serve is still starting the loops.
    std::mutex loopsLock;
    std::vector<std::unique_ptr<Loop>> loops;
    bool serving = false;

    std::mutex daemonLock;
    MHD_Daemon* daemon = nullptr;  // guarded by daemonLock; null once detached

    std::mutex countLock;
    int32_t live = 0;  // connections from accept to close; guarded by countLock
    std::map<uint32_t, int32_t> perAddress;  // guarded by countLock

    std::atomic<bool> quiescing{false};
    std::atomic<bool> detaching{false};
    std::atomic<bool> endingFlag{false};
    Clock::time_point endBy;  // written before endingFlag is set
};

// Why an OpenSSL call on a loop's thread returned `result` (0 or less).
// SSL_get_error reads the thread's error queue, which must be empty before
// the call; the loops keep it so by emptying it after each failed call and
// after those that may leave entries when they succeed (a finished
// handshake, SSL_free), not before every read and write: emptying it costs
// about as much again as sealing a small record.
int failureOf(SSL* ssl, int result) {
    int failure = SSL_get_error(ssl, result);
    ERR_clear_error();
    return failure;
}

// ---------------------------------------------------------------------------
// The loop

Loop::Loop(FrontEnd& owner) : front(owner), poller(platform::ReadinessPoller::create()) {
    // One loop is woken per waiting client.
    listening = poller && poller->watchShared(front.listener(), &listenerWatch);
}

Loop::~Loop() {
    for (Link* link : std::set<Link*>(links))
        close(link);
    for (Link* link : ended)
        delete link;
}

void Loop::run() {
    // OpenSSL writes to the client with plain write(): toward a client that
    // reset the connection that raises SIGPIPE, which would end the process.
    // Blocked on this thread, the write fails with EPIPE and the link ends.
    platform::blockPipeSignal();
    void* ready[platform::ReadinessPoller::kMaxReady];
    for (;;) {
        int n = poller->wait(ready, platform::ReadinessPoller::kMaxReady, kTickMs);
        for (int i = 0; i < n; i++) {
            auto* watch = static_cast<Watch*>(ready[i]);
            switch (watch->kind) {
            case Watch::Listener:
                acceptClients();
                break;
            case Watch::Client:
            case Watch::Daemon:
                if (!watch->link->closed && !advance(*watch->link, watch->kind))
                    close(watch->link);
                break;
            }
        }
        for (Link* link : ended)
            delete link;
        ended.clear();

        Clock::time_point now = Clock::now();
        if (listening && (front.quiesced() || front.detached()))
            dropListener();
        if (front.detached()) {
            closeIf([](const Link& link, Clock::time_point) { return !link.handedOver; }, now);
        } else if (now >= nextScan) {
            closeIf([](const Link& link, Clock::time_point at) { return !link.handedOver && at >= link.deadline; },
                    now);
            nextScan = now + std::chrono::milliseconds(kTickMs);
        }
        Clock::time_point endBy;
        if (front.ending(endBy) && (links.empty() || now >= endBy))
            break;
    }
    for (Link* link : std::set<Link*>(links))
        close(link);
    for (Link* link : ended)
        delete link;
    ended.clear();
}

void Loop::dropListener() {
    poller->unwatch(front.listener());
    listening = false;
}

void Loop::acceptClients() {
    for (int i = 0; i < 64; i++) {
        platform::Ipv4Endpoint address{};
        int client = platform::acceptNonblocking(front.listener(), address);
        if (client < 0) {
            if (client == -EINTR || client == -ECONNABORTED)
                continue;
            // A quiesced or stopped listener answers EINVAL.
            if (client == -EINVAL)
                dropListener();
            return;
        }
        if (front.detached() || address.family != platform::kIpv4Family || !front.admit(address.address)) {
            platform::closeSocketDescriptor(client);
            continue;
        }
        auto* link = new Link;
        link->client = client;
        link->address = address;
        link->deadline = Clock::now() + front.handshakeTime();
        ERR_clear_error();
        link->ssl = SSL_new(front.context());
        if (!link->ssl || SSL_set_fd(link->ssl, client) != 1) {
            links.insert(link);
            close(link);
            continue;
        }
        SSL_set_accept_state(link->ssl);
        links.insert(link);
        watch(link->client, link->clientWatch, link->clientEvents, kReadable);
    }
}

// The wanted readiness of a descriptor, watched, changed or no longer watched.
void Loop::watch(int fd, Watch& entry, int32_t& current, int32_t wanted) {
    if (wanted == current)
        return;
    if (current == 0)
        poller->watch(fd, wanted, &entry);
    else if (wanted == 0)
        poller->unwatch(fd);
    else
        poller->change(fd, wanted, &entry);
    current = wanted;
}

bool Loop::advance(Link& link, Watch::Kind from) {
    int32_t clientWant = 0;
    int32_t daemonWant = 0;
    if (!link.handedOver) {
        ERR_clear_error();
        int done = SSL_do_handshake(link.ssl);
        if (done != 1) {
            switch (failureOf(link.ssl, done)) {
            case SSL_ERROR_WANT_READ: clientWant = kReadable; break;
            case SSL_ERROR_WANT_WRITE: clientWant = kWritable; break;
            default: return false;
            }
            watch(link.client, link.clientWatch, link.clientEvents, clientWant);
            return true;
        }
        ERR_clear_error();
        if (!front.handOver(link))
            return false;
    }
    if (!pump(link, from == Watch::Client, from == Watch::Daemon, clientWant, daemonWant))
        return false;
    watch(link.client, link.clientWatch, link.clientEvents, clientWant);
    watch(link.daemonEnd, link.daemonWatch, link.daemonEvents, daemonWant);
    return true;
}

// Moves bytes both ways until nothing moves; leaves in the two masks what
// each socket must become ready for. A socket is read only while it may hold
// bytes: its event came in (`clientReady`, `daemonReady`) and no read since
// came back short. One that is not read stays watched for reading and, the
// poller being level-triggered, reports again; the reads that would only
// answer EAGAIN are left out. Bytes OpenSSL read ahead are taken whatever the
// socket said, as no event announces them.
bool Loop::pump(Link& link, bool clientReady, bool daemonReady, int32_t& clientWant, int32_t& daemonWant) {
    for (bool moved = true; moved;) {
        moved = false;
        clientWant = daemonWant = 0;

        if (link.toDaemon.empty() && !link.clientDone && !link.daemonDone) {
            if (!clientReady && !SSL_has_pending(link.ssl)) {
                clientWant |= kReadable;
            } else {
                int n = SSL_read(link.ssl, link.toDaemon.bytes, kChunk);
                if (n > 0) {
                    link.toDaemon.filled(static_cast<size_t>(n));
                    moved = true;
                    clientReady = static_cast<size_t>(n) == kChunk;
                } else {
                    switch (failureOf(link.ssl, n)) {
                    case SSL_ERROR_ZERO_RETURN: link.clientDone = moved = true; break;
                    case SSL_ERROR_WANT_READ:
                        clientWant |= kReadable;
                        clientReady = false;
                        break;
                    case SSL_ERROR_WANT_WRITE: clientWant |= kWritable; break;
                    default: return false;  // a broken session, or TCP closed without close_notify
                    }
                }
            }
        }
        if (!link.toDaemon.empty()) {
            const Buffer& out = link.toDaemon;
            int64_t n = platform::sendBytes(link.daemonEnd, out.bytes + out.at, out.end - out.at);
            if (n > 0) {
                link.toDaemon.taken(static_cast<size_t>(n));
                moved = true;
            } else if (n == -EAGAIN || n == -EWOULDBLOCK) {
                daemonWant |= kWritable;
            } else if (n != -EINTR) {
                return false;
            }
        }
        if (link.clientDone && link.toDaemon.empty() && !link.daemonShut) {
            platform::shutdownSocket(link.daemonEnd, 1);
            link.daemonShut = true;
        }

        if (link.toClient.empty() && !link.daemonDone) {
            int64_t n = daemonReady ? platform::receiveBytes(link.daemonEnd, link.toClient.bytes, kChunk, false)
                                    : -EAGAIN;
            if (n > 0) {
                link.toClient.filled(static_cast<size_t>(n));
                moved = true;
                daemonReady = static_cast<size_t>(n) == kChunk;
            } else if (n == 0) {
                link.daemonDone = moved = true;
            } else if (n == -EAGAIN || n == -EWOULDBLOCK) {
                daemonWant |= kReadable;
                daemonReady = false;
            } else if (n != -EINTR) {
                return false;
            }
        }
        if (!link.toClient.empty()) {
            const Buffer& out = link.toClient;
            int n = SSL_write(link.ssl, out.bytes + out.at, static_cast<int>(out.end - out.at));
            if (n > 0) {
                link.toClient.taken(static_cast<size_t>(n));
                moved = true;
            } else {
                switch (failureOf(link.ssl, n)) {
                case SSL_ERROR_WANT_WRITE: clientWant |= kWritable; break;
                case SSL_ERROR_WANT_READ: clientWant |= kReadable; break;
                default: return false;
                }
            }
        }
        if (link.daemonDone && link.toClient.empty()) {
            // Everything the daemon wrote went out: close_notify, then the end.
            int sent = SSL_shutdown(link.ssl);
            if (sent >= 0)
                return false;
            switch (failureOf(link.ssl, sent)) {
            case SSL_ERROR_WANT_WRITE: clientWant = kWritable; break;
            case SSL_ERROR_WANT_READ: clientWant = kReadable; break;
            default: return false;
            }
            daemonWant = 0;
            return true;
        }
    }
    return true;
}

void Loop::close(Link* link) {
    if (link->closed)
        return;
    link->closed = true;
    // Closing alone would not do: a child forked meanwhile may still hold the
    // descriptors, and their entries would go on reporting a freed link.
    watch(link->client, link->clientWatch, link->clientEvents, 0);
    if (link->daemonEnd >= 0)
        watch(link->daemonEnd, link->daemonWatch, link->daemonEvents, 0);
    if (link->ssl) {
        ERR_clear_error();
        SSL_free(link->ssl);
        ERR_clear_error();
    }
    platform::closeSocketDescriptor(link->client);
    if (link->daemonEnd >= 0)
        platform::closeSocketDescriptor(link->daemonEnd);
    front.release(link->address.address);
    links.erase(link);
    ended.push_back(link);
}

void Loop::closeIf(bool (*doomed)(const Link&, Clock::time_point), Clock::time_point now) {
    std::vector<Link*> doomedLinks;
    for (Link* link : links)
        if (doomed(*link, now))
            doomedLinks.push_back(link);
    for (Link* link : doomedLinks)
        close(link);
    for (Link* link : ended)
        delete link;
    ended.clear();
}

// ---------------------------------------------------------------------------
// The front end

FrontEnd::FrontEnd(ServerContext context, int listener, const HttpsSettings& settings)
    : serverContext(std::move(context)),
      listenSocket(listener),
      maxConnections(settings.maxConnections),
      ipConnectionLimit(settings.ipConnectionLimit),
      handshakeLimit(settings.connectionTimeout > 0 ? settings.connectionTimeout : kDefaultHandshakeSeconds) {}

FrontEnd::~FrontEnd() {
    detach();
    endBy = Clock::now() + kDrainTime;
    endingFlag.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> guard(loopsLock);
    for (auto& loop : loops)
        loop->nudge();
    for (auto& loop : loops)
        loop->join();
    loops.clear();
    platform::closeSocketDescriptor(listenSocket);
}

void FrontEnd::serve(MHD_Daemon* running) {
    std::lock_guard<std::mutex> loopsGuard(loopsLock);
    if (serving)
        return;
    serving = true;
    {
        std::lock_guard<std::mutex> guard(daemonLock);
        if (detaching.load())
            return;
        daemon = running;
    }
    int count = std::clamp(platform::usableProcessors() / 2, kFewestLoops, kMostLoops);
    for (int i = 0; i < count; i++) {
        auto loop = std::make_unique<Loop>(*this);
        if (!loop->ready())
            continue;
        loop->start();
        loops.push_back(std::move(loop));
    }
}

void FrontEnd::quiesce() {
    if (quiescing.exchange(true))
        return;
    // The port stops listening at once; waiting clients are refused.
    platform::shutdownSocket(listenSocket, 0);
    nudgeAll();
}

void FrontEnd::detach() {
    if (detaching.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> guard(daemonLock);
        daemon = nullptr;
    }
    platform::shutdownSocket(listenSocket, 2);
    nudgeAll();
}

bool FrontEnd::admit(uint32_t address) {
    std::lock_guard<std::mutex> guard(countLock);
    if (maxConnections >= 0 && live >= maxConnections)
        return false;
    auto found = perAddress.find(address);
    // A per-address limit of 0 is none, as for the daemon.
    if (ipConnectionLimit > 0 && found != perAddress.end() && found->second >= ipConnectionLimit)
        return false;
    perAddress[address]++;
    live++;
    return true;
}

void FrontEnd::release(uint32_t address) {
    std::lock_guard<std::mutex> guard(countLock);
    live--;
    auto found = perAddress.find(address);
    if (found != perAddress.end() && --found->second <= 0)
        perAddress.erase(found);
}

bool FrontEnd::handOver(Link& link) {
    int pair[2];
    if (!platform::socketPair(pair))
        return false;
    link.daemonEnd = pair[0];
    link.handedOver = true;
    std::lock_guard<std::mutex> guard(daemonLock);
    if (!daemon) {
        platform::closeSocketDescriptor(pair[1]);
        return false;
    }
    // The daemon owns its end from here on, and closes it itself when it refuses it.
    return MHD_add_connection(daemon, pair[1], reinterpret_cast<const sockaddr*>(&link.address),
                              sizeof link.address) == MHD_YES;
}

// A listening socket on every address of the port; -1 when it cannot be had.
int openListener(uint16_t port, int32_t backlog) {
    int fd = platform::openNonblockingSocket(platform::SocketKind::stream);
    if (fd < 0)
        return -1;
    if (platform::listenOnPort(fd, platform::SocketKind::stream, port, backlog) != 0) {
        platform::closeSocketDescriptor(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<HttpsFrontEnd> makeTlsFrontEnd(const HttpsSettings& settings) {
    ServerContext context = makeServerContext(settings.certificate, settings.key);
    if (!context)
        return nullptr;
    int listener = openListener(settings.port, settings.listenBacklog);
    if (listener < 0)
        return nullptr;
    return std::make_unique<FrontEnd>(std::move(context), listener, settings);
}

void installHttpsFrontEnd() { setHttpsFrontEndMaker(&makeTlsFrontEnd); }

} // namespace mrvm::tls
