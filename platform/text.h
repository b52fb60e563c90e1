// UTF-8 <-> UTF-16 conversion with the semantics of the converters the runtime
// was designed around: counts are signed 32-bit, -1 means "up to and including
// the terminating zero", a call with no output buffer (capacity 0) answers the
// count it needs, and a failed conversion (zero-length input, output too small)
// answers 0. Invalid input never fails: every ill-formed UTF-8 subsequence (the
// maximal subpart of a sequence, overlong forms and encoded surrogates included)
// and every lone surrogate becomes U+FFFD. The "ANSI code page" is UTF-8 here.
#pragma once

#include <cstdint>

namespace mrvm::platform {

// UTF-8 bytes to UTF-16 units. Returns the units written (or needed when
// outCapacity is 0), 0 on failure.
int utf8ToUtf16(const char* bytes, int count, char16_t* out, int outCapacity);

// UTF-16 units to UTF-8 bytes. Returns the bytes written (or needed when
// outCapacity is 0), 0 on failure.
int utf16ToUtf8(const char16_t* units, int count, char* out, int outCapacity);

// The system code page is UTF-8: these are the same conversions under the
// names the runtime's callers use.
inline int ansiToUtf16(const char* bytes, int count, char16_t* out, int outCapacity) {
    return utf8ToUtf16(bytes, count, out, outCapacity);
}
inline int utf16ToAnsi(const char16_t* units, int count, char* out, int outCapacity) {
    return utf16ToUtf8(units, count, out, outCapacity);
}

} // namespace mrvm::platform
