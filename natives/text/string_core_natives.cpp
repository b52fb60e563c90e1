// /String construction, length and single bytes, substrings, concatenation,
// filling, equality and ordering.
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "natives/text/string_natives.h"
#include "natives/text/text_search.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"
#include "runtime/core/value_text.h"

namespace mrvm {

namespace {

// The longest text String.fill makes.
constexpr int32_t kMaxFillLength = 0xFFFFF;

// The bytes of a byte array's storage.
std::string_view arrayBytes(Array* array) {
    if (!array->storage || array->size() <= 0)
        return {};
    return {static_cast<const char*>(array->storage), static_cast<size_t>(array->size())};
}

// Constructors make the receiver and answer it.
void answerReceiver(Value& receiver, Value& result) {
    if (&result != &receiver)
        result.assign(receiver);
}

// The text `valueToText` gives a value; false when a script toString() did
// not answer a string (an exception it raised stays pending).
// The room a scalar's text fits in is had before the formatting, where
// running out of memory can still be raised on the context.
bool textForm(Context* context, const Value& value, ScratchText& out) {
    constexpr uint64_t kScalarRoom = 64;
    if (!out.text.data && !out.text.isBorrowed()) {
        out.text.data = static_cast<char*>(std::malloc(kScalarRoom));
        if (!out.text.data) {
            context->throwOutOfMemory();
            return false;
        }
        out.text.capacity = kScalarRoom;
    }
    valueToText(value, out.text, context, nullptr);
    return out.text.data != nullptr;
}

// Stores the first n bytes of `bytes` measured up to their first zero byte.
void setTextToZero(Context* context, Value& result, std::string_view bytes) {
    setText(context, result, upToZero(bytes));
}

// Whether the byte at the index is what a char or byte read answers: the
// index may equal the length, which reads the zero byte behind the text
// without touching memory past it (a borrowed text need not have one).
bool checkedByteAt(Context* context, const Value& receiver, const ArgumentWindow& args, uint8_t& out) {
    int32_t index;
    if (!checkStrictReceiver(context, receiver) || !checkInt(context, args, 0, index))
        return false;
    std::string_view text = stringText(receiver);
    if (indexAbove(index, text.size())) {
        context->throwIllegalArgument(kIndexOutOfStringText);
        return false;
    }
    out = static_cast<uint64_t>(index) == text.size() ? 0 : static_cast<uint8_t>(text[static_cast<size_t>(index)]);
    return true;
}

} // namespace

bool checkStrictReceiver(Context* context, const Value& receiver) {
    if (receiver.tag == kTagString && receiver.payload.text)
        return true;
    context->throwIllegalArgument(kNotStringText);
    return false;
}

// ---------------------------------------------------------------------------
// Construction

// String(/byte[]): the array's bytes up to the first zero byte.
MRVM_NATIVE(stringFromBytes) {
    Array* array = checkArray(context, args, 0, kTagByte);
    if (!array)
        return;
    setTextToZero(context, receiver, arrayBytes(array));
    answerReceiver(receiver, result);
}

// String(/byte[],/int,/int): count bytes from the offset, cut at a zero byte.
MRVM_NATIVE(stringFromByteRange) {
    int32_t offset, count;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return;
    const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(offset));
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(count));
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), start, n);
    if (!array)
        return;
    if (array->elementType() != kTagByte) {
        context->throwIllegalArgument(kParamInvalidText);
        return;
    }
    setTextToZero(context, receiver, arrayBytes(array).substr(start, n));
    answerReceiver(receiver, result);
}

// String(/String): the receiver shares the argument's text.
MRVM_NATIVE(stringFromString) {
    receiver.assign(argumentOrEmpty(args, 0));
    answerReceiver(receiver, result);
}

// ---------------------------------------------------------------------------
// Length, bytes, substrings

MRVM_NATIVE(stringLength) {
    result.setInt(static_cast<int32_t>(stringText(receiver).size()));
}

MRVM_NATIVE(stringGetBytes) {
    std::string_view text = stringText(receiver);
    context->newArray(kTagByte, text.data(), text.size(), result);
}

// charAt answers the byte widened with its sign to a 16-bit char.
MRVM_NATIVE(stringCharAt) {
    uint8_t byte;
    if (checkedByteAt(context, receiver, args, byte))
        result.setChar(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(byte))));
}

MRVM_NATIVE(stringByteAt) {
    uint8_t byte;
    if (checkedByteAt(context, receiver, args, byte))
        result.setByte(byte);
}

MRVM_NATIVE(stringSubstringRange) {
    int32_t begin, end;
    if (!checkStrictReceiver(context, receiver) || !checkInt(context, args, 0, begin) ||
        !checkInt(context, args, 1, end))
        return;
    std::string_view text = stringText(receiver);
    if (indexAbove(end, text.size()) || indexAbove(begin, static_cast<uint64_t>(end))) {
        context->throwIllegalArgument(kIndexOutOfStringText);
        return;
    }
    setText(context, result, text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

MRVM_NATIVE(stringSubstringFrom) {
    int32_t begin;
    if (!checkStrictReceiver(context, receiver) || !checkInt(context, args, 0, begin))
        return;
    std::string_view text = stringText(receiver);
    if (indexAbove(begin, text.size())) {
        context->throwIllegalArgument(kIndexOutOfStringText);
        return;
    }
    setText(context, result, text.substr(static_cast<size_t>(begin)));
}

// ---------------------------------------------------------------------------
// Concatenation

namespace {

// The text of a value for `+` where the profile makes its own; false when
// valueToText's form stands.
using OwnText = bool (*)(const Value& value, ByteString& out);

// Tessar takes valueToText's form for every value.
bool noOwnText(const Value&, ByteString&) {
    return false;
}

// The receiver followed by the argument's text form. After an empty value,
// a float, a double, a bool or a string the whole result ends at its first
// zero byte; after the integer forms and objects every byte counts.
void concatenate(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                 OwnText ownText) {
    const Value& argument = argumentOrEmpty(args, 0);
    std::string_view text = stringText(receiver);
    std::string joined(text);
    bool cutAtZero = true;
    switch (argument.tag) {
    case kTagEmpty: joined += kNullText; break;
    case kTagString: joined += stringText(argument); break;
    case kTagChar:
        // One byte, a zero one included.
        joined += static_cast<char>(argument.payload.u16 & 0xFF);
        cutAtZero = false;
        break;
    default: {
        ScratchText form;
        if (!ownText(argument, form.text) && !textForm(context, argument, form))
            return;
        joined.append(form.text.data, form.text.length);
        cutAtZero = argument.tag == kTagFloat || argument.tag == kTagDouble || argument.tag == kTagBool;
        break;
    }
    }
    if (cutAtZero)
        setTextToZero(context, result, joined);
    else
        setText(context, result, joined);
}

} // namespace

bool quillonOwnText(const Value& value, ByteString& out) {
    switch (value.tag) {
    case kTagFloat:
    case kTagDouble: {
        const bool isFloat = value.tag == kTagFloat;
        const double number = isFloat ? double(value.payload.f32) : value.payload.f64;
        out.format(isFloat ? "%.6f" : "%.15f", number);
        // The exponent form is for a C library whose fixed text of a
        // non-finite value ends in "#INF"; glibc writes "inf", so here the
        // fixed form always stands.
        std::string_view fixed(out.data ? out.data : "", out.data ? out.length : 0);
        if (fixed.ends_with("#INF"))
            out.format(isFloat ? "%.6e" : "%.15e", number);
        return true;
    }
    case kTagBool:
        out.assignText(value.payload.u8 ? "true" : "false");
        return true;
    default:
        return false;
    }
}

// `+`: the receiver followed by the argument's text form.
MRVM_NATIVE(stringConcat) {
    concatenate(context, receiver, args, result, noOwnText);
}

// Quillon's `+`, bound for all nine argument types: floats and doubles in
// fixed notation, any non-zero bool byte true; the rest as Tessar's.
MRVM_NATIVE(stringConcatQuillon) {
    concatenate(context, receiver, args, result, quillonOwnText);
}

// append(/*): the receiver followed by the argument's text form up to its
// first zero byte (an empty value prints as "null"); the result ends at its
// first zero byte.
MRVM_NATIVE(stringAppend) {
    ScratchText form;
    if (!textForm(context, argumentOrEmpty(args, 0), form))
        return;
    std::string joined(stringText(receiver));
    joined += upToZero({form.text.data, form.text.length});
    setTextToZero(context, result, joined);
}

namespace {

// The receiver with `piece` inserted at the position of argument 0, or
// false with the exception raised (no string receiver, a position past the
// end).
bool insertedAt(Context* context, const Value& receiver, const ArgumentWindow& args, std::string_view piece,
                std::string& joined) {
    int32_t position;
    if (!checkStrictReceiver(context, receiver) || !checkInt(context, args, 0, position))
        return false;
    std::string_view text = stringText(receiver);
    if (indexAbove(position, text.size())) {
        context->throwIllegalArgument(kIndexOutOfStringText);
        return false;
    }
    joined.assign(text);
    joined.insert(static_cast<size_t>(position), piece);
    return true;
}

} // namespace

// insert(/int,/*): the argument's text form inserted at a position; the
// result ends at its first zero byte.
MRVM_NATIVE(stringInsert) {
    ScratchText form;
    if (!textForm(context, argumentOrEmpty(args, 1), form))
        return;
    std::string joined;
    if (insertedAt(context, receiver, args, upToZero({form.text.data, form.text.length}), joined))
        setTextToZero(context, result, joined);
}

// Quillon's append(/String): the text up to its first zero byte; the result
// ends at its first zero byte.
MRVM_NATIVE(stringAppendTextQuillon) {
    std::string_view text;
    if (!checkString(context, args, 0, text, kTextIsNilText))
        return;
    std::string joined(stringText(receiver));
    joined += upToZero(text);
    setTextToZero(context, result, joined);
}

// Quillon's append(/char): the char's low byte; the result ends at its first
// zero byte.
MRVM_NATIVE(stringAppendCharQuillon) {
    int32_t code;
    if (!checkInt(context, args, 0, code))
        return;
    std::string joined(stringText(receiver));
    joined += static_cast<char>(code & 0xFF);
    setTextToZero(context, result, joined);
}

// Quillon's insert(/int,/String): the text up to its first zero byte at a
// position; the result ends at its first zero byte.
MRVM_NATIVE(stringInsertTextQuillon) {
    std::string_view text;
    if (!checkString(context, args, 1, text, kTextIsNilText))
        return;
    std::string joined;
    if (insertedAt(context, receiver, args, upToZero(text), joined))
        setTextToZero(context, result, joined);
}

// Quillon's insert(/int,/char): the char's low byte at a position. The
// result is one byte longer than the receiver, unless the byte is zero:
// then it keeps the receiver's length and its last byte drops off.
MRVM_NATIVE(stringInsertCharQuillon) {
    int32_t code;
    if (!checkInt(context, args, 1, code))
        return;
    const char byte = static_cast<char>(code & 0xFF);
    std::string joined;
    if (!insertedAt(context, receiver, args, {&byte, 1}, joined))
        return;
    if (byte == 0)
        joined.pop_back();
    setText(context, result, joined);
}

// String.fill(/char,/int): count copies of the char's low byte.
MRVM_NATIVE(stringFill) {
    int32_t code, count;
    if (!checkInt(context, args, 0, code) || !checkInt(context, args, 1, count))
        return;
    if (code == 0) {
        context->throwIllegalArgument("char is invalid");
        return;
    }
    if (count < 0 || count > kMaxFillLength) {
        context->throwIllegalArgument("length is invalid");
        return;
    }
    std::string filled(static_cast<size_t>(count), static_cast<char>(code & 0xFF));
    setText(context, result, filled);
}

// ---------------------------------------------------------------------------
// Equality and ordering: the argument by its stored length, never raising.

MRVM_NATIVE(stringEquals) {
    const Value& other = argumentOrEmpty(args, 0);
    std::string_view text = stringText(receiver), otherText = stringText(other);
    result.setBool(!isNullValue(other) && textEquals(text.data(), text.size(), otherText.data(), otherText.size()));
}

MRVM_NATIVE(stringEqualsIgnoreCase) {
    const Value& other = argumentOrEmpty(args, 0);
    std::string_view text = stringText(receiver), otherText = stringText(other);
    result.setBool(!isNullValue(other) &&
                   textEquals(text.data(), text.size(), otherText.data(), otherText.size(), true));
}

namespace {

// `==` with null on either side: two nulls are equal, one null is not.
bool equalWithNulls(const Value& receiver, const Value& other) {
    if (isNullValue(receiver) || isNullValue(other))
        return isNullValue(receiver) && isNullValue(other);
    std::string_view text = stringText(receiver), otherText = stringText(other);
    return textEquals(text.data(), text.size(), otherText.data(), otherText.size());
}

} // namespace

MRVM_NATIVE(stringEqualOperator) {
    result.setBool(equalWithNulls(receiver, argumentOrEmpty(args, 0)));
}

MRVM_NATIVE(stringNotEqualOperator) {
    result.setBool(!equalWithNulls(receiver, argumentOrEmpty(args, 0)));
}

// Length first, then the first differing bytes read as signed; a null side
// orders 256 below any text.
MRVM_NATIVE(stringCompare) {
    const Value& other = argumentOrEmpty(args, 0);
    std::string_view text = stringText(receiver), otherText = stringText(other);
    const bool receiverNull = isNullValue(receiver), otherNull = isNullValue(other);
    int64_t order;
    if (receiverNull)
        order = otherNull ? 0 : -256 - static_cast<int64_t>(otherText.size());
    else if (otherNull)
        order = static_cast<int64_t>(text.size()) + 256;
    else
        order = compareText(text.data(), text.size(), otherText.data(), otherText.size());
    result.setInt(static_cast<int32_t>(order));
}

} // namespace mrvm
