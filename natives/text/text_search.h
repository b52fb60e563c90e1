// Search, count, replace, split and compare on byte texts, and the list of
// byte strings that splitting fills.
//
// Every position, length and result is a byte offset. A text is (bytes,
// length); the caller chooses a pattern's length, either its stored length
// or the length up to its first zero byte, as each native's contract says.
// Start and end arguments are the natives' 32-bit ints: they are widened with
// their sign and compared as unsigned 64-bit numbers, so a negative one fails
// a range test like one beyond the end unless a function says otherwise.
// Searches answer -1 when nothing is found.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/strings.h"

namespace mrvm {

// A growable array of byte strings.
//   items     the elements; capacity kBorrowed marks an array owned elsewhere,
//             which is never freed or grown
//   count     elements in use, each an owned ByteString
//   capacity  elements allocated
// Zero-initialised it is an empty list.
struct StringList {
    ByteString* items;
    uint64_t count;
    uint64_t capacity;

    // Appends a copy of n bytes (followed by a zero byte, length n).
    void append(const char* bytes, uint64_t n);
    // Splits n bytes of `source` at every occurrence of the separator,
    // appending the pieces: see splitText for a one-byte separator. Each
    // occurrence, searched left to right without overlap, ends one piece
    // (possibly empty); the rest after the last one is appended when it is
    // not empty or when the list is still empty. An empty separator gives
    // one piece per byte (none for an empty text).
    void split(const char* source, uint64_t n, const char* separator, uint64_t separatorLength);
    // Frees every element and the array; a borrowed array is only forgotten.
    void clear();
};

// Frees count elements, then the array.
void destroyStringArray(ByteString* items, uint64_t count);
// Copies count ByteString records between arrays (overlap-safe); the records
// move, their buffers are not copied.
void copyStringRange(ByteString* destination, const ByteString* source, uint64_t count);

// Clears the list and splits the first maxLength bytes of the text at every
// separator byte (maxLength above the text's length is cut to it). An empty
// text or maxLength 0 gives one empty element; a text that ends with the
// separator gives no trailing empty element.
void splitText(StringList& list, const ByteString& text, uint64_t maxLength, char separator);

// Hands the pieces splitText makes of n bytes to piece(begin, length) in
// order, without copying them.
template <class Piece>
void forEachSplitPiece(const char* bytes, uint64_t n, char separator, Piece piece) {
    if (n == 0) {
        piece("", 0);
        return;
    }
    uint64_t begin = 0;
    while (begin < n) {
        const void* hit = std::memchr(bytes + begin, separator, n - begin);
        if (!hit) break;
        uint64_t at = uint64_t(static_cast<const char*>(hit) - bytes);
        piece(bytes + begin, at - begin);
        begin = at + 1;
    }
    if (begin < n) piece(bytes + begin, n - begin);
}

// Appends copies of n byte strings (their `length` bytes). A full list grows
// to n + 2 * count elements.
void appendByteStrings(StringList& list, const ByteString* items, uint64_t n);

// ---- search ----

// First match of the pattern; an empty pattern: 0, or -1 on an empty text.
int64_t indexOfText(const char* text, uint64_t length, const char* pattern, uint64_t n,
                    bool ignoreCase = false);
// First match beginning at or after start; -1 when start is outside the text
// or start + n passes its end. An empty pattern answers start.
int64_t indexOfTextFrom(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t start,
                        bool ignoreCase = false);
// First match inside the range of `count` bytes at start. A count beyond the
// text's length runs the range to the end; a count within it that passes
// the end finds nothing.
int64_t findTextInRange(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t start,
                        int32_t count);
int64_t indexOfByte(const char* text, uint64_t length, char byte, bool ignoreCase = false);
int64_t indexOfByteFrom(const char* text, uint64_t length, char byte, int32_t start, bool ignoreCase = false);

// Last match; an empty pattern answers length - 1.
int64_t lastIndexOfText(const char* text, uint64_t length, const char* pattern, uint64_t n,
                        bool ignoreCase = false);
// Last match lying entirely in text[0..end] (end is the last byte it may
// cover). An empty pattern answers end whatever its value; -1 when end is
// negative, at or past the length, or below n - 1.
int64_t lastIndexOfTextUpTo(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t end,
                            bool ignoreCase = false);
int64_t lastIndexOfByte(const char* text, uint64_t length, char byte, bool ignoreCase = false);
// end -1 answers -1; end at or past the length, or below -1, searches the
// whole text.
int64_t lastIndexOfByteUpTo(const char* text, uint64_t length, char byte, int32_t end, bool ignoreCase = false);

bool startsWithText(const char* text, uint64_t length, const char* pattern, uint64_t n);
bool endsWithText(const char* text, uint64_t length, const char* pattern, uint64_t n);

// ---- count, equality, order ----

// Bytes whose signed value (-128..127) equals the char's value: chars above
// 127 count nothing.
int64_t countChar(const char* text, uint64_t length, int32_t value);
// Non-overlapping matches, left to right; 0 for an empty pattern.
int64_t countText(const char* text, uint64_t length, const char* pattern, uint64_t n, bool ignoreCase = false);
// False for a null other or a different length.
bool textEquals(const char* text, uint64_t length, const char* other, uint64_t n, bool ignoreCase = false);
// A null other: length + 256; different lengths: length - n; else the first
// difference of the bytes read as signed, or 0.
int64_t compareText(const char* text, uint64_t length, const char* other, uint64_t n);

// ---- editing ----

// The message a native raises when replaceRange refuses its bounds, with
// start and end.
inline constexpr const char* kReplaceRangeMessage = "start:%d , end :%d out of length";

// Replaces bytes [start, end) of the text by n bytes. start == end changes
// nothing and tests no bound. Else false, text unchanged, unless
// 0 <= start < length and start <= end <= length. A zero byte is stored
// behind the new length.
bool replaceRange(ByteString& text, int32_t start, int32_t end, const char* replacement, uint64_t n);


} // namespace mrvm
