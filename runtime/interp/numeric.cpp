// Operators of the numeric values: promotion to int, long, float or double,
// two's-complement wrap-around, defined shifts and the zero-divisor check.
#include "runtime/interp/numeric.h"

#include "runtime/core/compare.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/interp/instruction_set.h"

namespace mrvm {

namespace {

// How many boxed levels are followed before a value counts as not boxed.
constexpr int kMaxBoxLevels = 16;

// A range test, so it depends on the integral tags lying together between kTagByte and kTagLong.
bool isIntegralTag(uint8_t tag) { return tag >= kTagByte && tag <= kTagLong; }

// The sums run on unsigned copies because signed overflow is undefined in C++: 0x7FFFFFFF + 1
// wraps to the smallest int. Division and remainder need a nonzero y, which binaryOperator checks
// first.
int32_t wrapInt(uint32_t opcode, int32_t x, int32_t y) {
    uint32_t a = static_cast<uint32_t>(x), b = static_cast<uint32_t>(y);
    switch (opcode) {
    case kOpAdd: return static_cast<int32_t>(a + b);
    case kOpSubtract: return static_cast<int32_t>(a - b);
    case kOpMultiply: return static_cast<int32_t>(a * b);
    // The smallest int divided by -1 keeps the dividend; its remainder is 0.
    case kOpDivide: return y == -1 ? static_cast<int32_t>(0u - a) : x / y;
    case kOpRemainder: return y == -1 ? 0 : x % y;
    case kOpAnd: return static_cast<int32_t>(a & b);
    case kOpOr: return static_cast<int32_t>(a | b);
    default: return static_cast<int32_t>(a ^ b);
    }
}

int64_t wrapLong(uint32_t opcode, int64_t x, int64_t y) {
    uint64_t a = static_cast<uint64_t>(x), b = static_cast<uint64_t>(y);
    switch (opcode) {
    case kOpAdd: return static_cast<int64_t>(a + b);
    case kOpSubtract: return static_cast<int64_t>(a - b);
    case kOpMultiply: return static_cast<int64_t>(a * b);
    // The 0u widens to 64 bits before the subtraction, so the negation covers the whole long.
    case kOpDivide: return y == -1 ? static_cast<int64_t>(0u - a) : x / y;
    case kOpRemainder: return y == -1 ? 0 : x % y;
    case kOpAnd: return static_cast<int64_t>(a & b);
    case kOpOr: return static_cast<int64_t>(a | b);
    default: return static_cast<int64_t>(a ^ b);
    }
}

// Division is the default case: binaryOperator turns away remainder and the bitwise opcodes before
// a floating operand gets here.
template <typename F>
F floating(uint32_t opcode, F x, F y) {
    switch (opcode) {
    case kOpAdd: return x + y;
    case kOpSubtract: return x - y;
    case kOpMultiply: return x * y;
    default: return x / y;
    }
}

} // namespace

// Operands the opcode does not accept, and a zero integral divisor, leave result as the caller
// passed it.
void binaryOperator(Context* context, uint32_t opcode, const Value& a, const Value& b, Value& result) {
    NumericKind ka = numericKind(a.tag), kb = numericKind(b.tag);
    if (ka == kNumNone || kb == kNumNone)
        return;

    if (opcode == kOpShiftLeft || opcode == kOpShiftRight) {
        if (!isIntegralTag(a.tag) || !isIntegralTag(b.tag))
            return;
        // One byte of the count is enough, since the masks keep five or six bits: a count of 33
        // shifts an int by 1 and a long by 33.
        uint32_t count = b.payload.u8;
        // The left operand alone sets the result type; an int shifted by a long stays an int.
        if (a.tag == kTagLong) {
            uint64_t x = static_cast<uint64_t>(a.payload.i64);
            result.setLong(opcode == kOpShiftLeft ? static_cast<int64_t>(x << (count & 63))
                                                  : a.payload.i64 >> (count & 63));
        } else {
            int32_t x = static_cast<int32_t>(integralOf(a));
            result.setInt(opcode == kOpShiftLeft ? static_cast<int32_t>(static_cast<uint32_t>(x) << (count & 31))
                                           : x >> (count & 31));
        }
        return;
    }

    bool integralOnly = opcode == kOpRemainder || opcode == kOpAnd || opcode == kOpOr || opcode == kOpXor;
    if (integralOnly && (!isIntegralTag(a.tag) || !isIntegralTag(b.tag)))
        return;
    // Only the divisor's tag matters here, so 1.0 divided by an int 0 raises too, while a floating
    // 0.0 divisor goes on to the floating division.
    if ((opcode == kOpDivide || opcode == kOpRemainder) && isIntegralTag(b.tag) && integralOf(b) == 0) {
        context->throwDivByZero();
        return;
    }

    // Picking the larger kind relies on NumericKind rising from int through long and float to
    // double; a long plus a float is computed as float.
    NumericKind kind = ka > kb ? ka : kb;
    switch (kind) {
    case kNumInt:
        result.setInt(wrapInt(opcode, static_cast<int32_t>(integralOf(a)), static_cast<int32_t>(integralOf(b))));
        break;
    case kNumLong:
        result.setLong(wrapLong(opcode, integralOf(a), integralOf(b)));
        break;
    case kNumFloat: {
        // An operand that is not a float must be integral here, as a double would have raised the
        // kind. Large values round: 16777217 becomes 16777216.
        float x = a.tag == kTagFloat ? a.payload.f32 : static_cast<float>(integralOf(a));
        float y = b.tag == kTagFloat ? b.payload.f32 : static_cast<float>(integralOf(b));
        result.setFloat(floating(opcode, x, y));
        break;
    }
    default:
        result.setDouble(floating(opcode, doubleOf(a), doubleOf(b)));
        break;
    }
}

// Integral values narrower than long give an int: a byte 5 becomes the int -6. Other tags leave
// result alone.
void complementOperator(const Value& a, Value& result) {
    if (a.tag == kTagLong)
        result.setLong(~a.payload.i64);
    else if (isIntegralTag(a.tag))
        result.setInt(~static_cast<int32_t>(integralOf(a)));
}

// The returned reference is either v itself or scratch, so callers must finish reading it before
// they clear scratch.
const Value& unboxed(const Value& v, Value& scratch) {
    const Value* at = &v;
    for (int level = 0; level < kMaxBoxLevels; level++) {
        if (at->tag != kTagObject || !at->payload.object)
            return *at;
        Object* object = asObject(at->payload.object);
        if (!object->hasBoxedValue())
            return *at;
        // From the second level on, the object being read is the one scratch holds, so its content
        // goes to a separate value before scratch is overwritten.
        Value next;
        next.initEmpty();
        object->getBoxedValue(next);
        scratch.assign(next);
        next.clear();
        at = &scratch;
    }
    // The level limit ends a box that contains itself. If an object is still left, truthOf answers
    // false and selectorKey fails.
    return *at;
}

// Strings, objects without a boxed value and empty values all count as false, even a non-null
// reference.
bool truthOf(const Value& a) {
    Value scratch;
    scratch.initEmpty();
    const Value& v = unboxed(a, scratch);
    bool truth = false;
    if (v.tag == kTagFloat)
        truth = v.payload.f32 != 0.0f;  // NaN is not zero
    else if (v.tag == kTagDouble)
        truth = v.payload.f64 != 0.0;
    else if (v.tag >= kTagByte && v.tag <= kTagBool)
        truth = integralOf(v) != 0;
    scratch.clear();
    return truth;
}

// Only two numbers are really ordered. For the other pairs 0 means equal and nonzero merely
// unequal, so swapping two different booleans still gives 1.
int32_t compareThreeWay(const Value& a, const Value& b, bool bImmediate) {
    bool aNumeric = numericKind(a.tag) != kNumNone, bNumeric = numericKind(b.tag) != kNumNone;
    if (aNumeric && bNumeric) {
        if (compareValues(kCompareEqual, a, b)) return 0;
        return compareValues(kCompareGreater, a, b) ? 1 : -1;
    }
    if (a.tag == kTagBool && b.tag == kTagBool)
        return a.payload.u8 == b.payload.u8 ? 0 : 1;
    bool aRef = a.tag == kTagString || a.tag == kTagObject, bRef = b.tag == kTagString || b.tag == kTagObject;
    // References compare by address: equal text in two separate strings gives 1.
    if (aRef && a.tag == b.tag)
        return a.payload.address == b.payload.address ? 0 : 1;
    // A null reference equals an empty value, whichever side it is on.
    if (aRef && b.tag == kTagEmpty)
        return a.payload.address ? 1 : 0;
    if (bRef && a.tag == kTagEmpty)
        return b.payload.address ? 1 : 0;
    if (a.tag == kTagEmpty) {
        if (b.tag == kTagEmpty) return 0;
        // Only here does bImmediate count; a number on the left of an empty value falls through to
        // 1.
        if (bNumeric || b.tag == kTagBool) return bImmediate ? -1 : 1;
    }
    return 1;
}

// On false, key keeps its old value, so callers must test the return first.
bool selectorKey(const Value& v, int64_t& key) {
    Value scratch;
    scratch.initEmpty();
    const Value& at = unboxed(v, scratch);
    bool ok = true;
    if (at.tag == kTagFloat || at.tag == kTagDouble)
        key = truncateToLong(doubleOf(at));
    else if (at.tag >= kTagByte && at.tag <= kTagBool)
        key = integralOf(at);
    else
        ok = false;
    scratch.clear();
    return ok;
}

} // namespace mrvm
