// The /String natives: construction, access, concatenation and comparison
// (string_core_natives.cpp), search, counting and splitting
// (string_search_natives.cpp), transformation and conversion
// (string_transform_natives.cpp) and paths (string_path_natives.cpp). The
// class's registration list sits in string_natives.cpp.
//
// A string is a tag-9 value over an immutable counted text; no native writes
// into a receiver's bytes. Positions and lengths are byte counts. A receiver
// that is no string with a text reads as the empty text, except for the
// strict natives, which raise "not valid string".
#pragma once

#include <cstdint>
#include <string_view>

#include "natives/support/native.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

// ---- what the /String natives share

inline constexpr const char* kIndexOutOfStringText = "index out of string";
inline constexpr const char* kTextIsNilText = "text is nilptr";

// The bytes of a string value; the empty text for anything else (never a
// null pointer, which the search and compare functions read as null).
inline std::string_view stringText(const Value& value) {
    if (value.tag != kTagString || !value.payload.text)
        return {"", 0};
    return {value.payload.text, value.length};
}

// The empty value, or a string or object value without payload.
inline bool isNullValue(const Value& value) {
    return value.tag == kTagEmpty || ((value.tag == kTagString || value.tag == kTagObject) && !value.payload.bits);
}

// Raises "not valid string" unless the receiver is a string with a text.
bool checkStrictReceiver(Context* context, const Value& receiver);

// Index arguments are ints widened with their sign, so a negative one fails
// the unsigned range checks like one past the end.
inline uint64_t widenedIndex(int32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// An index argument is out of range above `limit` when, widened with its
// sign and read unsigned, it exceeds it: negative indices fail too.
inline bool indexAbove(int32_t index, uint64_t limit) {
    return widenedIndex(index) > limit;
}

// Range and charset arguments of the constructors, which the /StringBuffer
// natives share (string_charset_natives.cpp).

// Argument 0 as an array of `elementType` over [offset, offset + count), or
// null with the exception raised ("param invalid" for another element type).
Array* checkTypedRange(Context* context, const ArgumentWindow& args, uint32_t elementType, int32_t offset,
                       int32_t count);

// The (/char[] chars, /int offset, /int count, /bool littleEndian) arguments
// of a char-range constructor: the array, or null with the exception raised.
Array* checkCharRangeArguments(Context* context, const ArgumentWindow& args, int32_t& offset, int32_t& count,
                               bool& littleEndian);

// Whether a charset name is the copying pseudo-charset: RAW in any letter case.
bool isRawCharset(std::string_view name);

// Raises /IllegalArgumentException for a failed charset conversion: the
// pattern takes the charset's name (when one is given), then the errno.
void raiseConversionFailure(Context* context, const char* pattern, const char* name, int error);

// Stores n bytes as a new string (the shared empty string for n == 0); a
// block that cannot be had raises the out-of-memory error on the context.
inline void setText(Context* context, Value& result, const char* bytes, uint64_t n) {
    result.setString(context, n ? bytes : "", n);
}
inline void setText(Context* context, Value& result, std::string_view text) {
    setText(context, result, text.data(), text.size());
}
inline void setText(Context* context, Value& result, const ByteString& text) {
    setText(context, result, text.data, text.data ? text.length : 0);
}

// A byte string freed at the end of its scope.
struct ScratchText {
    ByteString text{};

    ScratchText() = default;
    // A copy of the bytes, zero bytes included, length set.
    explicit ScratchText(std::string_view bytes) { text.assign(bytes.data() ? bytes.data() : "", bytes.size()); }
    ~ScratchText() { text.destroy(); }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
};

// Length of the bytes up to their first zero byte.
inline uint64_t lengthToZero(std::string_view bytes) {
    size_t zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes.size() : zero;
}
inline std::string_view upToZero(std::string_view bytes) {
    return bytes.substr(0, lengthToZero(bytes));
}

// Quillon's `+` and `+=` format values themselves where Tessar's
// valueToText differs: a float "%.6f" and a double "%.15f" (the exponent
// form when the fixed text ends in "#INF"), "true" for any non-zero bool
// byte. False for the other values, whose text is valueToText's (the
// typed entries never pass an object; totext, lowered to `+`, does, and
// keeps its text).
bool quillonOwnText(const Value& value, ByteString& out);

// ---- construction, access, concatenation, comparison
MRVM_NATIVE(stringFromBytes);
MRVM_NATIVE(stringFromByteRange);
MRVM_NATIVE(stringFromString);
MRVM_NATIVE(stringLength);
MRVM_NATIVE(stringSubstringRange);
MRVM_NATIVE(stringSubstringFrom);
MRVM_NATIVE(stringConcat);
MRVM_NATIVE(stringAppend);
MRVM_NATIVE(stringInsert);
// Quillon's forms: `+` for all nine argument types, append and insert by type.
MRVM_NATIVE(stringConcatQuillon);
MRVM_NATIVE(stringAppendTextQuillon);
MRVM_NATIVE(stringAppendCharQuillon);
MRVM_NATIVE(stringInsertTextQuillon);
MRVM_NATIVE(stringInsertCharQuillon);
MRVM_NATIVE(stringGetBytes);
MRVM_NATIVE(stringEquals);
MRVM_NATIVE(stringEqualsIgnoreCase);
MRVM_NATIVE(stringCharAt);
MRVM_NATIVE(stringCompare);
MRVM_NATIVE(stringEqualOperator);
MRVM_NATIVE(stringNotEqualOperator);
MRVM_NATIVE(stringByteAt);
MRVM_NATIVE(stringFill);

// ---- transformation and conversion
MRVM_NATIVE(stringReplaceRange);
MRVM_NATIVE(stringReplaceAll);
MRVM_NATIVE(stringLower);
MRVM_NATIVE(stringUpper);
MRVM_NATIVE(stringTrim);
MRVM_NATIVE(stringLeftTrim);
MRVM_NATIVE(stringRightTrim);
MRVM_NATIVE(stringEscape);
MRVM_NATIVE(stringDecodeUri);
MRVM_NATIVE(stringEncodeUri);
MRVM_NATIVE(stringIsDigit);
MRVM_NATIVE(stringIsBlank);
MRVM_NATIVE(stringParseBool);
MRVM_NATIVE(stringParseLong);
MRVM_NATIVE(stringParseInt);
MRVM_NATIVE(stringParseFloat);
MRVM_NATIVE(stringParseDouble);
MRVM_NATIVE(stringParseHex);
MRVM_NATIVE(stringParseDate);
MRVM_NATIVE(stringFormatDate);

// ---- search, counting, splitting
MRVM_NATIVE(stringFind);
MRVM_NATIVE(stringFindInRange);
MRVM_NATIVE(stringIndexOfTextFrom);
MRVM_NATIVE(stringIndexOfText);
MRVM_NATIVE(stringIndexOfTextIgnoreCaseFrom);
MRVM_NATIVE(stringIndexOfTextIgnoreCase);
MRVM_NATIVE(stringLastIndexOfTextUpTo);
MRVM_NATIVE(stringLastIndexOfText);
MRVM_NATIVE(stringLastIndexOfTextIgnoreCaseUpTo);
MRVM_NATIVE(stringLastIndexOfTextIgnoreCase);
MRVM_NATIVE(stringStartsWith);
MRVM_NATIVE(stringEndsWith);
MRVM_NATIVE(stringCountString);
MRVM_NATIVE(stringCountStringIgnoreCase);
MRVM_NATIVE(stringIndexOfByteFrom);
MRVM_NATIVE(stringIndexOfByte);
MRVM_NATIVE(stringIndexOfByteIgnoreCaseFrom);
MRVM_NATIVE(stringIndexOfByteIgnoreCase);
MRVM_NATIVE(stringLastIndexOfByteUpTo);
MRVM_NATIVE(stringLastIndexOfByte);
MRVM_NATIVE(stringLastIndexOfByteIgnoreCaseUpTo);
MRVM_NATIVE(stringLastIndexOfByteIgnoreCase);
MRVM_NATIVE(stringCountChar);
MRVM_NATIVE(stringSplitText);
MRVM_NATIVE(stringSplitByte);

// ---- paths
MRVM_NATIVE(stringAppendPath);
MRVM_NATIVE(stringReplaceExtension);
MRVM_NATIVE(stringReplaceFilenameAndExtension);
MRVM_NATIVE(stringReplaceFilename);
MRVM_NATIVE(stringRemoveExtension);
MRVM_NATIVE(stringFindExtension);
MRVM_NATIVE(stringFindFilenameAndExtension);
MRVM_NATIVE(stringFindFilename);
MRVM_NATIVE(stringFindPathFilename);
MRVM_NATIVE(stringFindVolume);
MRVM_NATIVE(stringFindVolumePath);
MRVM_NATIVE(stringIsDot);
MRVM_NATIVE(stringToRelativePath);
MRVM_NATIVE(stringToAbsolutePath);
MRVM_NATIVE(stringFormatPath);

} // namespace mrvm
