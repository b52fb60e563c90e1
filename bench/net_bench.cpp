// The network benchmark's native side (bench/net-run runs it).
//
//   mrvm_net_bench server PORT
//       a plain edge-triggered epoll echo server: one loop per core, each on
//       its own SO_REUSEPORT listening socket; runs until it is killed.
//   mrvm_net_bench client PORT CONNECTIONS SECONDS MESSAGE_BYTES
//       CONNECTIONS connections, each sending one message and waiting for
//       its echo before the next, for SECONDS; prints
//       "messages/s p50_us p99_us". A message starting with 'q' is sent last.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Runs one independent echo loop with its own listener and epoll set; nothing is shared with the
// other loops, so there is no locking. The kernel spreads new connections over the listeners, and
// a connection stays with the loop that accepted it.
void serverLoop(uint16_t port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Must be set before bind: without it the second loop's bind to the same port would fail with
    // "address in use" and end the process.
    setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in a = loopback(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(listener, SOMAXCONN) < 0) {
        perror("listen");
        exit(1);
    }
    int ep = epoll_create1(0);
    epoll_event e{};
    // The listener is level-triggered, unlike the connections below: a connection still waiting in
    // its queue is reported again by the next epoll_wait.
    e.events = EPOLLIN;
    e.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e);
    epoll_event events[256];
    char buffer[16384];
    for (;;) {
        int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                // Takes every waiting connection; the listener is non-blocking, so accept4 returns
                // -1 once the queue is empty instead of stalling the loop.
                while ((c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    epoll_event ce{};
                    // Edge-triggered: a connection is reported when new data arrives, not while
                    // old data remains. The recv loop below therefore has to read until EAGAIN, or
                    // the leftover bytes could sit unanswered.
                    ce.events = EPOLLIN | EPOLLET | EPOLLRDHUP;
                    ce.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                }
                continue;
            }
            for (;;) {
                ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    // Small echoes fit the send buffer: a blocking retry is rare.
                    ssize_t at = 0;
                    while (at < got) {
                        ssize_t sent = send(fd, buffer + at, got - at, MSG_NOSIGNAL);
                        // On EAGAIN the loop tries the same bytes again. Another error drops the
                        // rest of this block, and the next recv decides whether the socket is
                        // closed. MSG_NOSIGNAL turns a write to a closed peer into an error here,
                        // where SIGPIPE would end the process.
                        if (sent < 0 && errno != EAGAIN)
                            break;
                        if (sent > 0)
                            at += sent;
                    }
                    continue;
                }
                if (got < 0 && errno == EAGAIN)
                    break;
                // Reached when the peer has closed (0) or on an error other than EAGAIN. Closing
                // the descriptor also takes it out of the epoll set.
                close(fd);
                break;
            }
        }
    }
}

// One client thread's tally. Its thread alone writes it, and client() reads it after joining, so
// it needs no lock.
struct Result {
    uint64_t messages = 0;
    std::vector<uint32_t> roundTrips;  // microseconds
};

// One thread driving its share of the connections.
void clientLoop(uint16_t port, int connections, double seconds, int bytes, Result& out) {
    int ep = epoll_create1(0);
    std::vector<int> fds;
    std::vector<Clock::time_point> sentAt(connections);
    std::vector<int> received(connections, 0);
    // Filled with 'm', so a measured message cannot be mistaken for the closing one that starts
    // with 'q'.
    std::vector<char> message(bytes, 'm');
    std::vector<char> buffer(bytes * 4);
    int yes = 1;
    for (int i = 0; i < connections; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(port);
        // Lets the client start before the server listens: it retries every 25 ms, about 5 seconds
        // in all, before giving up. Each try uses a new socket, since one whose connect failed is
        // not portably reusable.
        for (int tries = 0; connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0; ++tries) {
            if (tries > 200) {
                perror("connect");
                exit(1);
            }
            close(fd);
            usleep(25000);
            fd = socket(AF_INET, SOCK_STREAM, 0);
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        epoll_event e{};
        e.events = EPOLLIN;
        // Events carry the connection's index, not its descriptor, so that fds, sentAt and
        // received can all be looked up with it.
        e.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    // Set after this thread's connections are up, so connecting does not eat into the measured
    // seconds.
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int i = 0; i < connections; ++i) {
        sentAt[i] = Clock::now();
        send(fds[i], message.data(), bytes, MSG_NOSIGNAL);
    }
    epoll_event events[256];
    int open = connections;
    while (open > 0) {
        // A whole second without any event ends the loop even if connections are still open; they
        // are closed below.
        int n = epoll_wait(ep, events, 256, 1000);
        if (n <= 0)
            break;
        // One clock reading serves the whole batch of events. It ends the round trip of each echo
        // completed in the batch and starts the next one, so time spent on earlier events of the
        // batch counts in the following round trip.
        auto now = Clock::now();
        for (int k = 0; k < n; ++k) {
            int i = static_cast<int>(events[k].data.u32);
            // The socket is blocking, but epoll has just reported it readable, so recv returns
            // with what is there.
            ssize_t got = recv(fds[i], buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
                --open;
                continue;
            }
            // TCP may deliver an echo in pieces. With 100-byte messages, reads of 60 and 40 bytes
            // give 60, which waits for more, then 100, which completes the message and leaves 0.
            received[i] += static_cast<int>(got);
            if (received[i] < bytes)
                continue;
            received[i] -= bytes;
            ++out.messages;
            out.roundTrips.push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - sentAt[i]).count()));
            // After the deadline the echo still counts, but nothing more is sent; the loop ends
            // once each connection has had its last echo.
            if (now >= end) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
                --open;
                continue;
            }
            sentAt[i] = now;
            send(fds[i], message.data(), bytes, MSG_NOSIGNAL);
        }
    }
    for (int fd : fds)
        close(fd);
    close(ep);
}

int client(uint16_t port, int connections, double seconds, int bytes) {
    int threads = std::min(4, connections);
    std::vector<Result> results(threads);
    std::vector<std::thread> runners;
    auto begun = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // Spreads the remainder over the first threads: 10 connections on 4 threads give 3, 3, 2
        // and 2.
        int share = connections / threads + (t < connections % threads ? 1 : 0);
        // std::ref is needed because std::thread copies its arguments. results already has its
        // final size, so the references stay valid.
        runners.emplace_back(clientLoop, port, share, seconds, bytes, std::ref(results[t]));
    }
    for (auto& r : runners)
        r.join();
    // The rate is divided by the time really spent, including connecting and the last echoes, not
    // by the requested seconds.
    double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
    uint64_t messages = 0;
    std::vector<uint32_t> all;
    for (auto& r : results) {
        messages += r.messages;
        all.insert(all.end(), r.roundTrips.begin(), r.roundTrips.end());
    }
    std::sort(all.begin(), all.end());
    // Percentiles are picked by index from the sorted times: with 200 samples, p50 is element 100
    // and p99 element 198. Without samples both print as 0.
    uint32_t p50 = all.empty() ? 0 : all[all.size() / 2];
    uint32_t p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    printf("%.0f %u %u\n", messages / elapsed, p50, p99);
    // Ends an /Unsi server that waits for it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        send(fd, "q", 1, MSG_NOSIGNAL);
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "server") == 0) {
        uint16_t port = static_cast<uint16_t>(atoi(argv[2]));
        // hardware_concurrency may return 0 when the count is unknown; one loop still runs then.
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> loops;
        for (unsigned i = 0; i < cores; ++i)
            loops.emplace_back(serverLoop, port);
        for (auto& l : loops)
            l.join();
        return 0;
    }
    if (argc == 6 && strcmp(argv[1], "client") == 0)
        return client(static_cast<uint16_t>(atoi(argv[2])), atoi(argv[3]), atof(argv[4]), atoi(argv[5]));
    fprintf(stderr, "usage: %s server PORT | client PORT CONNECTIONS SECONDS MESSAGE_BYTES\n", argv[0]);
    return 2;
}
