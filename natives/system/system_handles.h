// Raw handles of /_system_: files and devices (serial ports among them)
// opened by path and handed to the program as table numbers from 1, with
// reads, writes, seeks and the serial-port settings.
#pragma once

#include <cstdint>

#include "natives/support/native.h"

namespace mrvm {

// The Linux open flags for the program's open flags (READ 4, WRITE 1,
// READWRITE 2, CREATE, EXCL, TRUNC, APPEND); O_CLOEXEC | O_NOCTTY always.
int rawOpenFlags(int32_t flags);

// The byte range of a buffer native's arguments (buf: byte[], pos, len)
// from argument `first`: `bytes` null when the native answers 0 at once (a
// null buf or len <= 0), false with the exception raised for another array
// type, a negative pos or a range beyond the array. `count` is capped to 32
// bits.
bool bufferArgument(Context* context, const ArgumentWindow& args, uint64_t first, uint8_t*& bytes,
                    int32_t& count);

MRVM_NATIVE(systemOpen);
MRVM_NATIVE(systemClose);
MRVM_NATIVE(systemSeek);
MRVM_NATIVE(systemGetSeek);
MRVM_NATIVE(systemGetLength);
MRVM_NATIVE(systemRead);
MRVM_NATIVE(systemWrite);
// Quillon's: a null buffer raises "buffer is null" (read), "data is null" (write).
MRVM_NATIVE(systemReadQuillon);
MRVM_NATIVE(systemWriteQuillon);
MRVM_NATIVE(systemChbufsize);
MRVM_NATIVE(systemChbaudrate);
MRVM_NATIVE(systemChparity);
MRVM_NATIVE(systemChstopbit);

} // namespace mrvm
