// The registration of /Lock, /ReadWriteLock, /ReentrantLock, /UnreentrantLock
// and /ReentrantReadWriteLock, with the natives that do nothing by default; the
// other natives are not built yet.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void lockLock(Context*, Value&, const ArgumentWindow&, Value&) {}
void lockUnlock(Context*, Value&, const ArgumentWindow&, Value&) {}
void lockTrylock(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockLockRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockUnlockRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockTrylockRead(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockLockWrite(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockUnlockWrite(Context*, Value&, const ArgumentWindow&, Value&) {}
void readWriteLockTrylockWrite(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Lock
constexpr NativeMethodSpec kLockEntries[] = {
    {"Lock.lock", lockLock, 0},  // I0
    {"Lock.unlock", lockUnlock, 0},  // I1
    {"Lock.trylock", lockTrylock, 0},  // I2
};

// /ReadWriteLock
constexpr NativeMethodSpec kReadWriteLockEntries[] = {
    {"ReadWriteLock.lockRead", readWriteLockLockRead, 0},  // I0
    {"ReadWriteLock.unlockRead", readWriteLockUnlockRead, 0},  // I1
    {"ReadWriteLock.trylockRead", readWriteLockTrylockRead, 0},  // I2
    {"ReadWriteLock.lockWrite", readWriteLockLockWrite, 0},  // I3
    {"ReadWriteLock.unlockWrite", readWriteLockUnlockWrite, 0},  // I4
    {"ReadWriteLock.trylockWrite", readWriteLockTrylockWrite, 0},  // I5
};

// /ReentrantLock
constexpr const char* kReentrantLockFields[] = {"internalhandle"};
constexpr NativeMethodSpec kReentrantLockEntries[] = {
    unavailable<"ReentrantLock.lock">(),  // I0
    unavailable<"ReentrantLock.unlock">(),  // I1
    unavailable<"ReentrantLock.trylock">(),  // I2
    unavailable<"ReentrantLock.ReentrantLock">(),  // I3
    unavailable<"ReentrantLock.finalize">(kFinalizer),  // I4
};

// /UnreentrantLock
constexpr const char* kUnreentrantLockFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnreentrantLockEntries[] = {
    unavailable<"UnreentrantLock.lock">(),  // I0
    unavailable<"UnreentrantLock.unlock">(),  // I1
    unavailable<"UnreentrantLock.trylock">(),  // I2
    unavailable<"UnreentrantLock.UnreentrantLock">(),  // I3
    unavailable<"UnreentrantLock.finalize">(kFinalizer),  // I4
};

// /ReentrantReadWriteLock
constexpr const char* kReentrantReadWriteLockFields[] = {"internalhandle"};
constexpr NativeMethodSpec kReentrantReadWriteLockEntries[] = {
    unavailable<"ReentrantReadWriteLock.lockRead">(),  // I0
    unavailable<"ReentrantReadWriteLock.unlockRead">(),  // I1
    unavailable<"ReentrantReadWriteLock.trylockRead">(),  // I2
    unavailable<"ReentrantReadWriteLock.lockWrite">(),  // I3
    unavailable<"ReentrantReadWriteLock.unlockWrite">(),  // I4
    unavailable<"ReentrantReadWriteLock.trylockWrite">(),  // I5
    unavailable<"ReentrantReadWriteLock.ReentrantReadWriteLock">(),  // I6
    unavailable<"ReentrantReadWriteLock.finalize">(kFinalizer),  // I7
};

} // namespace

constinit const NativeClassEntries lockNatives = {
    .path = "/Lock",
    .entries = kLockEntries,
};

constinit const NativeClassEntries readWriteLockNatives = {
    .path = "/ReadWriteLock",
    .entries = kReadWriteLockEntries,
};

constinit const NativeClassEntries reentrantLockNatives = {
    .path = "/ReentrantLock",
    .parentPath = "/Lock",
    .fields = kReentrantLockFields,
    .entries = kReentrantLockEntries,
};

constinit const NativeClassEntries unreentrantLockNatives = {
    .path = "/UnreentrantLock",
    .parentPath = "/Lock",
    .fields = kUnreentrantLockFields,
    .entries = kUnreentrantLockEntries,
};

constinit const NativeClassEntries reentrantReadWriteLockNatives = {
    .path = "/ReentrantReadWriteLock",
    .parentPath = "/ReadWriteLock",
    .fields = kReentrantReadWriteLockFields,
    .entries = kReentrantReadWriteLockEntries,
};

} // namespace mrvm
