// The peer of a /Cipher object: its algorithm, transformation names, the
// OpenSSL context its algorithm uses, and the output produced since init.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "natives/crypto/crypto_digest.h"
#include "natives/crypto/crypto_keys.h"
#include "runtime/core/held_value.h"

namespace mrvm {

// Output bytes that may hold plaintext or key material. A sensitive buffer
// is cleansed whenever its bytes move to a larger area and when it goes;
// one holding only ciphertext skips that.
class SecretBuffer {
public:
    explicit SecretBuffer(bool sensitive = true) : sensitive_(sensitive) {}
    ~SecretBuffer() { wipe(); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    void setSensitive(bool sensitive) { sensitive_ = sensitive; }

    // Room for `length` more bytes at the end, to be written and then
    // counted with commit.
    uint8_t* reserve(size_t length) {
        if (size_ + length > capacity_) {
            size_t capacity = std::max(size_ + length, capacity_ * 2);
            uint8_t* grown = takeSpare(capacity);
            if (!grown)
                grown = new uint8_t[capacity ? capacity : 1];
            if (size_)
                std::memcpy(grown, bytes_, size_);
            size_t kept = size_;
            wipe();
            bytes_ = grown;
            capacity_ = capacity;
            size_ = kept;
        }
        return bytes_ + size_;
    }
    void commit(size_t length) { size_ += length; }
    void append(const uint8_t* bytes, size_t length) {
        if (!length)
            return;
        std::memcpy(reserve(length), bytes, length);
        commit(length);
    }
    // Frees everything, cleansed first when sensitive.
    void wipe() {
        if (bytes_) {
            if (sensitive_)
                OPENSSL_cleanse(bytes_, capacity_);
            keepSpare(bytes_, capacity_);
        }
        bytes_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    // Each thread keeps the last large area freed for the next buffer that
    // fits it: a fresh megabyte from the system costs its page faults on
    // first write, more than AES-GCM over the same bytes.
    struct Spare {
        uint8_t* bytes = nullptr;
        size_t capacity = 0;
        ~Spare() { delete[] bytes; }
    };
    static constexpr size_t kMinSpare = 64u << 10;
    static constexpr size_t kMaxSpare = 16u << 20;
    static Spare& spare() {
        thread_local Spare kept;
        return kept;
    }
    // The kept area when it holds `capacity` bytes without wasting more than
    // its own size; null otherwise.
    static uint8_t* takeSpare(size_t capacity) {
        Spare& kept = spare();
        if (!kept.bytes || kept.capacity < capacity || kept.capacity > 2 * capacity)
            return nullptr;
        uint8_t* bytes = kept.bytes;
        kept.bytes = nullptr;
        kept.capacity = 0;
        return bytes;
    }
    static void keepSpare(uint8_t* bytes, size_t capacity) {
        if (capacity < kMinSpare || capacity > kMaxSpare) {
            delete[] bytes;
            return;
        }
        Spare& kept = spare();
        delete[] kept.bytes;
        kept.bytes = bytes;
        kept.capacity = capacity;
    }

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool sensitive_;
};

// What an AES cipher holds back from its data calls until doFinal.
enum class AesHolding : uint8_t {
    none,
    tag,         // a decryption's last tag bytes
    wholeInput,  // CCM (and its additional data), XTS and the key wraps
};

struct CipherState {
    int32_t algorithm = kAlgorithmNone;  // CryptoAlgorithm
    SecretBuffer pending;                // output of update and doFinal since init
    int32_t operation = 0;               // init's mode: 1 encrypt, 2 decrypt
    EVP_PKEY_CTX* pkeyContext = nullptr;  // RSA, owned
    EVP_PKEY* key = nullptr;              // RSA; freed only when ownsKey
    bool ownsKey = false;
    HeldValue keyObject;                  // the /Key of an RSA init, kept referenced
    MessageDigest* digest = nullptr;      // MD5, SHA-1, SHA256, SM3; owned
    EVP_MAC_CTX* hmac = nullptr;          // HmacSHA256, owned
    EVP_CIPHER_CTX* cipher = nullptr;     // AES, owned
    int32_t tagLength = 0;                // AEAD tag bytes from the transformation, 0 = none named
    int32_t tagBytes = 0;                 // the tag bytes init chose (AEAD modes: 16 when none named)
    AesHolding holding = AesHolding::none;
    SecretBuffer heldInput;               // input held back until doFinal
    SecretBuffer heldAad;                 // CCM's additional data, given with its message length
    std::string mode;                     // lower case
    std::string padding;                  // lower case
    std::string oaep;                     // "oaep" or empty
    std::string oaepDigest;               // lower case
    bool initialised = false;
    bool missingIv = false;  // an AEAD mode started without an IV: data calls fail
    bool finished = false;   // a digest or HMAC after doFinal

    explicit CipherState(int32_t algorithm_) : algorithm(algorithm_) {}
    CipherState(const CipherState&) = delete;
    CipherState& operator=(const CipherState&) = delete;
    ~CipherState() {
        if (ownsKey)
            EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(pkeyContext);
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(hmac);
        delete digest;
    }
};

} // namespace mrvm
