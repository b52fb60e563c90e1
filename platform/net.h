// IPv4 sockets for the socket natives: blocking TCP and UDP sockets, waits
// for readiness, options, addresses and name lookup.
//
// Sockets are Linux descriptors, never 0-2: callers keep 0 to mean "closed".
// Calls that fail answer minus the error number (an errno value) unless
// they say otherwise. Sends never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrvm::platform {

// An IPv4 socket address in the system's own 16-byte layout: family in host
// order (2 for IPv4), port and address in network order, 8 zero bytes.
struct Ipv4Endpoint {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};
static_assert(sizeof(Ipv4Endpoint) == 16);

inline constexpr uint16_t kIpv4Family = 2;

// Readiness bits, as waits take and answer them.
inline constexpr int32_t kReadable = 1;
inline constexpr int32_t kWritable = 2;
inline constexpr int32_t kExceptional = 4;

// Error numbers the natives tell apart.
enum SocketError : int32_t {
    kErrorInterrupted,  // a signal interrupted the call
    kErrorTimedOut,     // the receive time-out ran out
    kErrorRefused,      // a port reported unreachable
    kErrorOther,
};
SocketError classifySocketError(int error);
// The error number of a call on a closed socket (EBADF).
int closedSocketError();

enum class SocketKind { stream, datagram };

// A new IPv4 socket (close-on-exec, above descriptor 2); minus the error number when none can be made.
int openSocket(SocketKind kind);
// The same, non-blocking, for the completion queue.
int openNonblockingSocket(SocketKind kind);
// Shuts both directions down, which wakes calls blocked on it, then closes.
void shutdownAndClose(int fd);
// Closes the descriptor alone, after a shutdown.
void closeSocketDescriptor(int fd);
// `how`: 0 receiving, 1 sending, 2 both. False when it fails.
bool shutdownSocket(int fd, int how);

// The endpoint of dotted text and a port (low 16 bits); the text goes
// through inet_addr, so text it rejects gives 255.255.255.255.
Ipv4Endpoint endpointOf(const std::string& host, int32_t port);
// Dotted text through inet_pton; false when the text is no IPv4 address.
bool parseIpv4(const std::string& host, uint32_t& address);
// The endpoint of a socket address a library hands over (a sockaddr);
// false, `out` untouched, when it is no IPv4 address.
bool endpointOfAddress(const void* address, Ipv4Endpoint& out);
// The port of an endpoint in host order.
int32_t portOf(const Ipv4Endpoint& endpoint);
// "a.b.c.d" of an address in network order.
std::string dottedText(uint32_t address);
// The IPv4 addresses of a name, in the resolver's order (network order); empty when it does not resolve.
std::vector<uint32_t> resolveHost(const std::string& name);

// One receive or send of up to n bytes: the count, or minus the error
// number. A datagram longer than n is consumed and answers -EMSGSIZE.
int64_t receiveBytes(int fd, void* out, uint64_t n, bool datagram);
int64_t sendBytes(int fd, const void* bytes, uint64_t n);
int64_t receiveFrom(int fd, void* out, uint64_t n, Ipv4Endpoint& from);
int64_t sendTo(int fd, const void* bytes, uint64_t n, const Ipv4Endpoint& to);

// ICMP error reports on a datagram socket. While they are on, each report
// also reaches an unconnected socket: it fails the socket's next call with
// its error number and waits in the socket's error queue until taken. Off
// (the system's default), only a connected socket hears of refused ports.
enum class IcmpReport { none, portUnreachable, hostUnreachable, other };
struct QueuedReport {
    IcmpReport kind = IcmpReport::none;
    int error = 0;  // the error number the report stands for; 0 when it gave none
};
// Turns the reports on; false when it fails.
bool turnOnIcmpReports(int fd);
bool icmpReportsOn(int fd);
// Takes the oldest report queued, without waiting; kind none when none is.
QueuedReport takeIcmpReport(int fd);
// Turns the reports off, dropping those queued and the error left for the
// next call; false when it fails.
bool turnOffIcmpReports(int fd);

// Bytes waiting to be received; minus the error number when the query fails.
int64_t pendingBytes(int fd);
// The length of the next datagram, left waiting (a blocking socket waits
// for one); minus the error number.
int64_t nextDatagramLength(int fd);

// Waits until the socket is ready as `flags` asks (milliseconds, -1 without
// limit): the mask of what it is ready for, 0 after the time-out, minus the
// error number (EINVAL when flags asks for nothing).
int32_t waitSocket(int fd, int32_t milliseconds, int32_t flags);

// The readiness wait over many sockets: descriptors 0 are skipped, and at
// most 64 distinct ones are watched. `ready` receives each descriptor's
// mask. Answers the number of ready (descriptor, kind) pairs, 0 after the
// time-out, minus the error number (EINVAL when nothing is watched).
int32_t waitSockets(const std::vector<int>& fds, int32_t flags, int32_t milliseconds, std::vector<int32_t>& ready);

// How a connection attempt ended.
enum class ConnectOutcome { connected, failed, timedOut, interrupted };
// Connects; with milliseconds > 0 a refused or unreachable peer ends the
// attempt at once and a silent one after the time-out. The socket stays blocking.
ConnectOutcome connectSocket(int fd, const Ipv4Endpoint& to, int32_t milliseconds);
// A plain connect (datagram sockets): 0 or minus the error number.
int connectEndpoint(int fd, const Ipv4Endpoint& to);
int bindSocket(int fd, const Ipv4Endpoint& at);
int listenSocket(int fd, int32_t backlog);
// Binds the socket to `port` of every local address; a stream socket reuses
// the address and then listens with `backlog`, or with the system's largest
// when it is 0 or less. 0 or minus the error number.
int listenOnPort(int fd, SocketKind kind, uint16_t port, int32_t backlog = 0);
// The accepted connection's descriptor (above 2), or minus the error number.
int acceptSocket(int fd);
// The same for a non-blocking listener: the connection is non-blocking too,
// and `peer` receives its address (-EAGAIN when none waits).
int acceptNonblocking(int fd, Ipv4Endpoint& peer);

bool localEndpoint(int fd, Ipv4Endpoint& out);
bool peerEndpoint(int fd, Ipv4Endpoint& out);
// Whether the process at the other end of an accepted loopback connection
// runs as this process's user (asked of the kernel's socket diagnostics);
// false when that cannot be told.
bool peerIsOwnUser(int fd);

// Socket options, as 32-bit integers.
enum class SocketOption { reuseAddress, keepAlive, tcpNoDelay, broadcast, receiveBuffer, sendBuffer, listening };
bool setOption(int fd, SocketOption option, int32_t value);
bool getOption(int fd, SocketOption option, int32_t& value);
// The receive time-out in milliseconds taken as unsigned; 0 waits without limit.
bool setReceiveTimeout(int fd, int32_t milliseconds);
bool setLinger(int fd, bool on, int32_t seconds);
bool getLinger(int fd, bool& on);
// Makes the socket non-blocking; false when it fails.
bool makeNonblocking(int fd);

} // namespace mrvm::platform
