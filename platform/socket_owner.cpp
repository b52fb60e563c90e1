// The user behind a loopback TCP connection, from the kernel's socket
// diagnostics: the peer's socket is one of our own network namespace, so
// the kernel can name its owner as SO_PEERCRED does for Unix sockets.
#include "platform/net.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mrvm::platform {

namespace {

// Asks for the TCP socket {source, destination} and answers its owner's uid.
bool socketOwner(const Ipv4Endpoint& source, const Ipv4Endpoint& destination, uint32_t& uid) {
    int query = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (query < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = source.port;
    message.request.id.idiag_dport = destination.port;
    message.request.id.idiag_src[0] = source.address;
    message.request.id.idiag_dst[0] = destination.address;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool found = false;
    if (::sendto(query, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        alignas(nlmsghdr) char answer[1024];
        ssize_t got;
        do {
            got = ::recv(query, answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        if (got > 0 && NLMSG_OK(header, size_t(got)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            auto* socketRecord = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            uid = socketRecord->idiag_uid;
            found = true;
        }
    }
    ::close(query);
    return found;
}

} // namespace

bool peerIsOwnUser(int fd) {
    Ipv4Endpoint local{}, peer{};
    uint32_t uid = 0;
    // The peer's socket has our peer address as its source.
    return localEndpoint(fd, local) && peerEndpoint(fd, peer) && socketOwner(peer, local, uid) && uid == ::getuid();
}

} // namespace mrvm::platform
