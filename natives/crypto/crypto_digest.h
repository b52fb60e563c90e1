// One message digest behind a /Crypto handle or a /Cipher: an EVP digest
// (fetched once per algorithm) with its finished result.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

namespace mrvm {

enum class DigestKind : uint8_t { md5, sha1, sha256, sm3 };

// The digest's EVP algorithm, fetched at its first use and kept for the run.
const EVP_MD* digestAlgorithm(DigestKind kind);

struct MessageDigest {
    EVP_MD_CTX* context = nullptr;  // owned
    unsigned char result[EVP_MAX_MD_SIZE] = {};
    unsigned length = 0;            // bytes in result
    bool finished = false;

    // A digest in its initial state; null when OpenSSL cannot make one.
    static MessageDigest* start(DigestKind kind);
    ~MessageDigest() { EVP_MD_CTX_free(context); }

    bool update(const uint8_t* data, size_t size) { return EVP_DigestUpdate(context, data, size) == 1; }
    bool finish() {
        finished = EVP_DigestFinal_ex(context, result, &length) == 1;
        return finished;
    }
};

} // namespace mrvm
