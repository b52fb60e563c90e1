// Raw RSA operations (no digest) on an EVP key, as /Crypto and /Cipher use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

namespace mrvm {

enum class RsaOperation { publicEncrypt, privateDecrypt, privateEncrypt, publicDecrypt };

// OpenSSL 1.1's number of the SSLv23 padding, which OpenSSL 3 dropped:
// PKCS #1 v1.5 type 2 whose last eight padding bytes are 0x03, built here
// over raw RSA. Only public encryption and private decryption take it.
constexpr int kRsaSslv23Padding = 2;

// The key's modulus size in bytes: what every raw operation's output can take;
// 0 for no key or a key that is not RSA.
int rsaKeySize(const EVP_PKEY* key);

// Runs one raw RSA operation with an OpenSSL RSA padding number (or
// kRsaSslv23Padding) over `in` into `out`, which holds rsaKeySize(key)
// bytes; answers the output length, or -1 when refused (bad padding, data
// or key).
int rsaRawOperation(EVP_PKEY* key, RsaOperation operation, int padding, const uint8_t* in, size_t length,
                    uint8_t* out);

// The RSA key of PKCS#1 DER bytes, private or public; null when the bytes
// hold no such key. The caller owns it.
EVP_PKEY* rsaFromDer(const uint8_t* der, size_t length, bool privateKey);

// A new RSA key of `bits` with exponent `exponent`; null when OpenSSL refuses.
EVP_PKEY* rsaGenerate(int bits, uint64_t exponent);

} // namespace mrvm
