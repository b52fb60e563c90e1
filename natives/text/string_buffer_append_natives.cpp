// The /StringBuffer natives that add text: +=, append in its three forms,
// insert and appendFill. Texts made from values are made before the lock is
// taken, since making one may run merle code.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/charsets.h"
#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_natives.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/support.h"
#include "runtime/core/value_text.h"

namespace mrvm {

namespace {

constexpr const char* kNullTextText = "text is nilptr";
constexpr const char* kPositionText = "pos out of length";
constexpr uint32_t kFillLimit = 0xFFFFF;

// How an appended text sets the length: by the length rule, or by adding
// the text's own length (so a zero byte inside it is counted).
enum class LengthBy { rule, count };

// The text += appends for a value, and how it sets the length.
LengthBy plusText(const Value& value, ByteString& out) {
    switch (value.tag) {
    case kTagEmpty: out.assignText("nilptr"); return LengthBy::rule;
    case kTagByte: out.format("%02X", value.payload.u8); return LengthBy::count;
    case kTagChar: {
        char byte = char(value.payload.u16 & 0xFF);
        out.assign(&byte, 1);
        return LengthBy::count;
    }
    case kTagShort: out.format("%d", int(value.payload.i16)); return LengthBy::count;
    case kTagInt: out.format("%d", value.payload.i32); return LengthBy::count;
    case kTagLong: out.format("%lld", static_cast<long long>(value.payload.i64)); return LengthBy::count;
    case kTagFloat: out.format("%.7g", double(value.payload.f32)); return LengthBy::rule;
    case kTagDouble: out.format("%.17g", value.payload.f64); return LengthBy::rule;
    case kTagBool: out.assignText(value.payload.boolean ? "true" : "false"); return LengthBy::rule;
    case kTagString:
        if (value.payload.text)
            out.assign(value.payload.text, value.length);
        else
            out.assignText("nilptr");
        return LengthBy::rule;
    default:
        valueToText(value, out, nullptr, nullptr);  // no method of the object runs
        return LengthBy::count;
    }
}

// Appends under the lock with the chosen length rule. When the room cannot
// be had the text stays as it was and out of memory is raised, the lock
// released first.
bool appendLocked(StringBufferData& buffer, const char* bytes, uint64_t n, LengthBy by) {
    platform::SpinGuard guard(buffer.lock);
    ByteString& text = buffer.text;
    if (by == LengthBy::rule)
        return insertWithLengthRule(buffer, text.length, bytes, n);
    char* retired;
    if (!roomFor(text, n, retired))
        return false;
    text.insertBytes(text.length, bytes, n);
    std::free(retired);
    if (std::memchr(bytes, 0, n))
        buffer.zeroInside = true;
    text.length += n;
    if (text.size <= text.length)
        text.terminate();
    return true;
}

void appendText(Context* context, StringBufferData& buffer, const char* bytes, uint64_t n, LengthBy by) {
    if (!appendLocked(buffer, bytes, n, by))
        context->throwOutOfMemory();
}

} // namespace

namespace {

// A byte or char array's checked range after the null test of the appends.
Array* appendRange(Context* context, const ArgumentWindow& args, uint32_t elementType, int32_t& offset,
                   int32_t& count) {
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("data is null");
        return nullptr;
    }
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return nullptr;
    return checkTypedRange(context, args, elementType, offset, count);
}

} // namespace

namespace {

// +=(value): the value's text by the tag table of the class; with
// `quillonTexts` in Quillon's own forms where they differ.
void plusAssign(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, bool quillonTexts) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    const Value& value = argumentOrEmpty(args, 0);
    if (value.tag == kTagString && value.payload.text) {
        // The common case: a string's bytes need no copy, its payload is immutable.
        appendText(context, *buffer, value.payload.text, value.length, LengthBy::rule);
        result.assign(receiver);
        return;
    }
    ByteString text;
    text.initEmpty();
    LengthBy by = quillonTexts && quillonOwnText(value, text) ? LengthBy::rule : plusText(value, text);
    appendText(context, *buffer, text.data, text.length, by);
    text.destroy();
    result.assign(receiver);
}

} // namespace

MRVM_NATIVE(stringBufferPlusAssign) {
    plusAssign(context, receiver, args, result, false);
}

// Quillon's +=, bound for all nine argument types.
MRVM_NATIVE(stringBufferPlusAssignQuillon) {
    plusAssign(context, receiver, args, result, true);
}

// Quillon's append(/String): the text up to its first zero byte.
MRVM_NATIVE(stringBufferAppendTextQuillon) {
    StringBufferData* buffer = bufferOf(context, receiver);
    std::string_view text;
    if (!buffer || !checkString(context, args, 0, text, kNullTextText))
        return;
    text = upToZero(text);
    appendText(context, *buffer, text.data(), text.size(), LengthBy::rule);
    result.assign(receiver);
}

// Quillon's append(/char): the char's low byte, then the length rule (a zero
// byte adds nothing to the text).
MRVM_NATIVE(stringBufferAppendCharQuillon) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t code;
    if (!buffer || !checkInt(context, args, 0, code))
        return;
    const char byte = char(code & 0xFF);
    appendText(context, *buffer, &byte, 1, LengthBy::rule);
    result.assign(receiver);
}

// Quillon's append(/int): the "%d" text.
MRVM_NATIVE(stringBufferAppendIntQuillon) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t number;
    if (!buffer || !checkInt(context, args, 0, number))
        return;
    const std::string text = std::to_string(number);
    appendText(context, *buffer, text.data(), text.size(), LengthBy::rule);
    result.assign(receiver);
}

// append(value): the value's text as string conversion makes it (an
// object's own text method may run), up to its first zero byte.
MRVM_NATIVE(stringBufferAppend) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    const Value& value = argumentOrEmpty(args, 0);
    if (value.tag == kTagString && value.payload.text) {
        // A string is its own text: its bytes up to the first zero go in uncopied.
        uint64_t n = lengthToZero({value.payload.text, value.length});
        appendText(context, *buffer, value.payload.text, n, LengthBy::rule);
        result.assign(receiver);
        return;
    }
    ByteString text;
    text.initEmpty();
    valueToText(value, text, context, nullptr);
    uint64_t n = text.data ? std::strlen(text.data) : 0;
    if (n > text.length)
        n = text.length;
    appendText(context, *buffer, text.data, n, LengthBy::rule);
    text.destroy();
    result.assign(receiver);
}

// insert(pos, /String): the text up to its first zero byte at pos.
MRVM_NATIVE(stringBufferInsertText) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t pos;
    std::string_view inserted;
    if (!buffer || !checkInt(context, args, 0, pos) || !checkString(context, args, 1, inserted, kNullTextText))
        return;
    inserted = upToZero(inserted);
    bool placed;
    {
        platform::SpinGuard guard(buffer->lock);
        if (widenedIndex(pos) > buffer->text.length) {
            context->throwIllegalArgument(kPositionText);
            return;
        }
        placed = insertWithLengthRule(*buffer, uint64_t(pos), inserted.data(), inserted.size());
    }
    if (!placed) {
        context->throwOutOfMemory();
        return;
    }
    result.assign(receiver);
}

// insert(pos, /char): one byte at pos; a zero byte leaves the length as it was.
MRVM_NATIVE(stringBufferInsertChar) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t pos;
    if (!buffer || !checkInt(context, args, 0, pos))
        return;
    char byte = char(numericArgument(args, 1) & 0xFF);
    {
        platform::SpinGuard guard(buffer->lock);
        ByteString& text = buffer->text;
        if (widenedIndex(pos) > text.length) {
            context->throwIllegalArgument(kPositionText);
            return;
        }
        text.insertBytes(uint64_t(pos), &byte, 1);
        if (byte)
            text.length += 1;
        else if (uint64_t(pos) < text.length)
            buffer->zeroInside = true;
    }
    result.assign(receiver);
}

// appendFill(c, n): n copies of the low byte of c.
MRVM_NATIVE(stringBufferAppendFill) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t code, n;
    if (!buffer || !checkInt(context, args, 0, code) || !checkInt(context, args, 1, n))
        return;
    if (code == 0) {
        context->throwIllegalArgument("char is invalid");
        return;
    }
    if (n < 0 || uint32_t(n) > kFillLimit) {
        context->throwIllegalArgument("length is invalid");
        return;
    }
    std::string fill(size_t(n), char(code & 0xFF));
    appendText(context, *buffer, fill.data(), fill.size(), LengthBy::rule);
    result.assign(receiver);
}

// append(/byte[], offset, count): the range up to its first zero byte.
MRVM_NATIVE(stringBufferAppendByteRange) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t offset, count;
    Array* bytes = buffer ? appendRange(context, args, kTagByte, offset, count) : nullptr;
    if (!bytes)
        return;
    std::string_view text = upToZero({static_cast<const char*>(bytes->storage) + offset, uint64_t(count)});
    appendText(context, *buffer, text.data(), text.size(), LengthBy::rule);
    result.assign(receiver);
}

// append(/char[], offset, count, littleEndian): converted to UTF-8; on a
// failure the bytes converted before it stay appended.
MRVM_NATIVE(stringBufferAppendCharRange) {
    StringBufferData* buffer = bufferOf(context, receiver);
    int32_t offset, count;
    Array* chars = buffer ? appendRange(context, args, kTagChar, offset, count) : nullptr;
    bool littleEndian;
    if (!chars || !checkBool(context, args, 3, littleEndian))
        return;
    {
        platform::SpinGuard guard(buffer->lock);
        bool converted = convertCharset(static_cast<const char*>(chars->storage) + 2 * uint64_t(offset),
                                        2 * uint64_t(count), buffer->text, littleEndian ? "UTF-16LE" : "UTF-16",
                                        "UTF-8");
        buffer->zeroInside = false;  // the converter measured the length to the first zero byte
        if (!converted) {
            raiseConversionFailure(context, "can not ctor UTF8 String from [UTF16] errno = %d", nullptr, errno);
            return;
        }
    }
    result.assign(receiver);
}

} // namespace mrvm
