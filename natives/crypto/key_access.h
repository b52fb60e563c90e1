// How the crypto classes reach /Key objects: the peer of a key argument, a
// new /Key around a record, and the PEM keys /Signature reads.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "natives/crypto/crypto_keys.h"
#include "natives/native.h"

namespace mrvm {

inline constexpr int32_t kKeyPublic = 1;
inline constexpr int32_t kKeyPrivate = 2;
inline constexpr int32_t kAlgorithmRsa = 2;

// The record of the /Key in argument i; null with "can't found field" or
// "object is nilptr" raised.
CryptoKey* keyArgument(Context* context, const ArgumentWindow& args, uint64_t i);

// A new /Key in `result` owning `key`; the record is freed when no object
// could be made.
void newKeyObject(Context* context, CryptoKey* key, Value& result);

// The key of PEM bytes: a "PUBLIC KEY" block for a public key, else any PEM
// private key. An encrypted block is refused (no passphrase is ever asked
// for). Null when nothing of the wanted kind is read; the caller owns it.
EVP_PKEY* readPemKey(const SecretBytes& bytes, bool publicKey);

} // namespace mrvm
