// The /String natives that cross the UTF-8 boundary: strings from UTF-16
// chars and from bytes in a named charset, bytes and chars from a string,
// and the detection of the charset of bytes through uchardet.
#include <uchardet.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/byte_buffer.h"
#include "natives/text/charsets.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_natives.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/strings.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kNoCharsetText = "can not get charset";

// The receiver's bytes; a receiver without text reads as the empty text.
std::string_view receiverText(const Value& receiver) {
    if (receiver.tag != kTagString || !receiver.payload.text)
        return {};
    return {receiver.payload.text, receiver.length};
}

// A constructor's ending: the receiver becomes the text and the result a copy of it.
void storeConstructed(Value& receiver, Value& result, const ByteString& text) {
    receiver.setString(text.data ? text.data : "", text.length);
    result.assign(receiver);
}

// Converts `count` bytes to UTF-8 and stores them as a constructor does;
// false (nothing stored, errno kept) when the conversion fails.
bool constructConverted(Value& receiver, Value& result, const void* bytes, uint64_t count, const char* charset) {
    ByteString text;
    text.initEmpty();
    bool converted = convertCharset(bytes, count, text, charset, "UTF-8");
    int error = errno;
    if (converted)
        storeConstructed(receiver, result, text);
    text.destroy();
    errno = error;
    return converted;
}

// The chars of a /char[] as the byte sequence they are stored as.
const uint8_t* charBytes(Array* chars, uint64_t offset) {
    return static_cast<const uint8_t*>(chars->storage) + 2 * offset;
}

// The charset uchardet finds in the bytes, or "" when it finds none or
// cannot start. The detector lives for this call only.
std::string detectedCharset(const void* bytes, uint64_t count) {
    uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    std::string name;
    if (uchardet_handle_data(detector, static_cast<const char*>(bytes), count) == 0) {
        uchardet_data_end(detector);
        const char* found = uchardet_get_charset(detector);
        if (found)
            name = std::string(found).substr(0, 63);
    }
    uchardet_delete(detector);
    return name;
}

void storeDetected(Context* context, const void* bytes, uint64_t count, Value& result) {
    std::string name = detectedCharset(bytes, count);
    if (name.empty()) {
        context->throwIllegalArgument(kNoCharsetText);
        return;
    }
    result.setString(name.data(), name.size());
}

// The receiver's bytes converted into a new array of the element type.
bool convertToArray(Context* context, const Value& receiver, const char* charset, uint32_t elementType,
                    Value& result) {
    std::string_view text = receiverText(receiver);
    ByteBuffer bytes{};
    bool converted = convertCharsetBytes(text.data(), text.size(), bytes, "UTF-8", charset);
    if (converted)
        context->newArray(elementType, bytes.data, bytes.size, result);
    bytes.release();
    return converted;
}

} // namespace

Array* checkTypedRange(Context* context, const ArgumentWindow& args, uint32_t elementType, int32_t offset,
                       int32_t count) {
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), widenedIndex(offset), widenedIndex(count));
    if (array && array->elementType() != elementType) {
        context->throwIllegalArgument(kParamInvalidText);
        return nullptr;
    }
    return array;
}

Array* checkCharRangeArguments(Context* context, const ArgumentWindow& args, int32_t& offset, int32_t& count,
                               bool& littleEndian) {
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count) ||
        !checkBool(context, args, 3, littleEndian))
        return nullptr;
    return checkTypedRange(context, args, kTagChar, offset, count);
}

bool isRawCharset(std::string_view name) {
    if (name.size() != 3)
        return false;
    for (size_t i = 0; i < 3; i++)
        if ((name[i] | 0x20) != "raw"[i])
            return false;
    return true;
}

void raiseConversionFailure(Context* context, const char* pattern, const char* name, int error) {
    ByteString message;
    message.initEmpty();
    if (name)
        message.format(pattern, name, error);
    else
        message.format(pattern, error);
    context->throwIllegalArgumentString(message);
    message.destroy();
}

// String(/char[] chars, /bool littleEndian)
MRVM_NATIVE(stringFromChars) {
    Array* chars = checkArray(context, args, 0, kTagChar);
    bool littleEndian;
    if (!chars || !checkBool(context, args, 1, littleEndian))
        return;
    uint64_t count = uint64_t(chars->size());
    if (!constructConverted(receiver, result, charBytes(chars, 0), 2 * count, littleEndian ? "UTF-16LE" : "UTF-16"))
        raiseConversionFailure(context, "can not ctor UTF8 String from [UTF-16] errno = %d", nullptr, errno);
}

// String(/char[] chars, /int offset, /int count, /bool littleEndian)
MRVM_NATIVE(stringFromCharRange) {
    int32_t offset, count;
    bool littleEndian;
    Array* chars = checkCharRangeArguments(context, args, offset, count, littleEndian);
    if (!chars)
        return;
    if (!constructConverted(receiver, result, charBytes(chars, uint64_t(offset)), 2 * uint64_t(count),
                            littleEndian ? "UTF-16LE" : "UTF-16"))
        raiseConversionFailure(context, "can not ctor UTF8 String from [UTF16] errno = %d", nullptr, errno);
}

// String(/byte[] data, /String charset)
MRVM_NATIVE(stringFromBytesInCharset) {
    constexpr const char* kNullText = "data or charset is nilptr";
    if (isNullArgument(args, 0) || isNullArgument(args, 1)) {
        context->throwIllegalArgument(kNullText);
        return;
    }
    Array* bytes = checkArray(context, args, 0, kTagByte);
    std::string_view charsetArgument;
    if (!bytes || !checkString(context, args, 1, charsetArgument))
        return;
    std::string charset(charsetArgument);
    if (!constructConverted(receiver, result, bytes->storage, uint64_t(bytes->size()), charset.c_str()))
        raiseConversionFailure(context, "can not ctor UTF8 String from [%s] errno = %d", charset.c_str(), errno);
}

// String(/byte[] data, /int offset, /int count, /String charset); the charset RAW copies.
MRVM_NATIVE(stringFromByteRangeInCharset) {
    int32_t offset, count;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return;
    Array* bytes = checkTypedRange(context, args, kTagByte, offset, count);
    if (!bytes)
        return;
    std::string_view charsetArgument;
    if (!checkString(context, args, 3, charsetArgument, "charset is null"))
        return;
    const auto* start = static_cast<const char*>(bytes->storage) + offset;
    if (isRawCharset(charsetArgument)) {
        receiver.setString(start, uint64_t(count));
        result.assign(receiver);
        return;
    }
    std::string charset(charsetArgument);
    if (!constructConverted(receiver, result, start, uint64_t(count), charset.c_str()))
        raiseConversionFailure(context, "can not ctor UTF8 String from [%s] errno = %d", charset.c_str(), errno);
}

// getBytes(/String charset): the receiver's bytes in the charset.
MRVM_NATIVE(stringGetBytesInCharset) {
    std::string_view charsetArgument;
    if (!checkString(context, args, 0, charsetArgument, "charset is nilptr"))
        return;
    std::string charset(charsetArgument);
    if (!convertToArray(context, receiver, charset.c_str(), kTagByte, result)) {
        std::string message = "can not get bytes with" + charset;
        context->throwIllegalArgumentString(ByteString::borrow(message.data(), message.size()));
    }
}

// The charset toCharArray(false) converts to: big-endian code units, or in
// Quillon plain "UTF-16", for which iconv writes a byte-order mark and the
// machine's order.
constexpr const char* kCharArrayWithoutFlag = kQuillon ? "UTF-16" : "UTF-16BE";

// toCharArray(/bool littleEndian): the receiver as UTF-16 code units without a byte-order mark.
MRVM_NATIVE(stringToCharArray) {
    bool littleEndian;
    if (!checkBool(context, args, 0, littleEndian))
        return;
    if (!convertToArray(context, receiver, littleEndian ? "UTF-16LE" : kCharArrayWithoutFlag, kTagChar, result))
        context->throwIllegalArgument("can not get chararray");
}

// charset(): the detected charset of the receiver's bytes.
MRVM_NATIVE(stringCharset) {
    std::string_view text = receiverText(receiver);
    storeDetected(context, text.data(), text.size(), result);
}

// static detectCharset(/byte[] data, /int offset, /int count)
MRVM_NATIVE(stringDetectCharset) {
    int32_t offset, count;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, count))
        return;
    Array* bytes = checkArrayRange(context, argumentOrEmpty(args, 0), widenedIndex(offset), widenedIndex(count));
    if (!bytes)
        return;
    if (rawElementSize(bytes->elementType()) != 1) {
        context->throwIllegalArgument(kParamInvalidText);
        return;
    }
    storeDetected(context, static_cast<const char*>(bytes->storage) + offset, uint64_t(count), result);
}

} // namespace mrvm
