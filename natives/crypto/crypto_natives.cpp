// The registration of /Crypto; its natives are not built yet.
#include "natives/crypto/crypto_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;

// /Crypto
constexpr NativeMethodSpec kCryptoEntries[] = {
    unavailable<"Crypto.md5_init">(kStatic),  // S0
    unavailable<"Crypto.md5_update">(kStatic),  // S1
    unavailable<"Crypto.md5_final">(kStatic),  // S2
    unavailable<"Crypto.md5_result">(kStatic),  // S3
    unavailable<"Crypto.md5_close">(kStatic),  // S4
    unavailable<"Crypto.sha1_init">(kStatic),  // S5
    unavailable<"Crypto.sha1_update">(kStatic),  // S6
    unavailable<"Crypto.sha1_final">(kStatic),  // S7
    unavailable<"Crypto.sha1_result">(kStatic),  // S8
    unavailable<"Crypto.sha1_close">(kStatic),  // S9
    unavailable<"Crypto.rsa_init">(kStatic),  // S10
    unavailable<"Crypto.rsa_loadFromPublicKey">(kStatic),  // S11
    unavailable<"Crypto.rsa_loadFromPrivateKey">(kStatic),  // S12
    unavailable<"Crypto.rsa_create">(kStatic),  // S13
    unavailable<"Crypto.rsa_publicEncrypto">(kStatic),  // S14
    unavailable<"Crypto.rsa_privateDecrypto">(kStatic),  // S15
    unavailable<"Crypto.rsa_privateEncrypto">(kStatic),  // S16
    unavailable<"Crypto.rsa_publicDecrypto">(kStatic),  // S17
    unavailable<"Crypto.rsa_getPrivateKey">(kStatic),  // S18
    unavailable<"Crypto.rsa_getPublicKey">(kStatic),  // S19
    unavailable<"Crypto.rsa_decryptoMaxSize">(kStatic),  // S20
    unavailable<"Crypto.rsa_encryptoMaxSize">(kStatic),  // S21
    unavailable<"Crypto.rsa_close">(kStatic),  // S22
    unavailable<"Crypto.aes_open">(kStatic),  // S23
    unavailable<"Crypto.aes_encrypt">(kStatic),  // S24
    unavailable<"Crypto.aes_close">(kStatic),  // S25
    unavailable<"Crypto.sm3_init">(kStatic),  // S26
    unavailable<"Crypto.sm3_update">(kStatic),  // S27
    unavailable<"Crypto.sm3_final">(kStatic),  // S28
    unavailable<"Crypto.sm3_result">(kStatic),  // S29
    unavailable<"Crypto.sm3_close">(kStatic),  // S30
};
constexpr NativeConstantSpec kCryptoConstants[] = {
    intConstant("NoPadding", 0),
    intConstant("PKCS1Padding", 1),
    intConstant("PKCS5Padding", 2),
    intConstant("SSLV23Padding", 3),
    intConstant("ZerosPadding", 4),
    intConstant("AES_CBC", 0),
    intConstant("AES_CFB1", 1),
    intConstant("AES_CFB128", 2),
    intConstant("AES_CFB8", 3),
    intConstant("AES_ECB", 4),
};

} // namespace

constinit const NativeClassEntries cryptoNatives = {
    .path = "/Crypto",
    .entries = kCryptoEntries,
    .constants = kCryptoConstants,
};

} // namespace mrvm
