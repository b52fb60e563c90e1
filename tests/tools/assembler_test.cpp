#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/image_format.h"
#include "runtime/interp/instruction_set.h"
#include "tools/assembler/text_assembler.h"
#include "tools/image_builder/image_assembler.h"

namespace {

using namespace mrvm::image;
using mrvm::kImageBodyStart;
using mrvm::kImageHeaderSize;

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
        ASSERT_GE(f.size(), kImageHeaderSize);
        EXPECT_EQ(std::memcmp(f.data(), "MB! ", 4), 0);
        EXPECT_EQ(at<uint32_t>(f, 0x04), 1054u);
        EXPECT_EQ(at<uint64_t>(f, 0x08), 7u);
        EXPECT_EQ(at<uint32_t>(f, 0x14), 4u);
        EXPECT_EQ(at<uint32_t>(f, 0x18), 5u);
        EXPECT_EQ(at<uint64_t>(f, 0x1C), c.compressed ? 1u : 0u);
        EXPECT_EQ(at<uint64_t>(f, 0x48), c.icon);
        EXPECT_EQ(at<uint32_t>(f, 0x50), 3u);

        std::vector<uint8_t> m(f.begin(), f.begin() + kImageHeaderSize);
        if (c.compressed) {
            std::vector<uint8_t> body = lzmaDecode(f.data() + kImageHeaderSize + c.icon, f.size() - kImageHeaderSize - c.icon);
            m.insert(m.end(), body.begin(), body.end());
        } else {
            m = f;
        }
        EXPECT_EQ(m, image.memory);
        uint64_t total = at<uint64_t>(m, 0x2C);
        ASSERT_EQ(total, m.size());
        uint64_t s[7];
        for (int i = 0; i < 7; i++)
            s[i] = at<uint64_t>(m, kImageHeaderSize + 8 * i);
        for (int i = 0; i < 6; i++)
            EXPECT_LE(s[i], s[i + 1]);
        EXPECT_LE(s[6], total);
        EXPECT_EQ(at<uint32_t>(m, 0x38), crcOf(m, kImageHeaderSize, total));
        EXPECT_EQ(at<uint32_t>(m, 0x3C), crcOf(m, kImageBodyStart, s[0]));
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
    EXPECT_EQ(std::vector<uint8_t>(image.file.begin() + kImageHeaderSize, image.file.begin() + kImageHeaderSize + 6),
              assembler.options.icon);
    std::vector<uint8_t> body = lzmaDecode(image.file.data() + kImageHeaderSize + 6, image.file.size() - kImageHeaderSize - 6);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), image.memory.begin() + kImageHeaderSize));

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
    EXPECT_EQ(at<uint32_t>(m, kImageBodyStart), 19u);
    EXPECT_EQ(at<uint32_t>(m, kImageBodyStart + 4), 0x13u);
    EXPECT_EQ(kImageBodyStart + 16 + at<uint64_t>(m, kImageBodyStart + 8), s0);
    EXPECT_EQ(at<uint32_t>(m, kImageBodyStart + 16), 4u);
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

// Every fault names the line it belongs to, in one form: "input:LINE: reason".
// A label, an import or a class cell that does not resolve is reported at
// the line that first uses it; numbers that do not fit are refused rather
// than cut; the common slips get a hint.
TEST(TextAssemblerTest, FaultsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;  // the start of the message
    } cases[] = {
        {".code\n frob 1\n", "input:2: unknown instruction: frob"},
        {".code\n jmp @nowhere\n ret\n", "input:2: undefined label \"nowhere\""},
        {".code\n ret\n jmp @later\n jmp @first\n jmp @later\n",
         "input:3: undefined label \"later\""},
        {".code\nf:\n.locals x\n mov %x\n", "input:4: mov takes 2 operands, not 1"},
        {".code\n ret 1\n", "input:2: ret takes 0 operands, not 1"},
        {".code\n op106 r0\n", "input:2: op106 (mov) takes 2 operands, not 1"},
        {".code\n op4294967297\n", "input:2: opcode 4294967297 out of range (0 to 4294967295)"},
        {".code\n push byte:300\n", "input:2: byte 300 out of range (-128 to 255)"},
        {".code\n push short:-32769\n", "input:2: short -32769 out of range"},
        {".code\n push 4294967296\n", "input:2: int 4294967296 out of range (-2147483648 to 4294967295)"},
        {".code\n push int:-2147483649\n", "input:2: int -2147483649 out of range"},
        {".code\n push long:18446744073709551616\n", "input:2: long 18446744073709551616 out of range"},
        {".code\n push bool:2\n", "input:2: bool 2 out of range (0 to 1)"},
        {".code\n push float:1e39\n", "input:2: float 1e39 out of range"},
        {".code\n push double:1e309\n", "input:2: double 1e309 out of range"},
        {".code\n.bytes 1 999\n", "input:2: byte 999 out of range (-128 to 255)"},
        {".code\n push 3.5\n", "input:2: an operand without a kind is an int: did you mean double:3.5?"},
        {".code\n jmp done\ndone:\n ret\n", "input:2: unknown operand done; a label is written @done"},
        {".code\nf:\n.locals x\n push x\n", "input:4: unknown operand x; a local is written %x"},
        {".code\n push r5\n", "input:2: no register r5 (r0 to r4)"},
        {".code\nf:\n.locals a b t\n prologue 2\n", "input:4: .locals on line 3 names 3 locals but prologue reserves 2"},
        {".code\nf:\n.locals a\n closure 0\n", "input:4: .locals on line 3 names 1 local but closure reserves 0"},
        {".class /W superid=/Thread\n.field own \"/int@/W/own\"\n.field id \"/long@/Thread/id\"\n.end\n",
         "input:1: class /W derives from /Thread, whose fields (id) come first"},
        {".classref T /List/Iterator\n.class /W superref=T\n.field i \"/long@/List/Iterator/internalhandle\"\n.end\n",
         "input:2: class /W derives from /List/Iterator, whose fields (ownner internalhandle) come first"},
        {".code\n ret\n push cell:/Nope\n", "input:3: cell:/Nope: no .class /Nope in this image"},
        {".code\n push cell:/String\n", "input:2: cell:/String: no .class /String"},
        {".library m\n.function cos \"/double@/m/cos(/double)\" 0 1 double 7\n",
         "input:2: unknown argument code: 7 (known: int=4 long=8 double=9"},
        {".library m\n.function cos \"/double@/m/cos(/double)\" 0 1 real double\n",
         "input:2: unknown return code: real (known: void=0"},
        {".library m\n.function cos \"/double@/m/cos(/double)\" 0 2 double double\n",
         "input:2: .function cos: the argument count says 2 but 1 argument codes follow"},
        {".library m\n.function cos \"/double@/m/cos(/double)\" 1 1 double double\n",
         "input:2: .function cos: the call description starts with 0"},
        {".library m\n.function cos \"/double@/m/cos(/double)\"\n", "input:2: .function cos: the call description is"},
        {".code\n call import:cos, 1\n", "input:2: import:cos names no .function"},
        {".native X /String noSuchNative\n", "input:1: no native /String noSuchNative"},
        {".code\nx:\nx:\n", "input:3: label defined twice: x"},
        {".code\n push \"open\n", "input:2: unterminated text"},
        {".code\n push %nobody\n", "input:2: unknown local: %nobody"},
        {".image version=5\n", "input:1: version is major.minor"},
        {"push 1\n", "input:1: instruction outside .init or .code"},
        {"\n.class /A\n.field x /int@/A/x\n", "input:2: class /A has no .end"},
        {".langs T 1 \"a\" 1 \"b\"\n", "input:1: language given twice: 1"},
        {".langs T 1\n", "input:1: .langs takes a name and language \"text\" pairs"},
        {".image version=5.4\n.image icon=/proc/self/cmdline\n", "input:2: an icon needs an lzma image"},
        {".code\n push lang:T\n", "input:2: undefined label \"T\""},
    };
    for (const Case& c : cases) {
        ImageAssembler assembler;
        std::string error;
        EXPECT_FALSE(mrvm::assembler::assembleText(c.text, assembler, error)) << c.text;
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.text;
    }
}

// The in-memory entry point: a sound text gives the image's bytes, a fault
// the message with the name given for the source.
TEST(TextAssemblerTest, AssembleImageGivesBytesOrTheFault) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(mrvm::assembler::assembleImage(kHello, image, error)) << error;
    EXPECT_EQ(image, assemble(kHello).file);
    EXPECT_FALSE(mrvm::assembler::assembleImage(".code\n jmp @x\n", image, error, ".", "prog.masm"));
    EXPECT_EQ(error, "prog.masm:2: undefined label \"x\"");
}

// Every mnemonic of the instruction set writes its opcode with the operand
// count the set gives; a count that differs is refused, except that the
// no-ops keep room for the operands not written.
TEST(TextAssemblerTest, MnemonicsWriteTheirOpcodes) {
    for (uint32_t opcode = 0; opcode < mrvm::kOpcodeCount; opcode++) {
        const mrvm::InstructionInfo& info = mrvm::instructionInfo(opcode);
        // The switches and the exit routine are written by their own paths.
        if (!info.mnemonic || opcode == mrvm::kOpSwitch || opcode == mrvm::kOpRuntimeSwitch || opcode == mrvm::kOpExitRoutine)
            continue;
        SCOPED_TRACE(info.mnemonic);
        std::string line = std::string(" ") + info.mnemonic;
        for (uint32_t i = 0; i < info.operands; i++)
            line += i ? ", 0" : " 0";
        AssembledImage image = assemble(".code\n" + line + "\n");
        EXPECT_EQ(at<uint32_t>(image.memory, image.sections[0]), opcode);
        EXPECT_EQ(at<uint32_t>(image.memory, image.sections[0] + mrvm::instructionLength(opcode)), 0u);

        ImageAssembler assembler;
        std::string error;
        EXPECT_FALSE(mrvm::assembler::assembleText(".code\n" + line + " 0\n", assembler, error));
    }
    AssembledImage nop = assemble(".code\n nop\n nop3 1\n ret\n");
    EXPECT_EQ(at<uint32_t>(nop.memory, nop.sections[0] + 28), mrvm::kOpNop3);
    EXPECT_EQ(at<uint32_t>(nop.memory, nop.sections[0] + 28 + 40), mrvm::kOpReturn);
}

// Call description codes by name: the same bytes as the numbers, each
// position with its own names (a double result is 7, a double argument 9).
TEST(TextAssemblerTest, CallDescriptionCodesByName) {
    const char* const forms[] = {"0 3 double double int varargs", "0 3 7 9 4 17"};
    for (const char* codes : forms) {
        SCOPED_TRACE(codes);
        AssembledImage image = assemble(std::string(".library m\n.function f \"/double@/m/f(/double,/int)\" ") +
                                        codes + "\n");
        const uint64_t entry = image.sections[3] + 8;
        const uint64_t description = entry + 20 + 1 + 48;  // library name "m", then the import's descriptor
        const uint8_t expected[] = {0, 3, 7, 9, 4, 17, 0};
        EXPECT_EQ(std::vector<uint8_t>(image.memory.begin() + description, image.memory.begin() + description + 7),
                  std::vector<uint8_t>(std::begin(expected), std::end(expected)));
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

// Reads operand `i` of the instruction at `at`: the payload of a relative
// operand resolved against the end of an instruction of `length` bytes.
int64_t payload(const std::vector<uint8_t>& m, uint64_t instruction, size_t i) {
    return at<int64_t>(m, instruction + 4 + 12 * i + 4);
}

// Every offset of the try, catch, finally and block instructions lands on
// the label it names, counted from the end of its instruction.
TEST(TextAssemblerTest, TryFramesAndBlocksReachTheirTargets) {
    AssembledImage image = assemble(R"(
.code
f:
    catch class:21, @handler
    try none, @fin
    throw none
    endtry 0
    jmp @after
handler:
    endhandler
fin:
    endhandler
after:
    block @bfin, @bend
    endblock 0
bfin:
    endhandler
bend:
    jstate 1, @after
    nop
    ret
)");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t s0 = image.sections[0];
    struct Case {
        uint64_t at;        // instruction offset from S0
        uint32_t opcode;
        size_t length;
        size_t operand;
        uint64_t target;    // offset from S0 that the operand leads to
    } cases[] = {
        {0, 30, 28, 1, 104},   {28, 31, 28, 1, 108},  {88, 78, 16, 0, 112},
        {112, 257, 28, 0, 156}, {112, 257, 28, 1, 160}, {160, 80, 28, 1, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(at<uint32_t>(m, s0 + c.at), c.opcode);
        EXPECT_EQ(at<uint32_t>(m, s0 + c.at + 4 + 12 * c.operand), 19u);
        EXPECT_EQ(static_cast<int64_t>(c.at + c.length) + payload(m, s0 + c.at, c.operand), static_cast<int64_t>(c.target));
    }
    EXPECT_EQ(at<uint32_t>(m, s0 + 4), 31u);     // the catch clause's class id operand
    EXPECT_EQ(at<uint64_t>(m, s0 + 8), 21u);
    EXPECT_EQ(at<uint32_t>(m, s0 + 72), 32u);    // endtry with state 0
    EXPECT_EQ(at<uint64_t>(m, s0 + 80), 0u);
    EXPECT_EQ(at<uint32_t>(m, s0 + 140), 258u);  // endblock 0: no target
    EXPECT_EQ(at<uint64_t>(m, s0 + 148), 0u);
    EXPECT_EQ(at<uint32_t>(m, s0 + 188), 56u);   // nop keeps room for two operands
    EXPECT_EQ(at<uint32_t>(m, s0 + 216), 4u);
}

// The compiled switch is looked up here as the interpreter does: a binary
// search over the sorted records, found targets counted from the record's
// end and the default from the end of the three operands.
TEST(TextAssemblerTest, CompiledSwitchRecordsAreSortedAndLead) {
    AssembledImage image = assemble(R"(
.code
f:
.locals x
    switch %x, @other, 9, @nine, 1, @one, 5, @five
one:
    ret
five:
    ret
nine:
    ret
other:
    ret
)");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t s0 = image.sections[0];
    ASSERT_EQ(at<uint32_t>(m, s0), 76u);
    const int32_t n = at<int32_t>(m, s0 + 20);
    ASSERT_EQ(n, 3);
    const uint64_t table = s0 + 40, one = table + 28 * 3;
    auto lookup = [&](int64_t selector) {
        int32_t lo = 0, hi = n - 1;
        while (lo <= hi) {
            int32_t mid = lo + (hi - lo) / 2;
            int64_t key = at<int64_t>(m, table + 28 * mid + 8);
            if (key == selector)
                return table + 28 * (mid + 1) + at<int64_t>(m, table + 28 * mid + 20);
            if (key < selector)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return s0 + 40 + at<int64_t>(m, s0 + 32);
    };
    struct Case {
        int64_t selector;
        uint64_t target;
    } cases[] = {{1, one}, {5, one + 4}, {9, one + 8}, {4, one + 12}, {0, one + 12}, {10, one + 12}};
    for (const Case& c : cases)
        EXPECT_EQ(lookup(c.selector), c.target) << c.selector;
    for (int i = 0; i + 1 < n; i++)
        EXPECT_LT(at<int64_t>(m, table + 28 * i + 8), at<int64_t>(m, table + 28 * (i + 1) + 8));
}

// The run-time switch: a jump that falls through to the pushes, the push of
// its own address, {key, target} pairs and instruction 170 with its table
// operand unbuilt, the case count, the default and the flags.
TEST(TextAssemblerTest, RuntimeSwitchPushesItsPairsBeforeInstruction170) {
    struct Case {
        const char* cases;
        uint32_t keyKind;   // operand kind of the pushed keys
        uint32_t flags;
    } cases[] = {
        {"rswitch %x, @other, 5, @a, 1, @b, 3, @c", 5, 0},
        {"rswitch %x, @other, dense, 2, @a, 3, @b, 4, @c", 5, 1},
        {"rswitch %x, @other, \"bb\", @a, \"a\", @b, \"ab\", @c", 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cases);
        AssembledImage image = assemble(std::string(".code\nf:\n.locals x\n ") + c.cases +
                                        "\na:\n ret\nb:\n ret\nc:\n ret\nother:\n ret\n");
        const std::vector<uint8_t>& m = image.memory;
        const uint64_t jump = image.sections[0];
        EXPECT_EQ(at<uint32_t>(m, jump), 78u);
        EXPECT_EQ(at<int64_t>(m, jump + 8), 0);  // falls through until patched
        uint64_t push = jump + 16;
        EXPECT_EQ(at<uint32_t>(m, push), 178u);
        EXPECT_EQ(push + 16 + at<int64_t>(m, push + 8), jump);
        uint64_t sw = push + 16 + 3 * 32;
        const uint64_t code = sw + 64;  // a, b, c, other follow, 4 bytes each
        const uint64_t targets[] = {code, code + 4, code + 8};
        for (int i = 0; i < 3; i++) {
            uint64_t key = push + 16 + 32 * i;
            EXPECT_EQ(at<uint32_t>(m, key), 33u);
            EXPECT_EQ(at<uint32_t>(m, key + 4), c.keyKind);
            EXPECT_EQ(at<uint32_t>(m, key + 16), 178u);
            EXPECT_EQ(key + 32 + at<int64_t>(m, key + 24), targets[i]);
        }
        ASSERT_EQ(at<uint32_t>(m, sw), 170u);
        EXPECT_EQ(at<int64_t>(m, sw + 8), -1);
        EXPECT_EQ(at<uint32_t>(m, sw + 16), 9u);  // the selector: local 0
        EXPECT_EQ(at<int32_t>(m, sw + 32), 3);
        EXPECT_EQ(sw + 64 + at<int64_t>(m, sw + 44), code + 12);
        EXPECT_EQ(at<uint32_t>(m, sw + 56), c.flags);
    }
}

TEST(TextAssemblerTest, SwitchFaultsAreReported) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"switch %x, @d, 1, @d, 1, @d", "switch case given twice: 1"},
        {"rswitch %x, @d, 2, @d, 2, @d", "switch case given twice: 2"},
        {"rswitch %x, @d, \"a\", @d, \"a\", @d", "switch case given twice: a"},
        {"rswitch %x, @d, dense, 1, @d, 3, @d", "dense switch keys leave a gap"},
        {"rswitch %x, @d, 1, @d, \"a\", @d", "switch mixes text and integer keys"},
        {"switch %x, @d, 1", "input:4: switch: cases come as key @target pairs"},
        {"switch %x, d", "input:4: expected a @label: d"},
    };
    for (const Case& c : cases) {
        ImageAssembler assembler;
        std::string error;
        bool ok = mrvm::assembler::assembleText(std::string(".code\nd:\n.locals x\n") + c.line, assembler, error);
        if (ok) {
            try {
                assembler.build();
            } catch (const std::exception& fault) {
                error = fault.what();
            }
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
}

// Constant records: a text has kind 0; a byte array another kind, with its
// length and bytes (zeros and blanks kept) and an empty array cache.
TEST(TextAssemblerTest, ByteArrayAndTextLiteralsAreConstantRecords) {
    struct Case {
        const char* operand;
        bool text;
        std::string bytes;
    } cases[] = {
        {"\"a b\"", true, "a b"},
        {"bytes:\"a\\x00b c\"", false, std::string("a\0b c", 5)},
        {"bytes:\"\"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operand);
        AssembledImage image = assemble(std::string(".code\n push ") + c.operand + "\n");
        const std::vector<uint8_t>& m = image.memory;
        const uint64_t push = image.sections[0];
        ASSERT_EQ(at<uint32_t>(m, push + 4), 30u);
        const uint64_t record = push + 16 + at<uint64_t>(m, push + 8);
        EXPECT_EQ(at<uint64_t>(m, record + 4), 0u);
        const uint32_t kind = at<uint32_t>(m, record + 16) & 0xFFF;
        if (c.text)
            EXPECT_EQ(kind, 0u);
        else
            EXPECT_TRUE(kind != 0 && kind != 4) << kind;
        EXPECT_EQ(at<uint64_t>(m, record + 20), c.bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + record + 28), c.bytes.size()), c.bytes);
    }
}

// Size of one type-record entry, walked as the reader walks them.
uint64_t typeEntrySize(const std::vector<uint8_t>& m, uint64_t entry) {
    uint64_t record = at<uint16_t>(m, entry + 2) == 95 ? entry + 16 : entry;
    uint16_t flags = at<uint16_t>(m, record + 4);
    uint64_t p = record + 16;
    for (uint16_t i = 0; i < at<uint16_t>(m, record + 6); i++)
        p += typeEntrySize(m, p);
    if (flags & 0x80) {
        int32_t n = at<int32_t>(m, p);
        p += 4;
        for (int32_t i = 0; i < n; i++)
            p += typeEntrySize(m, p);
    }
    if (flags & 0x100)
        p += 4 + static_cast<uint64_t>(at<int32_t>(m, p));
    return p - entry;
}

// Classes, members with typed link slots, and record 217: a keyed entry
// whose key is the field's link slot and whose class reference counts from
// it, and an entry found by offset from the method's link slot.
TEST(TextAssemblerTest, ClassesAndTypeRecordsLinkUp) {
    AssembledImage image = assemble(R"ASM(
.class /B
.end
.class /P super=/B
.method m "@/P/m()" @m type=T2
.field x "/int@/P/x" slot=xs
.end
.type T1 key=xs class=/P dims=1
.type T2 class=#4 flags=4 data="ab"
.param class=#10
.extra class=#5
.code
m:
    ret
)ASM");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t b = image.sections[1];
    ASSERT_EQ(at<uint32_t>(m, b), 154u);
    const uint64_t bCell = b + at<uint64_t>(m, b + 8);
    const uint64_t p = b + 116 + 5 * 8;  // /B: head and five empty sections
    ASSERT_EQ(at<uint32_t>(m, p), 154u);
    const uint64_t pCell = p + at<uint64_t>(m, p + 8);
    EXPECT_EQ(at<uint32_t>(m, p + 64), 19u);  // the super class: /B's cell
    EXPECT_EQ(p + at<uint64_t>(m, p + 68), bCell);
    const uint64_t methods = p + 116;
    EXPECT_EQ(at<uint32_t>(m, methods), 16u);
    const uint64_t descriptor = methods + 8 + 32;
    EXPECT_EQ(descriptor + 16 + at<uint64_t>(m, descriptor + 8), image.sections[0]);
    const uint64_t methodSlot = descriptor + 32;
    const uint64_t fields = methods + 8 + 96 + 8;
    EXPECT_EQ(at<uint32_t>(m, fields), 14u);
    const uint64_t fieldSlot = fields + 8 + 40;

    // The link records: 163 at S6 (its own length), then 217.
    const uint64_t types = image.sections[6] + at<uint64_t>(m, image.sections[6] + 4);
    ASSERT_EQ(at<uint32_t>(m, types), 217u);
    const uint64_t length = at<uint64_t>(m, types + 8), entries = types + 16;
    EXPECT_EQ(entries + length, m.size());
    uint64_t walked = 0, count = 0;
    for (; walked < length; count++)
        walked += typeEntrySize(m, entries + walked);
    EXPECT_EQ(walked, length);
    EXPECT_EQ(count, 2u);

    // T1: keyed by the field's link slot, /P's cell counted from that slot.
    EXPECT_EQ(at<uint16_t>(m, entries + 2), 95u);
    EXPECT_EQ(at<uint64_t>(m, entries + 8), fieldSlot);
    const uint64_t t1 = entries + 16;
    EXPECT_EQ(at<uint16_t>(m, t1), 1u);
    EXPECT_EQ(at<uint16_t>(m, t1 + 4) & 1, 0);
    EXPECT_EQ(fieldSlot + at<uint64_t>(m, t1 + 8), pCell);
    EXPECT_EQ(at<int64_t>(m, fieldSlot), -1);
    // T2: found by the offset in the method's link slot; by class id, with
    // one parameter, one extra record and two data bytes.
    const uint64_t t2 = entries + at<uint64_t>(m, methodSlot);
    EXPECT_EQ(t2, t1 + 16);
    EXPECT_EQ(at<uint16_t>(m, t2 + 4), 0x185u);
    EXPECT_EQ(at<uint16_t>(m, t2 + 6), 1u);
    EXPECT_EQ(at<uint64_t>(m, t2 + 8), 4u);
    EXPECT_EQ(at<uint64_t>(m, t2 + 24), 10u);
    EXPECT_EQ(at<int32_t>(m, t2 + 32), 1);
    EXPECT_EQ(at<uint64_t>(m, t2 + 44), 5u);
    EXPECT_EQ(at<int32_t>(m, t2 + 52), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + t2 + 56), 2), "ab");
}

// A class derived from a registered class with fields starts with them:
// left out, they are put first, giving the image of a class that declares
// them first; a base without fields adds none.
TEST(TextAssemblerTest, ClassesDerivedFromRegisteredClassesStartWithTheirFields) {
    struct Case {
        const char* given;
        const char* declared;
    } cases[] = {
        {".class /W superid=/Thread\n.field own \"/int@/W/own\"\n.end\n",
         ".class /W superid=/Thread\n.field id \"/long@/Thread/id\"\n.field own \"/int@/W/own\"\n.end\n"},
        {".classref T /Thread\n.class /W superref=T\n.end\n",
         ".classref T /Thread\n.class /W superref=T\n.field id \"/long@/Thread/id\"\n.end\n"},
        {".class /W superid=/List/Iterator\n.field own \"/int@/W/own\"\n.end\n",
         ".class /W superid=/List/Iterator\n.field ownner \"/long@/List/Iterator/ownner\"\n"
         ".field internalhandle \"/long@/List/Iterator/internalhandle\"\n.field own \"/int@/W/own\"\n.end\n"},
        {".class /W superid=/TimerTask\n.field own \"/int@/W/own\"\n.end\n",
         ".class /W superid=/TimerTask\n.field own \"/int@/W/own\"\n.end\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(assemble(c.given).file, assemble(c.declared).file) << c.given;
}

// A library module: the header's library flag, the import record's name
// text, and the debug tables with a source file and a line entry.
TEST(TextAssemblerTest, LibraryModulesImportsAndDebugTables) {
    AssembledImage image = assemble(R"(
.image library
.import "util.mrl"
.source "a.m"
.source "b.m"
.init
    modentry @start
.code
start:
    nop
.line 1 12 3 @start
    ret
)");
    const std::vector<uint8_t>& m = image.memory;
    EXPECT_EQ(at<uint64_t>(m, 0x1C) & 2, 2u);
    EXPECT_EQ(at<uint32_t>(m, kImageBodyStart), 166u);
    EXPECT_EQ(kImageBodyStart + 16 + at<uint64_t>(m, kImageBodyStart + 8), image.sections[0]);

    const uint64_t imports = image.sections[5];
    ASSERT_EQ(at<uint32_t>(m, imports), 165u);
    EXPECT_EQ(at<uint64_t>(m, imports + 8), 1u);
    const uint64_t name = imports + 32 + at<uint64_t>(m, imports + 24);
    EXPECT_EQ(at<uint32_t>(m, name), 155u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + name + 28)), "util.mrl");

    const uint64_t debug = image.sections[6] + at<uint64_t>(m, image.sections[6] + 4);
    ASSERT_EQ(at<uint32_t>(m, debug), 162u);
    const uint64_t counts[] = {2, 1, 0, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(at<uint64_t>(m, debug + 8 + 12 * i), counts[i]);
    EXPECT_EQ(at<int32_t>(m, debug + 52), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + debug + 56)), "a.m");
    const uint64_t line = debug + 52 + 2 * 8;
    EXPECT_EQ(kImageBodyStart + at<uint64_t>(m, line), image.sections[0] + 28);  // after the nop
    EXPECT_EQ(at<uint64_t>(m, line + 8), uint64_t{1} << 48 | uint64_t{12} << 24 | 3);
    EXPECT_EQ(kImageBodyStart + at<uint64_t>(m, line + 16), image.sections[0]);
}

// The debug names of a global cell and of methods: offsets from the body
// start to the cell and to the code, then the counted texts; a method entry's
// length covers its texts exactly.
TEST(TextAssemblerTest, DebugTablesNameGlobalCellsAndMethods) {
    AssembledImage image = assemble(R"ASM(
.global g "g" "/int"
.gname g "counter"
.mdebug @f "f" "@/f(/int,/int)" "a" "b"
.mdebug h "h" "@/h()"
.code
f:
    ret
h:
    ret
)ASM");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t debug = image.sections[6] + at<uint64_t>(m, image.sections[6] + 4);
    ASSERT_EQ(at<uint32_t>(m, debug), 162u);
    const uint64_t counts[] = {0, 0, 1, 2};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(at<uint64_t>(m, debug + 8 + 12 * i), counts[i]);

    uint64_t p = debug + 52;
    auto counted = [&] {
        int32_t n = at<int32_t>(m, p);
        std::string text(reinterpret_cast<const char*>(m.data() + p + 4), n > 0 ? n - 1 : 0);
        EXPECT_EQ(m[p + 4 + n - 1], 0);
        p += 4 + n;
        return text;
    };
    const uint64_t globalCell = image.sections[2] - 32;  // the one descriptor entry's cell
    EXPECT_EQ(kImageBodyStart + at<uint64_t>(m, p), globalCell);
    p += 8;
    EXPECT_EQ(counted(), "counter");

    struct Method {
        uint64_t code;
        std::vector<std::string> texts;
    } methods[] = {
        {image.sections[0], {"f", "@/f(/int,/int)", "a", "b"}},
        {image.sections[0] + 4, {"h", "@/h()"}},
    };
    for (const Method& method : methods) {
        SCOPED_TRACE(method.texts[0]);
        const uint64_t entry = p;
        EXPECT_EQ(kImageBodyStart + at<uint64_t>(m, entry), method.code);
        const uint64_t end = entry + at<int32_t>(m, entry + 8);
        p = entry + 12;
        std::vector<std::string> texts;
        while (p < end)
            texts.push_back(counted());
        EXPECT_EQ(p, end);
        EXPECT_EQ(texts, method.texts);
    }
    EXPECT_EQ(p, m.size()) << "the debug tables are the last record";
}

// Calls name a declared import, which the loader binds in place: the call's
// target is the import's call descriptor. A class names the library entry
// Library.loadLibrary loads for it.
TEST(TextAssemblerTest, CallsReachImportsAndClassesNameTheirLibraryEntry) {
    AssembledImage image = assemble(R"ASM(
.code
    call import:g, 0
    call import:f#1, 1
    call import:f#0, 1
.library liba
.function f "/int@/A/f(/int)" 0 1 4 4
.function g "/int@/A/g()" 0 0 4
.library libb 29
.function f "/int@/B/f(/int)" 0 1 4 4
.class /B library=libb
.end
.library libb
)ASM");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t libraries = image.sections[3];
    ASSERT_EQ(at<uint32_t>(m, libraries), 156u);
    ASSERT_EQ(at<int32_t>(m, libraries + 4), 3);
    // Each entry: u64 size, i32 name length, the name, u32 kind, i32 count, 128-byte imports.
    std::vector<uint64_t> entries;
    for (uint64_t entry = libraries + 8, n = 0; n < 3; n++, entry += at<uint64_t>(m, entry))
        entries.push_back(entry);
    auto import = [&](size_t library, uint64_t n) { return entries[library] + 8 + 4 + 4 + 8 + 128 * n; };

    struct Case {
        const char* what;
        uint64_t descriptor;
    } cases[] = {
        {"g of liba", import(0, 1) + 32},
        {"f of libb", import(1, 0) + 32},
        {"f of liba", import(0, 0) + 32},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        const uint64_t call = image.sections[0] + 28 * i;
        EXPECT_EQ(at<uint32_t>(m, call), 1u);
        EXPECT_EQ(at<uint32_t>(m, call + 4) & 0xFF, 19u);
        EXPECT_EQ(call + 28 + at<uint64_t>(m, call + 8), cases[i].descriptor);
        EXPECT_EQ(at<uint32_t>(m, cases[i].descriptor), 3u);
    }

    // The class head's definition link: the head's base plus the link's
    // payload is the first byte of the kind-29 entry of that name.
    const uint64_t head = image.sections[1];
    ASSERT_EQ(at<uint32_t>(m, head), 154u);
    const uint64_t base = head + at<uint32_t>(m, head + 16 + 4);
    EXPECT_EQ(base + at<uint64_t>(m, head + 88 + 4), entries[1]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + entries[1] + 12), 4), "libb");
}

TEST(TextAssemblerTest, ImportAndLibraryNamesThatDoNotResolveAreRefused) {
    const std::string libraries = ".library liba\n.function f \"/int@/A/f()\" 0 0 4\n"
                                  ".library libb 29\n.function f \"/int@/B/f()\" 0 0 4\n";
    std::string thirtyCodes;
    for (int i = 0; i < 30; i++)
        thirtyCodes += " 4";
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {".code\n    call import:h, 0\n", "import:h names no .function"},
        {".code\n    call import:f, 0\n", "import:f is declared 2 times"},
        {".code\n    call import:f#2, 0\n", "import:f#2 names no .function"},
        {".class /C library=libz\n.end\n", "library=libz names no .library"},
        {".function g \"/int@/A/g()\" 0 30 4" + thirtyCodes + "\n", "more than 29 argument codes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ImageAssembler assembler;
        std::string error;
        EXPECT_FALSE(mrvm::assembler::assembleText(libraries + c.text, assembler, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// member:L reads, by operand kind 37, the word 32 bytes into the cell of the
// .entry method at @L, where the loader keeps the member info's address;
// .align pads the area with zeros.
TEST(TextAssemblerTest, MemberOperandsReadTheirEntrysLinkWordAndAlignPads) {
    AssembledImage image = assemble(R"ASM(
.entry f "f" "@/f()"
.code
    push member:f
    .align 32
f:
    ret
)ASM");
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t push = image.sections[0];
    EXPECT_EQ(at<uint32_t>(m, push + 4) & 0xFF, 37u);
    const uint64_t cell = push + 16 + at<uint64_t>(m, push + 8);
    // The cell is the entry's jump to f, 32 bytes into the entry.
    EXPECT_EQ(at<uint32_t>(m, cell - 32), 23u);
    EXPECT_EQ(at<uint32_t>(m, cell), 78u);
    EXPECT_EQ(cell + 16 + at<uint64_t>(m, cell + 8), push + 32) << "f starts on the next 32-byte boundary";
    EXPECT_EQ(at<uint64_t>(m, push + 16), 0u) << "the padding is zeros";

    struct Case {
        const char* text;
        const char* error;
    } faults[] = {
        {".code\n    push member:g\ng:\n    ret\n", "member:g names no .entry"},
        {".entry g \"g\" \"@/g()\"\n.entry g \"g\" \"@/g()\"\n.code\ng:\n    ret\n", ".entry g given twice"},
        {".code\n.align 3\n", ".align takes a power of two"},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.text);
        ImageAssembler assembler;
        std::string error;
        EXPECT_FALSE(mrvm::assembler::assembleText(c.text, assembler, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Whatever the library names' lengths, every import's call descriptor (an
// instruction) lies on a 4-byte boundary and the records after the library
// list keep their cells on 8-byte boundaries.
TEST(ImageAssemblerTest, ImportCallDescriptorsAreInstructionAligned) {
    const std::vector<std::vector<std::string>> cases = {
        {"a"}, {"ab"}, {"abc"}, {"abcd"}, {"abcde", "x"}, {"xy", "abcdefg", "libq"}, {"m", "mm", "mmm", "mmmm"},
    };
    for (const std::vector<std::string>& names : cases) {
        SCOPED_TRACE(names.front() + " and " + std::to_string(names.size() - 1) + " more");
        ImageAssembler assembler;
        for (const std::string& name : names)
            assembler.nativeLibraries.push_back(NativeLibrarySpec{
                name, 28, {{"f", "/int@/A/f()", {0, 0, 4}, {}}, {"g", "/int@/A/g()", {0, 0, 4}, {}}}, {}});
        assembler.classReferences.push_back(ClassReferenceSpec{"/Missing", 0});
        AssembledImage image = assembler.build();
        const std::vector<uint8_t>& m = image.memory;
        uint64_t entry = image.sections[3] + 8;
        for (const std::string& name : names) {
            ASSERT_EQ(at<int32_t>(m, entry + 8), int32_t(name.size()));
            for (uint64_t n = 0; n < 2; n++) {
                const uint64_t descriptor = entry + 20 + name.size() + 128 * n + 32;
                EXPECT_EQ(descriptor % 4, 0u) << name;
                EXPECT_EQ(at<uint32_t>(m, descriptor), 3u);
            }
            entry += at<uint64_t>(m, entry);
        }
        EXPECT_EQ(entry, image.sections[4]) << "the entries' sizes cover the list";
        EXPECT_EQ(image.sections[4] % 8, 0u);
        EXPECT_EQ(at<uint32_t>(m, image.sections[4]), 164u);
    }
}

// ---- profiles: what an image for Quillon differs in

AssembledImage assembleFor(const mrvm::assembler::AssemblerProfile& profile, const std::string& text) {
    ImageAssembler assembler;
    std::string error;
    EXPECT_TRUE(mrvm::assembler::assembleText(text, assembler, error, ".", "input", profile)) << error;
    return assembler.build();
}

bool haveQuillon() { return !mrvm::assembler::quillonTables.entries.empty(); }

// Class cells as wide as the program's value cell (tag at 0, payload at 8 in
// both: the second class's cell lies one cell width further on), the
// header's version, and class:/Path through the program's ids.
TEST(AssemblerProfileTest, CellsVersionAndClassIdsFollowTheProfile) {
    if (!haveQuillon())
        GTEST_SKIP() << "this build has no Quillon profile";
    struct Case {
        const mrvm::assembler::AssemblerProfile* profile;
        uint64_t cellBytes;
        uint32_t major, minor;
    };
    uint64_t cellDistance[2] = {};
    for (const Case& c : {Case{&mrvm::assembler::tessarAssembly, 24, 5, 4},
                          Case{&mrvm::assembler::quillonAssembly, 32, 0, 0}}) {
        SCOPED_TRACE(c.profile->name);
        AssembledImage image = assembleFor(*c.profile, R"ASM(
.image version=5.4
.class /B
.end
.class /P
.end
.code
    mov r0, class:/String
    ret
)ASM");
        const std::vector<uint8_t>& m = image.memory;
        const uint64_t b = image.sections[1];
        const uint64_t p = b + 116 + 5 * 8;
        ASSERT_EQ(at<uint32_t>(m, p), 154u);
        cellDistance[c.cellBytes == 32] = (p + at<uint64_t>(m, p + 8)) - (b + at<uint64_t>(m, b + 8));
        EXPECT_EQ(at<uint32_t>(image.file, offsetof(mrvm::ImageHeader, majorVersion)), c.major);
        EXPECT_EQ(at<uint32_t>(image.file, offsetof(mrvm::ImageHeader, minorVersion)), c.minor);
        auto id = mrvm::assembler::findClassId(c.profile->names, "/String");
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(at<uint64_t>(m, image.sections[0] + 20), *id) << "class:/String is the class id";
    }
    EXPECT_EQ(cellDistance[1] - cellDistance[0], 32u - 24u);
    ImageAssembler assembler;
    std::string error;
    EXPECT_FALSE(mrvm::assembler::assembleText(".code\n mov r0, class:/NoSuchClass\n", assembler, error));
    EXPECT_EQ(error, "input:2: no class /NoSuchClass in Tessar");
}

// Quillon's interpreter ends at 245: the later opcodes are refused, by
// mnemonic or number, except totext, which becomes "" + value through
// String.+ with the result in r0, the value read before "" becomes this.
TEST(AssemblerProfileTest, QuillonRefusesLaterOpcodesAndLowersToText) {
    if (!haveQuillon())
        GTEST_SKIP() << "this build has no Quillon profile";
    const auto& quillon = mrvm::assembler::quillonAssembly;
    for (uint32_t opcode = 247; opcode < mrvm::kOpcodeCount; opcode++) {
        const mrvm::InstructionInfo& info = mrvm::instructionInfo(opcode);
        SCOPED_TRACE(info.mnemonic);
        std::string operands;
        for (uint32_t i = 0; i < info.operands; i++)
            operands += i ? ", 0" : " 0";
        for (std::string name : {std::string(info.mnemonic), "op" + std::to_string(opcode)}) {
            ImageAssembler assembler;
            std::string error;
            EXPECT_FALSE(mrvm::assembler::assembleText(".code\n " + name + operands + "\n", assembler, error, ".",
                                                       "input", quillon));
            EXPECT_EQ(error, "input:2: opcode " + std::to_string(opcode) + " (" + info.mnemonic +
                                 ") is not in Quillon");
        }
    }

    AssembledImage image = assembleFor(quillon, ".code\n totext 7\n op246 8\n ret\n");
    const std::vector<uint8_t>& m = image.memory;
    auto concat = mrvm::assembler::firstNativeNamed(quillon.names, "/String", "+");
    ASSERT_TRUE(concat.has_value());
    uint64_t at0 = image.sections[0];
    for (int64_t value : {7, 8}) {
        SCOPED_TRACE(value);
        // The value is pushed while the current object is still this.
        EXPECT_EQ(at<uint32_t>(m, at0), mrvm::kOpPush);
        EXPECT_EQ(at<int64_t>(m, at0 + 8), value);
        at0 += mrvm::instructionLength(mrvm::kOpPush);
        EXPECT_EQ(at<uint32_t>(m, at0), mrvm::kOpEnterObject);
        at0 += mrvm::instructionLength(mrvm::kOpEnterObject);
        ASSERT_EQ(at<uint32_t>(m, at0), mrvm::kOpCall);
        uint64_t record = at0 + 28 + at<uint64_t>(m, at0 + 8);
        EXPECT_EQ(at<uint32_t>(m, record), 2u) << "a native-call record";
        EXPECT_EQ(at<uint64_t>(m, record + 8), concat->key);
        EXPECT_EQ(at<uint64_t>(m, at0 + 20), 1u);
        at0 += mrvm::instructionLength(mrvm::kOpCall);
        EXPECT_EQ(at<uint32_t>(m, at0), mrvm::kOpLeaveObject);
        at0 += mrvm::instructionLength(mrvm::kOpLeaveObject);
    }
    EXPECT_EQ(at<uint32_t>(m, at0), mrvm::kOpReturn);

    // Tessar keeps its own instruction.
    AssembledImage tessar = assembleFor(mrvm::assembler::tessarAssembly, ".code\n totext 7\n");
    EXPECT_EQ(at<uint32_t>(tessar.memory, tessar.sections[0]), mrvm::kOpToText);
}

} // namespace

namespace {

using namespace mrvm::image;
using mrvm::kImageBodyStart;

// Line entries for the whole text: the first instruction of each line
// without its own .line, with the line and column (from 0) in the source
// named after the .source files, and the method of the .mdebug label above
// it in the same part. An explicit .line keeps its entry alone.
TEST(TextAssemblerTest, LinesMapEveryInstructionLineToItsSource) {
    const char* text = R"ASM(.source "other.m"
.mdebug @main "main" "@/main(/String[])" "args"
.init
    entry @main
    ret
.code
main:
.locals args
    prologue 1
  loop:  push 1
.line 0 40 2 @main
    push 2
helper: ret
    ret
)ASM";
    ImageAssembler assembler;
    std::string error;
    std::vector<std::pair<std::string, Label>> named;
    ASSERT_TRUE(mrvm::assembler::assembleTextWith(text, assembler, error, ".", "prog.masm",
                                                  mrvm::assembler::tessarAssembly, true, &named))
        << error;
    AssembledImage image = assembler.build();
    const std::vector<uint8_t>& m = image.memory;
    const uint64_t debug = image.sections[6] + at<uint64_t>(m, image.sections[6] + 4);
    ASSERT_EQ(at<uint32_t>(m, debug), 162u);
    ASSERT_EQ(at<uint64_t>(m, debug + 8), 2u);       // other.m, then prog.masm
    ASSERT_EQ(at<uint64_t>(m, debug + 8 + 12), 7u);  // the explicit one and six lines
    uint64_t p = debug + 52;
    for (const char* file : {"other.m", "prog.masm"}) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + p + 4)), file);
        p += 4 + at<int32_t>(m, p);
    }
    const uint64_t init = kImageBodyStart, code = image.sections[0];
    const uint64_t none = ~uint64_t{0};
    struct Entry {
        uint64_t address, file, line, column, method;
    } wanted[] = {
        {code + 16 + 16, 0, 40, 2, code},    // the .line: push 2 after prologue 1 and push 1
        {init, 1, 3, 4, none},               // entry @main: line 4, no method in .init
        {init + 16, 1, 4, 4, none},          // ret
        {code, 1, 8, 4, code},               // prologue 1
        {code + 16, 1, 9, 9, code},          // push 1, after the label on its line
        {code + 48, 1, 12, 8, code},         // ret after helper:, still main's
        {code + 52, 1, 13, 4, code},
    };
    std::vector<std::vector<uint64_t>> got, expected;
    for (const Entry& entry : wanted)
        expected.push_back({entry.address, entry.file, entry.line, entry.column, entry.method});
    for (size_t i = 0; i < std::size(wanted); i++, p += 24) {
        uint64_t word = at<uint64_t>(m, p + 8);
        uint64_t method = at<uint64_t>(m, p + 16);
        got.push_back({kImageBodyStart + at<uint64_t>(m, p), word >> 48, word >> 24 & 0xFFFFFF, word & 0xFFFFFF,
                       method == none ? none : kImageBodyStart + method});
    }
    EXPECT_EQ(got, expected);

    std::vector<std::pair<std::string, uint64_t>> labels;
    for (const auto& [name, label] : named)
        labels.emplace_back(name, image.offsetOf(label));
    EXPECT_EQ(labels, (std::vector<std::pair<std::string, uint64_t>>{
                          {"helper", code + 48}, {"loop", code + 16}, {"main", code}}));
}

// Without lines the text's own tables stay as they were: none here.
TEST(TextAssemblerTest, LinesAreOnlyAddedWhenAsked) {
    ImageAssembler assembler;
    std::string error;
    ASSERT_TRUE(mrvm::assembler::assembleTextWith(kHello, assembler, error, ".", "hello.masm",
                                                  mrvm::assembler::tessarAssembly, false, nullptr));
    EXPECT_TRUE(assembler.lines.empty());
    EXPECT_TRUE(assembler.sourceFiles.empty());
}

// The map of assembleImage: every named label by offset, the same offsets
// the built image gives them.
TEST(TextAssemblerTest, MapListsNamedLabelsByOffset) {
    const char* text = R"ASM(.native Write /_system_ consoleWrite
.init
    entry @main
    ret
.code
later:
    ret
main:
.locals args
    prologue 1
    push "x"
    call @Write, 1
done:
    ret
)ASM";
    std::vector<uint8_t> file;
    std::vector<mrvm::assembler::LabelOffset> map;
    mrvm::assembler::AssemblyExtras extras;
    extras.map = &map;
    std::string error;
    ASSERT_TRUE(mrvm::assembler::assembleImage(text, file, error, ".", "m.masm", mrvm::assembler::tessarAssembly,
                                               extras))
        << error;
    AssembledImage image = assemble(text);
    const uint64_t code = image.sections[0];
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& entry : map)
        got.emplace_back(entry.name, entry.offset);
    // The native-call record lies outside the code; the rest by offset.
    auto native = std::find_if(got.begin(), got.end(), [](const auto& entry) { return entry.first == "Write"; });
    ASSERT_NE(native, got.end());
    EXPECT_GT(native->second, 0u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; }));
    got.erase(native);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                       {"later", code}, {"main", code + 4}, {"done", code + 4 + 16 + 16 + 28}}));
}

} // namespace
