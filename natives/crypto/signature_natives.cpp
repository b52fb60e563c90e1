// The registration of /Signature; its natives are not built yet.
#include "natives/crypto/crypto_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Signature
constexpr const char* kSignatureFields[] = {"state", "internalhandle"};
constexpr NativeMethodSpec kSignatureEntries[] = {
    unavailable<"Signature.registrySignature">(kStatic),  // S0
    unavailable<"Signature.getInstance">(kStatic),  // S1
    unavailable<"Signature.newInstance">(),  // I0
    unavailable<"Signature.initVerify">(),  // I1
    unavailable<"Signature.initSign(/Key)">(),  // I2
    unavailable<"Signature.initSign(/Key,/*)">(),  // I3
    unavailable<"Signature.sign()">(),  // I4
    unavailable<"Signature.sign(/byte[],/int,/int)">(),  // I5
    unavailable<"Signature.verify">(),  // I6
    unavailable<"Signature.update">(),  // I7
    unavailable<"Signature.getAlgorithm">(),  // I8
    unavailable<"Signature.setParameter">(),  // I9
    unavailable<"Signature.getParameter">(),  // I10
    unavailable<"Signature.finalize">(kFinalizer),  // I11
};
constexpr NativeConstantSpec kSignatureConstants[] = {
    intConstant("SIGN", 2),
    intConstant("UNINITIALIZED", 0),
    intConstant("VERIFY", 3),
};

} // namespace

constinit const NativeClassEntries signatureNatives = {
    .path = "/Signature",
    .fields = kSignatureFields,
    .entries = kSignatureEntries,
    .constants = kSignatureConstants,
};

} // namespace mrvm
