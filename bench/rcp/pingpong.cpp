// The floor of the remote-call benchmark: a plain C ping-pong of the bytes
// one call of int add(handle, a, b) puts on the wire (a 34-byte request, a
// 29-byte reply) over a Unix stream socket and over TCP on 127.0.0.1.
// Blocking sockets, one server thread per connection, each client thread
// on its own connection.
//
// Usage: mrvm_rcp_pingpong unix|tcp THREADS CALLS
// Prints "THREADS CALLS MILLISECONDS" (the calls split over the threads).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRequestBytes = 34;  // 24-byte header, two int parameters
constexpr size_t kReplyBytes = 29;    // 24-byte header, one int parameter

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

bool transfer(int fd, char* bytes, size_t length, bool sending) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = sending ? ::write(fd, bytes + done, length - done) : ::read(fd, bytes + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void noDelay(int fd, bool tcp) {
    int on = 1;
    if (tcp)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A listening socket of the kind, its address in `address`/`length`.
int listenOn(bool tcp, sockaddr_storage& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    int fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        die("socket");
    if (tcp) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        // An abstract address: nothing left in the file system.
        auto* un = reinterpret_cast<sockaddr_un*>(&address);
        un->sun_family = AF_UNIX;
        std::string name = "mrvm_rcp_pingpong_" + std::to_string(::getpid());
        std::memcpy(un->sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0)
        die("bind");
    if (tcp && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("getsockname");
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return std::fprintf(stderr, "usage: %s unix|tcp THREADS CALLS\n", argv[0]), 2;
    bool tcp = std::strcmp(argv[1], "tcp") == 0;
    int threads = std::atoi(argv[2]);
    long calls = std::atol(argv[3]) / threads;

    sockaddr_storage address;
    socklen_t length;
    int listener = listenOn(tcp, address, length);
    std::vector<std::thread> servers;
    std::thread acceptor([&] {
        for (int i = 0; i < threads; i++) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                die("accept");
            noDelay(fd, tcp);
            servers.emplace_back([fd] {
                char request[kRequestBytes], reply[kReplyBytes] = {};
                while (transfer(fd, request, sizeof request, false)) {
                    std::memcpy(reply, request, 24);  // the reply carries the request's ids
                    if (!transfer(fd, reply, sizeof reply, true))
                        break;
                }
                ::close(fd);
            });
        }
    });

    std::vector<int> clients(threads);
    for (int& fd : clients) {
        fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
            die("connect");
        noDelay(fd, tcp);
    }
    acceptor.join();

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int fd : clients)
        callers.emplace_back([fd, calls] {
            char request[kRequestBytes] = {}, reply[kReplyBytes];
            for (long i = 0; i < calls; i++)
                if (!transfer(fd, request, sizeof request, true) || !transfer(fd, reply, sizeof reply, false))
                    die("ping-pong");
        });
    for (std::thread& t : callers)
        t.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    for (int fd : clients)
        ::close(fd);
    for (std::thread& t : servers)
        t.join();
    ::close(listener);
    std::printf("%d %ld %lld\n", threads, calls * threads, static_cast<long long>(ms));
    return 0;
}
