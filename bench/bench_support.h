// What the C++ benchmark drivers share: their arguments, the inputs they
// generate and write, and the median of timed runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// A fixed-seed generator, so that every run writes the same inputs.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    }
};

// The arguments "DIR RUNS" of a driver that writes its inputs to DIR; prints
// the usage and exits with 2 when they are not given. RUNS is at least 1.
struct DirAndRuns {
    std::string dir;
    int runs;
};

inline DirAndRuns dirAndRuns(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR RUNS\n", argv[0]);
        std::exit(2);
    }
    return {argv[1], std::max(1, std::atoi(argv[2]))};
}

// Writes `bytes` to the file at `path`; exits with 1 when that fails.
inline void writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// The seconds one call of `task` takes.
template <class Task>
double secondsOf(Task&& task) {
    auto start = std::chrono::steady_clock::now();
    task();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle one of the times (the upper middle of an even count).
inline double median(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// Median time of `runs` runs of `work`; `after` runs untimed between them.
template <typename Work, typename After>
double median(int runs, Work work, After after) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(secondsOf(work));
        if (i + 1 < runs)
            after();
    }
    return median(times);
}

// Prints a driver's result line, "task<TAB>median-seconds<TAB>checksum".
inline void printResult(const char* task, double seconds, const std::string& checksum) {
    std::printf("%s\t%.6f\t%s\n", task, seconds, checksum.c_str());
    std::fflush(stdout);
}

} // namespace bench
