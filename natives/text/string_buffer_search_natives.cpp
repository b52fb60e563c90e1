// The /StringBuffer natives that search, count, compare and split the
// buffer's text. Each reads its arguments, runs one text-engine operation
// on the text under the lock and answers a new value.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "natives/support/native.h"
#include "natives/text/string_buffer_data.h"
#include "natives/text/string_extra_natives.h"
#include "natives/text/string_natives.h"
#include "natives/text/text_search.h"
#include "runtime/core/context.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

namespace {

constexpr const char* kNullTextText = "text is nilptr";

// Which length of a pattern an operation uses: the stored one, or the
// length up to its first zero byte.
enum class PatternLength { stored, toZero };

// The pattern in argument i; false with "text is nilptr" raised for null.
bool readPattern(Context* context, const ArgumentWindow& args, uint64_t i, PatternLength length,
                 std::string_view& out) {
    // checkString raises the exception itself, so a false answer means one is already pending.
    // Callers stop at once and leave the result untouched.
    if (!checkString(context, args, i, out, kNullTextText))
        return false;
    // A pattern stored as the five bytes "ab\0cd" shrinks to "ab" here, and one that begins with a
    // zero byte becomes the empty pattern. Only the view is shortened; the argument's own text
    // stays as it is.
    if (length == PatternLength::toZero)
        out = upToZero(out);
    return true;
}

// A string argument that may be null (equals and compare): data null then.
std::string_view optionalText(const ArgumentWindow& args, uint64_t i) {
    const Value& value = argumentOrEmpty(args, i);
    // A value that is not a string takes the same way out as null: a view with null data and size
    // 0. An empty string with text behind it keeps a non-null pointer, and that pointer is the
    // only thing that tells the two apart further on.
    if (value.tag != kTagString || !value.payload.text)
        return {};
    // The stored length is used, so zero bytes inside the text take part in equals and compare.
    return {value.payload.text, value.length};
}

// Runs `operation(text, length)` under the buffer's lock and hands its answer to `store`.
template <class Operation, class Store>
void underLock(Context* context, const Value& receiver, Operation operation, Store store) {
    StringBufferData* buffer = bufferOf(context, receiver);
    // Without a buffer neither the operation nor the store runs, and the result keeps what it
    // held.
    if (!buffer)
        return;
    // The data pointer and the length are read only after the lock is taken, so they belong to the
    // same state of the text. The guard lasts to the end of the function, which puts the store
    // under the lock too. Keep both callables short, and let neither keep the text pointer.
    platform::SpinGuard guard(buffer->lock);
    store(operation(buffer->text.data, buffer->text.length));
}

template <class Operation>
void answerInt(Context* context, const Value& receiver, Value& result, Operation operation) {
    // The engine's 64-bit answer is narrowed to the script's 32-bit int. A not-found answer of -1
    // passes through unchanged.
    underLock(context, receiver, operation, [&](int64_t answer) { result.setInt(int32_t(answer)); });
}

template <class Operation>
void answerBool(Context* context, const Value& receiver, Value& result, Operation operation) {
    underLock(context, receiver, operation, [&](bool answer) { result.setBool(answer); });
}

// The text searches: pattern (or byte) first, an optional position second.
template <bool ignoreCase, PatternLength length>
void indexOfText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    std::string_view p;
    if (readPattern(context, args, 0, length, p))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            // The mrvm:: prefix is needed: the enclosing template has the same name and hides the
            // engine function from an unqualified call. The other search and count templates here
            // qualify their calls for the same reason.
            return mrvm::indexOfText(t, n, p.data(), p.size(), ignoreCase);
        });
}

template <bool ignoreCase>
void indexOfTextFrom(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    std::string_view p;
    int32_t start;
    // The checks run left to right and stop at the first failure, so one call raises at most one
    // of the two exceptions. The start is passed on signed and unchecked; a negative or too large
    // one is for the engine function to deal with.
    if (readPattern(context, args, 0, PatternLength::toZero, p) && checkInt(context, args, 1, start))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::indexOfTextFrom(t, n, p.data(), p.size(), start, ignoreCase);
        });
}

template <bool ignoreCase>
void indexOfByte(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    int32_t code;
    if (checkInt(context, args, 0, code))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            // Only the low byte of the code is searched for: 0x0141 looks for 0x41, the letter A.
            return mrvm::indexOfByte(t, n, char(code & 0xFF), ignoreCase);
        });
}

template <bool ignoreCase>
void indexOfByteFrom(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    int32_t code, start;
    if (checkInt(context, args, 0, code) && checkInt(context, args, 1, start))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::indexOfByteFrom(t, n, char(code & 0xFF), start, ignoreCase);
        });
}

template <bool ignoreCase>
void lastIndexOfText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    std::string_view p;
    // The whole stored pattern counts here, zero bytes included, unlike in indexOfText as bound
    // below and in lastIndexOfTextUpTo. For the pattern "ab\0c" this searches for four bytes where
    // those search for "ab".
    if (readPattern(context, args, 0, PatternLength::stored, p))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::lastIndexOfText(t, n, p.data(), p.size(), ignoreCase);
        });
}

template <bool ignoreCase>
void lastIndexOfTextUpTo(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    std::string_view p;
    int32_t end;
    // The pattern is cut at its first zero byte, so adding an end position to a lastIndexOf call
    // can also change which bytes are searched for.
    if (readPattern(context, args, 0, PatternLength::toZero, p) && checkInt(context, args, 1, end))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::lastIndexOfTextUpTo(t, n, p.data(), p.size(), end, ignoreCase);
        });
}

template <bool ignoreCase>
void lastIndexOfByte(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    int32_t code;
    if (checkInt(context, args, 0, code))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::lastIndexOfByte(t, n, char(code & 0xFF), ignoreCase);
        });
}

template <bool ignoreCase>
void lastIndexOfByteUpTo(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    int32_t code, end;
    if (checkInt(context, args, 0, code) && checkInt(context, args, 1, end))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::lastIndexOfByteUpTo(t, n, char(code & 0xFF), end, ignoreCase);
        });
}

template <bool ignoreCase>
void countText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    std::string_view p;
    // Counting takes the stored length, so a pattern may contain zero bytes and still match them
    // in the buffer.
    if (readPattern(context, args, 0, PatternLength::stored, p))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return mrvm::countText(t, n, p.data(), p.size(), ignoreCase);
        });
}

template <bool ignoreCase>
void equalsText(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    // There is no check that could raise: null and values of other types go on to textEquals as
    // null data of size 0.
    std::string_view other = optionalText(args, 0);
    answerBool(context, receiver, result, [&](const char* t, uint64_t n) {
        return textEquals(t, n, other.data(), other.size(), ignoreCase);
    });
}

// The list split made under the lock becomes a /String[] after it is released.
template <class Split>
void answerPieces(Context* context, const Value& receiver, Value& result, Split split) {
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    // The list is declared outside the locked block because it is read after the guard has gone.
    // For that to work, split must fill it with strings that do not point into the buffer's
    // storage.
    StringList pieces{};
    {
        platform::SpinGuard guard(buffer->lock);
        split(pieces, buffer->text);
    }
    // The array is built with the lock released, so other threads do not spin while it is
    // allocated.
    context->newArray(kTagString, pieces.items, pieces.count, result);
    // The list is cleared by hand, and only after newArray has read its items.
    pieces.clear();
}

} // namespace

MRVM_NATIVE(stringBufferFind) {
    // This is the same instantiation that stringBufferIndexOfText uses, so the two natives give
    // the same answers.
    indexOfText<false, PatternLength::toZero>(context, receiver, args, result);
}

// find(P, start, count): the first match inside a range.
MRVM_NATIVE(stringBufferFindInRange) {
    std::string_view p;
    int32_t start, count;
    // The pattern is taken by its stored length, unlike in the find without a range. Start and
    // count are only checked to be ints here; their bounds are left to findTextInRange.
    if (readPattern(context, args, 0, PatternLength::stored, p) && checkInt(context, args, 1, start) &&
        checkInt(context, args, 2, count))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) {
            return findTextInRange(t, n, p.data(), p.size(), start, count);
        });
}

MRVM_NATIVE(stringBufferIndexOfTextFrom) { indexOfTextFrom<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferIndexOfByteFrom) { indexOfByteFrom<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferIndexOfText) { indexOfText<false, PatternLength::toZero>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferIndexOfByte) { indexOfByte<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferIndexOfTextFromIgnoreCase) { indexOfTextFrom<true>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferIndexOfByteFromIgnoreCase) { indexOfByteFrom<true>(context, receiver, args, result); }
// The IgnoreCase natives differ from their plain forms only in the bool template argument, so a
// change to a shared template reaches both.
MRVM_NATIVE(stringBufferIndexOfTextIgnoreCase) {
    indexOfText<true, PatternLength::toZero>(context, receiver, args, result);
}
MRVM_NATIVE(stringBufferIndexOfByteIgnoreCase) { indexOfByte<true>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfTextUpTo) { lastIndexOfTextUpTo<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfByteUpTo) { lastIndexOfByteUpTo<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfText) { lastIndexOfText<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfByte) { lastIndexOfByte<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfTextUpToIgnoreCase) {
    lastIndexOfTextUpTo<true>(context, receiver, args, result);
}
MRVM_NATIVE(stringBufferLastIndexOfByteUpToIgnoreCase) {
    lastIndexOfByteUpTo<true>(context, receiver, args, result);
}
MRVM_NATIVE(stringBufferLastIndexOfTextIgnoreCase) { lastIndexOfText<true>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferLastIndexOfByteIgnoreCase) { lastIndexOfByte<true>(context, receiver, args, result); }

MRVM_NATIVE(stringBufferStartsWith) {
    std::string_view p;
    // The prefix ends at its first zero byte, so one that begins with a zero byte is tested as the
    // empty prefix.
    if (readPattern(context, args, 0, PatternLength::toZero, p))
        answerBool(context, receiver, result,
                   [&](const char* t, uint64_t n) { return startsWithText(t, n, p.data(), p.size()); });
}

MRVM_NATIVE(stringBufferEndsWith) {
    std::string_view p;
    if (readPattern(context, args, 0, PatternLength::toZero, p))
        answerBool(context, receiver, result,
                   [&](const char* t, uint64_t n) { return endsWithText(t, n, p.data(), p.size()); });
}

// countChar(c): compares the char's whole value with each byte read as signed.
MRVM_NATIVE(stringBufferCountChar) {
    int32_t code;
    // The code is not masked to a byte as in the index searches. A code of 233 does not count the
    // byte 0xE9, which reads as -23, though stringBufferIndexOfByte looks for that very byte when
    // given 233.
    if (checkInt(context, args, 0, code))
        answerInt(context, receiver, result, [&](const char* t, uint64_t n) { return countChar(t, n, code); });
}

MRVM_NATIVE(stringBufferCountString) { countText<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferCountStringIgnoreCase) { countText<true>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferEquals) { equalsText<false>(context, receiver, args, result); }
MRVM_NATIVE(stringBufferEqualsIgnoreCase) { equalsText<true>(context, receiver, args, result); }

// compare(s): a null s gives length + 256.
MRVM_NATIVE(stringBufferCompare) {
    std::string_view other = optionalText(args, 0);
    // Null is not handled apart here: compareText receives its null data pointer and has to tell
    // it from an empty string by that.
    answerInt(context, receiver, result,
              [&](const char* t, uint64_t n) { return compareText(t, n, other.data(), other.size()); });
}

// split(S): pieces between the occurrences of S (taken to its first zero byte).
MRVM_NATIVE(stringBufferSplitText) {
    std::string_view separator;
    // The separator is a view of the argument's text, not a copy. It is used only inside this
    // call, while answerPieces holds the lock.
    if (readPattern(context, args, 0, PatternLength::toZero, separator))
        answerPieces(context, receiver, result, [&](StringList& pieces, const ByteString& text) {
            pieces.split(text.data, text.length, separator.data(), separator.size());
        });
}

// split(c): pieces between the occurrences of the low byte of any numeric
// value. The text is copied once under the lock and the strings of the array
// are made from views into that copy, so no piece is copied twice.
MRVM_NATIVE(stringBufferSplitByte) {
    // The argument is read without a check that could end the call, and only its low byte is kept:
    // 300, which is 0x12C, splits at the byte 0x2C, a comma.
    char separator = char(numericArgument(args, 0) & 0xFF);
    StringBufferData* buffer = bufferOf(context, receiver);
    if (!buffer)
        return;
    ByteString copy;
    copy.initEmpty();
    {
        // The lock covers just this copy; counting, splitting and building the array all work on
        // the copy afterwards.
        platform::SpinGuard guard(buffer->lock);
        copy.assign(buffer->text.data, buffer->text.length);
    }
    // One piece more than there are separators at most.
    uint64_t most = uint64_t(std::count(copy.data, copy.data + copy.length, separator)) + 1;
    ByteString* pieces = checkedAllocArray<ByteString>(most);
    uint64_t count = 0;
    // The count grows with the pieces actually delivered and may stay below the room made, so
    // newArray is given the count and not the room. Every piece borrows its bytes from the copy,
    // which must therefore outlive the pieces.
    forEachSplitPiece(copy.data, copy.length, separator,
                      [&](const char* begin, uint64_t n) { pieces[count++] = ByteString::borrow(begin, n); });
    context->newArray(kTagString, pieces, count, result);
    // Only the array itself is freed, because borrowed pieces own no bytes. The copy they point
    // into goes last, after newArray has read them.
    std::free(pieces);
    copy.destroy();
}

} // namespace mrvm
