// The image reader's checks, each with its exact verdict and text, and the
// record walks' handling of records that are unknown, short or stuck.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/runtime.h"
#include "runtime/loader/image_reader.h"
#include "tests/runtime/loader/image_test_support.h"

namespace mrvm {
namespace {

using namespace image_test;

// Builds tiny module images byte by byte, spoils one property at a time and compares what
// checkImage and readImage answer. moduleMemory lays out the header, the offset table and the
// record bytes, and seal then writes the size and checksums over the finished bytes. A patch made
// after seal leaves one wrong field for the reader to find, while a patch made before it gives an
// image whose sums agree. The record tests seal every image, so a refusal comes from the record
// walk.
uint32_t crcOf(const Bytes& bytes, size_t from, size_t to) {
    return uint32_t(crc32(0, bytes.data() + from, uInt(to - from)));
}

// A minimal image: header, seven section offsets and the given sections'
// bytes (initialiser, code, definitions, texts, link records).
struct ImageSpec {
    uint32_t major = 6, minor = 0;
    bool library = false;
    Bytes definitions;
    Bytes links;
};

Bytes moduleMemory(const ImageSpec& spec) {
    // 136 header bytes plus seven 8-byte offsets make 192, so the first section starts there.
    Bytes memory(192, 0);
    std::memcpy(memory.data(), "MB! ", 4);
    put<uint32_t>(memory, 0x14, spec.minor);
    put<uint32_t>(memory, 0x18, spec.major);
    put<uint64_t>(memory, 0x1C, spec.library ? uint64_t{kImageLibrary} : uint64_t{0});
    uint64_t s1 = 192;
    uint64_t s2 = s1 + spec.definitions.size();
    // The range from S0 to S1 is empty, definitions lie between S1 and S2, and the links run from
    // S2 to the end. With 32 bytes of definitions S2 is 224.
    uint64_t sections[7] = {192, s1, s2, s2, s2, s2, s2};
    for (int i = 0; i < 7; ++i)
        put<uint64_t>(memory, 136 + 8 * i, sections[i]);
    memory.insert(memory.end(), spec.definitions.begin(), spec.definitions.end());
    memory.insert(memory.end(), spec.links.begin(), spec.links.end());
    return memory;
}

// Fills total size and the four checksums from the memory's own sections.
void seal(Bytes& memory) {
    // The sums below start at byte 136, so header fields such as this one, the flags and the
    // version lie outside them and can change without making a sum wrong.
    put<uint64_t>(memory, 0x2C, memory.size());
    uint64_t s0, s1;
    // The bounds are read back from the image, so an altered offset table is sealed as it stands.
    // crcOf does no range check, so S0 and S1 must be in order and inside the image.
    std::memcpy(&s0, memory.data() + 136, 8);
    std::memcpy(&s1, memory.data() + 144, 8);
    put<uint32_t>(memory, 0x38, crcOf(memory, 136, memory.size()));
    // With S0 at 192 this range is empty and its sum is 0, which is why writing 1 there is enough
    // to break it.
    put<uint32_t>(memory, 0x3C, crcOf(memory, 192, s0));
    put<uint32_t>(memory, 0x40, crcOf(memory, s0, s1));
    put<uint32_t>(memory, 0x44, crcOf(memory, s1, memory.size()));
}

Bytes validImage() {
    Bytes memory = moduleMemory({});
    seal(memory);
    return memory;
}

const std::string kCorrupt = "LOAD FAILED,THE DATA IS CORRUPTED";
const std::string kUnsupported = "LOAD FAILED,CAN NOT SUPPORT THIS MODULE";

std::string tooOld(int major, int minor) {
    return "THE EXECUTABLE FILE VERSION IS TOO OLD(" + std::to_string(major) + "." + std::to_string(minor) +
           "). PLEASE RE-COMPILE IT USING AT LEAST VERSION 5.4 OR HIGHER OF THE MERLE";
}

struct CheckCase {
    const char* name;
    std::function<Bytes()> image;
    bool mainImage;
    ImageVerdict verdict;
    std::string message;
};

TEST(ImageCheckTest, EachCheckAnswersItsVerdictAndText) {
    // Writes after sealing and does not seal again. At 0x2C it changes the low half of the 8-byte
    // size, whose high half is already zero, so 1000 is read against 192 real bytes.
    auto patched = [](size_t at, uint32_t value) {
        Bytes image = validImage();
        put<uint32_t>(image, at, value);
        return image;
    };
    auto versioned = [](uint32_t major, uint32_t minor) {
        ImageSpec spec;
        spec.major = major;
        spec.minor = minor;
        Bytes image = moduleMemory(spec);
        seal(image);
        return image;
    };
    const CheckCase cases[] = {
        {"valid plain", validImage, true, ImageVerdict::ok, ""},
        {"valid compressed", [] { return compressImage(validImage(), 0); }, true, ImageVerdict::ok, ""},
        {"compressed with icon", [] { return compressImage(validImage(), 40); }, true, ImageVerdict::ok, ""},
        {"bad magic", [&] { return patched(0, 0x21424D58); }, true, ImageVerdict::corruptInput, kCorrupt},
        {"short data",
         [] {
             Bytes image = validImage();
             image.resize(100);
             return image;
         },
         true,
         ImageVerdict::corruptInput, kCorrupt},
        {"icon length overflow",
         [] {
             Bytes file = compressImage(validImage(), 8);
             // The value is 2^64 - 101; adding the 136 header bytes in 64 bits wraps to 35, so a
             // bound check on the plain sum would let it pass.
             put<uint64_t>(file, 0x48, ~uint64_t{0} - 100);
             return file;
         },
         true, ImageVerdict::corruptInput, kCorrupt},
        {"truncated lzma",
         [] {
             Bytes file = compressImage(validImage(), 0);
             // The header and the declared body size stay whole, so the loss shows up when the
             // body is decoded.
             file.resize(file.size() - 5);
             return file;
         },
         true, ImageVerdict::corruptInput, kCorrupt},
        {"lzma longer than declared",
         [] {
             Bytes memory = validImage();
             Bytes file = compressImage(memory, 0);
             // The header now claims 184 bytes, room for 48 after the first 136, while the body
             // declares and holds 56.
             put<uint64_t>(file, 0x2C, memory.size() - 8);   // the cap is the header's total size
             return file;
         },
         true, ImageVerdict::corruptInput, kCorrupt},
        {"program as library", validImage, false, ImageVerdict::unsupported, kUnsupported},
        {"library as program",
         [] {
             ImageSpec spec;
             spec.library = true;
             Bytes image = moduleMemory(spec);
             seal(image);
             return image;
         },
         true, ImageVerdict::unsupported, kUnsupported},
        {"total size", [&] { return patched(0x2C, 1000); }, true, ImageVerdict::corrupt, kCorrupt},
        {"crc A", [&] { return patched(0x38, 1); }, true, ImageVerdict::corrupt, kCorrupt},
        {"version 5.3", [&] { return versioned(5, 3); }, true, ImageVerdict::tooOld, tooOld(5, 3)},
        {"version 5.4", [&] { return versioned(5, 4); }, true, ImageVerdict::ok, ""},
        {"version 6.0", [&] { return versioned(6, 0); }, true, ImageVerdict::ok, ""},
        {"crc B", [&] { return patched(0x3C, 1); }, true, ImageVerdict::corrupt, kCorrupt},
        {"crc C", [&] { return patched(0x40, 1); }, true, ImageVerdict::corrupt, kCorrupt},
        {"crc D", [&] { return patched(0x44, 1); }, true, ImageVerdict::corrupt, kCorrupt},
        {"sections out of order",
         [] {
             Bytes image = moduleMemory({});
             // Patched before seal, because the first checksum covers the offset table; otherwise
             // the case would fail on that sum and not on the order.
             put<uint64_t>(image, 136 + 8 * 3, 300);   // S3 beyond S4 and the end
             seal(image);
             return image;
         },
         true, ImageVerdict::corrupt, kCorrupt},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.image();
        ImageMemory memory;
        ImageCheck check = checkImage(image.data(), image.size(), c.mainImage, memory);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(std::string(check.message), c.message);
        EXPECT_EQ(memory.base != nullptr, check.ok());
        if (check.ok()) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.base) % 32, 0u);
            // The length is that of the unpacked image, 192, for the compressed cases too.
            EXPECT_EQ(memory.length, validImage().size());
        }
        memory.release();
    }
}

TEST(ImageCheckTest, Crc32MatchesZlibAcrossPieces) {
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    uint32_t whole = crc32Update(data.data(), data.size(), 0);
    EXPECT_EQ(whole, crcOf(data, 0, data.size()));
    // The sum of the first 1000 bytes is the seed for the other 4000, and the result must equal
    // one pass over 5000.
    EXPECT_EQ(crc32Update(data.data() + 1000, 4000, crc32Update(data.data(), 1000, 0)), whole);
}

// Record walks over definitions and link records: one corrupt record fails
// the load with the corruption text.
struct RecordCase {
    const char* name;
    Bytes definitions;
    Bytes links;
    bool ok;
};

// Low byte first, so words({156, 0}) gives 9C 00 00 00 00 00 00 00.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes bytes;
    for (uint32_t value : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    return bytes;
}

TEST(ImageRecordsTest, CorruptRecordsEndTheLoadOnce) {
    const RecordCase cases[] = {
        {"empty sections", {}, {}, true},
        {"skipped definition records", words({20, 0, 0, 0, 25, 0, 0, 0}), {}, true},
        {"counted link records with nothing in them",
         {},
         [] {
             // Records follow one another without gaps: 8, 32, 16 and 12 bytes, so a wrong step
             // after one makes the next begin at the wrong word.
             Bytes links = words({156, 0});
             Bytes refs = words({164, 0, 0, 0, 0, 0, 0, 0});
             Bytes imports = words({165, 0, 0, 0});
             // The 12 is this record's whole length in bytes; with 0 in its place, as in the
             // non-advancing case below, the walk would stay on the same record.
             Bytes pool = words({163, 12, 0});
             links.insert(links.end(), refs.begin(), refs.end());
             links.insert(links.end(), imports.begin(), imports.end());
             links.insert(links.end(), pool.begin(), pool.end());
             return links;
         }(),
         true},
        {"unknown definition kind", words({7, 0, 0, 0}), {}, false},
        {"unknown link kind", {}, words({7, 0, 0, 0}), false},
        {"definition record cut short", words({2, 0x05000013, 0, 0}), {}, false},
        {"non-advancing text pool", {}, words({163, 0, 0}), false},
        {"class references beyond the section", {}, words({164, 0, 1000, 0, 0, 0, 0, 0}), false},
        {"library count beyond the section", {}, words({156, 0x7FFFFFFF}), false},
        {"descriptor table count beyond the section", words({99, 0, 0, 0x7FFFFFFF}), {}, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec spec;
        spec.definitions = c.definitions;
        spec.links = c.links;
        Bytes image = moduleMemory(spec);
        seal(image);
        Runtime runtime;
        ModuleImage module;
        ImageCheck check = readImage(module, nullptr, &runtime, image.data(), image.size(), true, LinkHooks{});
        EXPECT_EQ(check.ok(), c.ok);
        EXPECT_EQ(std::string(check.message), c.ok ? "" : kCorrupt);
        module.release();
    }
}

TEST(ImageRecordsTest, SignatureGivesTheMemberName) {
    // The name ends at '(' or '#', and a slash inside the parameter list, as in next(/int), does
    // not start a new name.
    const struct {
        const char* signature;
        const char* name;
    } cases[] = {
        {"/int@/String/length()", "length"},
        {"/long@/_system_/getAppVersion#C()", "getAppVersion"},
        {"/Unknow", ""},
        {"/Map/Iterator/next(/int)", "next"},
    };
    for (const auto& c : cases) {
        // Both results start unset, so the call has to write them even for /Unknow, which has no
        // member name.
        const char* name;
        uint64_t length;
        memberNameOfSignature(c.signature, std::strlen(c.signature), &name, &length);
        EXPECT_EQ(std::string(name, length), c.name) << c.signature;
    }
}

} // namespace
} // namespace mrvm
