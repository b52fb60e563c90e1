#include "platform/local_sockets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace mrvm::platform {

namespace {

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (!localPathFits(path.size()))
        return false;
    path.copy(address.sun_path, path.size());
    return true;
}

} // namespace

uint32_t currentUserId() { return ::getuid(); }

bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0777) == 0700;
}

bool localPathFits(size_t length) { return length < sizeof(sockaddr_un::sun_path); }

int lockFileExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kNoDescriptor;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kNoDescriptor;
    }
    return fd;
}

int listenLocal(const std::string& path) {
    sockaddr_un address;
    if (!socketAddress(path, address))
        return kNoDescriptor;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || ::unlink(path.c_str()) != 0)
            return kNoDescriptor;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoDescriptor;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoDescriptor;
    }
    if (::listen(fd, 1) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return kNoDescriptor;
    }
    return fd;
}

int acceptOwnUser(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return kNoDescriptor;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid())
            return fd;
        ::close(fd);
    }
}

LocalConnect connectLocal(const std::string& path, int& fd) {
    sockaddr_un address;
    if (!socketAddress(path, address))
        return LocalConnect::failed;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return LocalConnect::failed;
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected == 0)
        return LocalConnect::connected;
    int error = errno;
    ::close(fd);
    fd = kNoDescriptor;
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN ? LocalConnect::absent : LocalConnect::failed;
}

bool removeLocalSocket(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool socketPair(int (&ends)[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0;
}

} // namespace mrvm::platform
