// The algorithm numbers the object-style crypto classes share, and the /Key
// peer (KeyRecord) that /Cipher, /Signature and /X509Certificate read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "natives/crypto/value_map.h"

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

// The peer of a /Key object, owned by it and freed by its finalizer.
// Key material never stays behind in freed memory: the bytes are cleansed
// whenever they are replaced or the record goes.
struct KeyRecord {
    int32_t algorithm = kAlgorithmNone;  // CryptoAlgorithm
    int32_t kind = 0;                    // KeyKind, as given
    EVP_PKEY* parsedKey = nullptr;       // owned; takes precedence over the bytes when set
    std::string format;                  // "DER", "PEM" or the text load received
    ValueMap params;                     // name to value (RSA_bitsLength, RSA_e, ...)

    KeyRecord() = default;
    KeyRecord(int32_t algorithm_, int32_t kind_) : algorithm(algorithm_), kind(kind_) {}
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
    ~KeyRecord() { clearKey(); }

    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

    // Replaces the key bytes with a copy of `bytes`; the old bytes are
    // cleansed before they are freed.
    void setBytes(const uint8_t* bytes, size_t length) {
        std::unique_ptr<uint8_t[]> copy;
        if (length) {
            copy = std::make_unique<uint8_t[]>(length);
            std::copy(bytes, bytes + length, copy.get());
        }
        dropBytes();
        bytes_ = std::move(copy);
        size_ = length;
    }

    // Drops the parsed key and the key bytes.
    void clearKey() {
        EVP_PKEY_free(parsedKey);
        parsedKey = nullptr;
        dropBytes();
    }

private:
    void dropBytes() {
        if (bytes_)
            OPENSSL_cleanse(bytes_.get(), size_);
        bytes_.reset();
        size_ = 0;
    }

    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

} // namespace mrvm
