// Raw RSA through EVP_PKEY. X9.31 padding is the exception: EVP refuses it
// without a digest, so the raw form goes through the RSA key's own
// operations, the one place the deprecated interface is kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "natives/crypto/crypto_rsa.h"

#include <memory>

#include <openssl/bn.h>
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
