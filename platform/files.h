// Plain file and stream-socket descriptors for the runtime's byte streams.
//
// Descriptors are Linux file descriptors; kNoDescriptor (-1) means none, and
// 0 is a valid descriptor. Offsets and lengths are 64-bit throughout. Paths
// are runtime path texts (UTF-8), converted by systemPath.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrvm::platform {

inline constexpr int kNoDescriptor = -1;

enum class FileOpen {
    read,            // an existing file, read only
    createTruncate,  // created or emptied, read and write
    createAppend,    // created when missing, every write at the end
};

// The descriptor of the opened file; kNoDescriptor when it cannot be opened.
int openFile(const char* path, FileOpen how);
// Opens an existing file read only without waiting: a FIFO never holds
// the open up and a terminal never becomes the controlling one. The
// descriptor stays non-blocking; kNoDescriptor when it cannot be opened.
int openFileNonblocking(const char* path);
// Creates a new file for writing that only the user may read (mode 0600),
// refusing any path that exists, a link included: the descriptor, or minus
// the error number (-EEXIST when the path exists).
int createPrivateFile(const char* path);

// The choices of an open, which openFlags turns into the system's flags.
struct OpenChoices {
    bool read = false;
    bool write = false;     // with read: both; neither: read only
    bool append = false;    // every write at the end
    bool create = false;    // created when missing
    bool exclusive = false; // with create: refused when the file exists
    bool truncate = false;  // emptied
};
// The system's open flags for the choices, always close-on-exec and never
// taking a controlling terminal.
int openFlags(const OpenChoices& choices);
// Opens the path (a NUL byte names no file) with the system's `flags`
// (openFlags; mode 0666 when it creates) under an exclusive advisory lock
// that no other open of this kind, in this process or another, gets while
// the descriptor is open. A truncating open empties a regular file only once
// the lock is held, so a refused open loses nothing. kNoDescriptor when the
// file cannot be opened, the lock is held or the file cannot be emptied.
int openUnshared(std::string_view path, int flags);

// One read of up to n bytes (repeated when a signal interrupts it): the
// bytes read, 0 at the end, -1 on failure.
int64_t readFile(int fd, void* out, uint64_t n);
// One read of up to n bytes at `offset`, the file's offset untouched: the
// bytes read, 0 at the end, -1 on failure.
int64_t readFileAt(int fd, void* out, uint64_t n, int64_t offset);
// One write of up to n bytes (repeated when a signal interrupts it): the
// bytes written, -1 on failure.
int64_t writeFileOnce(int fd, const void* bytes, uint64_t n);
// Writes all n bytes unless the system refuses: the bytes written (fewer
// only after a failure), -1 when nothing could be written.
int64_t writeFile(int fd, const void* bytes, uint64_t n);
// The new offset after moving by `offset` from whence (0 start, 1 current,
// 2 end); -1 on failure.
int64_t seekFile(int fd, int64_t offset, int whence);
// The file's size; -1 when it cannot be examined.
int64_t fileLength(int fd);

// What an open file is, as fstat tells it.
struct FileStatus {
    bool regular = false;  // a plain file: no folder, device, FIFO or socket
    int64_t size = 0;
    int64_t modifiedSeconds = 0;  // the last change of the content since 1970 (UTC)
    int64_t modifiedNanoseconds = 0;  // within that second
};
// False when the file cannot be examined.
bool fileStatus(int fd, FileStatus& status);
// The path the open descriptor names now, links resolved (as /proc shows
// it); empty when it cannot be read.
std::string descriptorPath(int fd);
// The absolute path of a runtime path text with every link, "." and ".."
// resolved; empty when it names nothing that exists.
std::string realPath(const char* path);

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
