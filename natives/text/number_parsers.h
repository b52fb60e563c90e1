// Number parsers: the beginning of a byte text to a number.
//
// They never skip white space, never report an error and never allocate; a
// caller that needs the whole text to be a number compares the consumed
// length with the text's length. Digits are ASCII '0'..'9' only, so a zero
// byte ends every text.
//
// maxLength 0 means no limit; any other value counts characters from the
// start of the text, the sign included, and nothing at or past it is
// consumed or even read, so a limited text needs no terminator. `consumed`,
// when not null, receives the characters consumed, the sign included.
#pragma once

#include <cstdint>

namespace mrvm {

// Optional sign, then digits; a leading '0' makes the number octal, though
// '8' and '9' still count with their face value ("019" is 17). Unsigned
// 32-bit arithmetic that wraps; '-' negates. A lone sign consumes 1, gives 0.
int32_t parseIntText(const char* text, uint64_t* consumed = nullptr, uint64_t maxLength = 0);

// parseIntText's grammar with 64-bit wrapping arithmetic.
int64_t parseIntegerText(const char* text, uint64_t maxLength = 0);

// Optional sign, decimal mantissa (".5" and "5." included), optional
// exponent 'e'/'E' read by parseIntText's grammar, optional suffix 'f'/'F'.
// The mantissa is accumulated digit by digit in the result's precision, not
// rounded as a library conversion would; '-' negates the result, so "-0"
// is negative zero.
double parseDoubleText(const char* text, uint64_t* consumed = nullptr, uint64_t maxLength = 0);
float parseFloatText(const char* text, uint64_t* consumed = nullptr, uint64_t maxLength = 0);

// An optional "0x", then an optional further 'x', then hexadecimal digits of
// either case, all within the text's `length` bytes, into 64 bits that wrap;
// no sign.
int64_t parseHexText(const char* text, uint64_t length);

} // namespace mrvm
