/*
 * Rewrites byte texts between plain and escaped form. The two decoders share one scheme: take
 * ownership of the buffer, walk it with a read index and a write index that never overtakes it,
 * then cut the text at the write index. Encoding can grow the text, so it fills a new string sized
 * for the worst case instead.
 */
#include "natives/text/escapes.h"

#include "natives/text/char_classes.h"

namespace mrvm {
namespace {

// The byte of two hexadecimal digits at bytes[at], bytes[at + 1] when both
// lie below `end`; -1 otherwise.
int hexPair(const char* bytes, uint64_t at, uint64_t end) {
    // `end` is exclusive: with end 4, a pair at 2 is read, while one at 3 would need byte 4 and is
    // refused.
    if (at + 1 >= end)
        return -1;
    const int high = hexDigitValue(bytes[at]);
    const int low = hexDigitValue(bytes[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The byte a backslash before `c` stands for, when c is a one-letter escape.
char escapedByte(char c) {
    switch (c) {
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    // Covers the backslash and quotes. An 'x' never gets here, because unescape handles it first.
    default: return c;
    }
}

// Needs a writable byte behind the text, which ownForEditing provides, so callers run that first.
void endTextAt(ByteString& text, uint64_t length) {
    text.length = length;
    text.data[length] = 0;
}

// Bytes encodeUriText always writes as %XX.
bool isUnsafeUriByte(uint8_t b) {
    if (b < '!' || b > '~')
        return true;
    switch (b) {
    case '"': case '%': case '<': case '>': case '[': case '\\':
    case ']': case '^': case '`': case '{': case '|': case '}':
        return true;
    default:
        return false;
    }
}

// Bytes encodeUriText writes as %XX only for a component.
bool isReservedUriByte(uint8_t b) {
    switch (b) {
    case '#': case '$': case '&': case '+': case ',': case '/':
    case ':': case ';': case '=': case '?': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

void unescape(ByteString& text) {
    if (text.length == 0)
        return;
    ownForEditing(text);
    // Taken only after ownForEditing, which may move a borrowed text to new storage.
    char* bytes = text.data;
    const uint64_t end = text.length;
    uint64_t out = 0;
    for (uint64_t at = 0; at < end;) {
        const char c = bytes[at++];
        if (c != '\\') {
            bytes[out++] = c;
            continue;
        }
        if (at == end)
            break;  // a final lone backslash is dropped
        const char next = bytes[at++];
        if (next == 'x') {
            const int value = hexPair(bytes, at, end);
            if (value >= 0) {
                bytes[out++] = char(value);
                at += 2;
            } else {
                // The read index stays put, so the bytes after the x are copied as ordinary text:
                // \x4g gives x4g.
                bytes[out++] = 'x';
            }
            continue;
        }
        bytes[out++] = escapedByte(next);
    }
    endTextAt(text, out);
}

void decodeUriText(ByteString& text) {
    if (text.length == 0)
        return;
    ownForEditing(text);
    char* bytes = text.data;
    uint64_t end = 0;
    while (end < text.length && bytes[end])
        end++;
    uint64_t out = 0;
    for (uint64_t at = 0; at < end;) {
        const int value = bytes[at] == '%' ? hexPair(bytes, at + 1, end) : -1;
        // Decoded bytes are not scanned again, so %2541 becomes %41 and not A.
        if (value >= 0) {
            bytes[out++] = char(value);
            at += 3;
        } else {
            bytes[out++] = bytes[at++];
        }
    }
    endTextAt(text, out);
}

ByteString encodeUriText(const char* bytes, uint64_t n, bool component) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    ByteString encoded{};
    // The loop below writes without bounds checks and relies on this capacity.
    encoded.resizeExact(encodedUriCapacity(n));  // zero-filled
    char* out = encoded.data;
    for (uint64_t i = 0; i < n; i++) {
        const uint8_t b = uint8_t(bytes[i]);
        if (isUnsafeUriByte(b) || (component && isReservedUriByte(b))) {
            *out++ = '%';
            *out++ = kHexDigits[b >> 4];
            *out++ = kHexDigits[b & 15];
        } else {
            *out++ = char(b);
        }
    }
    // For "a b" the capacity is 11, the result a%20b has length 5, and size becomes 7, counting
    // the two zero terminators.
    encoded.length = uint64_t(out - encoded.data);
    encoded.size = encoded.length + 2;
    return encoded;
}

} // namespace mrvm
