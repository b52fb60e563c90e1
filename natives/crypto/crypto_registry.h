// The registries through which a merle program puts its own /Cipher,
// /KeyFactory or /Signature implementation under an algorithm name.
#pragma once

#include <string_view>

#include "runtime/core/value.h"

namespace mrvm {

enum class CryptoRegistry { cipher, keyFactory, signature };

// Stores a copy of `implementation` under `name` (exact bytes), replacing an
// earlier registration; a null object is stored as an empty value.
void registerCryptoImplementation(CryptoRegistry registry, std::string_view name, const Value& implementation);

// Copies the registration under `name` into `out` (a cell the caller owns and
// clears); false when there is none or it refers to nothing.
bool findCryptoImplementation(CryptoRegistry registry, std::string_view name, Value& out);

// Empties the three registries; the runtime's shutdown calls it while the
// classes still exist.
void releaseCryptoRegistries();

} // namespace mrvm
