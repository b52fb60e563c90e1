// The typed comparison predicates of the relational instructions.
//
// One predicate for every left kind, right kind and operator, so that a
// comparison is one index computation and one indirect call with no branch
// on the operand types. Only the numeric kinds (byte to double) take part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/core/value.h"

namespace mrvm {

// Operators in table order; the left operand comes first (kCompareLess: left < right).
enum CompareOp : uint8_t {
    kCompareEqual = 0,
    kCompareNotEqual = 1,
    kCompareLess = 2,
    kCompareGreater = 3,
    kCompareLessEqual = 4,
    kCompareGreaterEqual = 5,
};

using ComparePredicate = bool (*)(const Value& left, const Value& right);

constexpr size_t kCompareOperators = 6;
constexpr size_t kCompareKinds = 7;  // tags 1 (byte) to 7 (double)
constexpr size_t kCompareTableSize = kCompareKinds * kCompareKinds * kCompareOperators;

// Entry of left tag L, right tag R and operator k: (L - 1) * 42 + (R - 1) * 6 + k.
extern const std::array<ComparePredicate, kCompareTableSize> compareOpTable;

constexpr size_t compareIndex(uint8_t leftTag, uint8_t rightTag, uint8_t op) {
    return (leftTag - 1u) * (kCompareKinds * kCompareOperators) + (rightTag - 1u) * kCompareOperators + op;
}

// Compares two numeric cells; false when either cell is not numeric or the
// operator is out of range, so that a stray tag never indexes past the table.
inline bool compareValues(uint8_t op, const Value& left, const Value& right) {
    if (uint8_t(left.tag - 1) >= kCompareKinds || uint8_t(right.tag - 1) >= kCompareKinds || op >= kCompareOperators)
        return false;
    return compareOpTable[compareIndex(left.tag, right.tag, op)](left, right);
}

} // namespace mrvm
