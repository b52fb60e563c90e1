#include "natives/text/number_parsers.h"

#include <cmath>

#include "natives/text/char_classes.h"

namespace mrvm {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when position `at` may still be consumed under `maxLength`.
bool fits(uint64_t at, uint64_t maxLength) { return maxLength == 0 || at < maxLength; }

// The character at `at`, or 0 when it lies past the limit: nothing at or
// past the limit is read, so a limited text needs no terminator.
char peek(const char* text, uint64_t at, uint64_t maxLength) { return fits(at, maxLength) ? text[at] : 0; }

// The integer grammar over an unsigned type, so that overflow wraps.
template <typename Unsigned>
Unsigned parseUnsigned(const char* text, uint64_t& at, uint64_t maxLength) {
    bool negative = false;
    const char sign = peek(text, at, maxLength);
    if (sign == '-' || sign == '+') {
        negative = sign == '-';
        ++at;
    }
    const Unsigned base = peek(text, at, maxLength) == '0' ? 8 : 10;
    Unsigned value = 0;
    while (isDigit(peek(text, at, maxLength))) {
        value = value * base + Unsigned(text[at] - '0');
        ++at;
    }
    return negative ? Unsigned(0) - value : value;
}

// The floating-point grammar in the precision of Real.
template <typename Real>
Real parseReal(const char* text, uint64_t* consumed, uint64_t maxLength) {
    uint64_t at = 0;
    bool negative = false;
    const char sign = peek(text, 0, maxLength);
    if (sign == '-' || sign == '+') {
        negative = sign == '-';
        at = 1;
    }
    bool fraction = false;
    if (peek(text, at, maxLength) == '.') {
        fraction = true;
        ++at;
    }
    Real value = 0;
    Real divisor = 1;
    while (isDigit(peek(text, at, maxLength))) {
        const Real digit = Real(text[at] - '0');
        ++at;
        if (fraction) {
            divisor = divisor * 10;
            value = value + digit / divisor;
        } else {
            value = value * 10;
            value = value + digit;
            if (peek(text, at, maxLength) == '.') {
                fraction = true;
                ++at;
            }
        }
    }
    // The exponent and the suffix are taken only when a character after them
    // would still fit, so a limit equal to the text's length leaves a final
    // 'e' or 'f' unconsumed.
    const char exponentMark = peek(text, at, maxLength);
    if ((exponentMark == 'e' || exponentMark == 'E') && fits(at + 1, maxLength)) {
        ++at;
        uint64_t exponentLength = 0;
        const int32_t exponent = parseIntText(text + at, &exponentLength, maxLength == 0 ? 0 : maxLength - at);
        at += exponentLength;
        value = value * Real(std::pow(10.0, double(exponent)));
    }
    const char suffix = peek(text, at, maxLength);
    if ((suffix == 'f' || suffix == 'F') && fits(at + 1, maxLength))
        ++at;
    if (consumed)
        *consumed = at;
    return negative ? -value : value;
}

} // namespace

int32_t parseIntText(const char* text, uint64_t* consumed, uint64_t maxLength) {
    uint64_t at = 0;
    const uint32_t value = parseUnsigned<uint32_t>(text, at, maxLength);
    if (consumed)
        *consumed = at;
    return int32_t(value);
}

int64_t parseIntegerText(const char* text, uint64_t maxLength) {
    uint64_t at = 0;
    return int64_t(parseUnsigned<uint64_t>(text, at, maxLength));
}

double parseDoubleText(const char* text, uint64_t* consumed, uint64_t maxLength) {
    return parseReal<double>(text, consumed, maxLength);
}

float parseFloatText(const char* text, uint64_t* consumed, uint64_t maxLength) {
    return parseReal<float>(text, consumed, maxLength);
}

int64_t parseHexText(const char* text, uint64_t length) {
    uint64_t at = 0;
    if (length >= 2 && text[0] == '0' && text[1] == 'x')
        at = 2;
    if (at < length && text[at] == 'x')
        ++at;
    uint64_t value = 0;
    for (int digit; at < length && (digit = hexDigitValue(text[at])) >= 0; ++at)
        value = value * 16 + uint64_t(digit);
    return int64_t(value);
}

} // namespace mrvm
