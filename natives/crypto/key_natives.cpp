// The registration of /Key and /KeyFactory; their natives are not built yet.
#include "natives/crypto/crypto_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Key
constexpr const char* kKeyFields[] = {"internalhandle"};
constexpr NativeMethodSpec kKeyEntries[] = {
    unavailable<"Key.create">(),  // I0
    unavailable<"Key.setParam">(),  // I1
    unavailable<"Key.getParam">(),  // I2
    unavailable<"Key.load(/byte[],/int,/int,/String)">(),  // I3
    unavailable<"Key.load(/String,/String)">(),  // I4
    unavailable<"Key.getAlgorithm">(),  // I5
    unavailable<"Key.getFormat">(),  // I6
    unavailable<"Key.keyType">(),  // I7
    unavailable<"Key.getData">(),  // I8
    unavailable<"Key.length">(),  // I9
    unavailable<"Key.translateKey">(),  // I10
    unavailable<"Key.finalize">(kFinalizer),  // I11
};
constexpr NativeConstantSpec kKeyConstants[] = {
    intConstant("PUBLIC_KEY", 1),
    intConstant("PRIVATE_KEY", 2),
    intConstant("SECRET_KEY", 3),
    intConstant("RSA_E_3", 3),
    intConstant("RSA_E_17", 17),
    intConstant("RSA_E_F4", 65537),
    textConstant("RSA_BITS", "RSA_bitsLength"),
    textConstant("RSA_e", "RSA_e"),
};

// /KeyFactory
constexpr NativeMethodSpec kKeyFactoryEntries[] = {
    unavailable<"KeyFactory.getInstance">(kStatic),  // S0
    unavailable<"KeyFactory.generateKey(/String,/int)">(),  // I0
    unavailable<"KeyFactory.generateKey(/Key,/*)">(),  // I1
    unavailable<"KeyFactory.registryKeyFactory">(kStatic),  // S1
};

} // namespace

constinit const NativeClassEntries keyNatives = {
    .path = "/Key",
    .fields = kKeyFields,
    .entries = kKeyEntries,
    .constants = kKeyConstants,
};

constinit const NativeClassEntries keyFactoryNatives = {
    .path = "/KeyFactory",
    .entries = kKeyFactoryEntries,
};

} // namespace mrvm
