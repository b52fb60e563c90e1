// Reading the type records the image carries for its members (layout:
// image_format.h): a 16-byte head, the nested records (a method's
// parameters), then with kTypeHasExtra a count and as many extra records (a
// method's declared list), with kTypeHasData a length and that many bytes
// (the member's JSON metadata). Every read is bounded by the end of the
// region the record lies in; a record that does not fit reads as absent.
#pragma once

#include <cstdint>

#include "runtime/core/byte_io.h"

namespace mrvm {

struct MemberInfo;

inline uint16_t typeDimensions(const uint8_t* record) { return readAt<uint16_t>(record); }
inline uint16_t typeFlags(const uint8_t* record) { return readAt<uint16_t>(record + 4); }
inline uint16_t typeNestedCount(const uint8_t* record) { return readAt<uint16_t>(record + 6); }
inline uint64_t typeClassReference(const uint8_t* record) { return readAt<uint64_t>(record + 8); }

// The bytes of the entry at `at` (key head included) when it lies wholly
// before `end`; 0 when it does not. `record` (when given) receives its
// record head. Nesting deeper than a fixed bound is taken as corrupt.
uint64_t typeEntrySpan(const uint8_t* at, const uint8_t* end, uint32_t depth, const uint8_t** record);

// A member's resolved type record and the end of the region it lies in.
struct TypeRecordView {
    const uint8_t* record = nullptr;
    const uint8_t* end = nullptr;

    // Resolves the member's record; false when it has none or the record
    // lies outside its module's memory.
    bool of(MemberInfo* member);

    uint16_t flags() const { return typeFlags(record); }
    uint16_t nestedCount() const { return typeNestedCount(record); }

    // Nested record i (a parameter); null when out of range or not held.
    const uint8_t* nested(uint32_t i) const;
    // The length of the extra list (0 without kTypeHasExtra); -1 when the
    // records do not hold it.
    int32_t extraCount() const;
    // Extra record i; null when out of range or not held.
    const uint8_t* extra(uint32_t i) const;
    // The data bytes of a record with kTypeHasData; false without them.
    bool data(const uint8_t*& bytes, uint32_t& length) const;

private:
    // The position after the nested records; null when they do not fit.
    const uint8_t* afterNested() const;
    // The position after the extra list's count word and records; null when
    // they do not fit.
    const uint8_t* afterExtra() const;
};

} // namespace mrvm
