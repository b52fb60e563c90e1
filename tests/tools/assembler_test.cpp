#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/assembler/text_assembler.h"
#include "tools/image_builder/image_assembler.h"

namespace {

using namespace mrvm::image;

template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

uint32_t crcOf(const std::vector<uint8_t>& m, uint64_t from, uint64_t to) {
    return static_cast<uint32_t>(crc32(0, m.data() + from, static_cast<uInt>(to - from)));
}

std::vector<uint8_t> lzmaDecode(const uint8_t* data, size_t size) {
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
    std::vector<uint8_t> out(1 << 20);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    EXPECT_EQ(ret, LZMA_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

const char* const kHello = R"(
.image version=5.4 appversion=7 language=3
.native Write /_system_ consoleWrite
.init
    entry @main
    ret
.code
main:
.locals args
    prologue 1
    push "Hi\n"
    call @Write, 1
    ret
)";

AssembledImage assemble(const std::string& text) {
    ImageAssembler assembler;
    std::string error;
    EXPECT_TRUE(mrvm::assembler::assembleText(text, assembler, error)) << error;
    return assembler.build();
}

// The header, the section offsets and all four checksums, recomputed here
// from the file for each body form.
TEST(ImageAssemblerTest, HeaderAndChecksumsMatchTheBodyInEveryForm) {
    struct Case {
        const char* options;
        bool compressed;
        size_t icon;
    } cases[] = {{"", false, 0}, {".image lzma\n", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        AssembledImage image = assemble(std::string(c.options) + kHello);
        const std::vector<uint8_t>& f = image.file;
        ASSERT_GE(f.size(), kHeaderSize);
        EXPECT_EQ(std::memcmp(f.data(), "MB! ", 4), 0);
        EXPECT_EQ(at<uint32_t>(f, 0x04), 1054u);
        EXPECT_EQ(at<uint64_t>(f, 0x08), 7u);
        EXPECT_EQ(at<uint32_t>(f, 0x14), 4u);
        EXPECT_EQ(at<uint32_t>(f, 0x18), 5u);
        EXPECT_EQ(at<uint64_t>(f, 0x1C), c.compressed ? 1u : 0u);
        EXPECT_EQ(at<uint64_t>(f, 0x48), c.icon);
        EXPECT_EQ(at<uint32_t>(f, 0x50), 3u);

        std::vector<uint8_t> m(f.begin(), f.begin() + kHeaderSize);
        if (c.compressed) {
            std::vector<uint8_t> body = lzmaDecode(f.data() + kHeaderSize + c.icon, f.size() - kHeaderSize - c.icon);
            m.insert(m.end(), body.begin(), body.end());
        } else {
            m = f;
        }
        EXPECT_EQ(m, image.memory);
        uint64_t total = at<uint64_t>(m, 0x2C);
        ASSERT_EQ(total, m.size());
        uint64_t s[7];
        for (int i = 0; i < 7; i++)
            s[i] = at<uint64_t>(m, kHeaderSize + 8 * i);
        for (int i = 0; i < 6; i++)
            EXPECT_LE(s[i], s[i + 1]);
        EXPECT_LE(s[6], total);
        EXPECT_EQ(at<uint32_t>(m, 0x38), crcOf(m, kHeaderSize, total));
        EXPECT_EQ(at<uint32_t>(m, 0x3C), crcOf(m, kBodyStart, s[0]));
        EXPECT_EQ(at<uint32_t>(m, 0x40), crcOf(m, s[0], s[1]));
        EXPECT_EQ(at<uint32_t>(m, 0x44), crcOf(m, s[1], total));
        // The link section starts with record 156 and carries 164, 165, 163 where S4..S6 say.
        EXPECT_EQ(at<uint32_t>(m, s[3]), 156u);
        EXPECT_EQ(at<uint32_t>(m, s[4]), 164u);
        EXPECT_EQ(at<uint32_t>(m, s[5]), 165u);
        EXPECT_EQ(at<uint32_t>(m, s[6]), 163u);
    }
}

TEST(ImageAssemblerTest, IconBlockSitsBetweenHeaderAndCompressedBody) {
    ImageAssembler assembler;
    assembler.options.compressed = true;
    assembler.options.icon = {0, 0, 1, 0, 9, 9};
    assembler.initCode();
    assembler.instruction(kOpReturn, {});
    AssembledImage image = assembler.build();
    EXPECT_EQ(at<uint64_t>(image.file, 0x48), 6u);
    EXPECT_EQ(std::vector<uint8_t>(image.file.begin() + kHeaderSize, image.file.begin() + kHeaderSize + 6),
              assembler.options.icon);
    std::vector<uint8_t> body = lzmaDecode(image.file.data() + kHeaderSize + 6, image.file.size() - kHeaderSize - 6);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), image.memory.begin() + kHeaderSize));

    ImageAssembler plain;
    plain.options.icon = {1};
    EXPECT_THROW(plain.build(), std::runtime_error);
}

// The text form's code: the native-call record carries the registered key of
// _system_.consoleWrite, and every relative operand lands on its target.
TEST(TextAssemblerTest, HelloWorldCodeAndRecordsRoundTrip) {
    AssembledImage image = assemble(kHello);
    const std::vector<uint8_t>& m = image.memory;
    uint64_t s0 = image.sections[0], s1 = image.sections[1];
    // Initialiser: entry (19) whose target is main at S0, then ret.
    EXPECT_EQ(at<uint32_t>(m, kBodyStart), 19u);
    EXPECT_EQ(at<uint32_t>(m, kBodyStart + 4), 0x13u);
    EXPECT_EQ(kBodyStart + 16 + at<uint64_t>(m, kBodyStart + 8), s0);
    EXPECT_EQ(at<uint32_t>(m, kBodyStart + 16), 4u);
    // main: prologue 1; push literal; call @Write, 1; ret.
    EXPECT_EQ(at<uint32_t>(m, s0), 53u);
    uint64_t push = s0 + 16;
    EXPECT_EQ(at<uint32_t>(m, push + 4), 30u);
    uint64_t literal = push + 16 + at<uint64_t>(m, push + 8);
    EXPECT_EQ(at<uint32_t>(m, literal), 155u);
    EXPECT_EQ(at<uint64_t>(m, literal + 20), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + literal + 28), 3), "Hi\n");
    uint64_t call = push + 16;
    EXPECT_EQ(at<uint32_t>(m, call), 1u);
    EXPECT_EQ(call + 28 + at<uint64_t>(m, call + 8), s1);  // the native-call record
    EXPECT_EQ(at<uint64_t>(m, call + 20), 1u);
    // Native-call record: key (class 38, static, position 16) and its signature text.
    EXPECT_EQ(at<uint32_t>(m, s1), 2u);
    EXPECT_EQ(at<uint32_t>(m, s1 + 4), 0x05000013u);
    EXPECT_EQ(at<uint64_t>(m, s1 + 8), uint64_t{38} << 48 | uint64_t{0x1A} << 32 | 16);
    uint64_t signature = s1 + 28 + at<uint64_t>(m, s1 + 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + signature + 28)), "@/_system_/consoleWrite()");
    EXPECT_EQ(image.sections[2], s1 + 28);  // the definition records end exactly at S2
}

TEST(TextAssemblerTest, DescriptorEntriesStartOn32ByteBoundaries) {
    const char* const natives[] = {".native A /String length\n", ".native B /String escape\n",
                                   ".native C /String startsWith\n"};
    for (size_t count = 0; count <= 3; count++) {
        std::string text;
        for (size_t i = 0; i < count; i++)
            text += natives[i];
        SCOPED_TRACE(text);
        AssembledImage image = assemble(text + ".code\nf:\n ret\n.entry f f \"@/f()\"\n.global G g \"/int@g\"\n");
        const std::vector<uint8_t>& m = image.memory;
        uint64_t record = image.sections[1] + 28 * count;  // after the native-call records
        uint8_t n = m[record + 4];
        EXPECT_EQ(image.sections[2], record + 12 + n + 96 + 64);
        EXPECT_EQ(at<uint32_t>(m, record), 99u);
        EXPECT_EQ(at<int32_t>(m, record + 8 + n), 2);
        EXPECT_EQ((record + 12 + n) % 32, 0u);
        uint64_t method = record + 12 + n;
        EXPECT_EQ(at<uint32_t>(m, method), 23u);
        EXPECT_EQ(method + 32 + 16 + at<uint64_t>(m, method + 40), image.sections[0]);  // jump to f
        EXPECT_EQ(at<uint32_t>(m, method + 96), 18u);
    }
}

TEST(TextAssemblerTest, FaultsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {".code\n frob 1\n", "line 2: unknown instruction: frob"},
        {".code\n jmp @nowhere\n", "undefined label: nowhere"},
        {".native X /String noSuchNative\n", "line 1: no native /String noSuchNative"},
        {".code\nx:\nx:\n", "line 3: label defined twice: x"},
        {".code\n push \"open\n", "line 2: unterminated text"},
        {".code\n push %nobody\n", "line 2: unknown local: %nobody"},
        {".image version=5\n", "line 1: version is major.minor"},
        {"push 1\n", "line 1: instruction outside .init or .code"},
        {".class /A\n.field x /int@/A/x\n", "class /A has no .end"},
    };
    for (const Case& c : cases) {
        ImageAssembler assembler;
        std::string error;
        EXPECT_FALSE(mrvm::assembler::assembleText(c.text, assembler, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(TextAssemblerTest, OverloadsNeedTheirParameterList) {
    struct Case {
        const char* member;
        bool found;
    } cases[] = {{"indexOf", false}, {"indexOf(/String,/int)", true}, {"length", true}};
    for (const Case& c : cases) {
        ImageAssembler assembler;
        std::string error;
        EXPECT_EQ(mrvm::assembler::assembleText(std::string(".native N /String ") + c.member, assembler, error),
                  c.found)
            << c.member << ": " << error;
    }
}

} // namespace
