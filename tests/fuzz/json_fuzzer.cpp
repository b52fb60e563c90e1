// libFuzzer target over the JSON parser and printers. The input is parsed from
// a zero-terminated heap copy of exactly its size, so a read past the end
// shows. A parsed tree must print in both forms, copy to a tree that prints
// the same, print to a text that parses again to a tree that prints the same
// text (numbers and strings survive the round trip), and give back every
// JSON byte it took. A wrong answer traps.
#include <cstdint>
#include <cstring>
#include <memory>

#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

void run(const uint8_t* data, size_t size) {
    const int64_t baseline = jsonBytesInUse.load();
    auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';

    JsonEntry* target = jsonNewEntry();
    const char* end = jsonParseValue(target, text.get());
    check(!end || (end >= text.get() && end <= text.get() + size));
    if (!end) {
        const char* error = jsonParseErrorPosition();
        check(!error || (error >= text.get() && error <= text.get() + size));
        jsonRelease(target);
        check(jsonBytesInUse.load() == baseline);
        return;
    }

    char* compact = jsonPrintCompact(target);
    char* formatted = jsonPrintFormatted(target);
    check(compact && formatted);
    JsonEntry* copy = jsonDuplicate(target);
    check(copy != nullptr);
    char* copied = jsonPrintCompact(copy);
    check(copied && std::strcmp(copied, compact) == 0);
    JsonEntry* again = jsonParseText(compact);
    check(again != nullptr);
    char* reprinted = jsonPrintCompact(again);
    check(reprinted && std::strcmp(reprinted, compact) == 0);
    jsonFreeBlock(reprinted);
    jsonRelease(again);
    jsonFreeBlock(copied);
    jsonFreeBlock(formatted);
    jsonFreeBlock(compact);
    jsonRelease(copy);
    jsonRelease(target);
    check(jsonBytesInUse.load() == baseline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    return 0;
}
