// merle's printf: a format text whose conversion specifications take their
// values from an array of any element type, one element per conversion.
//
// A specification is '%', spec characters (digits, blank, '#', '*', '+', '-',
// '.', 'h', 'j', 'l', 't', 'z') and a conversion byte. The C formatter never
// sees the user's bytes: each specification is parsed into flags, width,
// precision and length modifiers and rebuilt with the one length modifier
// that matches the value passed, so the formatter reads exactly that value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrvm {

class Array;
class Context;

// Width and precision above this are cut to it.
inline constexpr uint32_t kFormatFieldLimit = 1048575;

// What a parsed specification asks for.
struct FormatSpec {
    std::string flags;        // the flag bytes in their order
    int64_t width = -1;       // -1: none
    int64_t precision = -1;   // -1: none; a lone '.' is 0
    uint32_t longCount = 0;   // 'l' bytes, 'j', 'z' and 't' count as one each
    uint32_t shortCount = 0;  // 'h' bytes
    char conversion = 0;
};

// Parses the bytes between '%' and the conversion byte. False for a '*',
// three or more 'l', both 'h' and a long modifier, more than two 'h', or
// bytes out of the order flags, width, precision, length.
bool parseFormatSpec(std::string_view specChars, char conversion, FormatSpec& out);

// The conversion text handed to the formatter: the parsed flags, width and
// precision (both capped) and `lengthModifier` before the conversion.
std::string buildFormatSpec(const FormatSpec& spec, std::string_view lengthModifier);

// Formats `format` with the elements of `values` (null: none) into `out`.
// False with the exception raised when a conversion refused its element;
// an element index past the array raises too, but processing goes on.
bool formatValues(Context* context, std::string_view format, Array* values, std::string& out);

// Quillon's older form: only digits and '.' are spec characters; the
// integer conversions are d, x and X, and x or X formats a long by its low
// 32 bits; a text conversion inserts the text without width or precision;
// an empty array is worked through like any other (its first conversion
// meets the index exception). A null array leaves the format unchanged.
bool formatValuesQuillon(Context* context, std::string_view format, Array* values, std::string& out);

} // namespace mrvm
