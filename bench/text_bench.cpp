// Times the text engine's number parsers, split and replace on inputs it
// writes for the Python side (bench/text_bench.py) to time the same work.
//
// Usage: mrvm_text_bench DIR RUNS
// Writes DIR/ints.txt, DIR/floats.txt (10^6 texts, one a line) and
// DIR/text.txt (50 MB), then prints one line per task:
//   task  median-seconds  checksum
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "natives/text/number_parsers.h"
#include "natives/text/text_search.h"
#include "runtime/core/strings.h"

namespace {

constexpr int kNumbers = 1000000;
constexpr uint64_t kTextBytes = 50ull << 20;

using bench::Random;

std::vector<std::string> integerTexts(Random& random) {
    std::vector<std::string> texts;
    texts.reserve(kNumbers);
    for (int i = 0; i < kNumbers; i++) {
        // Up to 12 digits with a sign; no leading zero (it would read octal).
        int64_t value = int64_t(random.next() % 1000000000000ull);
        if (random.next() % 2) value = -value;
        texts.push_back(std::to_string(value));
    }
    return texts;
}

std::vector<std::string> floatingTexts(Random& random) {
    std::vector<std::string> texts;
    texts.reserve(kNumbers);
    char buffer[64];
    for (int i = 0; i < kNumbers; i++) {
        double mantissa = double(random.next() % 100000000) / 1000.0;
        int form = int(random.next() % 3);
        if (form == 0)
            std::snprintf(buffer, sizeof buffer, "%.3f", mantissa);
        else if (form == 1)
            std::snprintf(buffer, sizeof buffer, "-%.6f", mantissa / 7.0);
        else
            std::snprintf(buffer, sizeof buffer, "%.4fe%d", mantissa, int(random.next() % 20) - 10);
        texts.push_back(buffer);
    }
    return texts;
}

// Words of 'a'..'e' separated by ", ", a line break after every tenth.
std::string wordsText(Random& random) {
    std::string text;
    text.reserve(kTextBytes + 16);
    int words = 0;
    while (text.size() < kTextBytes) {
        for (uint64_t n = 1 + random.next() % 8; n > 0; n--) text.push_back(char('a' + random.next() % 5));
        text += (++words % 10 == 0) ? "\n" : ", ";
    }
    text += "end"; // no separator at the end, where the two splits differ
    return text;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    bench::writeFile(path, text);
}

// Runs `task` `runs` times, each between an untimed `before` and `after`,
// and prints the median time with the checksum of the last run.
template <class Before, class Task, class After>
void time(const char* name, int runs, Before before, Task task, After after) {
    std::vector<double> seconds;
    std::string checksum;
    for (int i = 0; i < runs; i++) {
        before();
        seconds.push_back(bench::secondsOf([&] { checksum = task(); }));
        after();
    }
    bench::printResult(name, bench::median(seconds), checksum);
}

} // namespace

int main(int argc, char** argv) {
    const auto [dir, runs] = bench::dirAndRuns(argc, argv);
    Random random;
    const std::vector<std::string> integers = integerTexts(random);
    const std::vector<std::string> floats = floatingTexts(random);
    const std::string text = wordsText(random);
    writeLines(dir + "/ints.txt", integers);
    writeLines(dir + "/floats.txt", floats);
    bench::writeFile(dir + "/text.txt", text);

    auto nothing = [] {};
    time("int", runs, nothing, [&] {
        int64_t sum = 0;
        for (const std::string& s : integers) sum += mrvm::parseIntegerText(s.c_str());
        return std::to_string(sum);
    }, nothing);
    time("float", runs, nothing, [&] {
        double sum = 0;
        for (const std::string& s : floats) sum += mrvm::parseDoubleText(s.c_str());
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6e", sum);
        return std::string(buffer);
    }, nothing);
    mrvm::StringList pieces{};
    time("split", runs, nothing, [&] {
        pieces.split(text.data(), text.size(), ", ", 2);
        return std::to_string(pieces.count);
    }, [&] { pieces.clear(); });
    mrvm::ByteString edited{};
    time("replace", runs, [&] { edited.assign(text.data(), text.size()); }, [&] {
        edited.replaceAllBytes("ab", 2, "xyz", 3);
        return std::to_string(edited.length);
    }, [&] { edited.destroy(); });
    return 0;
}
