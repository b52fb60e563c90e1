// Native keys, the process-wide binding map and the native-call stubs.
//
// Images never name a native method by text: a native call carries a 64-bit
// key made of the class id, the kind (instance or static) and the method's
// position among the entries of that kind in the class's registration list.
// Registration enters one key per entry here; linking an image resolves its
// keys through lookupNativeBinding. The binding is purely positional, so the
// order of every registration list is part of the interface with images.
//
// The map is filled on the main thread during start-up, before any merle
// code can run, and only read afterwards: it takes no lock.
#pragma once

#include <cstdint>

#include "runtime/core/class_registry.h"
#include "runtime/core/member_table.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// One element of a registration list.
struct NativeEntry {
    NativeHandler handler;
    uint16_t flags;
};

// Enters one key per entry under `classId`: static and instance entries are
// numbered separately from `base`, in list order (a finalizer counts as an
// instance entry). A key that is already bound keeps its first handler; an
// entry without a handler takes its position but binds no key.
void bindNativeMethods(uint32_t classId, const NativeEntry* entries, uint32_t count, uint32_t base);

// The handler bound to the key, or null. Keys compare as signed 64-bit numbers.
NativeHandler lookupNativeBinding(int64_t key);

// Keys in the map.
uint64_t nativeBindingCount();

// Empties the map (the launcher's shutdown; tests). The map empties itself
// again at process exit.
void clearNativeBindingMap();

// ---------------------------------------------------------------------------
// Native-call stubs

// The operand word of a native-call stub.
inline constexpr uint32_t kNativeStubOperandWord = 0x13;

// A new 16-byte native-call stub for the handler (code kind 2, handler
// relative to stub + 28), appended to the process-wide stub list, which
// owns it.
MethodDescriptor* makeNativeStub(NativeHandler handler);

// Stubs made so far.
uint64_t nativeStubCount();

// Frees every stub, last first, and empties the list (the launcher's
// shutdown). Method tables that still point at stubs must be gone.
void freeNativeStubs();

} // namespace mrvm
