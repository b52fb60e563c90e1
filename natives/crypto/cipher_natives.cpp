// The registration of /Cipher; its natives are not built yet.
#include "natives/crypto/crypto_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Cipher
constexpr const char* kCipherFields[] = {"internalhandle"};
constexpr NativeMethodSpec kCipherEntries[] = {
    unavailable<"Cipher.getInstance">(kStatic),  // S0
    unavailable<"Cipher.registryCipher">(kStatic),  // S1
    unavailable<"Cipher.getSupportAlgorithms">(kStatic),  // S2
    unavailable<"Cipher.newInstance">(),  // I0
    unavailable<"Cipher.init">(),  // I1
    unavailable<"Cipher.update">(),  // I2
    unavailable<"Cipher.updateAAD">(),  // I3
    unavailable<"Cipher.transform">(),  // I4
    unavailable<"Cipher.doFinal">(),  // I5
    unavailable<"Cipher.getIV">(),  // I6
    unavailable<"Cipher.getOutputSize">(),  // I7
    unavailable<"Cipher.getBlockSize">(),  // I8
    unavailable<"Cipher.getAlgorithm">(),  // I9
    unavailable<"Cipher.finalize">(kFinalizer),  // I10
};
constexpr NativeConstantSpec kCipherConstants[] = {
    intConstant("ENCRYPT_MODE", 1),
    intConstant("DECRYPT_MODE", 2),
    intConstant("WRAP_MODE", 3),
    intConstant("UNWRAP_MODE", 4),
};

} // namespace

constinit const NativeClassEntries cipherNatives = {
    .path = "/Cipher",
    .fields = kCipherFields,
    .entries = kCipherEntries,
    .constants = kCipherConstants,
};

} // namespace mrvm
