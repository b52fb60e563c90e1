// Unix-domain stream sockets named by a path: the transport of named pipes
// between processes of one user, in a private folder of that user; and
// unnamed pairs of them within the process.
//
// Paths here are Linux paths, used as given (no path-text conversion).
// Descriptors are close-on-exec; kNoDescriptor (files.h) means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mrvm::platform {

// The user this process runs as.
uint32_t currentUserId();

// Makes `path` a folder of mode 0700 when it is missing; true when it is a
// real folder (no link) of this user with no access for anyone else.
bool makePrivateFolder(const std::string& path);

// Whether a socket path of `length` bytes, with its terminating NUL, fits a
// socket address.
bool localPathFits(size_t length);

// The file at `path` (made with mode 0600 when missing, never through a
// link) held with an exclusive lock taken without waiting: its descriptor,
// which keeps the lock until it is closed; kNoDescriptor when the file
// cannot be opened or another holder has the lock.
int lockFileExclusive(const std::string& path);

// A socket listening at `path` with a backlog of one. A socket file left at
// the path is replaced; anything else there refuses. kNoDescriptor when the
// socket cannot be made, bound or set listening (no file is left then).
int listenLocal(const std::string& path);

// The next connection whose peer runs as this user; connections of other
// users are closed unanswered. kNoDescriptor when the listener fails.
int acceptOwnUser(int listener);

// How a connection to a path ended: connected, nobody listening there yet
// (no file, refused, or a full backlog), or failed otherwise.
enum class LocalConnect { connected, absent, failed };
// Connects to the socket at `path`; `fd` receives the connection.
LocalConnect connectLocal(const std::string& path, int& fd);

// Removes the socket file at `path`; false when it cannot.
bool removeLocalSocket(const std::string& path);

// Socket files that go with the process: a listed file is removed when the
// process ends through exitProcess or exit(), or by a signal whose default
// action ends it (SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGTERM, SIGPWR: caught for this where the process left them at
// their default action; the handler removes the files and gives a raw
// terminal its settings back, then lets the signal act as before). SIGKILL
// leaves the file. Only the process that listed a
// file removes it, not a child forked from it. The listing's number, or -1
// when the path does not fit or kEndFileCount files are listed already.
inline constexpr int kEndFileCount = 8;
int removeAtProcessEnd(const std::string& path);
// Takes a listing off; the caller removes the file itself.
void forgetAtProcessEnd(int listing);
// Removes every listed file; safe inside a signal handler.
void removeListedFiles();

// A connected pair of unnamed Unix-domain stream sockets, both non-blocking
// (and close-on-exec); false when none can be made.
bool socketPair(int (&ends)[2]);

} // namespace mrvm::platform
