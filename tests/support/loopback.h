// Loopback helpers the socket tests share: a port nobody is bound to,
// connections to 127.0.0.1, and waiting for the peer to close.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace mrvm::test {

namespace loopback_detail {

// Whether a socket of the kind can bind 127.0.0.1:port (or, with port 0,
// the port the system chose) right now.
inline bool bindable(int type, uint16_t& port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    socklen_t size = sizeof at;
    if (bound && ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return bound;
}

// Whether `mark` held no reservation of the last ten minutes and is ours now.
inline bool reserve(const std::string& mark) {
    int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat seen{};
    if (errno != EEXIST || ::stat(mark.c_str(), &seen) != 0 || std::time(nullptr) - seen.st_mtime < 600)
        return false;
    return ::utime(mark.c_str(), nullptr) == 0;  // a stale reservation: taken over
}

} // namespace loopback_detail

// A loopback port nothing is bound to, of the socket kind. It lies below
// the range the system draws port 0 and outgoing connections from, and is
// reserved for this machine's test runs for a while (a file per port, shared
// with the end-to-end drivers), so that no test running beside this one
// takes it before the caller binds it.
inline uint16_t freePort(int type = SOCK_STREAM) {
    int end = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> end;
    int start = end - 12000 > 1024 ? end - 12000 : 1024;
    const char* temp = std::getenv("TMPDIR");
    std::string folder = std::string(temp && *temp ? temp : "/tmp") + "/mrvm-test-ports-" + std::to_string(::getuid());
    if (end - start >= 1000 && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)) {
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> ports(start, end - 1);
        for (int tries = 0; tries < 100; ++tries) {
            uint16_t port = static_cast<uint16_t>(ports(pick));
            if (loopback_detail::reserve(folder + "/" + std::to_string(port)) && loopback_detail::bindable(type, port))
                return port;
        }
    }
    uint16_t port = 0;
    loopback_detail::bindable(type, port);
    return port;
}

// A TCP connection to 127.0.0.1:port; -1 when refused.
inline int connectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to 127.0.0.1:port, retrying until something listens there.
inline int connectWhenListening(uint16_t port) {
    int fd;
    while ((fd = connectLoopback(port)) < 0)
        std::this_thread::yield();
    return fd;
}

// Whether the peer closed the connection within `milliseconds` (reads and
// drops whatever arrives before that).
inline bool closedWithin(int fd, int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char drop[512];
        if (::recv(fd, drop, sizeof drop, 0) <= 0)
            return true;
    }
}

} // namespace mrvm::test
