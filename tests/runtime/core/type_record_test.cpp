// Reading a member's type record: its nested records (parameters), the extra
// list and the data bytes, and records cut short at every length, which read
// as absent without a byte read past their region.
#include "runtime/core/type_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/image_format.h"
#include "runtime/core/member_table.h"

namespace mrvm {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
void putHead(std::vector<uint8_t>& out, uint16_t flags, uint16_t count, uint64_t classReference) {
    put16(out, 0);
    put16(out, 0);
    put16(out, flags);
    put16(out, count);
    put32(out, uint32_t(classReference));
    put32(out, uint32_t(classReference >> 32));
}

// A method record: two parameters (the second with one nested record of its
// own), one extra record and the data bytes "{}".
std::vector<uint8_t> methodRecord() {
    std::vector<uint8_t> out;
    putHead(out, kTypeByClassId | kTypeHasExtra | kTypeHasData, 2, 5);
    putHead(out, kTypeByClassId, 0, 4);
    putHead(out, kTypeByClassId | 2, 1, 10);
    putHead(out, kTypeByClassId, 0, 8);
    put32(out, 1);
    putHead(out, kTypeByClassId, 0, 30);
    put32(out, 2);
    out.insert(out.end(), {'{', '}'});
    return out;
}

// A member whose type record is the whole of `bytes`.
struct RecordedMember {
    std::vector<uint8_t> bytes;
    ModuleTypes module{};
    MemberInfo info{};

    explicit RecordedMember(std::vector<uint8_t> record) : bytes(std::move(record)) {
        module.imageBase = bytes.data();
        module.imageEnd = bytes.data() + bytes.size();
        module.records = bytes.data();
        module.recordsLength = bytes.size();
        info.descriptorOffset = 0;
        info.module = &module;
    }
};

TEST(TypeRecord, ReadsParametersExtrasAndData) {
    RecordedMember member(methodRecord());
    TypeRecordView view;
    ASSERT_TRUE(view.of(&member.info));
    EXPECT_EQ(view.nestedCount(), 2);
    ASSERT_NE(view.nested(0), nullptr);
    EXPECT_EQ(typeClassReference(view.nested(0)), 4u);
    ASSERT_NE(view.nested(1), nullptr);
    EXPECT_EQ(typeClassReference(view.nested(1)), 10u);
    EXPECT_EQ(typeFlags(view.nested(1)) & ~kTypeByClassId, 2);
    EXPECT_EQ(view.nested(2), nullptr);
    EXPECT_EQ(view.extraCount(), 1);
    ASSERT_NE(view.extra(0), nullptr);
    EXPECT_EQ(typeClassReference(view.extra(0)), 30u);
    EXPECT_EQ(view.extra(1), nullptr);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(view.data(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "{}");
}

TEST(TypeRecord, WithoutTheFlagsThereIsNoExtraListAndNoData) {
    std::vector<uint8_t> record;
    putHead(record, kTypeByClassId, 0, 5);
    RecordedMember member(record);
    TypeRecordView view;
    ASSERT_TRUE(view.of(&member.info));
    EXPECT_EQ(view.extraCount(), 0);
    EXPECT_EQ(view.extra(0), nullptr);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(view.data(data, length));
}

// Each cut keeps exactly the records that fit; the rest read as absent.
TEST(TypeRecord, RecordsCutShortReadAsAbsent) {
    std::vector<uint8_t> whole = methodRecord();
    for (size_t n = kTypeHeadSize; n < whole.size(); n++) {
        SCOPED_TRACE(n);
        RecordedMember member(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        TypeRecordView view;
        ASSERT_TRUE(view.of(&member.info));
        bool firstFits = n >= 2 * kTypeHeadSize;
        bool secondFits = n >= 4 * kTypeHeadSize;
        EXPECT_EQ(view.nested(0) != nullptr, firstFits);
        EXPECT_EQ(view.nested(1) != nullptr, secondFits);
        bool extraFits = n >= 5 * kTypeHeadSize + 4;
        EXPECT_EQ(view.extra(0) != nullptr, extraFits);
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_FALSE(view.data(data, length));
    }
    RecordedMember tooShort(std::vector<uint8_t>(whole.begin(), whole.begin() + kTypeHeadSize - 1));
    TypeRecordView view;
    EXPECT_FALSE(view.of(&tooShort.info));
}

} // namespace
} // namespace mrvm
