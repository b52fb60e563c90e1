// Conversion of byte texts between named charsets over iconv.
//
// Names go to iconv as given, options behind "//" included ("//TRANSLIT",
// "//IGNORE"; TRANSLIT follows LC_CTYPE, which the runtime sets to
// "C.UTF-8"). "UNICODE" means UTF-16LE. A "UTF-16" source decides its
// order by a leading byte-order mark (which is dropped) and is big-endian
// without one; a "UTF-16" target is written with a mark. A Windows code-page name that iconv
// refuses (CP65001, CP1200, CP20127, CP28591, ks_c_5601-1987, x-mac-roman
// and the like) is tried once more under its iconv name.
//
// Both functions only append. They answer true when the whole source was
// converted (also for an empty one), false when a name is unknown (nothing is
// appended then) or the input is invalid or incomplete (output of earlier
// steps stays). With "//IGNORE" on the target, invalid input is dropped and
// the conversion succeeds. Output comes in steps of at most 1,024 bytes, and a
// stateful target (ISO-2022-JP) is returned to its initial state at the end.
// errno is cleared first and left as the converter set it, for the callers'
// messages. No state is shared between calls.
#pragma once

#include <cstdint>

#include "natives/text/byte_buffer.h"
#include "runtime/core/strings.h"

namespace mrvm {

// Inserts the output at the destination's length, in front of its
// terminator, and recomputes the length up to the first zero byte.
bool convertCharset(const void* source, uint64_t count, ByteString& destination, const char* fromCharset,
                    const char* toCharset);
// Appends the output unchanged, zero bytes included.
bool convertCharsetBytes(const void* source, uint64_t count, ByteBuffer& destination, const char* fromCharset,
                         const char* toCharset);

} // namespace mrvm
