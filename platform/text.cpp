// UTF-8 <-> UTF-16 conversion. Each direction is one pass that either counts
// (no output buffer) or writes and fails as soon as the output is full.
// Ill-formed input is replaced, never rejected: one U+FFFD for each maximal
// subpart of a broken UTF-8 sequence and for each lone surrogate.
#include "platform/text.h"

#include <climits>
#include <cstddef>
#include <cstring>

namespace mrvm::platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Where converted units go. With no buffer it only counts; with one, `fits`
// says whether n more units still have room.
template <typename Unit>
struct Output {
    Unit* units;        // null: count only
    int64_t capacity;   // in units; meaningful only with a buffer
    int64_t count = 0;  // units produced so far

    bool fits(int64_t n) const { return units == nullptr || count + n <= capacity; }
    void put(Unit unit) {
        if (units != nullptr)
            units[count] = unit;
        ++count;
    }
};

// Length of the run of ASCII bytes at the start of p, eight bytes at a time.
size_t asciiRun(const unsigned char* p, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (k < n && p[k] < 0x80)
        ++k;
    return k;
}

// Length of the run of UTF-16 units below 0x80 at the start of p, four at a time.
size_t asciiRun(const char16_t* p, size_t n) {
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        if (word & 0xFF80FF80FF80FF80ull)
            break;
    }
    while (k < n && p[k] < 0x80)
        ++k;
    return k;
}

// Resolves a signed count: -1 means up to and including the terminating zero.
// Answers -1 for an invalid count (0 or below -1).
template <typename Unit>
int64_t inputLength(const Unit* text, int count) {
    if (count > 0)
        return count;
    if (count != -1)
        return -1;
    int64_t n = 0;
    while (text[n] != 0)
        ++n;
    return n + 1;
}

// The count of a finished pass, or 0 when it does not fit the signed 32-bit
// result (only a count-only pass can get that far).
template <typename Unit>
int finalCount(const Output<Unit>& output) {
    return output.count > INT_MAX ? 0 : static_cast<int>(output.count);
}

} // namespace

int utf8ToUtf16(const char* bytes, int count, char16_t* out, int outCapacity) {
    if (bytes == nullptr || outCapacity < 0 || (outCapacity > 0 && out == nullptr))
        return 0;
    int64_t length = inputLength(bytes, count);
    if (length < 0)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const size_t n = static_cast<size_t>(length);
    Output<char16_t> output{outCapacity == 0 ? nullptr : out, outCapacity};

    size_t i = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            size_t run = asciiRun(in + i, n - i);
            if (!output.fits(static_cast<int64_t>(run)))
                return 0;
            if (output.units != nullptr) {
                for (size_t k = 0; k < run; ++k)
                    output.units[output.count + static_cast<int64_t>(k)] = in[i + k];
            }
            output.count += static_cast<int64_t>(run);
            i += run;
            continue;
        }

        // A lead byte fixes how many continuation bytes follow and, for some
        // leads, a narrower range for the first of them; this is what rules
        // out overlong forms, encoded surrogates and code points past 10FFFF.
        const unsigned char lead = in[i];
        int need;
        unsigned char low = 0x80, high = 0xBF;
        uint32_t codePoint;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // A stray continuation byte or a byte that never leads.
            if (!output.fits(1))
                return 0;
            output.put(kReplacement);
            ++i;
            continue;
        }

        size_t next = i + 1;
        int taken = 0;
        for (; taken < need && next < n; ++taken, ++next) {
            const unsigned char byte = in[next];
            if (byte < low || byte > high)
                break;
            codePoint = (codePoint << 6) | (byte & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        i = next;
        if (taken < need) {
            // The bytes consumed so far form the maximal subpart: one replacement.
            if (!output.fits(1))
                return 0;
            output.put(kReplacement);
        } else if (codePoint < 0x10000) {
            if (!output.fits(1))
                return 0;
            output.put(static_cast<char16_t>(codePoint));
        } else {
            if (!output.fits(2))
                return 0;
            codePoint -= 0x10000;
            output.put(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            output.put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        }
    }
    return finalCount(output);
}

int utf16ToUtf8(const char16_t* units, int count, char* out, int outCapacity) {
    if (units == nullptr || outCapacity < 0 || (outCapacity > 0 && out == nullptr))
        return 0;
    int64_t length = inputLength(units, count);
    if (length < 0)
        return 0;
    const char16_t* in = units;
    const size_t n = static_cast<size_t>(length);
    Output<char> output{outCapacity == 0 ? nullptr : out, outCapacity};

    size_t i = 0;
    while (i < n) {
        const char16_t unit = in[i];
        if (unit < 0x80) {
            size_t run = asciiRun(in + i, n - i);
            if (!output.fits(static_cast<int64_t>(run)))
                return 0;
            if (output.units != nullptr) {
                for (size_t k = 0; k < run; ++k)
                    output.units[output.count + static_cast<int64_t>(k)] = static_cast<char>(in[i + k]);
            }
            output.count += static_cast<int64_t>(run);
            i += run;
            continue;
        }

        uint32_t codePoint = unit;
        ++i;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only a high surrogate followed by a low one names a code point.
            if (unit <= 0xDBFF && i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
                codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) +
                            (static_cast<uint32_t>(in[i]) - 0xDC00);
                ++i;
            } else {
                codePoint = kReplacement;
            }
        }

        if (codePoint < 0x800) {
            if (!output.fits(2))
                return 0;
            output.put(static_cast<char>(0xC0 | (codePoint >> 6)));
        } else if (codePoint < 0x10000) {
            if (!output.fits(3))
                return 0;
            output.put(static_cast<char>(0xE0 | (codePoint >> 12)));
            output.put(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        } else {
            if (!output.fits(4))
                return 0;
            output.put(static_cast<char>(0xF0 | (codePoint >> 18)));
            output.put(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            output.put(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        }
        output.put(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
    return finalCount(output);
}

} // namespace mrvm::platform
