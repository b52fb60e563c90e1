// SM3 (GB/T 32905-2016) in the program's own code, for builds that do not
// take the digest from OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvm {

struct Sm3Context {
    uint32_t countLow = 0;   // bytes absorbed, low 32 bits
    uint32_t countHigh = 0;  // carries of countLow
    uint32_t state[8] = {};  // chaining value
    uint8_t block[64] = {};  // buffered input: countLow % 64 bytes
    uint8_t unused[128] = {};  // kept for the context's layout; SM3 does not touch it
    uint8_t digest[32] = {};  // written by sm3Final
};

// Starts a message: count 0, the standard's initial value.
void sm3Init(Sm3Context& context);
// Absorbs `length` bytes; a length of 0 or less does nothing.
void sm3Update(Sm3Context& context, const uint8_t* data, int64_t length);
// Pads, absorbs the bit length and writes the 32-byte digest to `out`.
void sm3Final(Sm3Context& context, uint8_t out[32]);
// The compression function over one 64-byte block.
void sm3Compress(Sm3Context& context, const uint8_t block[64]);

} // namespace mrvm
