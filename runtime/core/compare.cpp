// The comparison table, generated from one predicate template.
//
// Two integers compare exactly (every integral kind fits a signed 64-bit
// value). An integer against a float or double is first rounded to that
// type; a float against a double is widened. Floating comparisons follow
// IEEE 754: a NaN is unequal to everything and unordered, +0 equals -0.
#include "runtime/core/compare.h"

#include <type_traits>
#include <utility>

namespace mrvm {

namespace {

// The C++ type of each numeric tag's payload.
template <uint8_t tag> auto payloadOf(const Value& v) {
    if constexpr (tag == kTagByte) return v.payload.u8;
    else if constexpr (tag == kTagChar) return v.payload.u16;
    else if constexpr (tag == kTagShort) return v.payload.i16;
    else if constexpr (tag == kTagInt) return v.payload.i32;
    else if constexpr (tag == kTagLong) return v.payload.i64;
    else if constexpr (tag == kTagFloat) return v.payload.f32;
    else return v.payload.f64;
}

// The type both sides are converted to.
template <uint8_t left, uint8_t right> using CommonType =
    std::conditional_t<(left <= kTagLong && right <= kTagLong), int64_t,
                       std::conditional_t<(left == kTagDouble || right == kTagDouble), double, float>>;

template <uint8_t left, uint8_t right, uint8_t op> bool predicate(const Value& l, const Value& r) {
    using C = CommonType<left, right>;
    const C a = static_cast<C>(payloadOf<left>(l));
    const C b = static_cast<C>(payloadOf<right>(r));
    if constexpr (op == kCompareEqual) return a == b;
    else if constexpr (op == kCompareNotEqual) return a != b;
    else if constexpr (op == kCompareLess) return a < b;
    else if constexpr (op == kCompareGreater) return a > b;
    else if constexpr (op == kCompareLessEqual) return a <= b;
    else return a >= b;
}

template <size_t index> constexpr ComparePredicate entry() {
    constexpr size_t perLeft = kCompareKinds * kCompareOperators;
    return &predicate<uint8_t(index / perLeft + 1), uint8_t(index / kCompareOperators % kCompareKinds + 1),
                      uint8_t(index % kCompareOperators)>;
}

template <size_t... index>
constexpr std::array<ComparePredicate, kCompareTableSize> makeTable(std::index_sequence<index...>) {
    return {entry<index>()...};
}

} // namespace

constexpr std::array<ComparePredicate, kCompareTableSize> compareOpTable =
    makeTable(std::make_index_sequence<kCompareTableSize>());

} // namespace mrvm
