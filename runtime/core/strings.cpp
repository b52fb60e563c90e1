// Byte and wide strings, the code page conversions, formatting into a
// ByteString, the byte routines and the counted allocator.
#include "runtime/core/strings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/system.h"
#include "platform/text.h"
#include "runtime/core/value.h"

namespace mrvm {

std::atomic<uint64_t> countedBytes{0};

namespace {

// Large enough for the allocator to map a fresh region of its own (it asks
// for at least 1 MiB when its heap cannot grow) and for the report's texts.
constexpr size_t kMemoryReserveBytes = size_t{4} << 20;

std::atomic<void*> memoryReserve{std::malloc(kMemoryReserveBytes)};

} // namespace

void releaseMemoryReserve() { std::free(memoryReserve.exchange(nullptr)); }

void outOfMemory() {
    releaseMemoryReserve();
    platform::showError("System Error", "out of memory");
    platform::exitProcess(3);
}

namespace {

// A count of all ones stands for "up to the first zero unit".
constexpr uint64_t kUpToZero = ~uint64_t{0};

template <class S>
using UnitOf = std::remove_pointer_t<decltype(S::data)>;

template <class Unit>
uint64_t resolveCount(const Unit* units, uint64_t n) {
    if (n != kUpToZero) return n;
    return units ? std::char_traits<Unit>::length(units) : 0;
}

// The converters take signed 32-bit counts; a longer run is treated as one
// they reject.
int converterCount(uint64_t n) {
    return n > uint64_t{INT_MAX} ? 0 : static_cast<int>(n);
}

template <class Unit>
void copyUnits(Unit* to, const Unit* from, uint64_t n) {
    if (n) std::memcpy(to, from, n * sizeof(Unit));
}

template <class Unit>
void moveUnits(Unit* to, const Unit* from, uint64_t n) {
    if (n) std::memmove(to, from, n * sizeof(Unit));
}

// n + 2 * size: the capacity after growing by n (1 for a terminator).
uint64_t grownCapacity(uint64_t size, uint64_t n) {
    if (size > (kUpToZero - n) / 2) outOfMemory();
    return n + 2 * size;
}

// True when [units, units + n) shares a unit with the string's own buffer.
template <class S>
bool insideBuffer(const S& s, const UnitOf<S>* units, uint64_t n) {
    if (!s.data || !units || n == 0 || s.isBorrowed()) return false;
    auto from = reinterpret_cast<uintptr_t>(units);
    auto begin = reinterpret_cast<uintptr_t>(s.data);
    return from < begin + s.capacity * sizeof(*units) && begin < from + n * sizeof(*units);
}

// Frees an owned buffer, forgets a view; length stays.
template <class S>
void release(S& s) {
    if (!s.isBorrowed()) std::free(s.data);
    s.data = nullptr;
    s.size = 0;
    s.capacity = 0;
}

// Moves the units to a buffer of exactly `capacity` units. A view is copied,
// never freed.
template <class S>
void moveTo(S& s, uint64_t capacity) {
    auto* fresh = checkedAllocArray<UnitOf<S>>(capacity);
    copyUnits(fresh, s.data, s.size);
    if (!s.isBorrowed()) std::free(s.data);
    s.data = fresh;
    s.capacity = capacity;
}

template <class S>
UnitOf<S>* terminate(S& s) {
    if (s.isBorrowed() || s.size >= s.capacity) moveTo(s, grownCapacity(s.size, 1));
    s.data[s.size++] = 0;
    return s.data;
}

// Opens a gap of n units at pos and copies `units` in. A full buffer (or a
// view, which is never written) grows to n + 2 * size; the old buffer is
// freed only after the units are copied, so they may come from it.
template <class S>
void insert(S& s, uint64_t pos, const UnitOf<S>* units, uint64_t n) {
    using Unit = UnitOf<S>;
    n = resolveCount(units, n);
    if (n == 0) return;
    if (pos > s.size) pos = s.size;
    if (s.isBorrowed() || n > s.capacity - s.size) {
        uint64_t capacity = grownCapacity(s.size, n);
        Unit* fresh = checkedAllocArray<Unit>(capacity);
        copyUnits(fresh, s.data, pos);
        copyUnits(fresh + pos + n, s.data + pos, s.size - pos);
        copyUnits(fresh + pos, units, n);
        if (!s.isBorrowed()) std::free(s.data);
        s.data = fresh;
        s.capacity = capacity;
    } else {
        // Units from this buffer would shift under the gap: take them first.
        Unit* held = nullptr;
        if (insideBuffer(s, units, n)) {
            held = checkedAllocArray<Unit>(n);
            copyUnits(held, units, n);
            units = held;
        }
        moveUnits(s.data + pos + n, s.data + pos, s.size - pos);
        copyUnits(s.data + pos, units, n);
        std::free(held);
    }
    s.size += n;
}

// Inserts text at length and adds it to length. A buffer without room for
// the terminator behind the text (a zero-initialised string, a copied view)
// gets one, so data[length] stays readable as zero.
template <class S>
void appendText(S& s, const UnitOf<S>* units, uint64_t n) {
    if (n == 0) return;
    uint64_t at = s.length < s.size ? s.length : s.size;
    insert(s, at, units, n);
    s.length = at + n;
    if (s.length >= s.size) terminate(s);
}

// Drops the text and stores (units, zero, zero), reusing an owned buffer.
template <class S>
UnitOf<S>* assignUnits(S& s, const UnitOf<S>* units, uint64_t n) {
    using Unit = UnitOf<S>;
    n = resolveCount(units, n);
    // The first terminator would overwrite units taken from this buffer.
    Unit* held = nullptr;
    if (insideBuffer(s, units, n)) {
        held = checkedAllocArray<Unit>(n);
        copyUnits(held, units, n);
        units = held;
    }
    s.length = 0;
    if (s.isBorrowed())
        release(s);
    else
        s.size = 0;
    terminate(s);
    s.length = n;
    insert(s, 0, units, n);
    terminate(s);
    std::free(held);
    return s.data;
}

// Buffer of exactly n units keeping the first min(size, n), the rest zero.
template <class S>
void resizeExact(S& s, uint64_t n) {
    using Unit = UnitOf<S>;
    if (s.capacity == n && s.size == n) return;
    Unit* fresh = nullptr;
    if (n) {
        fresh = static_cast<Unit*>(checkedZeroAlloc(n, sizeof(Unit)));
        copyUnits(fresh, s.data, s.size < n ? s.size : n);
    }
    if (!s.isBorrowed()) std::free(s.data);
    s.data = fresh;
    s.size = n;
    s.capacity = n;
}

// Replaces the buffer by an exact copy of other's size units (other may be s).
template <class S>
void copyBuffer(S& s, const S& other) {
    using Unit = UnitOf<S>;
    uint64_t n = other.size;
    Unit* fresh = nullptr;
    if (n) {
        fresh = checkedAllocArray<Unit>(n);
        copyUnits(fresh, other.data, n);
    }
    release(s);
    s.data = fresh;
    s.size = n;
    s.capacity = n;
}

template <class S>
void initEmpty(S& s) {
    s.data = checkedAllocArray<UnitOf<S>>(1);
    s.data[0] = 0;
    s.size = 1;
    s.capacity = 1;
    s.length = 0;
}

template <class S>
void clear(S& s) {
    s.data = nullptr;
    s.size = 0;
    s.capacity = 0;
    s.length = 0;
}

bool isPathSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

// printf output, complete before it is handed to a sink, so that arguments
// pointing into the target string are read before the target is reset.
struct Rendered {
    char onStack[512];
    char* onHeap = nullptr;
    const char* text = onStack;
    int count = -1;

    Rendered(const char* pattern, va_list args) __attribute__((format(printf, 2, 0))) {
        if (!pattern) return;
        va_list again;
        va_copy(again, args);
        count = std::vsnprintf(onStack, sizeof onStack, pattern, args);
        if (count >= static_cast<int>(sizeof onStack)) {
            onHeap = static_cast<char*>(checkedAlloc(uint64_t(count) + 1));
            std::vsnprintf(onHeap, uint64_t(count) + 1, pattern, again);
            text = onHeap;
        }
        va_end(again);
    }
    ~Rendered() { std::free(onHeap); }
    Rendered(const Rendered&) = delete;
    Rendered& operator=(const Rendered&) = delete;

    // Feeds the output in chunks that end before each zero byte, every zero
    // byte a chunk of its own, then one closing zero byte. Failure feeds nothing.
    void feed(FormatSink& sink) const {
        if (count < 0) return;
        uint64_t total = uint64_t(count), start = 0;
        while (start < total) {
            const void* zero = std::memchr(text + start, 0, total - start);
            uint64_t end = zero ? uint64_t(static_cast<const char*>(zero) - text) : total;
            if (end > start) sink.write(&sink, text + start, end - start);
            if (end < total) sink.write(&sink, text + end, 1);
            start = end + 1;
        }
        static const char closing = 0;
        sink.write(&sink, &closing, 1);
    }
};

} // namespace

// ---- ByteString ----

ByteString ByteString::borrow(const char* bytes, uint64_t n) {
    n = resolveCount(bytes, n);
    return ByteString{const_cast<char*>(bytes), n, kBorrowed, n};
}

void ByteString::initEmpty() {
    mrvm::initEmpty(*this);
}

void ByteString::initFromText(const char* text) {
    clear(*this);
    assignText(text);
}

void ByteString::initCopy(const ByteString& other) {
    data = nullptr;
    size = 0;
    capacity = 0;
    copyBuffer(*this, other);
}

int ByteString::initFormatted(const char* pattern, ...) {
    initEmpty();
    va_list args;
    va_start(args, pattern);
    int count = formatArgs(pattern, args);
    va_end(args);
    return count;
}

void ByteString::initFromWideAnsi(const WideString& wide) {
    clear(*this);
    assignWideAnsi(wide.data, wide.length);
}

void ByteString::destroy() {
    release(*this);
}

char* ByteString::assign(const char* bytes, uint64_t n) {
    return assignUnits(*this, bytes, n);
}

char* ByteString::assignText(const char* text) {
    return assignUnits(*this, text, kUpToZero);
}

void ByteString::assignBuffer(const ByteString& other) {
    copyBuffer(*this, other);
}

int ByteString::assignWideUtf8(const char16_t* units, uint64_t n) {
    int count = units ? converterCount(resolveCount(units, n)) : 0;
    int needed = count > 0 ? platform::utf16ToUtf8(units, count, nullptr, 0) : 0;
    if (needed < 0) needed = 0;
    resizeExact(uint64_t(needed) + 1);
    length = uint64_t(needed);
    data[needed] = 0;
    return needed > 0 ? platform::utf16ToUtf8(units, count, data, needed) : 0;
}

char* ByteString::assignWideAnsi(const char16_t* units, uint64_t n) {
    int written = 0;
    char* converted = wideToMultiByte(units, converterCount(resolveCount(units, n)), written);
    if (!isBorrowed()) std::free(data);
    data = converted;
    size = capacity = length = uint64_t(written);
    return terminate();
}

void ByteString::append(const char* text) {
    appendText(*this, text, resolveCount(text, kUpToZero));
}

void ByteString::appendBytes(const char* bytes, uint64_t n) {
    insert(*this, size, bytes, n);
}

void ByteString::appendAndRescan(const char* text) {
    insertAndRescan(length, text, resolveCount(text, kUpToZero));
}

void ByteString::insertBytes(uint64_t pos, const char* bytes, uint64_t n) {
    insert(*this, pos, bytes, n);
}

// A buffer with no zero byte at all gets one behind its bytes rather than a
// length that runs past them.
void ByteString::insertAndRescan(uint64_t pos, const char* bytes, uint64_t n) {
    insert(*this, pos, bytes, n);
    const void* zero = size ? std::memchr(data, 0, size) : nullptr;
    if (zero) {
        length = uint64_t(static_cast<const char*>(zero) - data);
    } else {
        length = size;
        terminate();
    }
}

void ByteString::appendUtf8AsAnsi(const char* bytes, int n) {
    int count = 0;
    char* converted = utf8ToAnsiBuffer(bytes, n, count);
    insertAndRescan(length, converted, uint64_t(count));
    std::free(converted);
}

void ByteString::replaceAll(const char* from, const char* to) {
    replaceAllBytes(from, resolveCount(from, kUpToZero), to, resolveCount(to, kUpToZero));
}

// Occurrences are those of a left-to-right scan of the original text that
// resumes behind each one, so the result is built in one pass: in place when
// it fits (forward when it shrinks, backward when it grows), else in a new
// buffer of n + 2 * size bytes. Bytes behind the text move with its end.
void ByteString::replaceAllBytes(const char* from, uint64_t fromLength, const char* to,
                                 uint64_t toLength) {
    fromLength = resolveCount(from, fromLength);
    toLength = resolveCount(to, toLength);
    if (fromLength == 0) return;
    if (findBytes(data, length, 0, length, from, fromLength) < 0) return;
    // The texts may lie in this buffer, which is about to change.
    char* heldFrom = nullptr;
    char* heldTo = nullptr;
    if (insideBuffer(*this, from, fromLength)) {
        heldFrom = checkedAllocArray<char>(fromLength);
        copyUnits(heldFrom, from, fromLength);
        from = heldFrom;
    }
    if (insideBuffer(*this, to, toLength)) {
        heldTo = checkedAllocArray<char>(toLength);
        copyUnits(heldTo, to, toLength);
        to = heldTo;
    }
    // A view is only read: edit a copy of it.
    if (isBorrowed()) mrvm::resizeExact(*this, size);

    WordVector hits{};
    for (uint64_t pos = 0;;) {
        int64_t found = findBytes(data, length, pos, length - pos, from, fromLength);
        if (found < 0) break;
        hits.push(uint64_t(found));
        pos = uint64_t(found) + fromLength;
    }
    const uint64_t count = hits.count;
    const uint64_t* at = hits.items;
    if (fromLength == toLength) {
        for (uint64_t i = 0; i < count; i++) copyUnits(data + at[i], to, toLength);
    } else if (toLength < fromLength) {
        uint64_t read = 0, write = 0;
        for (uint64_t i = 0; i < count; i++) {
            moveUnits(data + write, data + read, at[i] - read);
            write += at[i] - read;
            copyUnits(data + write, to, toLength);
            write += toLength;
            read = at[i] + fromLength;
        }
        moveUnits(data + write, data + read, size - read);
        const uint64_t removed = count * (fromLength - toLength);
        size -= removed;
        length -= removed;
    } else {
        const uint64_t grow = count * (toLength - fromLength);
        const uint64_t newSize = size + grow;
        // Segments are placed from the end; in place they never overwrite
        // bytes not yet moved, since each moves right by what precedes it.
        char* target = data;
        uint64_t capacityAfter = capacity;
        if (grow > capacity - size) {
            capacityAfter = grownCapacity(size, grow);
            target = checkedAllocArray<char>(capacityAfter);
        }
        uint64_t read = size, write = newSize;
        for (uint64_t i = count; i-- > 0;) {
            const uint64_t tail = at[i] + fromLength;
            write -= read - tail;
            moveUnits(target + write, data + tail, read - tail);
            write -= toLength;
            copyUnits(target + write, to, toLength);
            read = at[i];
        }
        moveUnits(target + write - read, data, read);
        if (target != data) {
            std::free(data);
            data = target;
            capacity = capacityAfter;
        }
        size = newSize;
        length += grow;
    }
    if (length < size)
        data[length] = 0;
    else
        terminate();
    hits.destroy();
    std::free(heldFrom);
    std::free(heldTo);
}

void ByteString::resizeExact(uint64_t n) {
    mrvm::resizeExact(*this, n);
}

char* ByteString::terminate() {
    return mrvm::terminate(*this);
}

int ByteString::format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    int count = formatArgs(pattern, args);
    va_end(args);
    return count;
}

int ByteString::formatArgs(const char* pattern, va_list args) {
    Rendered output(pattern, args);
    length = 0;
    if (isBorrowed())
        release(*this);
    else
        size = 0;
    terminate();
    FormatSink sink{&FormatSink::appendToString, this};
    output.feed(sink);
    return output.count;
}

// ---- WideString ----

WideString WideString::borrow(const char16_t* units, uint64_t n) {
    n = resolveCount(units, n);
    return WideString{const_cast<char16_t*>(units), n, kBorrowed, n};
}

void WideString::initEmpty() {
    mrvm::initEmpty(*this);
}

void WideString::initFromText(const char16_t* text) {
    clear(*this);
    assignUnits(text, kUpToZero);
}

void WideString::initFromUnits(const char16_t* units, uint64_t n) {
    clear(*this);
    assignUnits(units, n);
}

void WideString::initCopy(const WideString& other) {
    data = nullptr;
    size = 0;
    capacity = 0;
    copyBuffer(*this, other);
}

// The scan starts at the unit at n, the path's terminator: a caller passing
// the length of a prefix gets that prefix whole when a separator follows it.
void WideString::initDirectoryOf(const char16_t* path, uint64_t n) {
    n = resolveCount(path, n);
    if (n == 0 || !path) {
        initEmpty();
        return;
    }
    uint64_t keep = n;
    for (uint64_t i = n + 1; i-- > 0;) {
        if (isPathSeparator(path[i])) {
            keep = i;
            break;
        }
    }
    initFromUnits(path, keep);
}

void WideString::destroy() {
    release(*this);
}

char16_t* WideString::terminate() {
    return mrvm::terminate(*this);
}

void WideString::assign(const WideString& other) {
    copyBuffer(*this, other);
}

char16_t* WideString::assignUnits(const char16_t* units, uint64_t n) {
    return mrvm::assignUnits(*this, units, n);
}

char16_t* WideString::assignText(const char16_t* text) {
    return mrvm::assignUnits(*this, text, kUpToZero);
}

int WideString::assignFromUtf8(const char* bytes, uint64_t n) {
    int count = bytes ? converterCount(resolveCount(bytes, n)) : 0;
    int needed = count > 0 ? platform::utf8ToUtf16(bytes, count, nullptr, 0) : 0;
    if (needed < 0) needed = 0;
    mrvm::resizeExact(*this, uint64_t(needed) + 1);
    length = uint64_t(needed);
    data[needed] = 0;
    return needed > 0 ? platform::utf8ToUtf16(bytes, count, data, needed) : 0;
}

void WideString::insertUnits(uint64_t pos, const char16_t* units, uint64_t n) {
    insert(*this, pos, units, n);
}

void WideString::appendUnits(const char16_t* units, uint64_t n) {
    insert(*this, size, units, n);
}

void WideString::appendPath(const char16_t* part) {
    uint64_t n = resolveCount(part, kUpToZero);
    // The separator inserted first would move a part taken from this buffer.
    char16_t* held = nullptr;
    if (insideBuffer(*this, part, n)) {
        held = checkedAllocArray<char16_t>(n);
        copyUnits(held, part, n);
        part = held;
    }
    if (length == 0) {
        appendText(*this, part, n);
    } else if (isPathSeparator(data[length - 1])) {
        uint64_t skip = 0;
        while (skip < n && isPathSeparator(part[skip])) ++skip;
        appendText(*this, part + skip, n - skip);
    } else if (n > 0 && isPathSeparator(part[0])) {
        appendText(*this, part, n);
    } else {
        static const char16_t backslash = u'\\';
        appendText(*this, &backslash, 1);
        appendText(*this, part, n);
    }
    std::free(held);
}

// ---- Formatting ----

int FormatSink::run(const char* pattern, va_list args) {
    Rendered output(pattern, args);
    output.feed(*this);
    return output.count;
}

void FormatSink::appendToString(FormatSink* sink, const char* bytes, uint64_t count) {
    ByteString& target = *sink->target;
    target.insertAndRescan(target.length, bytes, count);
}

// ---- Conversions ----

char* wideToMultiByte(const char16_t* units, int n, int& written) {
    int needed = units ? platform::utf16ToAnsi(units, n, nullptr, 0) : 0;
    if (needed < 0) needed = 0;
    auto* bytes = static_cast<char*>(checkedZeroAlloc(uint64_t(needed), 1));
    written = needed > 0 ? platform::utf16ToAnsi(units, n, bytes, needed) : 0;
    return bytes;
}

int wideToAnsi(const char16_t* units, int n, char* out, int outSize) {
    int needed = units ? platform::utf16ToAnsi(units, n, nullptr, 0) : 0;
    if (needed > 0 && out && outSize >= needed) platform::utf16ToAnsi(units, n, out, outSize);
    return needed > 0 ? needed : 0;
}

int utf8ToAnsi(const char* bytes, int n, char* out, int outSize) {
    int unitsNeeded = bytes ? platform::utf8ToUtf16(bytes, n, nullptr, 0) : 0;
    if (unitsNeeded <= 0) return 0;
    char16_t* units = checkedAllocArray<char16_t>(uint64_t(unitsNeeded));
    int converted = platform::utf8ToUtf16(bytes, n, units, unitsNeeded);
    int needed = converted > 0 ? wideToAnsi(units, converted, out, outSize) : 0;
    std::free(units);
    return needed;
}

char* utf8ToAnsiBuffer(const char* bytes, int n, int& size) {
    int needed = utf8ToAnsi(bytes, n, nullptr, 0);
    auto* buffer = static_cast<char*>(checkedZeroAlloc(uint64_t(needed), 1));
    if (needed > 0) utf8ToAnsi(bytes, n, buffer, needed);
    size = needed;
    return buffer;
}

bool systemErrorText(int code, ByteString& out, const char* insert) {
    std::string text;
    if (!platform::systemMessage(code, text)) return false;
    uint64_t m = text.size();
    out.resizeExact(m + 1);
    copyUnits(out.data, text.data(), m);
    out.data[m] = 0;
    out.length = m;
    if (insert) out.replaceAll("%1", insert);
    return true;
}

// ---- Byte routines ----

int64_t findBytes(const char* data, uint64_t total, uint64_t start, uint64_t window,
                  const char* needle, uint64_t needleLength) {
    if (window < needleLength || start >= total) return -1;
    uint64_t rest = total - start;
    uint64_t span = window <= total ? window : rest;
    if (span < needleLength || span > rest || needleLength > rest) return -1;
    if (needleLength == 0) return int64_t(start);
    const void* hit = memmem(data + start, span, needle, needleLength);
    return hit ? int64_t(static_cast<const char*>(hit) - data) : -1;
}

int64_t findText(const char* data, uint64_t total, uint64_t start, const char* needle) {
    return findBytes(data, total, start, total - start, needle, resolveCount(needle, kUpToZero));
}

bool equalsText(const char* bytes, uint64_t n, const char* text) {
    if (!text) return bytes == nullptr;
    if (n != std::strlen(text)) return false;
    if (n == 0) return true;
    return bytes && std::memcmp(bytes, text, n) == 0;
}

// A length difference beyond 32 bits saturates rather than wrapping to a
// wrong sign or to "equal".
int32_t compareIgnoreCase(const char* a, uint64_t aLength, const char* b, uint64_t bLength) {
    if (aLength != bLength) {
        auto difference = static_cast<int64_t>(aLength - bLength);
        if (difference > INT32_MAX) return INT32_MAX;
        if (difference < INT32_MIN) return INT32_MIN;
        return static_cast<int32_t>(difference);
    }
    if (a == b || aLength == 0) return 0;
    for (uint64_t i = 0; i < aLength; ++i) {
        if (!charEqualsIgnoreCase(a[i], b[i]))
            return int32_t(static_cast<signed char>(a[i])) - int32_t(static_cast<signed char>(b[i]));
    }
    return 0;
}

bool charEqualsIgnoreCase(char c, char d) {
    if (c == d) return true;
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A' == d;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a' == d;
    return false;
}

// ---- Counted blocks ----

namespace {

// The prefix holds the block's size in its first four bytes; 16 bytes keep
// the payload 16-byte aligned.
constexpr uint64_t kCountedPrefix = 16;

// The counted block of n bytes, or null. The prefix stores 32 bits: a
// larger block could not be counted back.
[[gnu::always_inline]] inline void* countedBlock(uint64_t n, uint64_t tail = 0) {
    if (n > UINT32_MAX || tail > UINT32_MAX) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(n + tail + kCountedPrefix));
    if (!block) return nullptr;
    auto stored = static_cast<uint32_t>(n);
    std::memcpy(block, &stored, sizeof stored);
    std::memset(block + sizeof stored, 0, kCountedPrefix - sizeof stored);
    countedBytes.fetch_add(n, std::memory_order_relaxed);
    return block + kCountedPrefix;
}

} // namespace

void* countedAlloc(uint64_t n) {
    void* block = countedBlock(n);
    if (!block) outOfMemory();
    return block;
}

void* tryCountedAllocWithTail(uint64_t n, uint64_t tail) {
    return countedBlock(n, tail);
}

void* allocCountedCell() {
    return countedAlloc(sizeof(Value));
}

void countedFree(void* payload) {
    if (!payload) return;
    auto* block = static_cast<unsigned char*>(payload) - kCountedPrefix;
    uint32_t stored;
    std::memcpy(&stored, block, sizeof stored);
    countedBytes.fetch_sub(stored, std::memory_order_relaxed);
    std::free(block);
}

} // namespace mrvm
