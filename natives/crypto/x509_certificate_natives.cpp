// The registration of /X509Certificate; its natives are not built yet.
#include "natives/crypto/crypto_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /X509Certificate
constexpr const char* kX509CertificateFields[] = {"internalhandle"};
constexpr NativeMethodSpec kX509CertificateEntries[] = {
    unavailable<"X509Certificate.X509Certificate(/byte[],/int,/int)">(),  // I0
    unavailable<"X509Certificate.X509Certificate(/String)">(),  // I1
    unavailable<"X509Certificate.getType">(),  // I2
    unavailable<"X509Certificate.getEncoded">(),  // I3
    unavailable<"X509Certificate.verify(/Key)">(),  // I4
    unavailable<"X509Certificate.verify(/Key,/String)">(),  // I5
    unavailable<"X509Certificate.toString">(),  // I6
    unavailable<"X509Certificate.checkValidity()">(),  // I7
    unavailable<"X509Certificate.checkValidity(/long)">(),  // I8
    unavailable<"X509Certificate.getVersion">(),  // I9
    unavailable<"X509Certificate.getSerialNumber">(),  // I10
    unavailable<"X509Certificate.getIssuerDN">(),  // I11
    unavailable<"X509Certificate.getSubjectDN">(),  // I12
    unavailable<"X509Certificate.getNotBefore">(),  // I13
    unavailable<"X509Certificate.getNotAfter">(),  // I14
    unavailable<"X509Certificate.getSignature">(),  // I15
    unavailable<"X509Certificate.getSigAlgName">(),  // I16
    unavailable<"X509Certificate.getSigAlgOID">(),  // I17
    unavailable<"X509Certificate.getKeyUsage">(),  // I18
    unavailable<"X509Certificate.getBasicConstraints">(),  // I19
    unavailable<"X509Certificate.getPublicKey">(),  // I20
    unavailable<"X509Certificate.finalize">(kFinalizer),  // I21
};

} // namespace

constinit const NativeClassEntries x509CertificateNatives = {
    .path = "/X509Certificate",
    .fields = kX509CertificateFields,
    .entries = kX509CertificateEntries,
};

} // namespace mrvm
