// Child processes: started by fork and execve (no shell), watched, reaped and
// signalled through a pidfd, and the pipes that carry their standard streams.
//
// Everything a child needs is resolved before fork (program path, argument
// and environment arrays, folder, descriptors); between fork and exec the
// child only moves descriptors, changes folder and session, closes the rest
// and runs the program. A failing step sends its errno back over a pipe that
// closes on exec, so spawnProcess answers it as the parent's own failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrvm::platform {

// Where one of a child's standard streams (0, 1, 2) comes from: one of these
// two, or a descriptor of the caller's (a pipe end).
inline constexpr int kInheritStream = -1;  // the caller's own stream
inline constexpr int kNullStream = -2;     // /dev/null

struct SpawnRequest {
    std::string program;                 // runtime path text, or a bare name searched in PATH
    std::vector<std::string> arguments;  // the child's argv, argv[0] included
    std::string workDirectory;           // runtime path text; empty: the caller's folder
    int streams[3] = {kInheritStream, kInheritStream, kInheritStream};
    bool newSession = false;  // setsid: a session of its own, no controlling terminal
    bool stopped = false;     // the child stops itself before exec; SIGCONT runs the program
};

// A started child: its id and a pidfd (-1 when there is none). The pid stays
// the child's until it is reaped, which only the owner of the record does.
struct ChildProcess {
    int pid = 0;
    int pidfd = -1;
};

// Starts the child: 0 with `child` filled, else the errno of the step that
// failed (the child is gone then). A stopped child has stopped when this returns.
int spawnProcess(const SpawnRequest& request, ChildProcess& child);

// How a child ended: the exit status, or 128 + n after signal n.
struct ChildEnd {
    int code = 0;
    int signal = 0;  // the ending signal, 0 for a normal exit
};

// Waits up to `ms` milliseconds (-1: no limit) until the child has ended,
// without reaping it: 1 ended, 0 time-out, -1 failure.
int waitForChild(const ChildProcess& child, int ms);
// Reaps the child when it has ended: true with `end` filled, false while it
// runs or when it cannot be waited for.
bool reapChild(const ChildProcess& child, ChildEnd& end);
// Sends `signal` through the pidfd; false when it cannot be sent.
bool signalChild(const ChildProcess& child, int signal);
// Closes the pidfd of a reaped child.
void releaseChild(ChildProcess& child);
// Hands a child that may still run to the reaper thread, which reaps it when
// it ends and closes its pidfd; `child` is left empty.
void reapLater(ChildProcess& child);

// A pipe whose ends close on exec and are numbered above the standard
// streams: 0 with both ends set, else the errno.
int openPipe(int& readEnd, int& writeEnd);
// One read of up to n bytes (repeated when a signal interrupts it): the
// bytes read, 0 at the end, -1 on failure.
int64_t readPipe(int fd, void* out, uint64_t n);
// Writes all n bytes without raising SIGPIPE: n, or -1 when the reader is
// gone or the write fails.
int64_t writePipe(int fd, const void* bytes, uint64_t n);

// The caller's own process id.
int64_t currentProcessId();

} // namespace mrvm::platform
