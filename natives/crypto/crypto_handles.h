// The handles /Crypto gives merle code as plain longs: typed slots in one
// table, so that a closed, foreign or forged handle is found to be none.
#pragma once

#include <cstdint>

namespace mrvm {

// Which family of natives a handle belongs to; a handle answers only to its own.
enum class CryptoHandleFamily : uint8_t { md5 = 1, sha1, sm3, rsa, aes, ownSm3 };

using CryptoHandleDestroy = void (*)(void* object);

// Puts `object` into a free slot; answers its handle (never 0). `destroy`
// frees the object when the handle is left open at the end of the run.
int64_t openCryptoHandle(CryptoHandleFamily family, void* object, CryptoHandleDestroy destroy);

// The object of an open handle of `family`; null for 0, a closed handle, a
// handle of another family or any other number.
void* findCryptoHandle(int64_t handle, CryptoHandleFamily family);

// Closes the handle and answers its object for the caller to free; null,
// changing nothing, when findCryptoHandle would answer null.
void* closeCryptoHandle(int64_t handle, CryptoHandleFamily family);

// Frees the objects of every handle still open; the runtime's shutdown calls it.
void releaseCryptoHandles();

// The number of open handles (for tests).
uint32_t openCryptoHandleCount();

} // namespace mrvm
