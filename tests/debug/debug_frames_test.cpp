// The frame encoder and the frame reader: frames whole, split and joined,
// junk and bodies that cannot be served, each dropped and reported while the
// frames after them are still served.
#include "debug/debug_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/view_support.h"
#include "natives/data/json/json_items.h"

namespace mrvm {
namespace {

// What the reader handed on: "c<command>/<tag>:<members>" per frame, where
// members counts the request's members (- for no request), and "drop" per
// report.
struct Recorder : DebugFrameReader::Sink {
    std::vector<std::string> seen;
    // Texts of the reports alone, in order: each report adds one entry here and one "drop" to
    // `seen`.
    std::vector<std::string> reasons;

    void frame(uint16_t command, uint64_t tag, JsonEntry* request) override {
        // Keeps a frame with no request apart from one whose request is empty: an empty body gives
        // "-", the body "  {}" gives "0".
        std::string members = request ? std::to_string(jsonChildCount(request->item)) : "-";
        seen.push_back("c" + std::to_string(command) + "/" + std::to_string(tag) + ":" + members);
    }
    void dropped(const char* reason) override {
        seen.push_back("drop");
        reasons.push_back(reason);
    }
};

// Makes one `feed` call per element, so the split of `reads` is the split the reader sees. The
// result joins all that `sink` has recorded so far, calls before this one included.
std::string feedAll(DebugFrameReader& reader, Recorder& sink, const std::vector<std::string>& reads) {
    for (const std::string& bytes : reads)
        reader.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), sink);
    std::string joined;
    for (const std::string& s : sink.seen)
        joined += (joined.empty() ? "" : " ") + s;
    return joined;
}

// A bare header that announces `length` body bytes without carrying them. The length sits in bytes
// 12 to 15, low byte first: 0x80000000 is written as 00 00 00 80.
std::string header(uint16_t command, uint64_t tag, uint32_t length) {
    std::string frame = encodeDebugFrame(command, tag, "");
    for (int i = 0; i < 4; ++i)
        frame[12 + i] = char(uint8_t(length >> (8 * i)));
    return frame;
}

TEST(DebugFrames, EncodesTheHeaderLittleEndian) {
    std::string frame = encodeDebugFrame(15, 7, "");
    // The size is given because the text holds NUL bytes, at which a plain literal would end. Two
    // start bytes, two of command, eight of tag and four of length make 16.
    const std::string expected("\xFF\xFE\x0F\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    EXPECT_EQ(frame, expected);
    std::string withBody = encodeDebugFrame(0x1234, 0x0102030405060708, "{}");
    EXPECT_EQ(withBody.substr(2, 14), std::string("\x34\x12\x08\x07\x06\x05\x04\x03\x02\x01\x02\x00\x00\x00", 14));
    EXPECT_EQ(withBody.substr(16), "{}");
}

TEST(DebugFrames, ReaderCutsFramesHoweverTheyArrive) {
    const std::string a = encodeDebugFrame(15, 7, "");
    // 16 header bytes and 21 of body: the cuts at 5 and 19 in the split case fall inside the tag
    // and three bytes into the body.
    const std::string b = encodeDebugFrame(6, 0, "{\"file\":\"x\",\"line\":3}");
    const std::string both = a + b;
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        const char* seen;
    };
    // An empty `seen` means the reader still waits, with neither a frame nor a report. Nesting is
    // served at 64 levels and dropped at 65; the one member counted at 64 is the outermost array's
    // only element.
    const Case cases[] = {
        {"two in one read", {both}, "c15/7:- c6/0:2"},
        {"split in three", {b.substr(0, 5), b.substr(5, 14), b.substr(19)}, "c6/0:2"},
        {"byte by byte", {}, "c15/7:- c6/0:2"},
        {"blank before the body", {encodeDebugFrame(3, 1, "  {}")}, "c3/1:0"},
        {"body not JSON", {encodeDebugFrame(15, 0, "abc") + a}, "drop c15/7:-"},
        {"junk before a frame", {"junk" + a}, "drop c15/7:-"},
        {"junk with a lone FF", {std::string("\xFF\x01", 2) + a}, "drop c15/7:-"},
        {"length over the limit", {header(15, 0, 0x80000000u) + a}, "drop c15/7:-"},
        {"limit itself waits", {header(15, 0, kMaxDebugFrameBody)}, ""},
        {"JSON too deep", {encodeDebugFrame(2, 0, std::string(65, '[') + std::string(65, ']')) + a},
         "drop c15/7:-"},
        {"JSON at the depth limit", {encodeDebugFrame(2, 0, std::string(64, '[') + std::string(64, ']'))}, "c2/0:1"},
        {"partial header waits", {a.substr(0, 15)}, ""},
    };
    for (const Case& c : cases) {
        // New for each case, since the waiting ones leave an unfinished frame behind in the
        // reader.
        DebugFrameReader reader;
        Recorder sink;
        std::vector<std::string> reads = c.reads;
        // No reads stands for the byte by byte case: `both` is fed as strings of one byte.
        if (reads.empty())
            for (char byte : both)
                reads.emplace_back(1, byte);
        EXPECT_EQ(feedAll(reader, sink, reads), c.seen) << c.name;
    }
}

// Reports say what was dropped; what was not served stays bounded.
TEST(DebugFrames, DropsAreReportedAndNothingPilesUp) {
    DebugFrameReader reader;
    Recorder sink;
    std::string junk(4096, 'x');
    // Four reads, four reports: the junk is reported per read, so the first names 4096 bytes and
    // not 8192.
    feedAll(reader, sink, {junk, junk, encodeDebugFrame(15, 0, "abc"), header(1, 0, 0xFFFFFFFFu)});
    // Ends the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(sink.reasons.size(), 4u);
    EXPECT_EQ(sink.reasons[0], "mdbg: dropped frame: 4096 byte(s) before a frame start");
    EXPECT_EQ(sink.reasons[2], "mdbg: dropped frame: body is not JSON");
    EXPECT_EQ(sink.reasons[3], "mdbg: dropped frame: body length over 1 MiB");
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(DebugFrames, JsonStringsAreEscapedAndValidUtf8) {
    std::string out;
    appendJsonText(out, std::string("a\"b\\c\n\x01\xC3\xA9\xFF", 10));
    // The pair C3 A9 is valid UTF-8 and stays as it is; the lone FF becomes EF BF BD, the
    // replacement character U+FFFD.
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\xEF\xBF\xBD\"");
}

} // namespace
} // namespace mrvm
