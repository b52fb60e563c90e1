// The peer of a /Key object, shared by the crypto classes that read keys.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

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

// The key material of a /Key: owned by its object and freed by its finalizer.
struct CryptoKey {
    int32_t algorithm = 0;     // 1 AES, 2 RSA, 3 MD5, 4 HmacSHA256, 5 SHA-1; 0 none
    int32_t kind = 0;          // 1 public, 2 private, 3 secret; any value is kept as given
    SecretBytes bytes;         // the key bytes in `format`
    EVP_PKEY* pkey = nullptr;  // a parsed key (a certificate's), owned; it takes precedence over the bytes
    std::string format;        // "DER", "PEM", or the text load received
    std::map<std::string, Value> params;  // free-form parameters; each value holds an external reference

    CryptoKey(int32_t algorithm, int32_t kind) : algorithm(algorithm), kind(kind) {}
    CryptoKey(const CryptoKey&) = delete;
    CryptoKey& operator=(const CryptoKey&) = delete;
    ~CryptoKey() {
        clearKey();
        for (auto& entry : params)
            entry.second.clear();
    }

    // Replaces the key bytes, wiping the old ones in place first.
    void setBytes(const unsigned char* data, size_t size) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.assign(data, data + size);
    }
    // Stores bytes in a format: an empty format becomes "PEM" for bytes that
    // begin with five dashes and "DER" otherwise. A parsed key stays.
    void setData(const unsigned char* data, size_t size, std::string_view formatText) {
        setBytes(data, size);
        if (!formatText.empty())
            format.assign(formatText);
        else
            format = size >= 5 && std::string_view(reinterpret_cast<const char*>(data), 5) == "-----" ? "PEM" : "DER";
    }
    // Drops the parsed key and the bytes.
    void clearKey() {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
        OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.clear();
    }
};

} // namespace mrvm
