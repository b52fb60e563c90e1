// Machine facts: the kernel version packing and the clocks.
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_load.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <time.h>

namespace mrvm {
namespace {

TEST(MachineFacts, KernelReleasesPackMajorMinorPatch) {
    struct Case {
        const char* release;
        int32_t packed;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 262},           {"5.15.153.1-microsoft", 5 | 15 << 8 | 153 << 16},
        {"6.1.300", 6 | 1 << 8 | 300 << 16}, {"4.19", 4 | 19 << 8},
        {"6", 6},                          {"", 0},
        {"x.1.2", 0},                      {"3.x", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::packOsRelease(c.release), c.packed) << c.release;
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(platform::osVersionNumber(), platform::packOsRelease(names.release));
    EXPECT_EQ(platform::hostName(), names.nodename);
}

TEST(MachineFacts, ClocksReadTheirSources) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // The reference clock is read first, so the value under test can't be earlier than its whole
    // seconds. Leaving out tv_nsec rounds the lower bound down, and the 60 seconds above it leave
    // room for a slow machine.
    int64_t millis = platform::wallClockMillis();
    EXPECT_GE(millis, static_cast<int64_t>(wall.tv_sec) * 1000);
    EXPECT_LT(millis, (static_cast<int64_t>(wall.tv_sec) + 60) * 1000);
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // The reference is CLOCK_BOOTTIME, which also counts time spent suspended; CLOCK_MONOTONIC
    // would fall behind it on a machine that has slept.
    int64_t uptime = platform::bootClockMillis();
    EXPECT_GE(uptime, static_cast<int64_t>(boot.tv_sec) * 1000);
    EXPECT_LT(uptime, (static_cast<int64_t>(boot.tv_sec) + 60) * 1000);
}

// A fake /proc and /sys tree in a temporary folder, removed at the end.
class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's trees.
        root = std::filesystem::temp_directory_path() /
               ("mrvm_machine_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left behind.
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Replaces the whole file when it exists, which lets a test change a fact midway. The
    // temporary stream is closed at the end of its statement, so the text is in the file before
    // anything reads it.
    void write(const std::string& path, const std::string& text) {
        std::filesystem::path file = root / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void cpu(int n, const char* package, const char* core) {
        std::string folder = "sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology/";
        write(folder + "physical_package_id", std::string(package) + "\n");
        write(folder + "core_id", std::string(core) + "\n");
    }
    std::filesystem::path root;
};

// Two packages with two cores each and two threads per core; "cpufreq" is no CPU.
TEST_F(FakeMachine, CoresAreDistinctPackageCorePairs) {
    // CPUs 0 to 7 are numbered with the thread changing fastest, so cpu6 and cpu7 are both package
    // 1, core 1. Core ids repeat in each package: counting ids alone would give 2, counting pairs
    // gives 4.
    int n = 0;
    for (const char* package : {"0", "1"})
        for (const char* core : {"0", "1"})
            for (int thread = 0; thread < 2; thread++)
                cpu(n++, package, core);
    write("sys/devices/system/cpu/cpufreq/core_id", "9\n");
    // Six CPUs from the range plus cpu7 make 7 threads. Leaving out cpu6 loses no core, as cpu7 is
    // its sibling.
    write("sys/devices/system/cpu/online", "0-5,7\n");
    platform::MachineLoad load(root.string());
    EXPECT_EQ(load.cores(), 4);
    EXPECT_EQ(load.threads(), 7);
    EXPECT_EQ(platform::MachineLoad((root / "none").string()).cores(), 1);
}

TEST_F(FakeMachine, OnlineListsCountTheirRanges) {
    struct Case {
        const char* online;
        int32_t threads;
    };
    // "0,2,4-5" counts 1 + 1 + 2 = 4. Empty, unreadable and reversed lists fall back to 1, so the
    // count is never 0 here.
    const Case cases[] = {{"0\n", 1}, {"0-3\n", 4}, {"0,2,4-5\n", 4}, {"", 1}, {"x\n", 1}, {"3-1\n", 1}};
    for (const Case& c : cases) {
        write("sys/devices/system/cpu/online", c.online);
        EXPECT_EQ(platform::MachineLoad(root.string()).threads(), c.threads) << c.online;
    }
}

TEST_F(FakeMachine, MemoryComesFromMeminfo) {
    write("proc/meminfo",
          "MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    6000 kB\n"
          "SwapTotal:       4000 kB\nSwapFree:        3000 kB\n");
    platform::MemoryFacts m = platform::MachineLoad(root.string()).memory();
    EXPECT_EQ(m.physicalTotal, 16000 * 1024);
    EXPECT_EQ(m.physicalAvailable, 6000 * 1024);
    // Virtual memory is physical plus swap: 16000 + 4000 kB in total and 6000 + 3000 kB available.
    // The available part builds on MemAvailable, not on the 1000 kB of MemFree.
    EXPECT_EQ(m.virtualTotal, 20000 * 1024);
    EXPECT_EQ(m.virtualAvailable, 9000 * 1024);
    write("proc/meminfo", "MemTotal:       16000 kB\n");  // no MemAvailable: nothing is known
    EXPECT_EQ(platform::MachineLoad(root.string()).memory().physicalTotal, 0);
}

// A load that does not change reads as 0; an unreadable file too.
TEST_F(FakeMachine, UsageNeedsTwoReadableSamples) {
    write("proc/stat", "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n");
    // Both samples come from the same unchanged file, so the elapsed total is 0 and must not end
    // up as a divisor.
    EXPECT_EQ(platform::MachineLoad(root.string()).usage(1), 0.0);
    write("proc/stat", "intr 5\n");
    EXPECT_EQ(platform::MachineLoad(root.string()).usage(1), 0.0);
    // Without a root folder the result depends on the machine, so only its range can be checked.
    double real = platform::MachineLoad().usage(20);
    EXPECT_GE(real, 0.0);
    EXPECT_LE(real, 100.0);
}

} // namespace
} // namespace mrvm
