// Search, count, replace, split and compare on byte texts; StringList.
#include "natives/text/text_search.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/support_vector.h"

namespace mrvm {

namespace {

// A 32-bit argument widened with its sign and read as unsigned: a negative
// value is larger than any length.
uint64_t widen(int32_t value) {
    return uint64_t(int64_t(value));
}

bool bytesEqual(const char* a, const char* b, uint64_t n, bool ignoreCase) {
    // The n == 0 test keeps memcmp from being called with pointers that may be null for an empty
    // text.
    if (!ignoreCase) return n == 0 || std::memcmp(a, b, n) == 0;
    for (uint64_t i = 0; i < n; i++)
        if (!charEqualsIgnoreCase(a[i], b[i])) return false;
    return true;
}

// First i in [from, last] with a match, or -1. The caller guarantees
// last + n <= length.
int64_t scanForward(const char* text, uint64_t from, uint64_t last, const char* pattern, uint64_t n,
                    bool ignoreCase) {
    if (!ignoreCase) {
        // The window is last - from + n bytes, so a match beginning at last still fits and none
        // can begin later. It needs from <= last, or the subtraction wraps.
        const void* hit = memmem(text + from, last - from + n, pattern, n);
        return hit ? int64_t(static_cast<const char*>(hit) - text) : -1;
    }
    for (uint64_t i = from; i <= last; i++)
        if (bytesEqual(text + i, pattern, n, true)) return int64_t(i);
    return -1;
}

// Last i in [0, last] with a match, or -1.
int64_t scanBackward(const char* text, uint64_t last, const char* pattern, uint64_t n, bool ignoreCase) {
    // Testing before the decrement lets the unsigned index visit 0 and then stop.
    for (uint64_t i = last + 1; i-- > 0;)
        if (bytesEqual(text + i, pattern, n, ignoreCase)) return int64_t(i);
    return -1;
}

int64_t findByte(const char* text, uint64_t from, uint64_t length, char byte, bool ignoreCase) {
    // Also rejects a negative start, which widen has made huge, and keeps length - from below from
    // wrapping.
    if (from >= length) return -1;
    if (!ignoreCase) {
        const void* hit = std::memchr(text + from, byte, length - from);
        return hit ? int64_t(static_cast<const char*>(hit) - text) : -1;
    }
    for (uint64_t i = from; i < length; i++)
        if (charEqualsIgnoreCase(text[i], byte)) return int64_t(i);
    return -1;
}

// Last i <= last with text[i] matching, or -1.
int64_t findByteBackward(const char* text, uint64_t last, char byte, bool ignoreCase) {
    for (uint64_t i = last + 1; i-- > 0;)
        if (ignoreCase ? charEqualsIgnoreCase(text[i], byte) : text[i] == byte) return int64_t(i);
    return -1;
}

// Moves the elements to an array of exactly `capacity` records. An owned
// array is reallocated (a large one is remapped rather than copied); a
// borrowed one is copied.
void resizeList(StringList& list, uint64_t capacity) {
    // Refuses a capacity whose size in bytes would overflow 64 bits, which would otherwise
    // allocate too small an array.
    if (capacity > ~uint64_t{0} / sizeof(ByteString)) outOfMemory();
    if (list.capacity == kBorrowed) {
        auto* fresh = checkedAllocArray<ByteString>(capacity);
        copyStringRange(fresh, list.items, list.count);
        list.items = fresh;
    } else {
        list.items = static_cast<ByteString*>(checkedRealloc(list.items, capacity * sizeof(ByteString)));
    }
    list.capacity = capacity;
}

// Makes room for one more element: a full list grows to 2 * count + 1, a
// borrowed array is copied into one of its own.
void reserveOne(StringList& list) {
    // kBorrowed is tested first because it is a mark in the capacity field, not a number of slots.
    if (list.capacity != kBorrowed && list.count < list.capacity) return;
    // From empty the capacity runs 1, 3, 7, 15; the + 1 is what lets an empty list grow at all.
    resizeList(list, 2 * list.count + 1);
}

} // namespace

// ---- StringList ----

// The element is laid out as ByteString::assign leaves a text (the bytes and
// two zero bytes), in one allocation: splitting makes many small elements.
void StringList::append(const char* bytes, uint64_t n) {
    // Must come before items[count] is written, since it may move the array. Only the records
    // move, so the buffers of earlier elements stay put.
    reserveOne(*this);
    char* data = checkedAllocArray<char>(n + 2);
    if (n) std::memcpy(data, bytes, n);
    data[n] = 0;
    data[n + 1] = 0;
    // For "abc" the record holds 5, 5 and 3: the first two figures include the two zero bytes, the
    // length does not.
    items[count++] = ByteString{data, n + 2, n + 2, n};
}

void StringList::split(const char* source, uint64_t n, const char* separator, uint64_t separatorLength) {
    if (separatorLength == 0) {
        for (uint64_t i = 0; i < n; i++) append(source + i, 1);
        return;
    }
    uint64_t begin = 0;
    // Remembered so that the last step can tell whether this call has added anything, even when
    // the list already had elements.
    uint64_t before = count;
    // Candidates are found by their first byte (memchr), the rest compared
    // there: faster than a memmem call per element on short elements.
    uint64_t from = 0;
    while (from + separatorLength <= n) {
        // Searches only the positions where the whole separator still fits, which keeps the memcmp
        // below inside source: with n 5 and a separator of 2 bytes, positions 0 to 3.
        const void* hit = std::memchr(source + from, separator[0], n - separatorLength + 1 - from);
        if (!hit) break;
        uint64_t at = uint64_t(static_cast<const char*>(hit) - source);
        if (std::memcmp(source + at + 1, separator + 1, separatorLength - 1) != 0) {
            // Only the search position advances; begin stays, so the bytes passed over remain part
            // of the current piece.
            from = at + 1;
            continue;
        }
        append(source + begin, at - begin);
        // Continuing behind the whole separator rules out overlaps: "aaa" split at "aa" gives ""
        // and "a".
        begin = from = at + separatorLength;
    }
    // "a,,b," split at "," gives "a", "" and "b"; begin then equals n, so no empty piece follows.
    // An empty source has added nothing yet and gives one empty piece.
    if (begin < n || count == before) append(source + begin, n - begin);
}

void StringList::clear() {
    if (capacity != kBorrowed) destroyStringArray(items, count);
    items = nullptr;
    count = 0;
    // Replaces a kBorrowed mark too, so the next append allocates an array that the list owns.
    capacity = 0;
}

void destroyStringArray(ByteString* items, uint64_t count) {
    for (uint64_t i = 0; i < count; i++) items[i].destroy();
    // Released with free, so the array must come from the malloc family, as the arrays resizeList
    // makes do. The elements go first because their records live in it.
    std::free(items);
}

void copyStringRange(ByteString* destination, const ByteString* source, uint64_t count) {
    if (count) std::memmove(static_cast<void*>(destination), source, count * sizeof(ByteString));
}

void splitText(StringList& list, const ByteString& text, uint64_t maxLength, char separator) {
    // Destroys the elements of an owned list before the text is read, so text must not be one of
    // them.
    list.clear();
    uint64_t limit = maxLength < text.length ? maxLength : text.length;
    forEachSplitPiece(text.data, limit, separator, [&](const char* begin, uint64_t n) { list.append(begin, n); });
}

void appendByteStrings(StringList& list, const ByteString* items, uint64_t n) {
    if (n == 0) return;
    // Written as a subtraction so that count + n cannot overflow. Growing once here spares the
    // loop repeated growth: count 3 and n 4 give room for 10. As items is read after this step, it
    // must not lie in the list's own array, which may have moved.
    if (list.capacity == kBorrowed || n > list.capacity - list.count) resizeList(list, n + 2 * list.count);
    for (uint64_t i = 0; i < n; i++) list.append(items[i].data, items[i].data ? items[i].length : 0);
}

// ---- search ----

int64_t indexOfText(const char* text, uint64_t length, const char* pattern, uint64_t n, bool ignoreCase) {
    if (n == 0) return length > 0 ? 0 : -1;
    // Must precede length - n, which would wrap for a pattern longer than the text.
    if (n > length) return -1;
    return scanForward(text, 0, length - n, pattern, n, ignoreCase);
}

int64_t indexOfTextFrom(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t start,
                        bool ignoreCase) {
    uint64_t from = widen(start);
    // The first test keeps length - from from wrapping in the second. Passing both means from <=
    // length - n, as scanForward requires.
    if (from >= length || n > length - from) return -1;
    if (n == 0) return int64_t(from);
    return scanForward(text, from, length - n, pattern, n, ignoreCase);
}

int64_t findTextInRange(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t start,
                        int32_t count) {
    // A negative count widens to more than any length, so it runs the range to the end.
    return findBytes(text, length, widen(start), widen(count), pattern, n);
}

int64_t indexOfByte(const char* text, uint64_t length, char byte, bool ignoreCase) {
    return findByte(text, 0, length, byte, ignoreCase);
}

int64_t indexOfByteFrom(const char* text, uint64_t length, char byte, int32_t start, bool ignoreCase) {
    return findByte(text, widen(start), length, byte, ignoreCase);
}

int64_t lastIndexOfText(const char* text, uint64_t length, const char* pattern, uint64_t n, bool ignoreCase) {
    // On an empty text this is -1, the same answer as nothing found.
    if (n == 0) return int64_t(length) - 1;
    if (n > length) return -1;
    return scanBackward(text, length - n, pattern, n, ignoreCase);
}

int64_t lastIndexOfTextUpTo(const char* text, uint64_t length, const char* pattern, uint64_t n, int32_t end,
                            bool ignoreCase) {
    if (n == 0) return end;
    uint64_t last = widen(end);
    if (last >= length || last + 1 < n) return -1;
    // The latest start whose n bytes still end at `end`: with end 6 and n 3 it is 4, covering 4 to
    // 6. The test above keeps the subtraction from wrapping.
    return scanBackward(text, last + 1 - n, pattern, n, ignoreCase);
}

int64_t lastIndexOfByte(const char* text, uint64_t length, char byte, bool ignoreCase) {
    // Without this test length - 1 would wrap and the backward scan would start far outside the
    // text.
    if (length == 0) return -1;
    return findByteBackward(text, length - 1, byte, ignoreCase);
}

int64_t lastIndexOfByteUpTo(const char* text, uint64_t length, char byte, int32_t end, bool ignoreCase) {
    if (end == -1) return -1;
    if (end >= 0 && uint64_t(end) < length) return findByteBackward(text, uint64_t(end), byte, ignoreCase);
    return lastIndexOfByte(text, length, byte, ignoreCase);
}

bool startsWithText(const char* text, uint64_t length, const char* pattern, uint64_t n) {
    if (n == 0) return true;
    return n <= length && std::memcmp(text, pattern, n) == 0;
}

bool endsWithText(const char* text, uint64_t length, const char* pattern, uint64_t n) {
    if (n == 0) return true;
    // The length test runs first, so text + length - n never points before the text.
    return n <= length && std::memcmp(text + length - n, pattern, n) == 0;
}

// ---- count, equality, order ----

int64_t countChar(const char* text, uint64_t length, int32_t value) {
    // The byte 0xC8 is counted by -56, not by 200. Without the test, 200 would be narrowed to that
    // same byte and match it.
    if (value < -128 || value > 127) return 0;
    const char byte = char(value);
    int64_t count = 0;
    for (uint64_t i = 0; i < length; i++)
        if (text[i] == byte) count++;
    return count;
}

int64_t countText(const char* text, uint64_t length, const char* pattern, uint64_t n, bool ignoreCase) {
    if (n == 0 || n > length) return 0;
    int64_t count = 0;
    uint64_t from = 0;
    // Keeps from <= length - n, which scanForward relies on.
    while (from + n <= length) {
        int64_t at = scanForward(text, from, length - n, pattern, n, ignoreCase);
        if (at < 0) break;
        count++;
        // Skips the whole match: in "aaaa", "aa" is found at 0 and 2, so the count is 2.
        from = uint64_t(at) + n;
    }
    return count;
}

bool textEquals(const char* text, uint64_t length, const char* other, uint64_t n, bool ignoreCase) {
    if (!other || length != n) return false;
    return bytesEqual(text, other, n, ignoreCase);
}

int64_t compareText(const char* text, uint64_t length, const char* other, uint64_t n) {
    if (!other) return int64_t(length) + 256;
    // Length decides before content, so this is not dictionary order: "b" against "aa" gives 1 - 2
    // = -1.
    if (length != n) return int64_t(length) - int64_t(n);
    for (uint64_t i = 0; i < n; i++) {
        // Bytes from 0x80 up sort below ASCII: 0xE9 against 'a' gives -23 - 97 = -120. The cast
        // gives the same order where plain char is unsigned.
        if (text[i] != other[i])
            return int64_t(static_cast<signed char>(text[i])) - int64_t(static_cast<signed char>(other[i]));
    }
    return 0;
}

// ---- editing ----

bool replaceRange(ByteString& text, int32_t start, int32_t end, const char* replacement, uint64_t n) {
    if (start == end) return true;
    const uint64_t length = text.length;
    // The sign of start is tested before its cast. Once end >= start holds, end is not negative
    // either, so its cast is exact.
    if (start < 0 || uint64_t(start) >= length || end < start || uint64_t(end) > length) return false;
    const uint64_t from = uint64_t(start);
    const uint64_t removed = uint64_t(end) - from;
    // The replacement may lie in this text: keep a copy while the text moves.
    char* held = nullptr;
    // Has to run before the resize and the memmove below, as either may move or overwrite the
    // bytes that replacement points at.
    if (n && replacement >= text.data && replacement < text.data + text.size) {
        held = checkedAllocArray<char>(n);
        std::memcpy(held, replacement, n);
        replacement = held;
    }
    // The edit below writes in place, so a borrowed text first gets storage of its own.
    if (text.isBorrowed()) text.resizeExact(text.size);
    if (removed == n) {
        std::memcpy(text.data + from, replacement, n);
    } else {
        // Closes the gap, then opens one of n bytes: "hello" with [1, 3) replaced by "XYZ" becomes
        // "hlo", then "hXYZlo". The move runs up to size, not length, so bytes stored behind the
        // text travel along.
        std::memmove(text.data + from, text.data + from + removed, text.size - from - removed);
        text.size -= removed;
        text.insertBytes(from, replacement, n);
        // Worked out from the length saved on entry: 5 - 2 + 3 = 6 in the example above.
        text.length = length - removed + n;
    }
    // The zero byte is written directly only when size already covers that position; otherwise
    // terminate() takes over.
    if (text.length < text.size)
        text.data[text.length] = 0;
    else
        text.terminate();
    std::free(held);
    return true;
}

} // namespace mrvm
