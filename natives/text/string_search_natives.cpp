// /String search, counting and splitting over the receiver's bytes in place.
//
// A text pattern is measured either up to its first zero byte or by its
// stored length, as each native says; a null pattern raises "text is
// nilptr". A char pattern is its low byte, read from the argument's payload
// as it is (direct) or after converting the argument to a number (unboxed).
#include <cstdint>
#include <string_view>

#include "natives/text/string_natives.h"
#include "natives/text/text_search.h"
#include "runtime/core/context.h"

namespace mrvm {

namespace {

enum class Measure { toZero, stored };

// The pattern of argument i; false with "text is nilptr" raised for a null one.
bool patternOf(Context* context, const ArgumentWindow& args, uint64_t i, Measure measure, std::string_view& out) {
    if (isNullArgument(args, i)) {
        context->throwIllegalArgument(kTextIsNilText);
        return false;
    }
    out = stringText(args[i]);
    if (measure == Measure::toZero)
        out = upToZero(out);
    return true;
}

// The byte of a char argument taken from its payload unconverted.
char directByte(const ArgumentWindow& args, uint64_t i) {
    return static_cast<char>(argumentOrEmpty(args, i).payload.bits & 0xFF);
}

// The byte of a char argument converted through its value (floating numbers
// truncated, boxed values unboxed); 0 for a value that is no number.
char unboxedByte(const ArgumentWindow& args, uint64_t i) {
    int32_t code = 0;
    if (!argumentOrEmpty(args, i).toInt(code))
        code = 0;
    return static_cast<char>(code & 0xFF);
}

// A search over the receiver's text with a text pattern at argument 0.
template <Measure M, class Search>
void searchText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result, Search search) {
    std::string_view pattern;
    if (!patternOf(context, args, 0, M, pattern))
        return;
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(search(text, pattern)));
}

// Strict receivers of the searches with an end answer -1 with the exception.
bool checkStrictSearch(Context* context, const Value& receiver, Value& result) {
    if (checkStrictReceiver(context, receiver))
        return true;
    result.setInt(-1);
    return false;
}

// lastIndexOf(/String,/int) and its folded form: the last match lying wholly
// in bytes 0..end; an end past the length, or negative, never searches.
void lastIndexOfTextWithEnd(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                            bool ignoreCase) {
    std::string_view pattern;
    int32_t end;
    if (!patternOf(context, args, 0, Measure::stored, pattern) || !checkStrictSearch(context, receiver, result) ||
        !checkInt(context, args, 1, end))
        return;
    std::string_view text = stringText(receiver);
    int64_t found = -1;
    if (!indexAbove(end, text.size()))
        found = pattern.empty() ? end
                                : lastIndexOfTextUpTo(text.data(), text.size(), pattern.data(), pattern.size(), end,
                                                      ignoreCase);
    result.setInt(static_cast<int32_t>(found));
}

// lastIndexOf(/char,/int) and its folded form: the bytes from
// min(end, length - 1) down to 0; an end past the length never searches.
void lastIndexOfByteWithEnd(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                            bool ignoreCase) {
    int32_t end;
    if (!checkStrictSearch(context, receiver, result) || !checkInt(context, args, 1, end))
        return;
    std::string_view text = stringText(receiver);
    int64_t found = -1;
    if (!indexAbove(end, text.size()) && !text.empty())
        found = lastIndexOfByteUpTo(text.data(), text.size(), directByte(args, 0), end, ignoreCase);
    result.setInt(static_cast<int32_t>(found));
}

// The pieces of a split as a new /String[].
void answerPieces(Context* context, StringList& pieces, Value& result) {
    context->newArray(kTagString, pieces.items, pieces.count, result);
    pieces.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// Text patterns

MRVM_NATIVE(stringFind) {
    searchText<Measure::toZero>(context, receiver, args, result, [](std::string_view t, std::string_view p) {
        return indexOfText(t.data(), t.size(), p.data(), p.size());
    });
}

// find(/String,/int,/int): the first match inside count bytes from start.
MRVM_NATIVE(stringFindInRange) {
    std::string_view pattern;
    int32_t start, count;
    if (!patternOf(context, args, 0, Measure::stored, pattern) || !checkInt(context, args, 1, start) ||
        !checkInt(context, args, 2, count))
        return;
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(
        findTextInRange(text.data(), text.size(), pattern.data(), pattern.size(), start, count)));
}

namespace {

void textSearchFrom(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                 bool ignoreCase) {
    std::string_view pattern;
    int32_t start;
    if (!patternOf(context, args, 0, Measure::toZero, pattern) || !checkInt(context, args, 1, start))
        return;
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(
        indexOfTextFrom(text.data(), text.size(), pattern.data(), pattern.size(), start, ignoreCase)));
}

void byteSearchFrom(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result,
                     bool ignoreCase) {
    int32_t start;
    if (!checkInt(context, args, 1, start))
        return;
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(indexOfByteFrom(text.data(), text.size(), directByte(args, 0), start,
                                                       ignoreCase)));
}

template <bool IgnoreCase>
int64_t firstMatch(std::string_view t, std::string_view p) {
    return indexOfText(t.data(), t.size(), p.data(), p.size(), IgnoreCase);
}

template <bool IgnoreCase>
int64_t lastMatch(std::string_view t, std::string_view p) {
    return lastIndexOfText(t.data(), t.size(), p.data(), p.size(), IgnoreCase);
}

template <bool IgnoreCase>
int64_t matchCount(std::string_view t, std::string_view p) {
    return countText(t.data(), t.size(), p.data(), p.size(), IgnoreCase);
}

} // namespace

MRVM_NATIVE(stringIndexOfTextFrom) {
    textSearchFrom(context, receiver, args, result, false);
}

MRVM_NATIVE(stringIndexOfText) {
    searchText<Measure::toZero>(context, receiver, args, result, firstMatch<false>);
}

MRVM_NATIVE(stringIndexOfTextIgnoreCaseFrom) {
    textSearchFrom(context, receiver, args, result, true);
}

MRVM_NATIVE(stringIndexOfTextIgnoreCase) {
    searchText<Measure::toZero>(context, receiver, args, result, firstMatch<true>);
}

MRVM_NATIVE(stringLastIndexOfTextUpTo) {
    lastIndexOfTextWithEnd(context, receiver, args, result, false);
}

MRVM_NATIVE(stringLastIndexOfText) {
    searchText<Measure::stored>(context, receiver, args, result, lastMatch<false>);
}

MRVM_NATIVE(stringLastIndexOfTextIgnoreCaseUpTo) {
    lastIndexOfTextWithEnd(context, receiver, args, result, true);
}

MRVM_NATIVE(stringLastIndexOfTextIgnoreCase) {
    searchText<Measure::stored>(context, receiver, args, result, lastMatch<true>);
}

MRVM_NATIVE(stringStartsWith) {
    std::string_view pattern;
    if (!patternOf(context, args, 0, Measure::toZero, pattern))
        return;
    std::string_view text = stringText(receiver);
    result.setBool(startsWithText(text.data(), text.size(), pattern.data(), pattern.size()));
}

MRVM_NATIVE(stringEndsWith) {
    std::string_view pattern;
    if (!patternOf(context, args, 0, Measure::toZero, pattern))
        return;
    std::string_view text = stringText(receiver);
    result.setBool(endsWithText(text.data(), text.size(), pattern.data(), pattern.size()));
}

MRVM_NATIVE(stringCountString) {
    searchText<Measure::stored>(context, receiver, args, result, matchCount<false>);
}

MRVM_NATIVE(stringCountStringIgnoreCase) {
    searchText<Measure::stored>(context, receiver, args, result, matchCount<true>);
}

// ---------------------------------------------------------------------------
// Byte patterns

MRVM_NATIVE(stringIndexOfByteFrom) {
    byteSearchFrom(context, receiver, args, result, false);
}

MRVM_NATIVE(stringIndexOfByte) {
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(indexOfByte(text.data(), text.size(), directByte(args, 0))));
}

MRVM_NATIVE(stringIndexOfByteIgnoreCaseFrom) {
    byteSearchFrom(context, receiver, args, result, true);
}

MRVM_NATIVE(stringIndexOfByteIgnoreCase) {
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(indexOfByte(text.data(), text.size(), directByte(args, 0), true)));
}

MRVM_NATIVE(stringLastIndexOfByteUpTo) {
    lastIndexOfByteWithEnd(context, receiver, args, result, false);
}

MRVM_NATIVE(stringLastIndexOfByte) {
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(lastIndexOfByte(text.data(), text.size(), unboxedByte(args, 0))));
}

MRVM_NATIVE(stringLastIndexOfByteIgnoreCaseUpTo) {
    lastIndexOfByteWithEnd(context, receiver, args, result, true);
}

MRVM_NATIVE(stringLastIndexOfByteIgnoreCase) {
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(lastIndexOfByte(text.data(), text.size(), unboxedByte(args, 0), true)));
}

// countChar compares the char's whole code with each byte read as signed,
// so chars above 127 count nothing.
MRVM_NATIVE(stringCountChar) {
    int32_t code = 0;
    if (!argumentOrEmpty(args, 0).toInt(code))
        code = 0;
    std::string_view text = stringText(receiver);
    result.setInt(static_cast<int32_t>(countChar(text.data(), text.size(), code)));
}

// ---------------------------------------------------------------------------
// Splitting

MRVM_NATIVE(stringSplitText) {
    std::string_view separator;
    if (!patternOf(context, args, 0, Measure::toZero, separator))
        return;
    std::string_view text = stringText(receiver);
    StringList pieces{};
    pieces.split(text.data(), text.size(), separator.data(), separator.size());
    answerPieces(context, pieces, result);
}

MRVM_NATIVE(stringSplitByte) {
    std::string_view text = stringText(receiver);
    StringList pieces{};
    splitText(pieces, ByteString::borrow(text.data(), text.size()), text.size(), unboxedByte(args, 0));
    answerPieces(context, pieces, result);
}

} // namespace mrvm
