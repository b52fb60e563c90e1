// Times the text codec natives, called through their registration entries in
// a runtime registered from Tessar's profile, on inputs it writes for the
// Python side (bench/codec_bench.py) to time the same work.
//
// Usage: mrvm_codec_bench DIR RUNS
// Writes DIR/data.bin (64 MB of pseudo-random bytes) and DIR/words.txt (a
// 50 MB text of words for the regex scan), then prints one line per task:
//   task  median-seconds  checksum
// Checksums are CRC-32s of the results, as zlib.crc32 computes them.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/native_call.h"
#include "natives/text/text_classes.h"
#include "programs/tessar/tessar_profile.h"
#include "runtime/core/array.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/interpreter.h"
#include "runtime/loader/native_registry.h"

namespace {

using namespace mrvm;

constexpr uint64_t kDataBytes = 64ull << 20;
constexpr uint64_t kRegexTextBytes = 50ull << 20;
constexpr const char* kRegexPattern = "(\\w+)=(\\d+)";

using bench::Random;

std::string randomBytes(Random& random) {
    std::string bytes(kDataBytes, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random.next());
    return bytes;
}

std::string crcOf(const void* data, uint64_t size) {
    uLong crc = crc32(0, nullptr, 0);
    const auto* bytes = static_cast<const Bytef*>(data);
    for (uint64_t done = 0; done < size;) {
        uInt chunk = static_cast<uInt>(std::min<uint64_t>(size - done, 1u << 30));
        crc = crc32(crc, bytes + done, chunk);
        done += chunk;
    }
    return std::to_string(crc);
}

// Runs `task` `runs` times and prints the median time with the checksum of
// the last run's result, both taken untimed after each run; `after` then
// frees what the run made.
template <class Task, class Checksum, class After>
void time(const char* name, int runs, Task task, Checksum check, After after) {
    std::vector<double> seconds;
    std::string checksum;
    for (int i = 0; i < runs; i++) {
        seconds.push_back(bench::secondsOf(task));
        checksum = check();
        after();
    }
    bench::printResult(name, bench::median(seconds), checksum);
}

// A runtime with Tessar's classes and one context, for calling natives.
struct Natives {
    Natives() {
        previous = installInterpreter();
        context = runtime.newContext();
        registerRuntimeClasses(&runtime, tessarTables);
        if (!context || !makePrebuiltExceptions(context)) {
            std::fprintf(stderr, "no runtime\n");
            std::exit(1);
        }
    }
    ~Natives() {
        context->pendingException.clear();
        clearPrebuiltExceptions();
        context->dropExternal();
        releaseRuntimeClasses(&runtime);
        setInterpreter(previous);
    }

    // Calls the native `name` of the class with the argument cells (on the
    // receiver when one is given); stops the run when it raises.
    void call(const NativeClassEntries& natives, const char* name, std::initializer_list<const Value*> arguments,
              Value& result, const Value* self = nullptr) {
        bench::callNative(context, natives, name, arguments, result, self);
    }

    Runtime runtime;
    Context* context = nullptr;
    InterpretFunction previous = nullptr;
};

const void* arrayBytes(const Value& cell) {
    return static_cast<Array*>(asObject(cell.payload.object))->storage;
}

uint64_t arrayLength(const Value& cell) {
    return static_cast<uint64_t>(static_cast<Array*>(asObject(cell.payload.object))->size());
}

// Base64 of the whole data without line breaks, and the text decoded back.
void base64Tasks(Natives& natives, const std::string& data, int runs) {
    Value bytes, off, text, decoded;
    for (Value* cell : {&bytes, &off, &text, &decoded})
        cell->initEmpty();
    natives.context->newArray(kTagByte, data.data(), data.size(), bytes);
    off.setBool(0);
    time(
        "b64encode", runs,
        [&] { natives.call(base64Natives, "Base64.encodeToString(/byte[],/bool)", {&bytes, &off}, text); },
        [&] { return crcOf(text.payload.text, text.length); }, [] {});
    time(
        "b64decode", runs,
        [&] { natives.call(base64Natives, "Base64.decodeString", {&text}, decoded); },
        [&] { return crcOf(arrayBytes(decoded), arrayLength(decoded)); }, [&] { decoded.clear(); });
    for (Value* cell : {&bytes, &off, &text, &decoded})
        cell->clear();
}

// A text of words, some of them "name=number", one a line now and then.
std::string wordText(Random& random) {
    std::string text;
    text.reserve(kRegexTextBytes + 64);
    while (text.size() < kRegexTextBytes) {
        uint64_t length = 2 + random.next() % 8;
        for (uint64_t i = 0; i < length; i++)
            text.push_back(static_cast<char>('a' + random.next() % 26));
        if (random.next() % 3 == 0) {
            text.push_back('=');
            uint64_t digits = 1 + random.next() % 6;
            for (uint64_t i = 0; i < digits; i++)
                text.push_back(static_cast<char>('0' + random.next() % 10));
        }
        text.push_back(random.next() % 12 == 0 ? '\n' : ' ');
    }
    text.resize(kRegexTextBytes);
    return text;
}

// Every "name=number" of the text by Pattern.matchAll; the checksum covers
// the number of matches and where the last one ends.
void regexTasks(Natives& natives, const std::string& text, int runs) {
    Value source, subject, zero, all, pattern, list, last, index, end, count;
    for (Value* cell : {&source, &subject, &zero, &all, &pattern, &list, &last, &index, &end, &count})
        cell->initEmpty();
    source.setString(kRegexPattern, std::strlen(kRegexPattern));
    subject.setString(text.data(), text.size());
    zero.setInt(0);
    all.setInt(-1);
    natives.call(patternNatives, "Pattern.Compile(/String)", {&source}, pattern);
    time(
        "regexscan", runs,
        [&] { natives.call(patternNatives, "Pattern.matchAll", {&subject, &zero, &all, &zero}, list, &pattern); },
        [&] {
            natives.call(patternResultNatives, "Pattern.Result.length", {}, count, &list);
            index.setInt(count.payload.i32 - 1);
            natives.call(patternResultNatives, "Pattern.Result.get", {&index}, last, &list);
            natives.call(patternResultNatives, "Pattern.Result.end", {}, end, &last);
            std::string sums = std::to_string(count.payload.i32) + " " + std::to_string(end.payload.i32);
            return crcOf(sums.data(), sums.size());
        },
        [&] {
            last.clear();
            list.clear();
        });
    for (Value* cell : {&source, &subject, &zero, &all, &pattern, &list, &last, &index, &end, &count})
        cell->clear();
}

} // namespace

int main(int argc, char** argv) {
    const auto [dir, runs] = bench::dirAndRuns(argc, argv);
    Random random;
    const std::string data = randomBytes(random);
    bench::writeFile(dir + "/data.bin", data);

    const std::string words = wordText(random);
    bench::writeFile(dir + "/words.txt", words);

    Natives natives;
    base64Tasks(natives, data, runs);
    regexTasks(natives, words, runs);
    return 0;
}
