// The AES stream of /Crypto's aes_ natives: a key taken from a text of up to
// 32 bytes, five modes, and the framing around the block cipher (chunking,
// optional PKCS#7-style padding, a feedback register kept from call to call).
#pragma once

#include <cstdint>
#include <string_view>

#include <openssl/evp.h>

namespace mrvm {

enum CryptoAesMode : int32_t {
    kAesCbc = 0,
    kAesCfb1 = 1,
    kAesCfb128 = 2,
    kAesCfb8 = 3,
    kAesEcb = 4,
};

// The padding argument that fills a short last CBC/ECB block with its length.
inline constexpr int32_t kAesPkcs5Padding = 2;

class CryptoAesStream {
public:
    // A stream for `key` (at most 32 bytes, zero-extended: under 16 bytes
    // AES-128, 16 to 23 AES-192, 24 and more AES-256), the first 16 bytes of
    // `iv` (zero-filled), a mode 0 to 4 and the direction; null when the mode
    // is outside 0 to 4 or the cipher cannot be set up.
    static CryptoAesStream* open(std::string_view key, std::string_view iv, int32_t mode, bool decrypt);
    ~CryptoAesStream();
    CryptoAesStream(const CryptoAesStream&) = delete;
    CryptoAesStream& operator=(const CryptoAesStream&) = delete;

    int32_t mode() const { return mode_; }

    // Runs `length` input bytes into `out` (which the caller has checked to
    // hold at least `length` bytes, and a multiple of 16 for CBC, ECB and
    // CFB-128); answers the byte count the mode reports.
    int32_t process(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outLength, int32_t padding);

private:
    CryptoAesStream() = default;
    int32_t blockModes(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outLength, int32_t padding);
    static void block(const unsigned char in[16], unsigned char out[16], const void* key);

    EVP_CIPHER_CTX* cipher_ = nullptr;  // raw single-block AES (ECB, no padding), owned
    bool decrypt_ = false;
    int32_t mode_ = kAesCbc;
    unsigned char register_[16] = {};  // starts as the IV; carries the chaining value
};

} // namespace mrvm
