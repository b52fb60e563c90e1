// Backslash escapes and URI percent coding of byte texts.
//
// All three work on bytes: a multi-byte UTF-8 character is encoded as its
// separate bytes and decoded back to them. The decoders write over their
// input from its start (the output is never longer), set the length to the
// bytes written and keep a zero byte behind them; a decoded zero byte stays
// in the text and is counted.
#pragma once

#include <cstdint>

#include "runtime/core/strings.h"

namespace mrvm {

// Resolves C-style escapes over the text [0, length): \0 \a \b \f \n \r \t
// \v, \x with exactly two hexadecimal digits, and a backslash before any
// other byte gives that byte ("\\" one backslash, \q a q). \x without two
// digits inside the text gives 'x'; a final lone backslash is dropped.
void unescape(ByteString& text);

// Resolves %XX escapes up to the first zero byte (or the length); a '%'
// without two hexadecimal digits is kept as it is, and '+' stays '+'.
void decodeUriText(ByteString& text);

// The percent-encoded form of n bytes: controls, blank, bytes 0x7F and
// above and the unsafe characters " % < > [ \ ] ^ ` { | } become %XX (upper
// case). With `component` the reserved characters # $ & + , / : ; = ? @ are
// encoded too. The result's storage is reserved once for the worst case.
ByteString encodeUriText(const char* bytes, uint64_t n, bool component);

// Storage encodeUriText reserves for n bytes: every byte may become three,
// plus two terminators.
inline uint64_t encodedUriCapacity(uint64_t n) { return 3 * n + 2; }

} // namespace mrvm
