// Typed store into value cells, and the compound assignments, increments and
// decrements that change a numeric cell in place.
//
// A typed cell keeps its type: what is stored into it is converted to it, and
// what cannot be converted leaves it unchanged. Every operation here is one
// dispatch on the cell's tag, one on the operand's tag, and straight-line
// arithmetic. Integer arithmetic wraps in the cell's width; conversions from
// floating values to integers truncate toward zero, a NaN or an out-of-range
// value giving the most negative value of the 32- or 64-bit range.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "runtime/core/context_seam.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/value.h"

namespace mrvm {

namespace {

bool isIntegral(uint8_t tag) { return tag >= kTagByte && tag <= kTagLong; }
bool isNumeric(uint8_t tag) { return tag >= kTagByte && tag <= kTagDouble; }

// The natural value of an integral cell: byte and char zero-extended, short,
// int and long sign-extended.
int64_t integralValue(const Value& v) {
    switch (v.tag) {
    case kTagByte: return v.payload.u8;
    case kTagChar: return v.payload.u16;
    case kTagShort: return v.payload.i16;
    case kTagInt: return v.payload.i32;
    default: return v.payload.i64;
    }
}

// The value of a float or double cell; widening a float to double is exact.
double floatingValue(const Value& v) { return v.tag == kTagFloat ? double(v.payload.f32) : v.payload.f64; }

// Truncation toward zero. A plain cast of a NaN or an out-of-range value is
// undefined, so those are caught first.
int32_t truncate32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return int32_t(x);
}

int64_t truncate64(double x) {
    if (!(x >= -0x1p63 && x < 0x1p63))
        return std::numeric_limits<int64_t>::min();
    return int64_t(x);
}

// ---- per-kind access: the C++ type of a numeric cell's payload names its kind

template <typename T> struct Kind;

template <> struct Kind<uint8_t> {
    static uint8_t read(const Value& v) { return v.payload.u8; }
    static void setResult(Value& r, uint8_t x) { r.setByte(x); }
};
template <> struct Kind<uint16_t> {
    static uint16_t read(const Value& v) { return v.payload.u16; }
    static void setResult(Value& r, uint16_t x) { r.setChar(x); }
};
template <> struct Kind<int16_t> {
    static int16_t read(const Value& v) { return v.payload.i16; }
    static void setResult(Value& r, int16_t x) { r.setShort(x); }
};
template <> struct Kind<int32_t> {
    static int32_t read(const Value& v) { return v.payload.i32; }
    static void setResult(Value& r, int32_t x) { r.setInt(x); }
};
template <> struct Kind<int64_t> {
    static int64_t read(const Value& v) { return v.payload.i64; }
    static void setResult(Value& r, int64_t x) { r.setLong(x); }
};
template <> struct Kind<float> {
    static float read(const Value& v) { return v.payload.f32; }
    static void setResult(Value& r, float x) { r.setFloat(x); }
};
template <> struct Kind<double> {
    static double read(const Value& v) { return v.payload.f64; }
    static void setResult(Value& r, double x) { r.setDouble(x); }
};

template <typename T> constexpr bool kIntegral = std::is_integral_v<T>;

// Writes a scalar in its own width; the rest of the payload is zero.
template <typename T> void writeScalar(Value& cell, T x) {
    cell.payload.bits = 0;
    if constexpr (std::is_same_v<T, uint8_t>) cell.payload.u8 = x;
    else if constexpr (std::is_same_v<T, uint16_t>) cell.payload.u16 = x;
    else if constexpr (std::is_same_v<T, int16_t>) cell.payload.i16 = x;
    else if constexpr (std::is_same_v<T, int32_t>) cell.payload.i32 = x;
    else if constexpr (std::is_same_v<T, int64_t>) cell.payload.i64 = x;
    else if constexpr (std::is_same_v<T, float>) cell.payload.f32 = x;
    else cell.payload.f64 = x;
}

// An integer's natural value into kind T: integers keep their low bits (the
// conversion to a narrower type is modular), floating kinds round to nearest.
template <typename T> T fromIntegral(int64_t x) { return static_cast<T>(x); }

// A floating value into kind T: T32 and then the low bits for the narrow
// integers, T64 for long, rounded for float.
template <typename T> T fromFloating(double x) {
    if constexpr (std::is_same_v<T, int64_t>) return truncate64(x);
    else if constexpr (kIntegral<T>) return static_cast<T>(truncate32(x));
    else return static_cast<T>(x);
}

// Any numeric cell's value converted to kind T.
template <typename T> T convertNumber(const Value& source) {
    return isIntegral(source.tag) ? fromIntegral<T>(integralValue(source)) : fromFloating<T>(floatingValue(source));
}

template <typename T> void storeNumber(Value& destination, const Value& source) {
    if (isNumeric(source.tag))
        writeScalar<T>(destination, convertNumber<T>(source));
}

// ---- compound assignment

enum class Op { Add, Sub, Mul, Div, Mod, And, Or, Xor, Shl, Shr };

// Operators that also take float and double cells and operands.
constexpr bool takesFloating(Op op) { return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div; }

// Integral operation on natural values. The result is reduced to the cell's
// width by the caller, so + - * and the bit operations are done in unsigned
// 64-bit arithmetic (wrapping, and only the low bits matter). Division and
// remainder are exact in 64 bits; the one quotient that does not fit, the
// most negative long by -1, wraps to itself with remainder 0.
template <Op op> int64_t integralOp(int64_t a, int64_t b) {
    const uint64_t ua = uint64_t(a), ub = uint64_t(b);
    if constexpr (op == Op::Add) return int64_t(ua + ub);
    else if constexpr (op == Op::Sub) return int64_t(ua - ub);
    else if constexpr (op == Op::Mul) return int64_t(ua * ub);
    else if constexpr (op == Op::And) return int64_t(ua & ub);
    else if constexpr (op == Op::Or) return int64_t(ua | ub);
    else if constexpr (op == Op::Xor) return int64_t(ua ^ ub);
    else if constexpr (op == Op::Div) return b == -1 ? int64_t(0 - ua) : a / b;
    else if constexpr (op == Op::Mod) return b == -1 ? 0 : a % b;
    else static_assert(op == Op::Add, "not an arithmetic operator");
}

// Floating operation in the precision of F.
template <Op op, typename F> F floatingOp(F a, F b) {
    if constexpr (op == Op::Add) return a + b;
    else if constexpr (op == Op::Sub) return a - b;
    else if constexpr (op == Op::Mul) return a * b;
    else if constexpr (op == Op::Div) return a / b;
    else static_assert(op == Op::Add, "not a floating operator");
}

// The operand in precision F: an integer's natural value rounded, a float
// widened exactly.
template <typename F> F operandAs(const Value& operand) {
    if (isIntegral(operand.tag))
        return static_cast<F>(integralValue(operand));
    if constexpr (std::is_same_v<F, float>)
        return operand.payload.f32;
    else
        return floatingValue(operand);
}

// The new value of a cell of kind T under `op`. Two integers combine as
// integers; otherwise the work is done in double when either side is a
// double, else in single precision, and the result is converted back to T.
template <Op op, typename T> T arithmetic(T current, const Value& operand) {
    if constexpr (kIntegral<T>) {
        if (isIntegral(operand.tag))
            return static_cast<T>(integralOp<op>(int64_t(current), integralValue(operand)));
    }
    if constexpr (std::is_same_v<T, double>) {
        return floatingOp<op>(current, operandAs<double>(operand));
    } else if constexpr (takesFloating(op)) {
        if (operand.tag == kTagDouble)
            return fromFloating<T>(floatingOp<op>(static_cast<double>(current), operandAs<double>(operand)));
        return fromFloating<T>(floatingOp<op>(static_cast<float>(current), operandAs<float>(operand)));
    }
    return current;  // not reached: the dispatcher only passes accepted operands
}

// Shifts: the count is the operand's lowest payload byte. Narrow cells shift
// as 32-bit values (count modulo 32), longs as 64-bit (modulo 64); byte and
// char shift right logically, the signed kinds arithmetically. Left shifts are
// done unsigned so that negative values shift without overflow.
template <Op op, typename T> T shifted(T current, const Value& operand) {
    const unsigned count = operand.payload.u8;
    if constexpr (std::is_same_v<T, int64_t>) {
        const unsigned n = count & 63;
        if constexpr (op == Op::Shl) return int64_t(uint64_t(current) << n);
        else return current >> n;
    } else {
        const unsigned n = count & 31;
        const int32_t wide = current;  // byte and char zero-extended, short sign-extended
        if constexpr (op == Op::Shl) return static_cast<T>(uint32_t(wide) << n);
        else if constexpr (std::is_unsigned_v<T>) return static_cast<T>(uint32_t(wide) >> n);
        else return static_cast<T>(wide >> n);
    }
}

template <Op op, typename T> void update(Value& cell, const Value& operand, Value& result) {
    T updated;
    if constexpr (op == Op::Shl || op == Op::Shr)
        updated = shifted<op>(Kind<T>::read(cell), operand);
    else
        updated = arithmetic<op>(Kind<T>::read(cell), operand);
    writeScalar<T>(cell, updated);
    Kind<T>::setResult(result, updated);
}

// The one dispatcher of the compound assignments. Unaccepted kinds change
// nothing; a zero integral divisor raises on `context` and changes nothing,
// whatever the cell's kind.
template <Op op> void compound(Value& cell, Context* context, const Value& operand, Value& result) {
    constexpr bool floating = takesFloating(op);
    if (!(floating ? isNumeric(operand.tag) : isIntegral(operand.tag)))
        return;
    if (!(floating ? isNumeric(cell.tag) : isIntegral(cell.tag)))
        return;
    if constexpr (op == Op::Div || op == Op::Mod) {
        if (isIntegral(operand.tag) && integralValue(operand) == 0) {
            contextSeam().throwDivByZero(context);
            return;
        }
    }
    switch (cell.tag) {
    case kTagByte: return update<op, uint8_t>(cell, operand, result);
    case kTagChar: return update<op, uint16_t>(cell, operand, result);
    case kTagShort: return update<op, int16_t>(cell, operand, result);
    case kTagInt: return update<op, int32_t>(cell, operand, result);
    case kTagLong: return update<op, int64_t>(cell, operand, result);
    }
    if constexpr (floating) {
        if (cell.tag == kTagFloat)
            return update<op, float>(cell, operand, result);
        return update<op, double>(cell, operand, result);
    }
}

// ---- increments and decrements: integral cells only, wrapping in the cell's width

template <typename T> void step(Value& cell, int64_t delta, bool giveOld, Value& result) {
    const T old = Kind<T>::read(cell);
    const T updated = static_cast<T>(integralOp<Op::Add>(int64_t(old), delta));
    writeScalar<T>(cell, updated);
    Kind<T>::setResult(result, giveOld ? old : updated);
}

void stepCell(Value& cell, int64_t delta, bool giveOld, Value& result) {
    switch (cell.tag) {
    case kTagByte: return step<uint8_t>(cell, delta, giveOld, result);
    case kTagChar: return step<uint16_t>(cell, delta, giveOld, result);
    case kTagShort: return step<int16_t>(cell, delta, giveOld, result);
    case kTagInt: return step<int32_t>(cell, delta, giveOld, result);
    case kTagLong: return step<int64_t>(cell, delta, giveOld, result);
    }
}

} // namespace

// Writes `source` into this cell converted to the cell's type. The old string
// or object must already have been taken out (or the cell is empty): nothing
// is released here. An object is counted by a tail call, so that the scalar
// stores save no registers.
void Value::store(const Value& source) {
    switch (tag) {
    case kTagEmpty:
        switch (source.tag) {
        case kTagEmpty:
            return;
        case kTagString:
            tag = kTagString;
            shareString(source);
            return;
        case kTagObject:
            tag = kTagObject;
            payload.object = source.payload.object;
            if (payload.object)
                retainObject(payload.object, owner);
            return;
        case kTagLong:
            flags |= source.flags & kAddressFlags;
            [[fallthrough]];
        default:
            tag = source.tag;
            payload.bits = source.payload.bits;
            return;
        }
    case kTagByte: return storeNumber<uint8_t>(*this, source);
    case kTagChar: return storeNumber<uint16_t>(*this, source);
    case kTagShort: return storeNumber<int16_t>(*this, source);
    case kTagInt: return storeNumber<int32_t>(*this, source);
    case kTagLong: return storeNumber<int64_t>(*this, source);
    case kTagFloat: return storeNumber<float>(*this, source);
    case kTagDouble: return storeNumber<double>(*this, source);
    case kTagBool:
        if (source.tag == kTagBool)
            payload.bits = source.payload.bits;
        return;
    case kTagString:
        if (source.tag == kTagString)
            shareString(source);
        return;
    case kTagObject:
        if (source.tag == kTagObject) {
            payload.object = source.payload.object;
            if (payload.object)
                retainObject(payload.object, owner);
        }
        return;
    default:
        return;  // markers and anything else are never overwritten here
    }
}

// Like detachContent, but the cell keeps its tag, so that a following store
// converts into the same type (or leaves that type's zero).
bool Value::detachPayload(DetachedContent& out) {
    out = DetachedContent{nullptr, nullptr, 0};
    if (tag == kTagString) {
        if (payload.text && !(flags & kFlagBorrowedText))
            out = DetachedContent{const_cast<char*>(payload.text), nullptr, kTagString};
        length = 0;
    } else if (tag == kTagObject && payload.object) {
        out = DetachedContent{payload.object, owner, kTagObject};
    }
    flags = 0;
    payload.bits = 0;
    return out.payload != nullptr;
}

// replace of a holder's cell holding an object (or null) by another object
// or null: one tree change adds the new target before it drops the old, and
// storing the target the cell holds changes nothing. A holder without a sole
// writer (a shared object) takes the locked change in line: it never has
// one again, and the acquire load orders the change after the last sole
// writer's. Out of line, so that replace stays small where it is inlined.
[[gnu::noinline]] void Value::replaceObject(gcObject* object) {
    gcObject* oldObject = payload.object;
    flags = 0;
    payload.object = object;
    if (object == oldObject)
        return;
    gcObject* holder = owner;
    // An object over an object and over null are each a copy of the change
    // with the old object's tests decided.
    if (holder->soleWriter.load(std::memory_order_acquire) == 0) {
        if (!object)
            oldObject->detachLockedInline(holder);
        else if (oldObject)
            object->attachLockedInline(holder, oldObject);
        else
            object->attachLockedInline(holder, nullptr);
    } else if (!object) {
        oldObject->detachInline(holder);
    } else if (oldObject) {
        object->attachInline(holder, oldObject);
    } else {
        object->attachInline(holder, nullptr);
    }
}

// replace for every cell but a holder's object cell.
void Value::replaceOther(const Value& source) {
    if (this == &source)
        return;
    DetachedContent old;
    const bool release = detachPayload(old);
    store(source);
    if (release)
        releaseOldContent(old);
}

void Value::shlAssign(const Value& operand, Value& result) { compound<Op::Shl>(*this, nullptr, operand, result); }
void Value::shrAssign(const Value& operand, Value& result) { compound<Op::Shr>(*this, nullptr, operand, result); }
void Value::addAssign(const Value& operand, Value& result) { compound<Op::Add>(*this, nullptr, operand, result); }
void Value::subAssign(const Value& operand, Value& result) { compound<Op::Sub>(*this, nullptr, operand, result); }
void Value::mulAssign(const Value& operand, Value& result) { compound<Op::Mul>(*this, nullptr, operand, result); }
void Value::andAssign(const Value& operand, Value& result) { compound<Op::And>(*this, nullptr, operand, result); }
void Value::orAssign(const Value& operand, Value& result) { compound<Op::Or>(*this, nullptr, operand, result); }
void Value::xorAssign(const Value& operand, Value& result) { compound<Op::Xor>(*this, nullptr, operand, result); }

void Value::divAssign(Context* context, const Value& operand, Value& result) {
    compound<Op::Div>(*this, context, operand, result);
}
void Value::modAssign(Context* context, const Value& operand, Value& result) {
    compound<Op::Mod>(*this, context, operand, result);
}

void Value::preIncrement(Value& result) { stepCell(*this, 1, false, result); }
void Value::preDecrement(Value& result) { stepCell(*this, -1, false, result); }
void Value::postIncrement(Value& result) { stepCell(*this, 1, true, result); }
void Value::postDecrement(Value& result) { stepCell(*this, -1, true, result); }

} // namespace mrvm
