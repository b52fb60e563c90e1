// Child processes through sh: argv passed exactly, only the standard
// streams inherited, PATH search and failures reported as errno, exit codes
// and signals, stopped starts, pipes without SIGPIPE, and the reaper.
#include "platform/process.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mrvm::platform {
namespace {

// The second "sh" becomes $0 of the script, so `extra` starts at $1 and "$@" yields exactly those
// strings.
SpawnRequest shell(const std::string& script, std::vector<std::string> extra = {}) {
    SpawnRequest request;
    request.program = "sh";
    request.arguments = {"sh", "-c", script, "sh"};
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    return request;
}

// Everything the child writes to its standard output, then its end.
struct Outcome {
    // Zero when the child started, otherwise the errno of the failed step; `out` and `end` then
    // keep their defaults.
    int failure = 0;
    std::string out;
    ChildEnd end;
};

// Replaces whatever the request held for stream 1 with a pipe; streams 0 and 2 stay as the caller
// set them.
Outcome runCapturing(SpawnRequest request) {
    Outcome outcome;
    int readEnd;
    int writeEnd;
    EXPECT_EQ(openPipe(readEnd, writeEnd), 0);
    request.streams[1] = writeEnd;
    ChildProcess child;
    outcome.failure = spawnProcess(request, child);
    // The parent's copy of the write end has to go before the reading starts. While it is open the
    // pipe has a writer, so the loop below would never see the end of the output.
    close(writeEnd);
    if (outcome.failure == 0) {
        char buffer[256];
        int64_t got;
        while ((got = readPipe(readEnd, buffer, sizeof buffer)) > 0)
            outcome.out.append(buffer, size_t(got));
        // Waiting comes after draining: a child with more output than the pipe holds blocks in its
        // write and could not exit while nobody reads.
        EXPECT_EQ(waitForChild(child, -1), 1);
        EXPECT_TRUE(reapChild(child, outcome.end));
        releaseChild(child);
    }
    close(readEnd);
    return outcome;
}

// The one-letter state and the session id of a process, from /proc/<pid>/stat.
std::pair<char, long> stateAndSession(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    // The program name stands in parentheses and may itself hold spaces or a ')', so parsing
    // starts behind the last one. "12 (sh) T 1 12 12" leaves "T 1 12 12".
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = '?';
    long parent, group, session = 0;
    rest >> state >> parent >> group >> session;
    return {state, session};
}

TEST(SpawnProcess, ArgumentsArriveExactlyAndOnlyStandardStreamsAreOpen) {
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it on and the listing below
    // would show a further number.
    int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 0);
    // $$ names the shell, so its descriptors are listed and not those of ls. The closing `exit 0`
    // keeps ls from being the last command, which some shells run in their own process; the
    // directory ls has open would then appear too.
    Outcome outcome = runCapturing(
        shell("printf '%s|' \"$@\"; echo; ls /proc/$$/fd; exit 0", {"a", "", "x y", "x y\\", "\"q\""}));
    close(leaked);
    ASSERT_EQ(outcome.failure, 0);
    EXPECT_EQ(outcome.out, "a||x y|x y\\|\"q\"|\n0\n1\n2\n");
    EXPECT_EQ(outcome.end.code, 0);
}

// The runtime raises its own descriptor limit at start; a child gets back
// the one the process started with.
TEST(SpawnProcess, ChildStartsWithTheDescriptorLimitBeforeItWasRaised) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit lowered = before;
    // Only the soft limit is lowered. A process may lift that again up to the hard limit without
    // privilege, whereas a lowered hard limit could not be restored.
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_GT(raiseDescriptorLimit().soft, 64u);

    Outcome outcome = runCapturing(shell("ulimit -Sn; ulimit -Hn"));
    // Put back before the assertions, because a failing ASSERT returns at once and would leave the
    // changed limit to later tests.
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(outcome.failure, 0);
    std::string hard = before.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(before.rlim_max);
    EXPECT_EQ(outcome.out, "64\n" + hard + "\n");
}

TEST(SpawnProcess, NullStreamsAreDevNull) {
    SpawnRequest request = shell("readlink /proc/$$/fd/0 /proc/$$/fd/2");
    // Stream 1 is left out because runCapturing puts its pipe there, through which readlink
    // reports the other two.
    request.streams[0] = kNullStream;
    request.streams[2] = kNullStream;
    EXPECT_EQ(runCapturing(request).out, "/dev/null\n/dev/null\n");
}

TEST(SpawnProcess, WorkDirectoryIsConvertedFromARuntimePath) {
    SpawnRequest request = shell("pwd");
    // The drive prefix is dropped and the backslash turned, giving /tmp.
    request.workDirectory = "C:\\tmp";
    EXPECT_EQ(runCapturing(request).out, "/tmp\n");
}

TEST(SpawnProcess, FailedStepsComeBackAsErrno) {
    struct Case {
        const char* what;
        SpawnRequest request;
        int failure;
    };
    // The named requests start from the same harmless script, so a failure can only come from the
    // one field changed afterwards.
    SpawnRequest missing = shell("exit 0");
    missing.program = "no-such-program-mrvm";
    SpawnRequest folder = shell("exit 0");
    folder.workDirectory = "/no/such/folder/mrvm";
    char folderName[] = "/tmp/mrvm-spawn-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    std::string plain = std::string(folderName) + "/plain";
    std::string unknown = std::string(folderName) + "/unknown";
    // The content begins with neither an ELF header nor "#!", so the kernel refuses it. The
    // expected ENOEXEC also rules out a fallback that hands the file to sh, as execvp does.
    for (const std::string& path : {plain, unknown})
        std::ofstream(path) << "\x01\x02 no program\n";
    chmod(plain.c_str(), 0644);
    chmod(unknown.c_str(), 0755);
    SpawnRequest notExecutable = shell("exit 0");
    notExecutable.program = plain;
    SpawnRequest unknownFormat = shell("exit 0");
    unknownFormat.program = unknown;
    // The length 7 is needed because the string would otherwise end at the NUL. An argv entry ends
    // there as well, so the child would silently get "exit"; the request has to be refused
    // instead.
    SpawnRequest nul = shell(std::string("exit\0 0", 7));
    SpawnRequest empty;
    const Case cases[] = {
        {"name not in PATH", missing, ENOENT},
        {"missing work folder", folder, ENOENT},
        {"file without execute permission", notExecutable, EACCES},
        {"file of no known format", unknownFormat, ENOEXEC},
        {"NUL in an argument", nul, EINVAL},
        {"no program", empty, ENOENT},
    };
    for (const Case& c : cases) {
        ChildProcess child;
        EXPECT_EQ(spawnProcess(c.request, child), c.failure) << c.what;
        // A failed start leaves no handle behind, so the loop has nothing to reap or release.
        EXPECT_EQ(child.pidfd, -1) << c.what;
    }
    unlink(plain.c_str());
    unlink(unknown.c_str());
    rmdir(folderName);
}

TEST(SpawnProcess, ExitCodesAndSignalEnds) {
    EXPECT_EQ(runCapturing(shell("exit 7")).end.code, 7);

    ChildProcess child;
    // With `exec` the sleep takes over the shell's process, so the signal hits the sleeper itself
    // and leaves no orphan behind.
    ASSERT_EQ(spawnProcess(shell("exec sleep 30"), child), 0);
    // Answers 0 when the time runs out and 1 when the child has ended; -1 milliseconds waits
    // without limit.
    EXPECT_EQ(waitForChild(child, 50), 0);
    ChildEnd end;
    EXPECT_FALSE(reapChild(child, end));
    ASSERT_TRUE(signalChild(child, SIGKILL));
    EXPECT_EQ(waitForChild(child, -1), 1);
    ASSERT_TRUE(reapChild(child, end));
    EXPECT_EQ(end.signal, SIGKILL);
    // A death by signal is also given as an exit code in the shell's manner: 128 + 9 = 137 for
    // SIGKILL.
    EXPECT_EQ(end.code, 128 + SIGKILL);
    releaseChild(child);
}

TEST(SpawnProcess, StoppedChildWaitsInItsOwnSessionUntilContinued) {
    SpawnRequest request = shell("exit 3");
    request.stopped = true;
    request.newSession = true;
    ChildProcess child;
    ASSERT_EQ(spawnProcess(request, child), 0);
    // 'T' is the stopped state, and a session whose id equals the pid is one this child leads.
    auto [state, session] = stateAndSession(child.pid);
    EXPECT_EQ(state, 'T');
    EXPECT_EQ(session, child.pid);
    // The script would be done well within 100 ms if it ran, so a timeout here shows that it has
    // not been let go yet.
    EXPECT_EQ(waitForChild(child, 100), 0);
    ASSERT_TRUE(signalChild(child, SIGCONT));
    EXPECT_EQ(waitForChild(child, 10000), 1);
    ChildEnd end;
    ASSERT_TRUE(reapChild(child, end));
    EXPECT_EQ(end.code, 3);
    releaseChild(child);
}

TEST(SpawnProcess, WriteToAPipeWithoutReaderFailsWithoutSignal) {
    int readEnd;
    int writeEnd;
    ASSERT_EQ(openPipe(readEnd, writeEnd), 0);
    // Numbers above 2 keep a pipe end from colliding with the standard streams it is later placed
    // on in a child.
    EXPECT_GT(readEnd, 2);
    EXPECT_NE(fcntl(readEnd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(writePipe(writeEnd, "ab", 2), 2);
    close(readEnd);
    EXPECT_EQ(writePipe(writeEnd, "cd", 2), -1);  // SIGPIPE would end the test program
    sigset_t pending;
    // Blocking SIGPIPE around the write is not enough: a signal left pending would strike as soon
    // as it was unblocked.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(writeEnd);
}

TEST(SpawnProcess, ReaperCollectsAChildNobodyWaitsFor) {
    ChildProcess child;
    ASSERT_EQ(spawnProcess(shell("sleep 0.1"), child), 0);
    // Copied first, since reapLater takes the child over and resets the caller's record.
    int pid = child.pid;
    reapLater(child);
    EXPECT_EQ(child.pidfd, -1);
    // A zombie still answers kill(0); a reaped child does not.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace mrvm::platform
