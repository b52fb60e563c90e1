// The /StringBuffer natives that turn the buffer's text into other values:
// bytes and chars, numbers and bools, the text classes, and its detected
// charset.
#include <uchardet.h>

#include <cstring>
#include <string>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/byte_buffer.h"
#include "natives/text/char_classes.h"
#include "natives/text/charsets.h"
#include "natives/text/number_parsers.h"
#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

// Runs `read(text)` under the buffer's lock.
template <class Read>
void readUnderLock(Context* context, const Value& receiver, Read read) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    platform::SpinGuard guard(buffer->lock);
    read(buffer->text);
}

// The text converted to a charset into a new array of the element type;
// the array is made after the lock is released. False when it did not convert.
bool convertedArray(Context* context, StringBufferData& buffer, const char* charset, uint32_t elementType,
                    Value& result) {
    ByteBuffer bytes{};
    bool converted;
    {
        platform::SpinGuard guard(buffer.lock);
        converted = convertCharsetBytes(buffer.text.data, buffer.text.length, bytes, "UTF-8", charset);
    }
    if (converted)
        context->newArray(elementType, bytes.data, bytes.size, result);
    bytes.release();
    return converted;
}


} // namespace

// getBytes(): the text's bytes as a new /byte[].
MRVM_NATIVE(stringBufferGetBytes) {
    readUnderLock(context, receiver,
                  [&](const ByteString& text) { context->newArray(kTagByte, text.data, text.length, result); });
}

// getBytes(/String charset): the text converted to the charset.
MRVM_NATIVE(stringBufferGetBytesInCharset) {
    StringBufferData* buffer = bufferOf(context, receiver);
    std::string_view name;
    if (!buffer || !checkString(context, args, 0, name))
        return;
    std::string charset(name);
    if (!convertedArray(context, *buffer, charset.c_str(), kTagByte, result)) {
        std::string message = "can not get bytes with" + charset;
        context->throwIllegalArgumentString(ByteString::borrow(message.data(), message.size()));
    }
}

// toCharArray(/bool littleEndian): UTF-16 code units without a byte-order mark.
// The charset toCharArray(false) converts to: big-endian code units, or in
// Quillon plain "UTF-16", for which iconv writes a byte-order mark and the
// machine's order.
constexpr const char* kCharArrayWithoutFlag = kQuillon ? "UTF-16" : "UTF-16BE";

MRVM_NATIVE(stringBufferToCharArray) {
    StringBufferData* buffer = bufferOf(context, receiver);
    bool littleEndian;
    if (!buffer || !checkBool(context, args, 0, littleEndian))
        return;
    if (!convertedArray(context, *buffer, littleEndian ? "UTF-16LE" : kCharArrayWithoutFlag, kTagChar, result))
        context->throwIllegalArgument("can not get chararray");
}

MRVM_NATIVE(stringBufferIsDigit) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setBool(isDigitText(t.data, t.length)); });
}

MRVM_NATIVE(stringBufferIsDot) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setBool(isDotText(t.data, t.length)); });
}

MRVM_NATIVE(stringBufferIsBlank) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setBool(isBlankText(t.data, t.length)); });
}

MRVM_NATIVE(stringBufferParseBool) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setBool(parseBoolText(t.data, t.length)); });
}

// parseLong, parseInt: a sign, then digits whose first chooses octal ('0')
// or decimal, wrapping; no blanks skipped, 0 without a leading digit.
MRVM_NATIVE(stringBufferParseLong) {
    readUnderLock(context, receiver,
                  [&](const ByteString& t) { result.setLong(t.length ? parseIntegerText(t.data, t.length) : 0); });
}

MRVM_NATIVE(stringBufferParseInt) {
    readUnderLock(context, receiver,
                  [&](const ByteString& t) { result.setInt(t.length ? parseIntText(t.data, nullptr, t.length) : 0); });
}

MRVM_NATIVE(stringBufferParseHex) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setLong(parseHexText(t.data, t.length)); });
}

// parseFloat, parseDouble: over the text up to its first zero byte (data[length] is zero).
MRVM_NATIVE(stringBufferParseFloat) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setFloat(parseFloatText(t.data)); });
}

MRVM_NATIVE(stringBufferParseDouble) {
    readUnderLock(context, receiver, [&](const ByteString& t) { result.setDouble(parseDoubleText(t.data)); });
}

// charset(): the charset uchardet detects in the text; the detector lives
// for this call only and is freed on every path.
MRVM_NATIVE(stringBufferCharset) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    std::string name;
    {
        platform::SpinGuard guard(buffer->lock);
        uchardet_t detector = uchardet_new();
        if (detector && uchardet_handle_data(detector, buffer->text.data, buffer->text.length) == 0) {
            uchardet_data_end(detector);
            if (const char* found = uchardet_get_charset(detector))
                name = found;
        }
        if (detector)
            uchardet_delete(detector);
    }
    if (name.empty() || name.size() > 71) {
        context->throwIllegalArgument("can not get charset");
        return;
    }
    result.setString(name.data(), name.size());
}

} // namespace mrvm
