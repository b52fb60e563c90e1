// The crypto classes: digests, ciphers, keys, signatures and certificates.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries cryptoNatives;  // /Crypto
extern const NativeClassEntries cipherNatives;  // /Cipher
extern const NativeClassEntries keyNatives;  // /Key
extern const NativeClassEntries keyFactoryNatives;  // /KeyFactory
extern const NativeClassEntries signatureNatives;  // /Signature
extern const NativeClassEntries x509CertificateNatives;  // /X509Certificate

} // namespace mrvm
