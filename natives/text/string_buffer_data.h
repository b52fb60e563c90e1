// The peer of a /StringBuffer and what its natives share: the spin lock
// around the buffer and the length rule of insertions.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/strings.h"

namespace mrvm {

class Context;
struct ArgumentWindow;
struct Value;

// One buffer, shared by every thread that holds the object.
//   text      the bytes; data[length] is kept zero. A new buffer holds one
//             allocated zero byte (size 1, capacity 1, length 0).
//   lock      0 free, 1 held; guards `text` and `zeroInside` only. No native
//             runs merle code or takes another buffer's lock while holding it.
//   zeroInside  false when [0, length) certainly holds no zero byte, so an
//             insertion's length rule need not scan the bytes before it.
struct StringBufferData {
    ByteString text;
    platform::SpinWord lock{0};
    bool zeroInside = false;
};

// The peer of the receiver; null with "can't found field" or "object is nilptr" raised.
StringBufferData* bufferOf(Context* context, const Value& receiver);

// Inserts n bytes at pos and applies the length rule: the length becomes the
// position of the first zero byte in the stored bytes. The caller holds the
// lock. False, the text unchanged, when the room for them cannot be had.
bool insertWithLengthRule(StringBufferData& buffer, uint64_t pos, const char* bytes, uint64_t n);
// Gives the text room for n more bytes and a terminator, growing it as its
// own inserts do but without ending the process when memory runs out (false
// then, the text unchanged). A replaced buffer goes to `retired`, for the
// caller to free once the inserted bytes, which may lie in it, are copied.
bool roomFor(ByteString& text, uint64_t n, char*& retired);
// After an edit that may have left zero bytes inside the text.
void noteEdited(StringBufferData& buffer);

// An argument that takes any numeric value: a float or double truncated, a
// boxed number unwrapped, an empty or non-numeric value counting as 0.
int32_t numericArgument(const ArgumentWindow& args, uint64_t i);

} // namespace mrvm
