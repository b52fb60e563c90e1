// libFuzzer target over the debugger agent's frame reader: the bytes a
// debugger client sends. The input is fed whole and again cut into pieces
// whose sizes come from its first byte; both must hand the sink the same
// frames (command, tag and body as printed) and the same drops, count the
// same junk bytes, and keep the same bytes back. A frame's body is valid
// JSON. A wrong answer traps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_frames.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace {

using namespace mrvm;

void check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// Frames and drops other than junk in order, junk bytes as one sum.
class Recorder : public DebugFrameReader::Sink {
public:
    void frame(uint16_t command, uint64_t tag, JsonEntry* request) override {
        std::string event = "frame " + std::to_string(command) + " " + std::to_string(tag) + " ";
        if (request) {
            char* printed = jsonPrintCompact(request);
            check(printed != nullptr);
            event += printed;
            jsonFreeBlock(printed);
        } else {
            event += "-";
        }
        events.push_back(std::move(event));
    }
    void dropped(const char* reason) override {
        size_t bytes = 0;
        if (std::sscanf(reason, "mdbg: dropped frame: %zu byte(s) before a frame start", &bytes) == 1) {
            check(bytes > 0);
            junk += bytes;
            return;
        }
        events.emplace_back(reason);
    }

    std::vector<std::string> events;
    size_t junk = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t step = size_t(data[0]) + 1;
    const size_t length = size - 1;
    // A heap copy of exactly the input's size, so a read past the end shows.
    auto copy = std::make_unique<uint8_t[]>(length ? length : 1);
    std::memcpy(copy.get(), data + 1, length);

    Recorder whole;
    DebugFrameReader wholeReader;
    wholeReader.feed(copy.get(), length, whole);
    check(wholeReader.buffered() <= length);

    Recorder pieces;
    DebugFrameReader pieceReader;
    for (size_t from = 0; from < length; from += step)
        pieceReader.feed(copy.get() + from, length - from < step ? length - from : step, pieces);
    check(whole.events == pieces.events);
    check(whole.junk == pieces.junk);
    check(wholeReader.buffered() == pieceReader.buffered());
    return 0;
}
