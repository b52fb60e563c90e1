// Raw RSA through EVP_PKEY. X9.31 padding is the exception: EVP refuses it
// without a digest, so the raw form goes through the RSA key's own
// operations, the one place the deprecated interface is kept. The SSLv23
// padding, gone from OpenSSL 3, is built here over RSA without padding.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "natives/crypto/crypto_rsa.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace mrvm {

namespace {

struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

int rawX931(EVP_PKEY* key, RsaOperation operation, const uint8_t* in, size_t length, uint8_t* out) {
    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key));
    if (!rsa || length > static_cast<size_t>(RSA_size(rsa)))
        return -1;
    int n = -1;
    if (operation == RsaOperation::privateEncrypt)
        n = RSA_private_encrypt(static_cast<int>(length), in, out, rsa, RSA_X931_PADDING);
    else if (operation == RsaOperation::publicDecrypt)
        n = RSA_public_decrypt(static_cast<int>(length), in, out, rsa, RSA_X931_PADDING);
    return n < 0 ? -1 : n;
}

// One operation through EVP with an OpenSSL padding number.
int rawEvp(EVP_PKEY* key, int size, RsaOperation operation, int padding, const uint8_t* in, size_t length,
           uint8_t* out) {
    PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context)
        return -1;
    int ready = 0;
    switch (operation) {
    case RsaOperation::publicEncrypt: ready = EVP_PKEY_encrypt_init(context.get()); break;
    case RsaOperation::privateDecrypt: ready = EVP_PKEY_decrypt_init(context.get()); break;
    case RsaOperation::privateEncrypt: ready = EVP_PKEY_sign_init(context.get()); break;
    case RsaOperation::publicDecrypt: ready = EVP_PKEY_verify_recover_init(context.get()); break;
    }
    if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) <= 0)
        return -1;
    size_t written = static_cast<size_t>(size);
    int done = 0;
    switch (operation) {
    case RsaOperation::publicEncrypt: done = EVP_PKEY_encrypt(context.get(), out, &written, in, length); break;
    case RsaOperation::privateDecrypt: done = EVP_PKEY_decrypt(context.get(), out, &written, in, length); break;
    case RsaOperation::privateEncrypt: done = EVP_PKEY_sign(context.get(), out, &written, in, length); break;
    case RsaOperation::publicDecrypt:
        done = EVP_PKEY_verify_recover(context.get(), out, &written, in, length);
        break;
    }
    if (done <= 0 || written > static_cast<size_t>(size))
        return -1;
    return static_cast<int>(written);
}

// Masks for the padding check: all ones for true, 0 for false, computed
// without branches on the values. The barrier keeps the compiler from
// turning a mask back into a branch.
uint32_t opaque(uint32_t value) {
    __asm__("" : "+r"(value));
    return value;
}
uint32_t maskOfTopBit(uint32_t a) { return 0u - (a >> 31); }
uint32_t maskIsZero(uint32_t a) { return maskOfTopBit(opaque(~a & (a - 1))); }
uint32_t maskEquals(uint32_t a, uint32_t b) { return maskIsZero(a ^ b); }
uint32_t maskLess(uint32_t a, uint32_t b) { return maskOfTopBit(opaque(a ^ ((a ^ b) | ((a - b) ^ b)))); }
uint32_t maskSelect(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

// The SSLv23 block: 00 02, nonzero random bytes, eight 0x03, 00, the data.
constexpr size_t kPkcs1Overhead = RSA_PKCS1_PADDING_SIZE;
constexpr size_t kRollbackMarks = 8;  // the 0x03 bytes before the separator
constexpr uint8_t kRollbackMark = 3;

// A block of the key's size, cleansed when it goes.
struct SecretBlock {
    std::vector<uint8_t> bytes;
    explicit SecretBlock(size_t size) : bytes(size) {}
    ~SecretBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
};

// Pads `in` into a block of the key's size and encrypts it with the public
// key. Data longer than the size less 11 bytes is refused, as PKCS #1 does.
int sslv23Encrypt(EVP_PKEY* key, size_t size, const uint8_t* in, size_t length, uint8_t* out) {
    if (size < kPkcs1Overhead || length > size - kPkcs1Overhead)
        return -1;
    SecretBlock block(size);
    uint8_t* p = block.bytes.data();
    p[0] = 0;
    p[1] = 2;
    size_t randomCount = size - 3 - kRollbackMarks - length;
    uint8_t* random = p + 2;
    if (RAND_bytes(random, static_cast<int>(randomCount)) <= 0)
        return -1;
    for (size_t i = 0; i < randomCount; ++i)
        while (random[i] == 0)
            if (RAND_bytes(random + i, 1) <= 0)
                return -1;
    std::memset(random + randomCount, kRollbackMark, kRollbackMarks);
    p[size - length - 1] = 0;
    std::memcpy(p + size - length, in, length);
    return rawEvp(key, static_cast<int>(size), RsaOperation::publicEncrypt, RSA_NO_PADDING, p, size, out);
}

// Decrypts with the private key and checks the type-2 padding as a whole:
// 00 02, at least eight nonzero bytes, a zero separator, and not eight
// 0x03 bytes just before it (a sender that could have used SSLv3). The
// check runs without branches on the block, so every refusal looks alike
// and takes the same time; only the outcome and the data's length show.
int sslv23Decrypt(EVP_PKEY* key, size_t size, const uint8_t* in, size_t length, uint8_t* out) {
    if (size < kPkcs1Overhead)
        return -1;
    SecretBlock block(size);
    const uint8_t* p = block.bytes.data();
    int opened = rawEvp(key, static_cast<int>(size), RsaOperation::privateDecrypt, RSA_NO_PADDING, in, length,
                        block.bytes.data());
    if (opened != static_cast<int>(size))
        return -1;
    uint32_t good = maskIsZero(p[0]) & maskEquals(p[1], 2);
    uint32_t foundZero = 0;
    uint32_t zeroIndex = 0;
    uint32_t marksInRow = 0;  // 0x03 bytes just before the first zero
    for (size_t i = 2; i < size; ++i) {
        uint32_t isZero = maskIsZero(p[i]);
        zeroIndex = maskSelect(isZero & ~foundZero, static_cast<uint32_t>(i), zeroIndex);
        foundZero |= isZero;
        marksInRow += 1 & ~foundZero;
        marksInRow &= foundZero | maskEquals(p[i], kRollbackMark);
    }
    // No zero leaves zeroIndex at 0, which fails the length test too.
    good &= ~maskLess(zeroIndex, 2 + kRollbackMarks);
    good &= maskLess(marksInRow, kRollbackMarks);
    if (!opaque(good))  // one branch, on the outcome alone
        return -1;
    size_t dataLength = size - zeroIndex - 1;
    std::memcpy(out, p + zeroIndex + 1, dataLength);
    return static_cast<int>(dataLength);
}

} // namespace

int rsaKeySize(const EVP_PKEY* key) {
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return 0;
    return EVP_PKEY_get_size(key);
}

int rsaRawOperation(EVP_PKEY* key, RsaOperation operation, int padding, const uint8_t* in, size_t length,
                    uint8_t* out) {
    int size = rsaKeySize(key);
    if (size <= 0)
        return -1;
    if (padding == RSA_X931_PADDING)
        return rawX931(key, operation, in, length, out);
    if (padding == kRsaSslv23Padding) {
        // Signing and recovery with it are refused, as OpenSSL 1.1 did.
        if (operation == RsaOperation::publicEncrypt)
            return sslv23Encrypt(key, static_cast<size_t>(size), in, length, out);
        if (operation == RsaOperation::privateDecrypt)
            return sslv23Decrypt(key, static_cast<size_t>(size), in, length, out);
        return -1;
    }
    return rawEvp(key, size, operation, padding, in, length, out);
}

EVP_PKEY* rsaFromDer(const uint8_t* der, size_t length, bool privateKey) {
    const unsigned char* in = der;
    long size = static_cast<long>(length);
    return privateKey ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &in, size)
                      : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &in, size);
}

EVP_PKEY* rsaGenerate(int bits, uint64_t exponent) {
    PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0)
        return nullptr;
    BIGNUM* e = BN_new();
    if (!e || !BN_set_word(e, exponent) || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e) <= 0) {
        BN_free(e);
        return nullptr;
    }
    BN_free(e);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(context.get(), &key) <= 0)
        return nullptr;
    return key;
}

} // namespace mrvm
