// Plain file and stream-socket descriptors for the runtime's byte streams.
//
// Descriptors are Linux file descriptors; kNoDescriptor (-1) means none, and
// 0 is a valid descriptor. Offsets and lengths are 64-bit throughout. Paths
// are runtime path texts (UTF-8), converted by systemPath.
#pragma once

#include <cstdint>

namespace mrvm::platform {

inline constexpr int kNoDescriptor = -1;

enum class FileOpen {
    read,            // an existing file, read only
    createTruncate,  // created or emptied, read and write
    createAppend,    // created when missing, every write at the end
};

// The descriptor of the opened file; kNoDescriptor when it cannot be opened.
int openFile(const char* path, FileOpen how);
// One read of up to n bytes (repeated when a signal interrupts it): the
// bytes read, 0 at the end, -1 on failure.
int64_t readFile(int fd, void* out, uint64_t n);
// Writes all n bytes unless the system refuses: the bytes written (fewer
// only after a failure), -1 when nothing could be written.
int64_t writeFile(int fd, const void* bytes, uint64_t n);
// The new offset after moving by `offset` from whence (0 start, 1 current,
// 2 end); -1 on failure.
int64_t seekFile(int fd, int64_t offset, int whence);
// The file's size; -1 when it cannot be examined.
int64_t fileLength(int fd);
bool closeFile(int fd);

// A new IPv4 stream socket; kNoDescriptor when none can be made.
int openStreamSocket();
// One receive (repeated on interruption, and after waiting when the socket
// would block): the bytes received, 0 when the peer closed, negative on failure.
int64_t socketReceive(int fd, void* out, uint64_t n);
// One send without SIGPIPE (a closed peer gives a failure result), repeated
// as socketReceive: the bytes sent, negative on failure.
int64_t socketSend(int fd, const void* bytes, uint64_t n);
// Bytes waiting to be received; 0 when none or the query fails.
int64_t socketPending(int fd);
// Waits, without a time limit, until the socket is readable or reports an
// exceptional condition; false when the wait fails.
bool socketWaitReadable(int fd);
// Shuts both directions down and closes the descriptor.
void closeSocket(int fd);

} // namespace mrvm::platform
