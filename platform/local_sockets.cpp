/*
 * Sets up, connects and cleans up Unix-domain stream sockets that are named by a path. A server
 * makes its socket with listenLocal and takes peers of its own user from acceptOwnUser, while a
 * client's connectLocal tells an absent server from a real failure. Socket files that must not
 * outlive the process go into a fixed table shared by all threads. The first listing installs the
 * signal handlers and the exit hook, both of which run removeListedFiles. An atomic state in each
 * table entry keeps that function, which may run inside a signal handler, from reading a
 * half-written path.
 */
#include "platform/local_sockets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/terminal.h"

namespace mrvm::platform {

namespace {

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (!localPathFits(path.size()))
        return false;
    // The address was zeroed and the length is below the array's size, so the copied path is
    // followed by a NUL.
    path.copy(address.sun_path, path.size());
    return true;
}

// The files removed at the process's end. A listing is written while its
// state is kFilling and read by removeListedFiles only once it is kListed.
enum EndFileState : int { kFree, kFilling, kListed };
// Holds the path in a fixed array, so that removal in a signal handler needs no allocation.
// `owner` is the listing process; a forked child inherits the table but has another process id.
struct EndFile {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    char path[sizeof(sockaddr_un::sun_path)] = {};
};
EndFile endFiles[kEndFileCount];
std::once_flag endHandlersOnce;

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGPWR};

// Removes the files, then the signal acts as it did before: raised again
// with its default action, it takes effect once the handler returns. A raw
// terminal's handler stands aside for this one, so its settings come back
// here too.
void onEndingSignal(int signal) {
    // The handler can interrupt code that is about to read errno, so the value is put back at the
    // end.
    int saved = errno;
    removeListedFiles();
    restoreTerminal();
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = saved;
}

// Only signals still at their default action: one the process ignores or
// handles itself keeps that.
void installEndHandlers() {
    for (int signal : kEndingSignals) {
        struct sigaction current{};
        // SA_SIGINFO is tested first, since with it the handler is kept in sa_sigaction and
        // sa_handler does not describe it.
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action{};
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
    std::atexit(removeListedFiles);
}

} // namespace

uint32_t currentUserId() { return ::getuid(); }

bool makePrivateFolder(const std::string& path) {
    // An existing path is no failure yet; the checks below decide. lstat does not follow a link,
    // so a link to a good folder is refused, and an existing folder of mode 0750 is refused, not
    // changed.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0777) == 0700;
}

// Strictly less, to leave room for the NUL: with Linux's 108-byte sun_path, 107 bytes fit and 108
// do not.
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
    // bind fails when the path exists, so an old socket file has to go first. A link is examined
    // itself and, being no socket, refuses.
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
    // bind has created the file by now, so this failure must remove it as well as close the
    // socket.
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
            // These concern one interrupted wait or one connection that went away, not the
            // listener, so the loop waits for the next.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return kNoDescriptor;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel records the peer's credentials when it connects; the peer does not supply
        // them in its data. A failed query counts as a foreign user.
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
    // Saved before close, which may change errno.
    int error = errno;
    ::close(fd);
    fd = kNoDescriptor;
    // A socket file whose server has gone gives ECONNREFUSED and so counts as absent, just like a
    // missing file.
    return error == ENOENT || error == ECONNREFUSED || error == EAGAIN ? LocalConnect::absent : LocalConnect::failed;
}

bool removeLocalSocket(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int removeAtProcessEnd(const std::string& path) {
    if (!localPathFits(path.size()))
        return -1;
    std::call_once(endHandlersOnce, installEndHandlers);
    for (int listing = 0; listing < kEndFileCount; listing++) {
        EndFile& file = endFiles[listing];
        // Set anew in each round, because a failed exchange overwrites it with the state it found.
        // The exchange claims the entry, so two threads cannot fill the same one.
        int expected = kFree;
        if (!file.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel))
            continue;
        file.owner = ::getpid();
        std::memset(file.path, 0, sizeof file.path);
        path.copy(file.path, path.size());
        // The release store publishes owner and path together with the state; the acquire load in
        // removeListedFiles pairs with it.
        file.state.store(kListed, std::memory_order_release);
        return listing;
    }
    return -1;
}

void forgetAtProcessEnd(int listing) {
    // The range check lets a caller pass back the -1 of a refused listing without effect.
    if (listing >= 0 && listing < kEndFileCount)
        endFiles[listing].state.store(kFree, std::memory_order_release);
}

void removeListedFiles() {
    pid_t self = ::getpid();
    // Takes no lock and allocates nothing, as a signal handler requires. Entries stay listed, so a
    // later run tries them again.
    for (EndFile& file : endFiles)
        if (file.state.load(std::memory_order_acquire) == kListed && file.owner == self)
            ::unlink(file.path);
}

bool socketPair(int (&ends)[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0;
}

} // namespace mrvm::platform
