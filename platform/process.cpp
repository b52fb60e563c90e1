#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <string_view>

#include "platform/environment.h"
#include "platform/executable.h"
#include "platform/system.h"

namespace mrvm::platform {

namespace {

// PATH when the environment has none, as the C library's exec functions use it.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// The descriptor moved above the standard streams when it is one of them
// (close-on-exec kept): a child's dup2 onto 0-2 then never overwrites a
// source it still needs. -1 when it cannot be moved (the descriptor is closed).
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The pidfd calls by number: the C library's header for them lacks C linkage.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int sendPidfdSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The file to run: a path as given (converted), or for a bare name the first
// executable regular file of that name in a folder of PATH (an empty entry
// is the current folder). 0, or ENOENT, or EACCES when only files that may
// not be run were found.
int resolveProgram(const std::string& program, std::string& out) {
    if (program.empty())
        return ENOENT;
    if (program.find_first_of("/\\") != std::string::npos) {
        out = systemPath(program.c_str());
        return 0;
    }
    std::string search = environmentVariable("PATH").value_or(kDefaultSearchPath);
    int failure = ENOENT;
    size_t start = 0;
    for (;;) {
        size_t end = search.find(':', start);
        std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) {
                out = std::move(candidate);
                return 0;
            }
            failure = EACCES;
        }
        if (end == std::string::npos)
            return failure;
        start = end + 1;
    }
}

// What the child runs on, all made before fork.
struct ChildPlan {
    const char* file;
    char* const* argv;
    char* const* envp;
    const char* folder;  // null: stay
    int streams[3];      // a descriptor to put at 0, 1, 2, or -1 to keep the caller's
    int report;          // the write end of the errno pipe
    bool newSession;
    bool stopped;
    sigset_t mask;       // the child's signal mask: none blocked
    bool resetLimit;     // the child takes back the descriptor limit the process started with
    rlimit descriptors;
};

// The child between fork and exec: only async-signal-safe calls. A failed
// step writes its errno to the report pipe (the parent reads it) and ends
// the child. A stopped child no longer reports: nobody reads after the stop.
[[noreturn]] void runChild(const ChildPlan& plan) {
    int failure = 0;
    for (int i = 0; i < 3 && failure == 0; i++)
        if (plan.streams[i] >= 0 && dup2(plan.streams[i], i) < 0)
            failure = errno;
    if (failure == 0 && plan.folder && chdir(plan.folder) < 0)
        failure = errno;
    if (failure == 0 && plan.newSession && setsid() < 0)
        failure = errno;
    if (failure == 0)
        sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    if (failure == 0 && plan.resetLimit && setrlimit(RLIMIT_NOFILE, &plan.descriptors) < 0)
        failure = errno;
    // Everything above the standard streams goes but the report pipe, which closes on exec.
    unsigned report = static_cast<unsigned>(plan.report);
    if (failure == 0 && report > 3 && close_range(3, report - 1, 0) < 0)
        failure = errno;
    if (failure == 0 && close_range(report + 1, ~0U, 0) < 0)
        failure = errno;
    if (failure == 0) {
        if (plan.stopped)
            kill(getpid(), SIGSTOP);
        execve(plan.file, plan.argv, plan.envp);
        failure = errno;
        if (plan.stopped)
            _exit(127);
    }
    ssize_t ignored = write(plan.report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// The errno a child reported before it ended; 0 when the pipe closed without
// one (the program runs).
int reportedFailure(int fd) {
    int failure = 0;
    ssize_t n;
    do {
        n = read(fd, &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

int waitInfo(int pidfd, siginfo_t& info, int options) {
    info = {};
    int done;
    do {
        done = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options);
    } while (done < 0 && errno == EINTR);
    return done;
}

// ---- the reaper: one thread that reaps the children nobody waits for any more

struct Reaper {
    std::mutex lock;
    std::vector<int> pidfds;  // guarded by lock
    int wake = -1;            // eventfd: the list changed
};

// Made once and never freed: the thread may outlive static destruction.
Reaper& reaper() {
    static Reaper* made = new Reaper;
    return *made;
}

void* reaperLoop(void*) {
    Reaper& state = reaper();
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign(1, pollfd{state.wake, POLLIN, 0});
        {
            std::lock_guard<std::mutex> guard(state.lock);
            for (int fd : state.pidfds)
                watched.push_back(pollfd{fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = read(state.wake, &count, sizeof count);
            (void)ignored;
        }
        for (size_t i = 1; i < watched.size(); i++) {
            if (!watched[i].revents)
                continue;
            siginfo_t info;
            if (waitInfo(watched[i].fd, info, WEXITED | WNOHANG) == 0 && info.si_pid == 0)
                continue;  // woken but not ended yet
            std::lock_guard<std::mutex> guard(state.lock);
            std::erase(state.pidfds, watched[i].fd);
            close(watched[i].fd);
        }
    }
}

// Starts the reaper thread with every signal blocked; false when it cannot run.
bool startReaper() {
    Reaper& state = reaper();
    state.wake = eventfd(0, EFD_CLOEXEC);
    if (state.wake < 0)
        return false;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, reaperLoop, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

} // namespace

int spawnProcess(const SpawnRequest& request, ChildProcess& child) {
    if (holdsNul(request.program) || holdsNul(request.workDirectory))
        return EINVAL;
    for (const std::string& argument : request.arguments)
        if (holdsNul(argument))
            return EINVAL;
    std::string file;
    if (int failure = resolveProgram(request.program, file))
        return failure;
    std::string folder = request.workDirectory.empty() ? std::string() : systemPath(request.workDirectory.c_str());

    std::vector<char*> argv;
    for (const std::string& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentEntries();
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    ChildPlan plan{};
    plan.file = file.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.folder = folder.empty() ? nullptr : folder.c_str();
    plan.newSession = request.newSession;
    plan.stopped = request.stopped;
    sigemptyset(&plan.mask);
    if (uint64_t inherited = inheritedDescriptorLimit(); inherited != 0) {
        plan.resetLimit = getrlimit(RLIMIT_NOFILE, &plan.descriptors) == 0;
        plan.descriptors.rlim_cur = inherited;
    }
    int nullStream = -1;
    for (int i = 0; i < 3; i++) {
        plan.streams[i] = request.streams[i] >= 0 ? request.streams[i] : -1;
        if (request.streams[i] == kNullStream && nullStream < 0) {
            nullStream = aboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
            if (nullStream < 0)
                return errno;
        }
        if (request.streams[i] == kNullStream)
            plan.streams[i] = nullStream;
        if (plan.streams[i] >= 0 && plan.streams[i] < 3) {
            if (nullStream >= 0)
                close(nullStream);
            return EBADF;  // would be overwritten by an earlier dup2
        }
    }
    int reportRead;
    if (int failure = openPipe(reportRead, plan.report)) {
        if (nullStream >= 0)
            close(nullStream);
        return failure;
    }

    pid_t pid = fork();
    if (pid == 0)
        runChild(plan);
    int forkFailure = errno;
    close(plan.report);
    if (nullStream >= 0)
        close(nullStream);
    if (pid < 0) {
        close(reportRead);
        return forkFailure;
    }
    int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        int failure = errno;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(reportRead);
        return failure;
    }

    int failure;
    if (request.stopped) {
        // The child either stops (set up, waiting for SIGCONT) or ends on a failed step.
        siginfo_t info;
        if (waitInfo(pidfd, info, WSTOPPED | WEXITED | WNOWAIT) < 0)
            failure = errno;
        else if (info.si_code == CLD_STOPPED)
            failure = 0;
        else if ((failure = reportedFailure(reportRead)) == 0)
            failure = ECHILD;  // it ended without saying why
    } else {
        failure = reportedFailure(reportRead);
    }
    close(reportRead);
    if (failure) {
        kill(pid, SIGKILL);
        siginfo_t info;
        waitInfo(pidfd, info, WEXITED);
        close(pidfd);
        return failure;
    }
    child.pid = pid;
    child.pidfd = pidfd;
    return 0;
}

int waitForChild(const ChildProcess& child, int ms) {
    if (child.pidfd < 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
        pollfd watched{child.pidfd, POLLIN, 0};
        int ready = poll(&watched, 1, left);
        // Readable once the child has ended; a reaped child may also report a hang-up.
        if (ready > 0)
            return (watched.revents & (POLLIN | POLLHUP)) ? 1 : -1;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

bool reapChild(const ChildProcess& child, ChildEnd& end) {
    siginfo_t info;
    if (child.pidfd < 0 || waitInfo(child.pidfd, info, WEXITED | WNOHANG) < 0 || info.si_pid == 0)
        return false;
    if (info.si_code == CLD_EXITED) {
        end.code = info.si_status;
        end.signal = 0;
    } else {
        end.signal = info.si_status;
        end.code = 128 + info.si_status;
    }
    return true;
}

bool signalChild(const ChildProcess& child, int signal) {
    return child.pidfd >= 0 && sendPidfdSignal(child.pidfd, signal) == 0;
}

void releaseChild(ChildProcess& child) {
    if (child.pidfd >= 0)
        close(child.pidfd);
    child = ChildProcess{};
}

void reapLater(ChildProcess& child) {
    if (child.pidfd < 0)
        return;
    Reaper& state = reaper();
    static bool running = startReaper();
    if (!running) {
        // No reaper: the child stays a zombie once it ends, but its pidfd goes.
        releaseChild(child);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.pidfds.push_back(child.pidfd);
    }
    uint64_t one = 1;
    ssize_t ignored = write(state.wake, &one, sizeof one);
    (void)ignored;
    child = ChildProcess{};
}

int openPipe(int& readEnd, int& writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0)
        return errno;
    ends[0] = aboveStandard(ends[0]);
    ends[1] = aboveStandard(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        int failure = errno;
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
        return failure;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return 0;
}

int64_t readPipe(int fd, void* out, uint64_t n) {
    ssize_t got;
    do {
        got = read(fd, out, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

// SIGPIPE is blocked on this thread for the write; one the write raised is
// taken back before the mask is restored, one pending before stays.
int64_t writePipe(int fd, const void* bytes, uint64_t n) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigset_t pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    bool pendingBefore = sigismember(&pending, SIGPIPE);
    auto* from = static_cast<const uint8_t*>(bytes);
    uint64_t done = 0;
    int failure = 0;
    while (done < n) {
        ssize_t put = write(fd, from + done, n - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        done += static_cast<uint64_t>(put);
    }
    if (failure == EPIPE && !pendingBefore) {
        timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure ? -1 : static_cast<int64_t>(done);
}

int64_t currentProcessId() { return getpid(); }

} // namespace mrvm::platform
