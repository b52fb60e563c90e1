// Copies a file through the runtime's file streams in 64 KiB blocks, as a
// merle program copying through two file streams does, and prints the
// median time of N copies: "copy<TAB>seconds<TAB>bytes".
//
// Usage: mrvm_stream_bench SOURCE TARGET RUNS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "natives/data/streams/file_streams.h"

namespace {

std::u16string widePath(const char* path) {
    std::string narrow(path);
    return std::u16string(narrow.begin(), narrow.end());  // the bench's paths are ASCII
}

// One copy; the bytes moved, or -1 when a stream does not open or a write falls short.
long long copyOnce(const std::u16string& source, const std::u16string& target) {
    rostl::roFileInputStream input(source.c_str());
    rostl::roFileOutputStream output;
    output.path = target;
    if (!input.open() || !output.open())
        return -1;
    static std::vector<char> block(64 * 1024);
    long long total = 0;
    for (;;) {
        int32_t n = input.read(block.data(), static_cast<int32_t>(block.size()));
        if (n <= 0)
            break;
        if (output.write(block.data(), n) != n)
            return -1;
        total += n;
    }
    output.close();
    input.close();
    return total;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET RUNS\n", argv[0]);
        return 2;
    }
    std::u16string source = widePath(argv[1]);
    std::u16string target = widePath(argv[2]);
    int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> seconds;
    long long bytes = 0;
    for (int i = 0; i < runs; i++) {
        double elapsed = bench::secondsOf([&] { bytes = copyOnce(source, target); });
        if (bytes < 0) {
            std::fprintf(stderr, "copy failed\n");
            return 1;
        }
        seconds.push_back(elapsed);
    }
    bench::printResult("copy", bench::median(seconds), std::to_string(bytes));
    return 0;
}
