// IPv4 sockets over the Linux calls.
#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace mrvm::platform {

// The asAddress casts treat an Ipv4Endpoint as a sockaddr_in, so size and field offsets must
// match; these checks stop the build if they drift apart.
static_assert(sizeof(Ipv4Endpoint) == sizeof(sockaddr_in));
static_assert(offsetof(Ipv4Endpoint, port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(Ipv4Endpoint, address) == offsetof(sockaddr_in, sin_addr));
static_assert(kIpv4Family == AF_INET);

namespace {

constexpr int kFirstFreeDescriptor = 3;
// Sets of the many-socket wait hold at most this many descriptors.
constexpr size_t kMaxWatched = 64;

// Reads errno, so it must run before another call can change it. Negating the value lets one
// signed result carry either a count or descriptor, or an error.
int failure() { return -errno; }

// Moves a new descriptor above the standard ones: with stdin, stdout or
// stderr closed the system hands those out, and 0 means "closed" to callers.
int aboveStandard(int fd) {
    if (fd < 0 || fd >= kFirstFreeDescriptor)
        return fd;
    // The duplicate would not inherit close-on-exec, so it is asked for here. Descriptor 1, say,
    // becomes the lowest free number from 3 up.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
    // close may overwrite errno, and callers still need the duplication's own error for failure.
    int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

const sockaddr* asAddress(const Ipv4Endpoint& endpoint) { return reinterpret_cast<const sockaddr*>(&endpoint); }
sockaddr* asAddress(Ipv4Endpoint& endpoint) { return reinterpret_cast<sockaddr*>(&endpoint); }

// The poll events that stand for each readiness bit.
short pollEvents(int32_t flags) {
    short events = 0;
    if (flags & kReadable)
        events |= POLLIN;
    if (flags & kWritable)
        events |= POLLOUT;
    if (flags & kExceptional)
        events |= POLLPRI;
    return events;
}

// A hang-up or error counts as readable, and an error as writable, because the next read or write
// then returns at once instead of blocking. poll reports both conditions unasked, so each bit is
// also checked against flags.
int32_t readyMask(short revents, int32_t flags) {
    int32_t mask = 0;
    if ((flags & kReadable) && (revents & (POLLIN | POLLHUP | POLLERR)))
        mask |= kReadable;
    if ((flags & kWritable) && (revents & (POLLOUT | POLLERR)))
        mask |= kWritable;
    if ((flags & kExceptional) && (revents & POLLPRI))
        mask |= kExceptional;
    return mask;
}

// 0 looks once without waiting, and a negative time waits without limit.
int pollTimeout(int32_t milliseconds) { return milliseconds < 0 ? -1 : milliseconds; }

int optionLevel(SocketOption option) { return option == SocketOption::tcpNoDelay ? IPPROTO_TCP : SOL_SOCKET; }

int optionName(SocketOption option) {
    switch (option) {
    case SocketOption::reuseAddress: return SO_REUSEADDR;
    case SocketOption::keepAlive: return SO_KEEPALIVE;
    case SocketOption::tcpNoDelay: return TCP_NODELAY;
    case SocketOption::broadcast: return SO_BROADCAST;
    case SocketOption::receiveBuffer: return SO_RCVBUF;
    case SocketOption::sendBuffer: return SO_SNDBUF;
    case SocketOption::listening: return SO_ACCEPTCONN;
    }
    return -1;
}

bool setBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // F_SETFL replaces the status flags as a whole, so the new set is built from the current one
    // to keep the others.
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for a non-blocking connect: writable means finished, and SO_ERROR
// says whether it worked (a refused connect polls writable too).
ConnectOutcome awaitConnect(int fd, int32_t milliseconds) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, milliseconds);
    if (ready == 0)
        return ConnectOutcome::timedOut;
    if (ready < 0)
        return errno == EINTR ? ConnectOutcome::interrupted : ConnectOutcome::failed;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return ConnectOutcome::failed;
    return ConnectOutcome::connected;
}

} // namespace

SocketError classifySocketError(int error) {
    switch (error) {
    case EINTR: return kErrorInterrupted;
    case EAGAIN: return kErrorTimedOut;  // a blocking socket answers this when SO_RCVTIMEO ran out
    case ECONNREFUSED: return kErrorRefused;
    default: return kErrorOther;
    }
}

int closedSocketError() { return EBADF; }

int openSocket(SocketKind kind) {
    int type = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
    int fd = aboveStandard(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    return fd < 0 ? failure() : fd;
}

int openNonblockingSocket(SocketKind kind) {
    int type = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
    int fd = aboveStandard(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    return fd < 0 ? failure() : fd;
}

// shutdown acts on the socket itself, so the connection ends even if another descriptor still
// refers to it; close alone only drops this descriptor.
void shutdownAndClose(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void closeSocketDescriptor(int fd) { ::close(fd); }

bool shutdownSocket(int fd, int how) {
    // Indexed by how. The range test comes first in the condition, so a value outside 0 to 2
    // answers false without reading the table.
    static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
    return how >= 0 && how <= 2 && ::shutdown(fd, kHow[how]) == 0;
}

Ipv4Endpoint endpointOf(const std::string& host, int32_t port) {
    Ipv4Endpoint endpoint{};
    endpoint.family = kIpv4Family;
    endpoint.port = htons(static_cast<uint16_t>(port));
    endpoint.address = ::inet_addr(host.c_str());
    return endpoint;
}

bool parseIpv4(const std::string& host, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

bool endpointOfAddress(const void* address, Ipv4Endpoint& out) {
    if (static_cast<const sockaddr*>(address)->sa_family != AF_INET)
        return false;
    const auto* ipv4 = static_cast<const sockaddr_in*>(address);
    out = {};
    out.family = kIpv4Family;
    out.port = ipv4->sin_port;
    out.address = ipv4->sin_addr.s_addr;
    return true;
}

int32_t portOf(const Ipv4Endpoint& endpoint) { return ntohs(endpoint.port); }

std::string dottedText(uint32_t address) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::vector<uint32_t> resolveHost(const std::string& name) {
    std::vector<uint32_t> addresses;
    std::vector<char> scratch(1024);
    hostent entry{};
    hostent* found = nullptr;
    int error = 0;
    // ERANGE means the answer did not fit, so the buffer doubles from 1024 bytes and the lookup
    // runs again, up to 1 MiB. Another error leaves found null and gives an empty list.
    while (::gethostbyname_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found, &error) == ERANGE &&
           scratch.size() < (size_t{1} << 20))
        scratch.resize(scratch.size() * 2);
    if (!found || found->h_addrtype != AF_INET || found->h_length != 4)
        return addresses;
    // The list ends with a null pointer and its entries point into scratch, which must not be
    // resized while they are read.
    for (char** item = found->h_addr_list; *item; item++) {
        uint32_t address;
        std::memcpy(&address, *item, sizeof address);
        addresses.push_back(address);
    }
    return addresses;
}

int64_t receiveBytes(int fd, void* out, uint64_t n, bool datagram) {
    // MSG_TRUNC makes a datagram read answer the full length even when it did not fit: 1500 bytes
    // read into 1000 give -EMSGSIZE, and the datagram is gone. It stays off for streams, where TCP
    // would discard the bytes instead of copying them.
    ssize_t got = ::recv(fd, out, n, datagram ? MSG_TRUNC : 0);
    if (got < 0)
        return failure();
    return static_cast<uint64_t>(got) > n ? -EMSGSIZE : got;
}

int64_t sendBytes(int fd, const void* bytes, uint64_t n) {
    // Without MSG_NOSIGNAL, writing to a connection that is gone could raise SIGPIPE; with it the
    // call fails with EPIPE. The result may be less than n.
    ssize_t put = ::send(fd, bytes, n, MSG_NOSIGNAL);
    return put < 0 ? failure() : put;
}

int64_t receiveFrom(int fd, void* out, uint64_t n, Ipv4Endpoint& from) {
    // This starts at zero, so when the call fills in no address the family does not match and from
    // keeps its old value.
    Ipv4Endpoint source{};
    socklen_t size = sizeof source;
    ssize_t got = ::recvfrom(fd, out, n, MSG_TRUNC, asAddress(source), &size);
    if (got < 0)
        return failure();
    if (static_cast<uint64_t>(got) > n)
        return -EMSGSIZE;
    if (source.family == kIpv4Family)
        from = source;
    return got;
}

int64_t sendTo(int fd, const void* bytes, uint64_t n, const Ipv4Endpoint& to) {
    ssize_t put = ::sendto(fd, bytes, n, MSG_NOSIGNAL, asAddress(to), sizeof to);
    return put < 0 ? failure() : put;
}

bool turnOnIcmpReports(int fd) {
    int on = 1;
    return ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool icmpReportsOn(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, &size) == 0 && on != 0;
}

// The queued entry carries the start of the datagram that caused it, which
// is not needed: one byte of it is read and the rest dropped.
QueuedReport takeIcmpReport(int fd) {
    QueuedReport report;
    char first;
    iovec payload{&first, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
    msghdr message{};
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // With nothing queued the call fails at once, and the report goes back as it was constructed.
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return report;
    // The kind is narrowed only for an ICMP destination-unreachable report with a port or host
    // code. An error raised on this machine, such as a datagram too large to send, stays other but
    // still passes on its error number.
    report.kind = IcmpReport::other;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(item), sizeof error);
        report.error = static_cast<int>(error.ee_errno);
        if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == ICMP_DEST_UNREACH) {
            if (error.ee_code == ICMP_PORT_UNREACH)
                report.kind = IcmpReport::portUnreachable;
            else if (error.ee_code == ICMP_HOST_UNREACH)
                report.kind = IcmpReport::hostUnreachable;
        }
    }
    return report;
}

// Turning the option off empties the error queue; reading SO_ERROR clears
// the error a report left for the next call.
bool turnOffIcmpReports(int fd) {
    int off = 0;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &off, sizeof off) != 0)
        return false;
    int pending = 0;
    socklen_t size = sizeof pending;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    return true;
}

int64_t pendingBytes(int fd) {
    // For a stream this is the count of unread bytes; for UDP it is the size of the next datagram
    // alone.
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 ? pending : failure();
}

int64_t nextDatagramLength(int fd) {
    // MSG_PEEK leaves the datagram queued, and MSG_TRUNC answers its real length although no
    // buffer is given. A blocking socket waits here for one to arrive, and an empty datagram also
    // gives 0.
    ssize_t waiting = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    return waiting < 0 ? failure() : waiting;
}

int32_t waitSocket(int fd, int32_t milliseconds, int32_t flags) {
    short events = pollEvents(flags);
    if (events == 0)
        return -EINVAL;
    pollfd waiting{fd, events, 0};
    int ready = ::poll(&waiting, 1, pollTimeout(milliseconds));
    if (ready <= 0)
        return ready < 0 ? failure() : 0;
    // poll itself succeeds for a descriptor that is not open and only marks it in revents, so the
    // error is made here.
    if (waiting.revents & POLLNVAL)
        return -EBADF;
    return readyMask(waiting.revents, flags);
}

int32_t waitSockets(const std::vector<int>& fds, int32_t flags, int32_t milliseconds, std::vector<int32_t>& ready) {
    ready.assign(fds.size(), 0);
    short events = pollEvents(flags);
    std::vector<pollfd> watched;
    for (int fd : fds) {
        if (fd == 0 || watched.size() == kMaxWatched)
            continue;
        bool seen = false;
        for (const pollfd& entry : watched)
            seen = seen || entry.fd == fd;
        if (!seen)
            watched.push_back(pollfd{fd, events, 0});
    }
    if (events == 0 || watched.empty())
        return -EINVAL;
    int answered = ::poll(watched.data(), watched.size(), pollTimeout(milliseconds));
    if (answered <= 0)
        return answered < 0 ? failure() : 0;
    int32_t count = 0;
    for (const pollfd& entry : watched) {
        if (entry.revents & POLLNVAL)
            return -EBADF;
        int32_t mask = readyMask(entry.revents, flags);
        // Conditions are counted, not descriptors: a socket both readable and writable adds 2. A
        // descriptor listed twice is counted once, but the loop below gives both of its places the
        // mask.
        count += __builtin_popcount(static_cast<uint32_t>(mask));
        for (size_t i = 0; i < fds.size(); i++)
            if (fds[i] == entry.fd)
                ready[i] = mask;
    }
    return count;
}

ConnectOutcome connectSocket(int fd, const Ipv4Endpoint& to, int32_t milliseconds) {
    // Without a positive limit the connect runs in the socket's own mode, so a blocking one takes
    // as long as the system lets it.
    if (milliseconds <= 0) {
        if (::connect(fd, asAddress(to), sizeof to) == 0)
            return ConnectOutcome::connected;
        return errno == EINTR ? ConnectOutcome::interrupted : ConnectOutcome::failed;
    }
    if (!setBlocking(fd, false))
        return ConnectOutcome::failed;
    ConnectOutcome outcome = ConnectOutcome::connected;
    // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the attempt also
    // goes on in the background, so both are waited for. A connect that succeeds at once skips the
    // wait.
    if (::connect(fd, asAddress(to), sizeof to) != 0)
        outcome = errno == EINPROGRESS || errno == EINTR ? awaitConnect(fd, milliseconds) : ConnectOutcome::failed;
    // The socket ends up blocking after success, failure or time-out, whatever mode it came in
    // with.
    setBlocking(fd, true);
    return outcome;
}

int connectEndpoint(int fd, const Ipv4Endpoint& to) {
    return ::connect(fd, asAddress(to), sizeof to) == 0 ? 0 : failure();
}

int bindSocket(int fd, const Ipv4Endpoint& at) { return ::bind(fd, asAddress(at), sizeof at) == 0 ? 0 : failure(); }

int listenSocket(int fd, int32_t backlog) { return ::listen(fd, backlog) == 0 ? 0 : failure(); }

int listenOnPort(int fd, SocketKind kind, uint16_t port, int32_t backlog) {
    int yes = 1;
    // Lets a listener bind while old connections on the port are still in TIME_WAIT. Datagram
    // sockets go without it, because Linux would let two that both set it share one port.
    if (kind == SocketKind::stream)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The zeroed address means every local IPv4 interface. With port 0 the system picks a free
    // one, which localEndpoint can then report.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        (kind == SocketKind::stream && ::listen(fd, backlog > 0 ? backlog : SOMAXCONN) < 0))
        return failure();
    return 0;
}

int acceptSocket(int fd) {
    int accepted = aboveStandard(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    return accepted < 0 ? failure() : accepted;
}

int acceptNonblocking(int fd, Ipv4Endpoint& peer) {
    Ipv4Endpoint found{};
    socklen_t size = sizeof found;
    // An accepted socket does not inherit non-blocking mode from its listener on Linux, so accept4
    // is told to set it.
    int accepted = aboveStandard(::accept4(fd, asAddress(found), &size, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (accepted < 0)
        return failure();
    peer = found;
    return accepted;
}

bool localEndpoint(int fd, Ipv4Endpoint& out) {
    Ipv4Endpoint found{};
    socklen_t size = sizeof found;
    if (::getsockname(fd, asAddress(found), &size) != 0 || found.family != kIpv4Family)
        return false;
    out = found;
    return true;
}

bool peerEndpoint(int fd, Ipv4Endpoint& out) {
    Ipv4Endpoint found{};
    socklen_t size = sizeof found;
    if (::getpeername(fd, asAddress(found), &size) != 0 || found.family != kIpv4Family)
        return false;
    out = found;
    return true;
}

bool setOption(int fd, SocketOption option, int32_t value) {
    int number = value;
    return ::setsockopt(fd, optionLevel(option), optionName(option), &number, sizeof number) == 0;
}

// Linux doubles the buffer sizes it is given and reports the doubled value:
// the halved one is what was asked for.
bool getOption(int fd, SocketOption option, int32_t& value) {
    int number = 0;
    socklen_t size = sizeof number;
    if (::getsockopt(fd, optionLevel(option), optionName(option), &number, &size) != 0)
        return false;
    // A request for 8192 bytes is held as 16384 and comes back as 8192.
    bool doubled = option == SocketOption::receiveBuffer || option == SocketOption::sendBuffer;
    value = doubled ? number / 2 : number;
    return true;
}

bool setReceiveTimeout(int fd, int32_t milliseconds) {
    // Taken as unsigned, -1 becomes 4294967295 milliseconds, about 49.7 days. 1500 splits into 1
    // second and 500000 microseconds, while 0 gives a zero timeval, which means no limit.
    uint32_t unsignedMillis = static_cast<uint32_t>(milliseconds);
    timeval limit{static_cast<time_t>(unsignedMillis / 1000), static_cast<suseconds_t>(unsignedMillis % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool setLinger(int fd, bool on, int32_t seconds) {
    // With linger on, 0 seconds makes close reset a TCP connection and drop unsent data, while a
    // longer time lets close wait for that data to go out.
    linger value{on ? 1 : 0, static_cast<uint16_t>(seconds)};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool makeNonblocking(int fd) { return setBlocking(fd, false); }

bool getLinger(int fd, bool& on) {
    linger value{};
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &size) != 0)
        return false;
    on = value.l_onoff == 1;
    return true;
}

} // namespace mrvm::platform
