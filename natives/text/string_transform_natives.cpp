// /String transformation and conversion: replacement, letter case,
// trimming, escapes and URI coding, classification, numbers, booleans and
// times. Each edit works on a copy of the receiver's bytes.
#include <cstdint>
#include <ctime>
#include <string_view>

#include "natives/text/char_classes.h"
#include "natives/text/escapes.h"
#include "natives/text/number_parsers.h"
#include "natives/text/string_natives.h"
#include "natives/text/text_search.h"
#include "natives/text/time_text.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

// Runs an in-place edit on a copy of the receiver and answers the copy.
template <class Edit>
void answerEditedCopy(Context* context, const Value& receiver, Value& result, Edit edit) {
    ScratchText copy(stringText(receiver));
    edit(copy.text);
    setText(context, result, copy.text);
}

// The parsers read at most the text's length, so a text with no zero byte
// behind it is never over-read; an empty text reads nothing.
template <class Parse>
auto parseReceiver(const Value& receiver, Parse parse) -> decltype(parse("", uint64_t{1})) {
    std::string_view text = stringText(receiver);
    return text.empty() ? 0 : parse(text.data(), text.size());
}

} // namespace

// ---------------------------------------------------------------------------
// Replacement

// replace(/int,/int,/String): bytes [start, end) become the text up to its
// first zero byte; an empty range answers the receiver itself.
MRVM_NATIVE(stringReplaceRange) {
    std::string_view replacement;
    int32_t start, end;
    if (!checkString(context, args, 2, replacement, kTextIsNilText) || !checkStrictReceiver(context, receiver) ||
        !checkInt(context, args, 0, start) || !checkInt(context, args, 1, end))
        return;
    std::string_view text = stringText(receiver);
    if (indexAbove(end, text.size()) || indexAbove(start, static_cast<uint64_t>(end))) {
        context->throwIllegalArgument(kIndexOutOfStringText);
        return;
    }
    if (start == end) {
        result.assign(receiver);
        return;
    }
    replacement = upToZero(replacement);
    ScratchText copy(text);
    replaceRange(copy.text, start, end, replacement.data(), replacement.size());
    setText(context, result, copy.text);
}

// replace(/String,/String): every occurrence, both texts up to their first zero byte.
MRVM_NATIVE(stringReplaceAll) {
    if (isNullArgument(args, 0) || isNullArgument(args, 1)) {
        context->throwIllegalArgument(kTextIsNilText);
        return;
    }
    std::string_view from = upToZero(stringText(args[0])), to = upToZero(stringText(args[1]));
    answerEditedCopy(context, receiver, result, [&](ByteString& text) {
        text.replaceAllBytes(from.data(), from.size(), to.data(), to.size());
    });
}

// ---------------------------------------------------------------------------
// Case, trimming, escapes

MRVM_NATIVE(stringLower) {
    answerEditedCopy(context, receiver, result, lowerText);
}

MRVM_NATIVE(stringUpper) {
    answerEditedCopy(context, receiver, result, upperText);
}

namespace {

// The trims take the whitespace-set flag.
template <void (*Trim)(ByteString&, bool)>
void trimNative(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    bool full;
    if (!checkBool(context, args, 0, full))
        return;
    answerEditedCopy(context, receiver, result, [full](ByteString& text) { Trim(text, full); });
}

} // namespace

MRVM_NATIVE(stringTrim) {
    trimNative<trimText>(context, receiver, args, result);
}

MRVM_NATIVE(stringLeftTrim) {
    trimNative<trimLeft>(context, receiver, args, result);
}

MRVM_NATIVE(stringRightTrim) {
    trimNative<trimRight>(context, receiver, args, result);
}

MRVM_NATIVE(stringEscape) {
    answerEditedCopy(context, receiver, result, unescape);
}

MRVM_NATIVE(stringDecodeUri) {
    answerEditedCopy(context, receiver, result, decodeUriText);
}

MRVM_NATIVE(stringEncodeUri) {
    bool component;
    if (!checkBool(context, args, 0, component))
        return;
    std::string_view text = stringText(receiver);
    ByteString encoded = encodeUriText(text.data(), text.size(), component);
    setText(context, result, encoded);
    encoded.destroy();
}

// ---------------------------------------------------------------------------
// Classification and numbers

MRVM_NATIVE(stringIsDigit) {
    std::string_view text = stringText(receiver);
    result.setBool(isDigitText(text.data(), text.size()));
}

MRVM_NATIVE(stringIsBlank) {
    std::string_view text = stringText(receiver);
    result.setBool(isBlankText(text.data(), text.size()));
}

MRVM_NATIVE(stringParseBool) {
    std::string_view text = stringText(receiver);
    result.setBool(parseBoolText(text.data(), text.size()));
}

MRVM_NATIVE(stringParseLong) {
    result.setLong(parseReceiver(receiver, [](const char* text, uint64_t n) { return parseIntegerText(text, n); }));
}

MRVM_NATIVE(stringParseInt) {
    result.setInt(parseReceiver(receiver, [](const char* text, uint64_t n) { return parseIntText(text, nullptr, n); }));
}

MRVM_NATIVE(stringParseFloat) {
    result.setFloat(
        parseReceiver(receiver, [](const char* text, uint64_t n) { return parseFloatText(text, nullptr, n); }));
}

MRVM_NATIVE(stringParseDouble) {
    result.setDouble(
        parseReceiver(receiver, [](const char* text, uint64_t n) { return parseDoubleText(text, nullptr, n); }));
}

// parseHex: an optional "0x" (lower-case x), one more optional 'x', then
// hexadecimal digits in wrapping 64-bit arithmetic up to the first other byte.
MRVM_NATIVE(stringParseHex) {
    std::string_view text = stringText(receiver);
    result.setLong(parseHexText(text.data(), text.size()));
}

// ---------------------------------------------------------------------------
// Times

// parseDate(/String,/int): the format read over the receiver's bytes from
// the start to the length; a start past the length reads nothing. Text that
// does not match the format raises.
MRVM_NATIVE(stringParseDate) {
    std::string_view format;
    int32_t start;
    if (!checkString(context, args, 0, format, "format is nilptr") || !checkInt(context, args, 1, start))
        return;
    std::string_view text = stringText(receiver);
    const uint64_t from = static_cast<uint64_t>(static_cast<int64_t>(start));
    const uint64_t window = from < text.size() ? text.size() - from : 0;
    // The parser reads the format up to a zero byte, which a copy guarantees.
    ScratchText formatText(format);
    int64_t millis = 0;
    if (!parseTime(formatText.text.data, text.data(), window, window ? from : 0, millis)) {
        context->throwIllegalArgument(kDateUnreadableText);
        return;
    }
    result.setLong(millis);
}

// String.formatDate(/String,/long): local time of whole seconds (the
// milliseconds truncated toward zero) written by the format.
MRVM_NATIVE(stringFormatDate) {
    std::string_view format;
    int64_t millis;
    if (!checkString(context, args, 0, format, kTextIsNilText) || !checkLong(context, args, 1, millis))
        return;
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        local = std::tm{};
    ScratchText formatText(format);
    ScratchText out;
    formatTime(out.text, formatText.text.data, local);
    setText(context, result, out.text);
}

} // namespace mrvm
