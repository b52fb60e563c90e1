// The crypto classes: digests, ciphers, keys, signatures and certificates.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries cryptoNatives;  // /Crypto
// /Crypto with SM3 in the program's own code rather than OpenSSL's, for the
// Quillon variant of the profile.
extern const NativeClassEntries cryptoOwnSm3Natives;
extern const NativeClassEntries cipherNatives;  // /Cipher
extern const NativeClassEntries keyNatives;  // /Key
extern const NativeClassEntries keyFactoryNatives;  // /KeyFactory
extern const NativeClassEntries signatureNatives;  // /Signature
extern const NativeClassEntries x509CertificateNatives;  // /X509Certificate

// At the runtime's shutdown: frees the /Crypto contexts left open and empties
// the implementation registries.
void releaseCryptoState();

} // namespace mrvm
