// Socket files listed to go with the process: each way of ending a process
// runs in a child that listens at a path of its own and lists it.
#include "platform/local_sockets.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/system.h"

namespace mrvm::platform {
namespace {

// A fresh folder and the socket path in it; both go with the fixture.
class EndFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mrvm-end-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/attach";
    }
    void TearDown() override {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
    bool fileExists() const {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0;
    }
    // In the child: listens at the path and lists it, or ends with 90.
    void listAndListen() const {
        if (listenLocal(path) < 0 || removeAtProcessEnd(path) < 0)
            _exit(90);
    }

    std::string folder;
    std::string path;
};

using EndFileDeathTest = EndFileTest;

TEST_F(EndFileDeathTest, ExitProcessRemovesTheFile) {
    EXPECT_EXIT(
        {
            listAndListen();
            exitProcess(5);
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_FALSE(fileExists());
}

TEST_F(EndFileDeathTest, ExitRemovesTheFile) {
    EXPECT_EXIT(
        {
            listAndListen();
            std::exit(4);
        },
        ::testing::ExitedWithCode(4), "");
    EXPECT_FALSE(fileExists());
}

// Each signal still ends the process as it would have, by that signal.
class EndingSignalDeathTest : public EndFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignalDeathTest, RemovesTheFileAndEndsBySignal) {
    int number = GetParam();
    EXPECT_EXIT(
        {
            listAndListen();
            ::kill(::getpid(), number);
            for (int i = 0; i < 1000; i++)
                ::usleep(10000);
            _exit(91);
        },
        ::testing::KilledBySignal(number), "");
    EXPECT_FALSE(fileExists());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalDeathTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_F(EndFileDeathTest, AbortRemovesTheFile) {
    EXPECT_EXIT(
        {
            listAndListen();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_FALSE(fileExists());
}

// A signal the process ignores stays ignored; the file goes at the end.
TEST_F(EndFileDeathTest, AnIgnoredSignalStaysIgnored) {
    EXPECT_EXIT(
        {
            ::signal(SIGHUP, SIG_IGN);
            listAndListen();
            ::kill(::getpid(), SIGHUP);
            exitProcess(fileExists() ? 6 : 92);
        },
        ::testing::ExitedWithCode(6), "");
    EXPECT_FALSE(fileExists());
}

// A listing taken off is left alone, and so is a file of the parent's when
// a forked child ends.
TEST_F(EndFileDeathTest, OnlyTheListingProcessRemovesAListedFile) {
    EXPECT_EXIT(
        {
            listAndListen();
            pid_t child = fork();
            if (child == 0)
                exitProcess(0);
            int status = 0;
            waitpid(child, &status, 0);
            exitProcess(fileExists() ? 7 : 93);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_FALSE(fileExists());
    EXPECT_EXIT(
        {
            if (listenLocal(path) < 0)
                _exit(90);
            forgetAtProcessEnd(removeAtProcessEnd(path));
            exitProcess(8);
        },
        ::testing::ExitedWithCode(8), "");
    EXPECT_TRUE(fileExists());
}

} // namespace
} // namespace mrvm::platform
