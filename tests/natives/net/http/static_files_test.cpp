// The pure decisions of static files: Range texts, URL folding, the root
// check, server-page sources and gzip copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "natives/net/http/static_files.h"

namespace mrvm::test {
namespace {

// Checks the static file helpers by calling them on literal inputs, with no server, files or
// shared state. Most tests walk a table of cases and print the failing input with the message. The
// range tests go from a header text and a body size to a kind and inclusive bounds, the path tests
// cover folding, containment and the page extension, and the last test packs bytes and inflates
// them again with zlib.
TEST(StaticRange, RangeTextsOfAHundredByteBody) {
    // Texts that do not parse as one byte range give kNone, including lists and numbers too large
    // for 64 bits. Well-formed ranges that select nothing give kRefused. A suffix counts from the
    // end: -10 of 100 bytes is 90 to 99, and -200 is cut to start at 0. An end past the body is
    // cut to 99.
    struct Case {
        const char* header;
        ByteRange::Kind kind;
        int64_t start;
        int64_t end;
    } cases[] = {
        {"bytes=10-19", ByteRange::kSlice, 10, 19},
        {"bytes=10-10", ByteRange::kSlice, 10, 10},
        {"bytes=10-9", ByteRange::kRefused, 0, 0},
        {"bytes=-10", ByteRange::kSlice, 90, 99},
        {"bytes=-200", ByteRange::kSlice, 0, 99},
        {"bytes=-0", ByteRange::kRefused, 0, 0},
        {"bytes=95-200", ByteRange::kSlice, 95, 99},
        {"bytes=95-", ByteRange::kSlice, 95, 99},
        {"bytes=150-", ByteRange::kRefused, 0, 0},
        {"bytes=100-100", ByteRange::kRefused, 0, 0},
        {"bytes=010-019", ByteRange::kSlice, 10, 19},  // decimal, never octal
        {"BYTES=1-2", ByteRange::kSlice, 1, 2},
        {"bytes=0-", ByteRange::kWhole, 0, 0},
        {"bytes=0-0", ByteRange::kSlice, 0, 0},
        {"bytes=1-2,4-5", ByteRange::kNone, 0, 0},
        {"bytes=a-2", ByteRange::kNone, 0, 0},
        {"bytes=1-2x", ByteRange::kNone, 0, 0},
        {"bytes=--5", ByteRange::kNone, 0, 0},
        {"bytes=-", ByteRange::kNone, 0, 0},
        {"bytes=5", ByteRange::kNone, 0, 0},
        {"items=1-2", ByteRange::kNone, 0, 0},
        {"bytes=99999999999999999999-", ByteRange::kNone, 0, 0},
        {"", ByteRange::kNone, 0, 0},
    };
    for (const Case& c : cases) {
        ByteRange range = parseByteRange(c.header, 100);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        // The bounds are compared for slices only; the zeros in the other rows are fillers.
        if (c.kind == ByteRange::kSlice) {
            EXPECT_EQ(range.start, c.start) << c.header;
            EXPECT_EQ(range.end, c.end) << c.header;
        }
    }
}

TEST(StaticRange, AnEmptyBodyHasNoSatisfiableRange) {
    // With no bytes there is no valid position, so even a suffix is refused here, though an
    // oversized suffix of a non-empty body is cut to fit.
    for (const char* header : {"bytes=0-0", "bytes=-1", "bytes=0-5"})
        EXPECT_EQ(parseByteRange(header, 0).kind, ByteRange::kRefused) << header;
}

TEST(StaticPath, UrlsNeverClimbAboveTheTop) {
    struct Case {
        const char* url;
        const char* folded;
    } cases[] = {
        {"/a/b.txt", "a\\b.txt"},
        {"/../secret.txt", "secret.txt"},
        {"/..\\secret.txt", "secret.txt"},
        {"/a/../../../b", "b"},
        {"/a/./b//c/", "a\\b\\c"},
        {"\\..\\..\\etc\\passwd", "etc\\passwd"},
        {"/", ""},
        {"/...", "..."},
    };
    for (const Case& c : cases) {
        std::string folded;
        ASSERT_TRUE(foldUrlPath(c.url, folded)) << c.url;
        EXPECT_EQ(folded, c.folded) << c.url;
    }
    std::string folded;
    // The length of 4 keeps the NUL inside the view; such a URL is refused, not cut short.
    EXPECT_FALSE(foldUrlPath(std::string_view("/a\0b", 4), folded));
}

TEST(StaticPath, TheRealPathMustLieUnderTheRoot) {
    struct Case {
        const char* real;
        const char* root;
        bool inside;
    } cases[] = {
        {"/srv/www", "/srv/www", true},       {"/srv/www/a", "/srv/www", true},
        {"/srv/wwwx/a", "/srv/www", false},   {"/srv", "/srv/www", false},
        {"/etc/passwd", "/srv/www", false},   {"/a", "/", true},
        {"/srv/www/a", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insideRoot(c.real, c.root), c.inside) << c.real << " in " << c.root;
}

TEST(StaticPath, ServerPageSourcesAreKnownWhateverTheCase) {
    EXPECT_TRUE(isServerPageSource("a\\page.msp"));
    EXPECT_TRUE(isServerPageSource("page.MSP"));
    EXPECT_TRUE(isServerPageSource(".mSp"));
    // Only the final extension counts, and it needs its dot.
    EXPECT_FALSE(isServerPageSource("page.msp.txt"));
    EXPECT_FALSE(isServerPageSource("msp"));
}

TEST(StaticGzip, TheCopyInflatesToTheSameBytes) {
    std::string text;
    for (int i = 0; i < 5000; i++)
        text += static_cast<char>('a' + i % 7);
    // Empty input has to give a complete gzip stream as well.
    for (const std::string& bytes : {std::string(), text}) {
        std::string packed;
        ASSERT_TRUE(gzipBytes(bytes, packed));
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
        z_stream stream{};
        // 31 is the largest window, 15, plus 16, which makes zlib accept only a gzip wrapper.
        ASSERT_EQ(inflateInit2(&stream, 31), Z_OK);
        // The 16 spare bytes give the empty case a real buffer and leave room for surplus output
        // to show up in the comparison.
        std::string out(bytes.size() + 16, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(packed.data());
        stream.avail_in = static_cast<uInt>(packed.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END in one call means the stream was complete and its trailing checksum and
        // length matched.
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
        out.resize(stream.total_out);
        inflateEnd(&stream);
        EXPECT_EQ(out, bytes);
    }
}

} // namespace
} // namespace mrvm::test
