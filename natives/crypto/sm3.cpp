// SM3 after the standard: message expansion to W0..W67 and W'0..W'63, 64
// rounds, the chaining value XORed with the round result.
#include "natives/crypto/sm3.h"

#include <cstring>

namespace mrvm {

namespace {

// Computes a 32-byte SM3 digest over input that arrives in pieces of any size. sm3Init must come
// first. sm3Update then counts the bytes, compresses whole blocks straight from the caller's data
// and keeps the remainder in the context. sm3Final feeds padding and length through that same
// update path, so it changes the state, and the context needs sm3Init again before another
// message.
constexpr uint32_t kInitialValue[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                       0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

inline uint32_t rotl(uint32_t x, unsigned n) {
    n &= 31;
    // Rounds 0 and 32 rotate by 0 after the mask; without this test they would shift a 32-bit
    // value by 32, which is undefined.
    return n ? (x << n) | (x >> (32 - n)) : x;
}
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t readBigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void writeBigEndian(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

void sm3Init(Sm3Context& context) {
    context = Sm3Context{};
    std::memcpy(context.state, kInitialValue, sizeof kInitialValue);
}

void sm3Compress(Sm3Context& context, const uint8_t block[64]) {
    uint32_t w[68];
    uint32_t w1[64];
    for (int j = 0; j < 16; j++)
        w[j] = readBigEndian(block + 4 * j);
    for (int j = 16; j < 68; j++)
        w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    // Reads up to w[67], which is why the expansion runs to 68 words for 64 rounds.
    for (int j = 0; j < 64; j++)
        w1[j] = w[j] ^ w[j + 4];
    uint32_t a = context.state[0], b = context.state[1], c = context.state[2], d = context.state[3];
    uint32_t e = context.state[4], f = context.state[5], g = context.state[6], h = context.state[7];
    for (int j = 0; j < 64; j++) {
        uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
        uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, unsigned(j)), 7);
        uint32_t ss2 = ss1 ^ rotl(a, 12);
        uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
        uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
        uint32_t tt1 = ff + d + ss2 + w1[j];
        uint32_t tt2 = gg + h + ss1 + w[j];
        // Each register is copied before it is overwritten, so this order matters.
        d = c;
        c = rotl(b, 9);
        b = a;
        a = tt1;
        h = g;
        g = rotl(f, 19);
        f = e;
        e = p0(tt2);
    }
    context.state[0] ^= a;
    context.state[1] ^= b;
    context.state[2] ^= c;
    context.state[3] ^= d;
    context.state[4] ^= e;
    context.state[5] ^= f;
    context.state[6] ^= g;
    context.state[7] ^= h;
}

void sm3Update(Sm3Context& context, const uint8_t* data, int64_t length) {
    if (length <= 0)
        return;
    uint32_t filled = context.countLow % 64;
    uint32_t before = context.countLow;
    context.countLow += static_cast<uint32_t>(length);
    // Unsigned wrap shows as a smaller sum: 0xFFFFFFF0 + 0x20 gives 0x10, so one carry is due.
    if (context.countLow < before)
        context.countHigh++;
    context.countHigh += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32);
    size_t left = static_cast<size_t>(length);
    if (filled > 0) {
        size_t room = 64 - filled;
        if (left < room) {
            std::memcpy(context.block + filled, data, left);
            return;
        }
        std::memcpy(context.block + filled, data, room);
        sm3Compress(context, context.block);
        data += room;
        left -= room;
    }
    for (; left >= 64; data += 64, left -= 64)
        sm3Compress(context, data);
    // The buffer is empty here, so the remaining 0 to 63 bytes go to its start.
    std::memcpy(context.block, data, left);
}

void sm3Final(Sm3Context& context, uint8_t out[32]) {
    uint8_t length[8];
    // The bit length must be taken before the padding, since sm3Update advances the counters.
    writeBigEndian(length, (context.countHigh << 3) | (context.countLow >> 29));
    writeBigEndian(length + 4, context.countLow << 3);
    static const uint8_t kPadding[64] = {0x80};
    uint32_t r = context.countLow % 64;
    // Pads to 56 bytes modulo 64, leaving 8 for the length: r = 3 adds 53 bytes, r = 60 adds 60
    // and spills into a second block.
    sm3Update(context, kPadding, r < 56 ? 56 - r : 120 - r);
    sm3Update(context, length, 8);
    for (int i = 0; i < 8; i++)
        writeBigEndian(context.digest + 4 * i, context.state[i]);
    std::memcpy(out, context.digest, 32);
}

} // namespace mrvm
