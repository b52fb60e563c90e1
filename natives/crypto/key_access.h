// How the crypto classes reach /Key objects: the peer of a key argument, a
// new /Key around a record, and the PEM keys /Cipher and /Signature read.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "natives/crypto/crypto_keys.h"
#include "natives/support/native.h"

namespace mrvm {

// The record of the /Key in argument i; null with "can't found field" or
// "object is nilptr" raised.
KeyRecord* keyArgument(Context* context, const ArgumentWindow& args, uint64_t i);

// The record of init's key argument i for /Cipher, which takes /Key objects
// only; null with "invalid key" raised for anything else (or the peer's error).
KeyRecord* keyInstanceArgument(Context* context, const ArgumentWindow& args, uint64_t i);

// A new /Key in `result` owning `key`; the record is freed when no object
// could be made.
void newKeyObject(Context* context, KeyRecord* key, Value& result);

// The key of PEM bytes: a "PUBLIC KEY" block for a public key, else any PEM
// private key. An encrypted block is refused (no passphrase is ever asked
// for: the passphrase callback answers none). Null when nothing of the
// wanted kind is read; the caller owns it.
EVP_PKEY* readPemKey(const SecretBytes& bytes, bool publicKey);

} // namespace mrvm
