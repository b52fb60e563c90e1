// Conversions between the number kinds of value cells.
#include "runtime/core/numeric_convert.h"

#include <cmath>

namespace mrvm {

int64_t truncateToLong(double d) {
    // NaN fails both comparisons, so the negated test catches it too. As a double the lower bound
    // rounds back to -2^63, which therefore takes this branch and still gets its exact value.
    if (!(d > -9223372036854775808.0 - 1.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

void convertInPlace(Value& v, uint8_t tag) {
    if (v.tag < kTagByte || v.tag > kTagBool || v.tag == tag)
        return;
    bool floatingSource = v.tag == kTagFloat || v.tag == kTagDouble;
    double d = doubleOf(v);
    // Read before a setter overwrites the cell. Double 4294967297.5 gives n = 4294967297, and an
    // int keeps the low 32 bits, 1.
    int64_t n = floatingSource ? truncateToLong(d) : integralOf(v);
    switch (tag) {
    case kTagByte: v.setByte(static_cast<int32_t>(n)); break;
    case kTagChar: v.setChar(static_cast<int32_t>(n)); break;
    case kTagShort: v.setShort(static_cast<int32_t>(n)); break;
    case kTagInt: v.setInt(static_cast<int32_t>(static_cast<uint32_t>(n))); break;
    case kTagLong: v.setLong(n); break;
    case kTagFloat: v.setFloat(floatingSource ? static_cast<float>(d) : static_cast<float>(n)); break;
    case kTagDouble: v.setDouble(floatingSource ? d : static_cast<double>(n)); break;
    // Tests d rather than n, because 0.5 truncates to 0 yet counts as true.
    case kTagBool: v.setBool(floatingSource ? d != 0.0 || std::isnan(d) : n != 0); break;
    default: break;
    }
}

} // namespace mrvm
