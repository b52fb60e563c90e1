/*
 * Checks the process-level services: texts for system errors, the replaceable error sink, process
 * exit and descriptor limits. The sink and the limits belong to the whole process, so what one
 * test changes is visible to the next; the sink tests therefore keep the previous sink and install
 * it again. Exit codes need a process that really ends, so those tests let a child exit and judge
 * it from the parent.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace mrvm::platform {
namespace {

// ---------------------------------------------------------------------------
// System error texts

TEST(SystemMessage, KnownNumberGivesItsTextWithALineBreak) {
    // Starts with old content to show that a success replaces the string and does not append to
    // it.
    std::string out = "old";
    ASSERT_TRUE(systemMessage(ENOENT, out));
    EXPECT_EQ(out, "No such file or directory\r\n");

    ASSERT_TRUE(systemMessage(EACCES, out));
    ASSERT_GT(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // The first '\n' is also the last character, so the text has no line break inside.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(SystemMessage, UnknownNumberAnswersFalseAndLeavesOutAlone) {
    for (int code : {9999, -1, 100000}) {
        std::string out = "unchanged";
        EXPECT_FALSE(systemMessage(code, out)) << code;
        EXPECT_EQ(out, "unchanged") << code;
    }
}

// ---------------------------------------------------------------------------
// The error line

TEST(ShowError, GoesToTheInstalledSinkAndTheOldSinkComesBack) {
    std::vector<std::string> seen;
    // Holds `seen` by reference, so it must be uninstalled before the test returns.
    ErrorSink capture = [&](std::string_view title, std::string_view text) {
        seen.push_back(std::string(title) + "|" + std::string(text));
    };
    ErrorSink previous = setErrorSink(capture);
    showError("MRVM Runtime Error", "first");
    showError("System Error", "");

    // Each call hands back the sink it replaces, so this one restores the old sink and returns the
    // capturing one.
    ErrorSink mine = setErrorSink(std::move(previous));
    ASSERT_TRUE(static_cast<bool>(mine));
    showError("Entry Not Found", "after restore");  // no longer captured
    EXPECT_EQ(seen, (std::vector<std::string>{"MRVM Runtime Error|first", "System Error|"}));
}

TEST(ShowError, DefaultSinkWritesOneLineToStderr) {
    // A null sink selects the built-in one that writes to stderr.
    ErrorSink previous = setErrorSink(nullptr);
    testing::internal::CaptureStderr();
    showError("System Error", "disk full");
    const std::string written = testing::internal::GetCapturedStderr();
    setErrorSink(std::move(previous));
    EXPECT_EQ(written, "System Error: disk full\n");
}

TEST(ShowError, SinkMayReportAnotherErrorItself) {
    std::vector<std::string> seen;
    // The sink calls back into showError while it is being called, so a plain lock held across the
    // sink call would deadlock here. The title test stops the recursion after one level: "outer"
    // reports "inner", which reports nothing more.
    ErrorSink previous = setErrorSink([&](std::string_view title, std::string_view text) {
        seen.emplace_back(text);
        if (title == "outer")
            showError("inner", "nested");
    });
    showError("outer", "first");
    setErrorSink(std::move(previous));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "nested"}));
}

// ---------------------------------------------------------------------------
// Process exit

struct ExitCase {
    int code;
    // The code modulo 256, as wait statuses carry only eight bits: -1 becomes 255, and 263 becomes
    // 263 - 256 = 7.
    int seenByParent;
};

// Parameter cases print as their codes in test logs, not as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << "exit " << c.code << ", seen " << c.seenByParent; }

class ExitProcess : public ::testing::TestWithParam<ExitCase> {};

// The child prints without a line break into a pipe (so stdout is fully
// buffered) and exits: the parent must see the text and the low 8 bits.
TEST_P(ExitProcess, FlushesStdoutAndExitsWithTheLowEightBits) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Buffered output is copied by fork. Without these flushes the child would write the parent's
    // pending text into the pipe along with its own.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        std::printf("pending output %d", GetParam().code);
        // Must not return, or the child would go on into the parent's half of the test.
        exitProcess(GetParam().code);
    }
    // The read loop ends only when no writer is left, so the parent's own write end has to be
    // closed first.
    close(fds[1]);
    std::string received;
    char buffer[256];
    ssize_t n;
    // Goes on after data and after an interrupted read; end of file or another error ends it.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().seenByParent);
    EXPECT_EQ(received, "pending output " + std::to_string(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitProcess,
                         ::testing::Values(ExitCase{0, 0}, ExitCase{7, 7}, ExitCase{153, 153},
                                           ExitCase{-1, 255}, ExitCase{263, 7}));

TEST(ExitProcessDeathTest, ExitsWithTheCodeWithoutRunningTheTest) {
    // The statement runs in a child process, and the last argument is a pattern that the child's
    // stderr must match.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "leaving");
            exitProcess(7);
        },
        ::testing::ExitedWithCode(7), "leaving");
}

// ---------------------------------------------------------------------------
// Descriptor limits

TEST(DescriptorLimits, RaisingLiftsTheSoftLimitToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(descriptorLimits().soft, 64u);

    DescriptorLimits raised = raiseDescriptorLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(raised.soft, after.rlim_cur);
    EXPECT_EQ(raised.hard, before.rlim_max);
    // With no hard limit the kernel may still cap the soft one below infinity, so only a rise
    // above 64 is required.
    if (before.rlim_max != RLIM_INFINITY)
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
    else
        EXPECT_GT(after.rlim_cur, 64u);
}

} // namespace
} // namespace mrvm::platform
