#include "debug/debug_frames.h"

#include <cstdio>
#include <cstring>

#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"
#include "natives/text/binary_pattern.h"

namespace mrvm {

namespace {

// The header of a frame; its body length is checked before it is skipped.
constexpr std::string_view kFrameHeaderPattern = "[FFFE]{c:LEBB}<len:2>{t:LEBB}<len:8>{l:LEBB}<len:4>";

void putLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(uint8_t(value >> (8 * i))));
}

// The deepest nesting of arrays and objects in a JSON text, strings skipped.
int jsonDepth(const char* text, size_t n) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Parses and dispatches one body; a body that is too deep or not JSON is
// reported and dropped.
void serveFrame(uint16_t command, uint64_t tag, const uint8_t* body, uint32_t length,
                DebugFrameReader::Sink& sink) {
    if (length == 0) {
        sink.frame(command, tag, nullptr);
        return;
    }
    std::string text(reinterpret_cast<const char*>(body), length);
    if (jsonDepth(text.data(), text.size()) > kMaxDebugJsonDepth) {
        sink.dropped("mdbg: dropped frame: JSON nested too deep");
        return;
    }
    JsonEntry* request = jsonParseText(text.c_str());  // skips leading bytes 1 to 32
    if (!request) {
        sink.dropped("mdbg: dropped frame: body is not JSON");
        return;
    }
    sink.frame(command, tag, request);
    jsonRelease(request);
}

} // namespace

std::string encodeDebugFrame(uint16_t command, uint64_t tag, std::string_view body) {
    std::string frame;
    frame.reserve(kDebugFrameHeader + body.size());
    frame.push_back(char(0xFF));
    frame.push_back(char(0xFE));
    putLittleEndian(frame, command, 2);
    putLittleEndian(frame, tag, 8);
    putLittleEndian(frame, uint32_t(body.size()), 4);
    frame.append(body);
    return frame;
}

// Frames start at FF FE. Bytes before one are junk (a UTF-8 JSON body never
// holds FF or FE), and so is a header whose length is over the limit: the
// reader skips them (the whole header) and looks for the next frame start. A partial frame
// waits in the buffer for the rest.
void DebugFrameReader::feed(const uint8_t* bytes, size_t n, Sink& sink) {
    pending_.insert(pending_.end(), bytes, bytes + n);
    size_t p = 0;
    const size_t size = pending_.size();
    while (p < size) {
        size_t start = p;
        while (start < size && !(pending_[start] == 0xFF && (start + 1 == size || pending_[start + 1] == 0xFE)))
            ++start;
        if (start > p) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "mdbg: dropped frame: %zu byte(s) before a frame start", start - p);
            sink.dropped(reason);
            p = start;
            continue;
        }
        if (size - p < kDebugFrameHeader)
            break;
        BinaryPatternMatch header;
        if (!matchBinaryPatternAt(header, pending_.data(), p, size - p, kFrameHeaderPattern.data(),
                                  kFrameHeaderPattern.size()))
            break;  // cannot happen with 16 bytes at FF FE
        uint64_t length = uint64_t(patternVariable(header, 'l'));
        if (length > kMaxDebugFrameBody) {
            sink.dropped("mdbg: dropped frame: body length over 1 MiB");
            p += kDebugFrameHeader;
            continue;
        }
        if (size - p - kDebugFrameHeader < length)
            break;
        serveFrame(uint16_t(patternVariable(header, 'c')), uint64_t(patternVariable(header, 't')),
                   pending_.data() + p + kDebugFrameHeader, uint32_t(length), sink);
        p += kDebugFrameHeader + length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(p));
}

} // namespace mrvm
