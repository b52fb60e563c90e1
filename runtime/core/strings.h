// The runtime's own text buffers and the services around them.
//
// ByteString holds UTF-8 text or raw bytes, WideString UTF-16 code units (file
// names, paths, message texts). They are scratch and output buffers that
// natives, the loader and the reports fill before a language value is made
// from them; neither is a language value itself.
//
// Both are four words {data, size, capacity, length}:
//   data      the buffer, or null
//   size      units held, terminating zeros included
//   capacity  units allocated; kBorrowed marks a read-only view over units
//             owned elsewhere, which is never freed
//   length    text length, terminators excluded; the raw-buffer operations
//             leave it to the caller
// An assigned text is followed by two zero units (size == length + 2) and the
// text operations keep data[length] zero. Growth: inserting n units into a
// full buffer reallocates to exactly n + 2 * size, terminating a full buffer to
// 2 * size + 1. A borrowed view that is written to is first copied into a
// buffer of its own under the same rules (the lender's units are never
// touched). Wherever a count n is all ones it means "up to the first zero".
//
// The structs are trivial: zero-initialised they are empty with no buffer,
// and only destroy releases a buffer.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/core/support_vector.h"

namespace mrvm {

struct WideString;

struct ByteString {
    char* data;
    uint64_t size;
    uint64_t capacity;
    uint64_t length;

    bool isBorrowed() const { return capacity == kBorrowed; }
    // A read-only view over n bytes owned by the caller (size = length = n).
    static ByteString borrow(const char* bytes, uint64_t n);

    // One-byte buffer holding a zero: size 1, capacity 1, length 0.
    void initEmpty();
    void initFromText(const char* text);
    // Exact copy of other's size bytes (capacity = other.size); length is the
    // caller's to set.
    void initCopy(const ByteString& other);
    int initFormatted(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    // The system code page text of `wide`'s length units.
    void initFromWideAnsi(const WideString& wide);
    // Frees an owned buffer, forgets a view; length is left as it was.
    void destroy();

    // Replaces the text by n bytes (text, zero, zero). Reuses an owned buffer.
    char* assign(const char* bytes, uint64_t n);
    char* assignText(const char* text);
    // Exact copy of other's buffer as initCopy; length is left as it was.
    void assignBuffer(const ByteString& other);
    // UTF-8 of n UTF-16 units in a buffer of exactly m + 1 bytes; returns m,
    // 0 (empty text) when the units do not convert.
    int assignWideUtf8(const char16_t* units, uint64_t n);
    // System code page text of n units; capacity ends at 2m + 1. Returns data.
    char* assignWideAnsi(const char16_t* units, uint64_t n);

    // Inserts the text at length and adds it to length.
    void append(const char* text);
    // Appends raw bytes at size, behind any terminators; length is untouched.
    void appendBytes(const char* bytes, uint64_t n);
    void appendAndRescan(const char* text);
    // Opens a gap of n bytes at pos and copies the bytes in (they may lie in
    // this buffer); length is untouched.
    void insertBytes(uint64_t pos, const char* bytes, uint64_t n);
    // insertBytes, then length = index of the first zero byte.
    void insertAndRescan(uint64_t pos, const char* bytes, uint64_t n);
    // Converts n bytes of UTF-8 (a signed count, -1 including the
    // terminator) to the system code page and appends them with a rescan.
    void appendUtf8AsAnsi(const char* bytes, int n);

    // Replaces every occurrence within the text, left to right; replaced
    // text is not searched again. An empty `from` changes nothing.
    void replaceAll(const char* from, const char* to);
    void replaceAllBytes(const char* from, uint64_t fromLength, const char* to, uint64_t toLength);

    // Buffer of exactly n bytes keeping the first min(size, n), the rest zero.
    void resizeExact(uint64_t n);
    // Appends one zero byte and returns data.
    char* terminate();

    // printf into this string, replacing the text. Returns the formatter's
    // count, negative on failure (the text is then empty).
    int format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
    int formatArgs(const char* pattern, va_list args) __attribute__((format(printf, 2, 0)));
};

static_assert(sizeof(ByteString) == 32);
static_assert(offsetof(ByteString, data) == 0 && offsetof(ByteString, size) == 8);
static_assert(offsetof(ByteString, capacity) == 16 && offsetof(ByteString, length) == 24);

struct WideString {
    char16_t* data;
    uint64_t size;
    uint64_t capacity;
    uint64_t length;

    bool isBorrowed() const { return capacity == kBorrowed; }
    static WideString borrow(const char16_t* units, uint64_t n);

    void initEmpty();
    void initFromText(const char16_t* text);
    void initFromUnits(const char16_t* units, uint64_t n);
    // Exact copy of other's size units; length is the caller's to set.
    void initCopy(const WideString& other);
    // The first n units of `path` up to its last '\' or '/' (excluded); the
    // whole path when it has none, an empty string for n == 0. path[n] is
    // read too (the terminator of a whole path).
    void initDirectoryOf(const char16_t* path, uint64_t n);
    void destroy();
    char16_t* terminate();

    // Exact copy of other's buffer; length is the caller's to set.
    void assign(const WideString& other);
    char16_t* assignUnits(const char16_t* units, uint64_t n);
    char16_t* assignText(const char16_t* text);
    // UTF-16 of n UTF-8 bytes in a buffer of exactly c + 1 units; returns c,
    // 0 (empty text) when the bytes do not convert.
    int assignFromUtf8(const char* bytes, uint64_t n);

    void insertUnits(uint64_t pos, const char16_t* units, uint64_t n);
    void appendUnits(const char16_t* units, uint64_t n);
    // Appends a path part with exactly one '\' between the text and the
    // part (none when either side already has a separator there).
    void appendPath(const char16_t* part);
};

static_assert(sizeof(WideString) == 32);
static_assert(offsetof(WideString, data) == 0 && offsetof(WideString, size) == 8);
static_assert(offsetof(WideString, capacity) == 16 && offsetof(WideString, length) == 24);

// Where formatted output goes: `write` receives the output in chunks.
struct FormatSink {
    void (*write)(FormatSink* sink, const char* bytes, uint64_t count);
    ByteString* target;

    // Runs the formatter; on success writes one zero byte through the sink.
    // Returns the formatter's count, negative on failure.
    int run(const char* pattern, va_list args) __attribute__((format(printf, 2, 0)));
    // The sink callback of ByteString::format: insert at length, rescan.
    static void appendToString(FormatSink* sink, const char* bytes, uint64_t count);
};

// Conversions to the system code page (UTF-8 here). Counts are signed 32-bit
// as the converters take them: -1 means up to and including the terminator.

// A new zero-filled buffer (free with std::free) holding the conversion of n
// units; `written` receives the bytes written, 0 on failure.
char* wideToMultiByte(const char16_t* units, int n, int& written);
// Returns the bytes the conversion needs; writes to `out` only when
// outSize is at least that.
int wideToAnsi(const char16_t* units, int n, char* out, int outSize);
// UTF-8 through UTF-16 to the system code page; as wideToAnsi, and `out`
// may be null to ask for the count.
int utf8ToAnsi(const char* bytes, int n, char* out, int outSize);
// A new zero-filled buffer (free with std::free) of exactly the needed
// count, stored in `size`; 0 when the text does not convert.
char* utf8ToAnsiBuffer(const char* bytes, int n, int& size);

// The system's text for error number `code` into `out`, every "%1" replaced
// by `insert` when it is not null. False, `out` unchanged, when there is none.
bool systemErrorText(int code, ByteString& out, const char* insert);

// Absolute position of the first occurrence of the needle in data[start,
// start + window), or -1. A window larger than total is cut to total - start;
// a smaller one reaching past total finds nothing.
int64_t findBytes(const char* data, uint64_t total, uint64_t start, uint64_t window,
                  const char* needle, uint64_t needleLength);
int64_t findText(const char* data, uint64_t total, uint64_t start, const char* needle);
// True when the n bytes are the text; a null text equals only null bytes.
bool equalsText(const char* bytes, uint64_t n, const char* text);
// Orders by length first, then by the first byte that differs ignoring
// ASCII case (difference of the raw signed bytes).
int32_t compareIgnoreCase(const char* a, uint64_t aLength, const char* b, uint64_t bLength);
bool charEqualsIgnoreCase(char c, char d);

// Bytes held in counted blocks; the collector reads it to pace itself.
extern std::atomic<uint64_t> countedBytes;

// A block of n bytes behind a 16-byte prefix holding n (32-bit); n is added
// to countedBytes. Sizes must stay below 2^32.
void* countedAlloc(uint64_t n);
// countedAlloc's block with `tail` more bytes behind the n that are not
// counted (room for a record that lives and dies with the counted bytes), or
// null when the system has none (or n is too large), for a caller that
// raises the out-of-memory error itself.
void* tryCountedAllocWithTail(uint64_t n, uint64_t tail);
// One value cell as a counted block.
void* allocCountedCell();
// Frees a counted block and subtracts its size from countedBytes.
void countedFree(void* block);

} // namespace mrvm
