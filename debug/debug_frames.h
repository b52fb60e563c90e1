// Debug frames: what the debugger and the agent exchange after the greeting.
// A frame is a 16-byte little-endian header (FF FE, command u16, tag u64,
// body length u32) followed by a compact UTF-8 JSON body or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrvm {

struct JsonEntry;

inline constexpr size_t kDebugFrameHeader = 16;
// A longer body is taken for junk: the reader skips its header and resyncs.
inline constexpr uint32_t kMaxDebugFrameBody = 1u << 20;
// Request bodies nested deeper than this are dropped unparsed.
inline constexpr int kMaxDebugJsonDepth = 64;
// The tag of events that belong to no thread.
inline constexpr uint64_t kNoThreadTag = ~uint64_t{0};

// The frame {command, tag, body} in one block.
std::string encodeDebugFrame(uint16_t command, uint64_t tag, std::string_view body);

// Cuts frames out of the bytes a session reads. Whatever cannot start a
// frame is dropped and reported; the frames after it are still served.
class DebugFrameReader {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // One complete frame; `request` is its parsed body, null when the
        // body is empty. The reader releases it afterwards.
        virtual void frame(uint16_t command, uint64_t tag, JsonEntry* request) = 0;
        // Bytes or a frame that were dropped, and why.
        virtual void dropped(const char* reason) = 0;
    };

    // Adds the bytes read and hands every complete frame to the sink, in order.
    void feed(const uint8_t* bytes, size_t n, Sink& sink);
    // Bytes kept for a frame not complete yet.
    size_t buffered() const { return pending_.size(); }
    void clear() { pending_.clear(); }

private:
    std::vector<uint8_t> pending_;
};

} // namespace mrvm
