/*
 * Edits ByteString text in place, changing case or trimming, and classifies raw byte ranges given
 * by pointer and count. The editing functions return early on empty text and call ownForEditing
 * before their first write, since the bytes may be borrowed.
 */
#include "natives/text/char_classes.h"

#include <cstring>

namespace mrvm {

void ownForEditing(ByteString& text) {
    // Borrowed text is resized even if it has room; owned text only when no terminator byte is
    // left: length 5, size 5 asks for 6.
    if (text.isBorrowed() || text.size <= text.length)
        text.resizeExact(text.size > text.length ? text.size : text.length + 1);
}

template <char (*Convert)(char)>
static void convertCase(ByteString& text) {
    if (text.length == 0)
        return;
    ownForEditing(text);
    for (uint64_t i = 0; i < text.length; i++)
        text.data[i] = Convert(text.data[i]);
}

void lowerText(ByteString& text) { convertCase<lowerCaseOf>(text); }
void upperText(ByteString& text) { convertCase<upperCaseOf>(text); }

void trimLeft(ByteString& text, bool full) {
    if (text.length == 0)
        return;
    uint64_t count = 0;
    while (count < text.length && isTrimmedSpace(text.data[count], full))
        count++;
    // Returning before ownForEditing leaves borrowed text that needs no trimming borrowed.
    if (count == 0)
        return;
    ownForEditing(text);
    // The bytes behind the text (its terminators) move down with it.
    std::memmove(text.data, text.data + count, text.size - count);
    // Both shrink equally, keeping room for the terminator: trimming 2 turns length 5, size 6 into
    // 3 and 4.
    text.size -= count;
    text.length -= count;
    text.data[text.length] = 0;
}

void trimRight(ByteString& text, bool full) {
    if (text.length == 0)
        return;
    uint64_t end = text.length;
    while (end > 0 && isTrimmedSpace(text.data[end - 1], full))
        end--;
    if (end == text.length)
        return;
    ownForEditing(text);
    text.length = end;
    text.data[end] = 0;
}

void trimText(ByteString& text, bool full) {
    if (text.length == 0)
        return;
    trimLeft(text, full);
    trimRight(text, full);
}

bool isBlankText(const char* bytes, uint64_t n) {
    // A zero byte ends the scan, and empty text is blank. The unsigned cast keeps bytes above 127
    // from passing as negative values.
    for (uint64_t i = 0; i < n && bytes[i]; i++)
        if (uint8_t(bytes[i]) > 32)
            return false;
    return true;
}

bool isDigitText(const char* bytes, uint64_t n) {
    if (n == 0)
        return false;
    uint64_t i = 0;
    if (bytes[0] == '+' || bytes[0] == '-') {
        i = 1;
    } else if (n >= 2 && bytes[0] == '0' && bytes[1] == 'x') {
        if (n == 2)
            return true;
        i = 2;
    }
    for (; i < n; i++) {
        const char c = bytes[i];
        if ((c >= '0' && c <= '9') || c == '.')
            continue;
        // The suffix counts only in last place: "12h" passes, "1h2" fails.
        if ((c == 'h' || c == 'H') && i == n - 1)
            continue;
        return false;
    }
    return true;
}

bool isDotText(const char* bytes, uint64_t n) {
    return (n == 1 && bytes[0] == '.') || (n == 2 && bytes[0] == '.' && bytes[1] == '.');
}

bool parseBoolText(const char* bytes, uint64_t n) {
    // The length check also keeps the index inside "true".
    if (n != 4)
        return false;
    for (uint64_t i = 0; i < 4; i++)
        if (!charEqualsIgnoreCase(bytes[i], "true"[i]))
            return false;
    return true;
}

} // namespace mrvm
