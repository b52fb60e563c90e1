// Letter case, trimming and the small character classes of the text natives.
//
// Texts are bytes (UTF-8 by convention) and letter case is known only for
// the 26 ASCII letters: bytes 0x80 and above, every byte of a multi-byte
// character, never change. Case-insensitive byte equality is the core's
// charEqualsIgnoreCase (runtime/core/strings.h).
//
// The operations on a ByteString edit its text [0, length) in place, keep
// the byte at the new length zero, and copy a borrowed view into storage of
// its own before writing.
#pragma once

#include <cstdint>

#include "runtime/core/strings.h"

namespace mrvm {

inline constexpr char kUpperCaseLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char kLowerCaseLetters[] = "abcdefghijklmnopqrstuvwxyz";

inline char upperCaseOf(char c) { return c >= 'a' && c <= 'z' ? kUpperCaseLetters[c - 'a'] : c; }
inline char lowerCaseOf(char c) { return c >= 'A' && c <= 'Z' ? kLowerCaseLetters[c - 'A'] : c; }

// The value of a hexadecimal digit of either case, -1 for any other byte.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whitespace of trimming: with `full`, tab, line feed, carriage return and
// blank; without, the blank alone. Vertical tab and form feed are in neither.
inline bool isTrimmedSpace(char c, bool full) {
    return c == ' ' || (full && (c == '\t' || c == '\n' || c == '\r'));
}

// Makes the text editable in place: a borrowed view becomes a buffer of the
// string's own, and every buffer gets room for the zero byte behind the text.
void ownForEditing(ByteString& text);

// In place, every byte of the text.
void lowerText(ByteString& text);
void upperText(ByteString& text);

// Remove the longest run of whitespace at the start / end of the text.
void trimLeft(ByteString& text, bool full);
void trimRight(ByteString& text, bool full);
// Both ends.
void trimText(ByteString& text, bool full);

// Empty, or every byte up to the end or the first zero byte lies in 1..32.
bool isBlankText(const char* bytes, uint64_t n);
// A quick syntactic test, not a parser: an optional sign or a "0x" prefix
// (lower-case x), then only digits and dots, with 'h' or 'H' allowed as the
// very last byte. "+", "." and "0x" pass; "7fh" and "0X12" do not.
bool isDigitText(const char* bytes, uint64_t n);
// Exactly "." or "..".
bool isDotText(const char* bytes, uint64_t n);
// Exactly four bytes equal to "true" ignoring ASCII case.
bool parseBoolText(const char* bytes, uint64_t n);

} // namespace mrvm
