// /Base64: Base64 text for byte arrays and back.
//
// The encoder writes the standard alphabet with "=" padding, optionally as
// lines of 76 characters ended by CR LF. The decoder refuses text that is not Base64 (a character outside the
// alphabet, misplaced padding); CR and LF are skipped.
#include "natives/text/text_classes.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A line holds 19 groups (76 characters) before its CR LF.
constexpr uint64_t kGroupsPerLine = 19;

// Characters the encoding of `length` bytes takes.
uint64_t encodedLength(uint64_t length, bool lineBreaks) {
    uint64_t groups = length / 3;
    uint64_t chars = groups * 4 + (length % 3 ? 4 : 0);
    return lineBreaks ? chars + groups / kGroupsPerLine * 2 : chars;
}

// Writes the Base64 text of `length` bytes to `out`, which holds
// encodedLength(length, lineBreaks) characters. With line breaks, CR LF
// follows every 19th full group, even the last one when a padding group comes
// after it; the padding group itself is never followed by a break.
void encodeBase64(char* out, const uint8_t* data, uint64_t length, bool lineBreaks) {
    uint64_t groups = length / 3;
    uint64_t lineGroups = 0;
    for (uint64_t g = 0; g < groups; g++, data += 3) {
        out[0] = kAlphabet[data[0] >> 2];
        out[1] = kAlphabet[((data[0] & 3) << 4) | (data[1] >> 4)];
        out[2] = kAlphabet[((data[1] & 15) << 2) | (data[2] >> 6)];
        out[3] = kAlphabet[data[2] & 63];
        out += 4;
        if (lineBreaks && ++lineGroups == kGroupsPerLine) {
            out[0] = '\r';
            out[1] = '\n';
            out += 2;
            lineGroups = 0;
        }
    }
    switch (length % 3) {
    case 1:
        out[0] = kAlphabet[data[0] >> 2];
        out[1] = kAlphabet[(data[0] << 4) & 48];
        out[2] = '=';
        out[3] = '=';
        break;
    case 2:
        out[0] = kAlphabet[data[0] >> 2];
        out[1] = kAlphabet[((data[0] << 4) & 48) | (data[1] >> 4)];
        out[2] = kAlphabet[(data[1] & 15) << 2];
        out[3] = '=';
        break;
    default: break;
    }
}

// Each alphabet character's 6-bit value, kPad for "=" and kNotBase64 for
// every other byte.
constexpr uint8_t kNotBase64 = 0xFF;
constexpr uint8_t kPad = 0xFE;
constexpr std::array<uint8_t, 256> kDecodeTable = [] {
    std::array<uint8_t, 256> table{};
    table.fill(kNotBase64);
    table['='] = kPad;
    for (uint8_t value = 0; value < 64; value++)
        table[static_cast<uint8_t>(kAlphabet[value])] = value;
    return table;
}();

// Decodes `text` into `out`, which holds at least (size / 4 + 1) * 3 bytes,
// and answers the byte count, or -1 with `badAt` the offset of the first
// character that is not Base64: one outside the alphabet, or an "=" where no
// padding may stand. CR and LF are skipped wherever they stand; text after a
// padded group is read as further groups. A group cut short by the end of
// the text yields the whole bytes it holds.
int64_t decodeBase64(std::string_view text, uint8_t* out, uint64_t& badAt) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const uint64_t size = text.size();
    uint8_t* start = out;
    uint64_t position = 0;
    for (;;) {
        uint8_t values[4];
        uint64_t at[4];
        int count = 0;
        while (count < 4 && position < size) {
            uint8_t c = in[position];
            if (c != '\r' && c != '\n') {
                at[count] = position;
                values[count] = kDecodeTable[c];
                if (values[count] == kNotBase64) {
                    badAt = position;
                    return -1;
                }
                count++;
            }
            position++;
        }
        if (count == 0)
            break;
        // Padding stands only in the last two places and nothing but padding follows it.
        int data = count;
        for (int i = 0; i < count; i++) {
            if (values[i] == kPad && data == count) {
                data = i;
            } else if (values[i] != kPad && data < count) {
                badAt = at[i];
                return -1;
            }
        }
        if (data < 2 && data < count) {
            badAt = at[data];
            return -1;
        }
        if (data < 2)
            break;  // six bits at the end make no whole byte
        *out++ = static_cast<uint8_t>((values[0] << 2) | (values[1] >> 4));
        if (data > 2)
            *out++ = static_cast<uint8_t>((values[1] << 4) | (values[2] >> 2));
        if (data > 3)
            *out++ = static_cast<uint8_t>((values[2] << 6) | values[3]);
    }
    return out - start;
}

// Reads the line-break flag leniently: anything that is no true bool or number means off.
bool lineBreaksArgument(const ArgumentWindow& args, uint64_t i) {
    bool lineBreaks = false;
    return argumentOrEmpty(args, i).toBool(lineBreaks) && lineBreaks;
}

// The result: the Base64 text of `length` bytes.
void setEncoded(const uint8_t* data, uint64_t length, bool lineBreaks, Value& result) {
    if (length == 0) {
        result.setString(emptyText, 0);
        return;
    }
    uint64_t size = encodedLength(length, lineBreaks);
    char* text = checkedAllocArray<char>(size);
    encodeBase64(text, data, length, lineBreaks);
    result.setString(text, size);
    std::free(text);
}

const uint8_t* bytesOf(Array* array) {
    return static_cast<const uint8_t*>(array->storage);
}

uint64_t lengthOf(Array* array) {
    int64_t size = array->size();
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// encodeToString(data, lineBreaks): the whole array; null raises.
MRVM_NATIVE(base64EncodeToString) {
    Array* array = checkArray(context, args, 0, kTagByte);
    if (!array)
        return;
    setEncoded(bytesOf(array), lengthOf(array), lineBreaksArgument(args, 1), result);
}

// encodeToString(data, offset, count, lineBreaks): a window of the array; a
// null array gives the empty text. Offset and count are unsigned 32-bit
// numbers, so a negative one fails the range check.
MRVM_NATIVE(base64EncodeRangeToString) {
    if (isNullArgument(args, 0)) {
        result.setString(emptyText, 0);
        return;
    }
    int32_t offset = 0;
    int32_t count = 0;
    valueToInt(argumentOrEmpty(args, 1), offset);
    valueToInt(argumentOrEmpty(args, 2), count);
    uint64_t start = static_cast<uint32_t>(offset);
    uint64_t length = static_cast<uint32_t>(count);
    Array* array = checkArray(context, args, 0, kTagByte);
    if (!array)
        return;
    if (start + length > lengthOf(array)) {
        context->throwArrayRange(array, start, length);
        return;
    }
    setEncoded(bytesOf(array) + start, length, lineBreaksArgument(args, 3), result);
}

// Quillon's encodeToString(data, offset, count, lineBreaks): a null array
// raises; offset and count are signed, and an offset must lie inside the
// array even for a count of 0.
MRVM_NATIVE(base64EncodeRangeToStringQuillon) {
    Array* array = checkArray(context, args, 0, kTagByte);
    if (!array)
        return;
    int32_t offset = 0;
    int32_t count = 0;
    valueToInt(argumentOrEmpty(args, 1), offset);
    valueToInt(argumentOrEmpty(args, 2), count);
    const int64_t start = offset, length = count, size = array->size();
    if (start < 0 || length < 0 || start >= size || start + length > size) {
        context->throwArrayRange(array, static_cast<uint64_t>(start), static_cast<uint64_t>(length));
        return;
    }
    setEncoded(bytesOf(array) + start, static_cast<uint64_t>(length), lineBreaksArgument(args, 3), result);
}

// decodeString(text): a new byte array; text that is not Base64 raises.
MRVM_NATIVE(base64DecodeString) {
    std::string_view text;
    if (!checkString(context, args, 0, text))
        return;
    uint8_t* bytes = checkedAllocArray<uint8_t>((text.size() / 4 + 1) * 3);
    uint64_t badAt = 0;
    int64_t length = decodeBase64(text, bytes, badAt);
    if (length < 0) {
        std::free(bytes);
        ByteString message{};
        message.format("invalid base64 text at offset %llu", static_cast<unsigned long long>(badAt));
        context->throwIllegalArgumentString(message);
        message.destroy();
        return;
    }
    context->newArray(kTagByte, bytes, static_cast<uint64_t>(length), result);
    std::free(bytes);
}

constexpr uint16_t kStatic = kNativeStatic;

// /Base64
constexpr NativeMethodSpec kBase64Entries[] = {
    {"Base64.encodeToString(/byte[],/bool)", base64EncodeToString, kStatic},  // S0
    {"Base64.encodeToString(/byte[],/int,/int,/bool)", base64EncodeRangeToString, kStatic},  // S1
    {"Base64.decodeString", base64DecodeString, kStatic},  // S2
};

// Quillon's /Base64: the range encoder checks its arguments as signed numbers.
constexpr NativeMethodSpec kBase64EntriesQuillon[] = {
    {"Base64.encodeToString(/byte[],/bool)", base64EncodeToString, kStatic},  // S0
    {"Base64.encodeToString(/byte[],/int,/int,/bool)", base64EncodeRangeToStringQuillon, kStatic},  // S1
    {"Base64.decodeString", base64DecodeString, kStatic},  // S2
};

} // namespace

constinit const NativeClassEntries base64Natives = {
    .path = "/Base64",
    .entries = kBase64Entries,
};

constinit const NativeClassEntries base64NativesQuillon = {
    .path = "/Base64",
    .entries = kBase64EntriesQuillon,
};

} // namespace mrvm
