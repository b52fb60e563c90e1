// /Crypto's AES stream over one raw AES block function (EVP in ECB mode, no
// padding) and OpenSSL's generic mode routines.
#include "natives/crypto/crypto_aes.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/modes.h>

namespace mrvm {

CryptoAesStream* CryptoAesStream::open(std::string_view key, std::string_view iv, int32_t mode, bool decrypt) {
    if (mode < kAesCbc || mode > kAesEcb)
        return nullptr;
    unsigned char keyBytes[32] = {};
    if (!key.empty())
        std::memcpy(keyBytes, key.data(), std::min<size_t>(key.size(), 32));
    const EVP_CIPHER* cipher = key.size() < 16   ? EVP_aes_128_ecb()
                               : key.size() < 24 ? EVP_aes_192_ecb()
                                                 : EVP_aes_256_ecb();
    auto* stream = new CryptoAesStream;
    stream->decrypt_ = decrypt;
    stream->mode_ = mode;
    if (!iv.empty())
        std::memcpy(stream->register_, iv.data(), std::min<size_t>(iv.size(), 16));
    // CFB runs the block cipher forwards in both directions.
    bool decryptSchedule = decrypt && (mode == kAesCbc || mode == kAesEcb);
    stream->cipher_ = EVP_CIPHER_CTX_new();
    bool ready = stream->cipher_ &&
                 EVP_CipherInit_ex(stream->cipher_, cipher, nullptr, keyBytes, nullptr, decryptSchedule ? 0 : 1) == 1 &&
                 EVP_CIPHER_CTX_set_padding(stream->cipher_, 0) == 1;
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    if (!ready) {
        delete stream;
        return nullptr;
    }
    return stream;
}

CryptoAesStream::~CryptoAesStream() {
    EVP_CIPHER_CTX_free(cipher_);  // cleanses the key schedule
    OPENSSL_cleanse(register_, sizeof register_);
}

// The block128_f the mode routines call; `key` is the stream's EVP context.
void CryptoAesStream::block(const unsigned char in[16], unsigned char out[16], const void* key) {
    int written = 0;
    EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(const_cast<void*>(key)), out, &written, in, 16);
}

int32_t CryptoAesStream::process(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outLength,
                                 int32_t padding) {
    if (length == 0)
        return 0;
    const int encrypt = decrypt_ ? 0 : 1;
    switch (mode_) {
    case kAesCbc:
    case kAesEcb: return blockModes(in, length, out, outLength, padding);
    case kAesCfb1:
        for (uint32_t i = 0; i < length; i++) {
            int position = 0;
            CRYPTO_cfb128_1_encrypt(in + i, out + i, 8, cipher_, register_, &position, encrypt, block);
        }
        return static_cast<int32_t>(length);
    case kAesCfb128:
        // Each 16-byte chunk starts a new block from the register, even after
        // a short chunk of an earlier call left it partly used.
        for (uint32_t at = 0; at < length; at += 16) {
            uint32_t n = std::min<uint32_t>(16, length - at);
            unsigned char chunk[16] = {};
            std::memcpy(chunk, in + at, n);
            int position = 0;
            CRYPTO_cfb128_encrypt(chunk, out + at, n, cipher_, register_, &position, encrypt, block);
        }
        return static_cast<int32_t>(length);
    case kAesCfb8:
        for (uint32_t i = 0; i < length; i++) {
            unsigned char keystream[16];
            block(register_, keystream, cipher_);
            uint8_t input = in[i];
            uint8_t output = input ^ keystream[0];
            out[i] = output;
            std::memmove(register_, register_ + 1, 15);
            register_[15] = decrypt_ ? input : output;
        }
        return static_cast<int32_t>(length);
    default: return 0;
    }
}

// CBC and ECB: 16-byte chunks, each copied into a zero-filled block; a short
// last chunk is padded with its shortfall when encrypting with padding 2.
int32_t CryptoAesStream::blockModes(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t outLength,
                                    int32_t padding) {
    uint32_t chunks = (length + 15) / 16;
    for (uint32_t c = 0; c < chunks; c++) {
        uint32_t at = c * 16;
        uint32_t n = std::min<uint32_t>(16, length - at);
        unsigned char chunk[16] = {};
        std::memcpy(chunk, in + at, n);
        if (!decrypt_ && n < 16 && padding == kAesPkcs5Padding)
            std::memset(chunk + n, static_cast<int>(16 - n), 16 - n);
        unsigned char result[16];
        if (mode_ == kAesEcb)
            block(chunk, result, cipher_);
        else if (decrypt_)
            CRYPTO_cbc128_decrypt(chunk, result, 16, cipher_, register_, block);
        else
            CRYPTO_cbc128_encrypt(chunk, result, 16, cipher_, register_, block);
        if (at + 16 <= outLength)
            std::memcpy(out + at, result, 16);
        OPENSSL_cleanse(chunk, sizeof chunk);
    }
    return static_cast<int32_t>(chunks * 16);
}

} // namespace mrvm
