// File and socket descriptors over the Linux calls.
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/executable.h"

namespace mrvm::platform {

int openFile(const char* path, FileOpen how) {
    // Setting close-on-exec within the open itself leaves no moment in which a fork and exec on
    // another thread could inherit the descriptor.
    int flags = O_CLOEXEC;
    switch (how) {
    case FileOpen::read: flags |= O_RDONLY; break;
    case FileOpen::createTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileOpen::createAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    // An open can wait, as on a FIFO without a peer, and a signal then ends it with EINTR; it is
    // simply started again.
    int fd;
    do {
        fd = ::open(systemPath(path).c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoDescriptor : fd;
}

int openFileNonblocking(const char* path) {
    int fd = ::open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return fd < 0 ? kNoDescriptor : fd;
}

int createPrivateFile(const char* path) {
    int fd = ::open(systemPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The error travels in the result because 0 is itself a valid descriptor: a failure is below
    // zero, and a caller needs no errno.
    return fd < 0 ? -errno : fd;
}

int openFlags(const OpenChoices& choices) {
    int flags = O_CLOEXEC | O_NOCTTY;
    // The access mode is one value, not a set of bits: O_RDONLY is 0, O_WRONLY 1 and O_RDWR 2, so
    // asking for both needs its own case.
    if (choices.read && choices.write)
        flags |= O_RDWR;
    else if (choices.write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (choices.append)
        flags |= O_APPEND;
    if (choices.create)
        flags |= O_CREAT;
    if (choices.exclusive)
        flags |= O_EXCL;
    if (choices.truncate)
        flags |= O_TRUNC;
    return flags;
}

int openUnshared(std::string_view path, int flags) {
    std::string text;
    if (!systemPath(path, text))
        return kNoDescriptor;
    // O_TRUNC is held back from the open, which would empty the file before the lock is known to
    // be free; ftruncate does it afterwards.
    bool truncate = flags & O_TRUNC;
    int fd;
    do {
        fd = ::open(text.c_str(), flags & ~O_TRUNC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kNoDescriptor;
    struct stat info;
    // An flock belongs to the open file description, so a second open in this same process
    // conflicts as well. LOCK_NB makes a held lock fail at once. Devices and FIFOs have no content
    // to cut, hence the S_ISREG test before ftruncate.
    bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
                   (truncate && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0);
    if (refused) {
        ::close(fd);
        return kNoDescriptor;
    }
    return fd;
}

int64_t readFile(int fd, void* out, uint64_t n) {
    ssize_t got;
    do {
        got = ::read(fd, out, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t readFileAt(int fd, void* out, uint64_t n, int64_t offset) {
    return ::pread(fd, out, n, static_cast<off_t>(offset));
}

int64_t writeFileOnce(int fd, const void* bytes, uint64_t n) {
    ssize_t put;
    do {
        put = ::write(fd, bytes, n);
    } while (put < 0 && errno == EINTR);
    return put;
}

int64_t writeFile(int fd, const void* bytes, uint64_t n) {
    uint64_t done = 0;
    // A write may take only part of the bytes, so each round goes on from `done`. With n = 10, a
    // write of 6 followed by a failure answers 6. A result of 0 also stops the loop, which would
    // otherwise spin.
    while (done < n) {
        ssize_t put = ::write(fd, static_cast<const char*>(bytes) + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done ? static_cast<int64_t>(done) : -1;
        done += static_cast<uint64_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t seekFile(int fd, int64_t offset, int whence) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Checked before it indexes the table: a whence of 3 answers -1 without a system call.
    if (whence < 0 || whence > 2)
        return -1;
    return ::lseek(fd, offset, kWhence[whence]);
}

int64_t fileLength(int fd) {
    struct stat info;
    // Asking fstat instead of seeking to the end leaves the file's offset where it was.
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool fileStatus(int fd, FileStatus& status) {
    struct stat info {};
    // On failure `status` keeps what the caller had in it.
    if (::fstat(fd, &info) != 0)
        return false;
    status.regular = S_ISREG(info.st_mode);
    status.size = static_cast<int64_t>(info.st_size);
    status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    status.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

std::string descriptorPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string realPath(const char* path) {
    // Given a null buffer, realpath allocates the result with malloc; it is copied and must be
    // freed here.
    char* resolved = ::realpath(systemPath(path).c_str(), nullptr);
    if (!resolved)
        return {};
    std::string real = resolved;
    std::free(resolved);
    return real;
}

bool closeFile(int fd) {
    // Not repeated after EINTR: Linux has released the number by then, and a second close could
    // hit a descriptor another thread has just opened.
    return ::close(fd) == 0;
}

int openStreamSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoDescriptor : fd;
}

namespace {

// Whether a failed socket call is worth repeating; a socket that would block
// is waited for first, so that the repetition does not spin.
bool retrySocketCall(int fd, short events) {
    // Reads the errno of the failed call, so callers must make no other call in between.
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd waiting{fd, events, 0};
    // An error or hang-up also ends the poll; the repeated call then reports it.
    return ::poll(&waiting, 1, -1) >= 0 || errno == EINTR;
}

} // namespace

int64_t socketReceive(int fd, void* out, uint64_t n) {
    for (;;) {
        ssize_t got = ::recv(fd, out, n, 0);
        if (got >= 0 || !retrySocketCall(fd, POLLIN))
            return got;
    }
}

int64_t socketSend(int fd, const void* bytes, uint64_t n) {
    for (;;) {
        ssize_t put = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (put >= 0 || !retrySocketCall(fd, POLLOUT))
            return put;
    }
}

int64_t socketPending(int fd) {
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0)
        return 0;
    return pending;
}

bool socketWaitReadable(int fd) {
    pollfd waiting{fd, POLLIN | POLLPRI, 0};
    for (;;) {
        int ready = ::poll(&waiting, 1, -1);
        // poll reports a hang-up or error unasked, so true does not promise data: the next receive
        // may find the end or a failure.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace mrvm::platform
