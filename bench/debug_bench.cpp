// The debugger's frame reader against a hand-written cutter of the same
// frames (header read with memcpy, body parsed by the same JSON parser):
// what interpreting the frame pattern per frame costs. Prints
// "reader\t<frames/s>" and "hand\t<frames/s>", medians of RUNS runs.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "debug/debug_frames.h"
#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"

namespace {

struct CountingSink : mrvm::DebugFrameReader::Sink {
    uint64_t frames = 0;
    void frame(uint16_t, uint64_t, mrvm::JsonEntry*) override { ++frames; }
    void dropped(const char*) override {}
};

// The frames a debugger sends most: small requests, a few with bodies.
std::string sampleStream(int count) {
    std::string stream;
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 0)
            stream += mrvm::encodeDebugFrame(6, 0, "{\"file\":\"/src/main.m\",\"line\":" + std::to_string(i % 900) +
                                                       ",\"set\":true}");
        else
            stream += mrvm::encodeDebugFrame(uint16_t(15 + i % 3), uint64_t(i), "");
    }
    return stream;
}

uint64_t handCut(const std::string& stream) {
    uint64_t frames = 0;
    size_t p = 0;
    while (p + 16 <= stream.size()) {
        uint32_t length;
        std::memcpy(&length, stream.data() + p + 12, 4);
        if (length) {
            std::string body(stream.data() + p + 16, length);
            if (mrvm::JsonEntry* request = mrvm::jsonParseText(body.c_str()))
                mrvm::jsonRelease(request);
        }
        ++frames;
        p += 16 + length;
    }
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kFrames = 1000000;
    const std::string stream = sampleStream(kFrames);
    std::vector<double> reader, hand;
    for (int run = 0; run < runs; ++run) {
        reader.push_back(bench::secondsOf([&] {
            mrvm::DebugFrameReader cutter;
            CountingSink sink;
            for (size_t p = 0; p < stream.size(); p += 1024) {
                size_t n = std::min<size_t>(1024, stream.size() - p);
                cutter.feed(reinterpret_cast<const uint8_t*>(stream.data() + p), n, sink);
            }
            if (sink.frames != kFrames)
                std::abort();
        }));
        hand.push_back(bench::secondsOf([&] {
            if (handCut(stream) != kFrames)
                std::abort();
        }));
    }
    std::printf("reader\t%.0f\n", kFrames / bench::median(reader));
    std::printf("hand\t%.0f\n", kFrames / bench::median(hand));
    return 0;
}
