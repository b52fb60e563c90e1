// Compresses a file with GzipWriter and decompresses the result with
// GzipReader, both in memory in 16 KB blocks as the gzip stream classes do,
// and prints the median of N runs of each:
//   "gzip<TAB>seconds<TAB>compressed bytes" and "gunzip<TAB>seconds<TAB>bytes".
// Writes the compressed bytes to TARGET so that other tools can check them.
//
// Usage: mrvm_gzip_bench SOURCE TARGET RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "natives/data/archive/gzip_stream.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mrvm_gzip_bench SOURCE TARGET RUNS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<double> packTimes, unpackTimes;
    std::string packed;
    for (int run = 0; run < runs; run++) {
        auto start = std::chrono::steady_clock::now();
        rostl::roByteStream target;
        mrvm::GzipWriter writer;
        writer.init(&target);
        for (size_t at = 0; at < source.size(); at += 65536) {
            const int32_t n = int32_t(std::min<size_t>(65536, source.size() - at));
            writer.write(reinterpret_cast<const uint8_t*>(source.data() + at), n);
        }
        writer.finish();
        packTimes.push_back(seconds(start));
        packed.assign(reinterpret_cast<const char*>(target.buffer.data), target.buffer.size);
    }
    size_t unpackedSize = 0;
    for (int run = 0; run < runs; run++) {
        auto start = std::chrono::steady_clock::now();
        rostl::roByteStream from(packed.data(), packed.size());
        mrvm::GzipReader reader;
        reader.init(&from);
        std::string out;
        out.reserve(source.size());
        for (;;) {
            const uint8_t* pending;
            const int32_t n = reader.read(&pending);
            if (n <= 0)
                break;
            out.append(reinterpret_cast<const char*>(pending), size_t(n));
            reader.take(n);
        }
        unpackTimes.push_back(seconds(start));
        if (out != source) {
            std::fprintf(stderr, "the decompressed bytes differ from the source\n");
            return 1;
        }
        unpackedSize = out.size();
    }
    std::ofstream(argv[2], std::ios::binary) << packed;
    std::printf("gzip\t%.4f\t%zu\ngunzip\t%.4f\t%zu\n", median(packTimes), packed.size(), median(unpackTimes),
                unpackedSize);
    return 0;
}
