// The algorithm numbers the object-style crypto classes share, and the /Key
// peer (KeyRecord) that /Key creates and /Cipher, /Signature and
// /X509Certificate read.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "natives/crypto/value_map.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

// Algorithm numbers as /Cipher and /Key peers carry them; 0 means none set,
// 7 is never assigned.
enum CryptoAlgorithm : int32_t {
    kAlgorithmNone = 0,
    kAlgorithmAes = 1,
    kAlgorithmRsa = 2,
    kAlgorithmMd5 = 3,
    kAlgorithmHmacSha256 = 4,
    kAlgorithmSha1 = 5,
    kAlgorithmSha256 = 6,
    kAlgorithmSm3 = 8,
};

// The name the classes answer for an algorithm number; null for a number
// outside the table.
inline const char* cryptoAlgorithmName(int32_t algorithm) {
    switch (algorithm) {
    case kAlgorithmAes: return "AES";
    case kAlgorithmRsa: return "RSA";
    case kAlgorithmMd5: return "MD5";
    case kAlgorithmHmacSha256: return "HmacSHA256";
    case kAlgorithmSha1: return "SHA-1";
    case kAlgorithmSha256: return "SHA256";
    case kAlgorithmSm3: return "SM3";
    default: return nullptr;
    }
}

// Key kinds as KeyFactory.generateKey receives them (any value is kept).
enum KeyKind : int32_t {
    kKeyPublic = 1,
    kKeyPrivate = 2,
    kKeySecret = 3,
};

// An allocator over OpenSSL's heap that wipes what it frees, so that key
// bytes never linger in released memory (a vector's growth frees its old
// block through it too).
template <class T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) {}
    T* allocate(size_t n) {
        void* block = OPENSSL_malloc(n ? n * sizeof(T) : 1);
        if (!block)
            outOfMemory();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) { OPENSSL_clear_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const CleansingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<unsigned char, CleansingAllocator<unsigned char>>;

// The peer of a /Key object, owned by it and freed by its finalizer.
// Key material never stays behind in freed memory: the bytes are cleansed
// whenever they are replaced, moved by growth or the record goes.
struct KeyRecord {
    int32_t algorithm = kAlgorithmNone;  // CryptoAlgorithm
    int32_t kind = 0;                    // KeyKind, as given
    SecretBytes bytes;                   // the key bytes in `format`
    EVP_PKEY* parsedKey = nullptr;       // owned (a certificate's key); takes precedence over the bytes
    std::string format;                  // "DER", "PEM" or the text load received
    ValueMap params;                     // name to value (RSA_bitsLength, RSA_e, ...)

    KeyRecord() = default;
    KeyRecord(int32_t algorithm_, int32_t kind_) : algorithm(algorithm_), kind(kind_) {}
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
    ~KeyRecord() { clearKey(); }

    const uint8_t* data() const { return bytes.empty() ? nullptr : bytes.data(); }
    size_t size() const { return bytes.size(); }

    // Replaces the key bytes with a copy of `data` in a block of their own;
    // the old block is wiped as it goes.
    void setBytes(const uint8_t* data, size_t length) {
        SecretBytes copy(data, data + length);
        bytes.swap(copy);
    }
    // Stores bytes in a format: an empty format becomes "PEM" for bytes that
    // begin with five dashes and "DER" otherwise. A parsed key stays.
    void setData(const uint8_t* data, size_t length, std::string_view formatText) {
        setBytes(data, length);
        if (!formatText.empty())
            format.assign(formatText);
        else
            format = length >= 5 && std::string_view(reinterpret_cast<const char*>(data), 5) == "-----" ? "PEM" : "DER";
    }
    // Drops the parsed key and the key bytes.
    void clearKey() {
        EVP_PKEY_free(parsedKey);
        parsedKey = nullptr;
        OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.clear();
    }
};

} // namespace mrvm
