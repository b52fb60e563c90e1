// The lock classes: /Lock and /ReadWriteLock, whose natives do nothing and
// which merle subclasses implement, and the three native locks under them.
// /ReentrantLock wraps a critical section; /UnreentrantLock and
// /ReentrantReadWriteLock wrap a slim reader-writer lock. Each peer lives in
// field cell 0 from the constructor native until the finalizer.
#include "natives/system/system_classes.h"

#include <cstdint>

#include "natives/support/native.h"
#include "platform/locks.h"
#include "runtime/core/context.h"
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

using platform::CriticalSection;
using platform::SrwLock;

// A release by a thread that does not hold the lock (in that mode) changes nothing.
constexpr const char* kNotHeldText = "lock not held";

// Stores a new peer of type T in the receiver's peer cell; the result is the receiver.
template <class T>
void constructLock(Context* context, Value& receiver, Value& result) {
    Value* cell = peerCellOf<T>(context, receiver);
    if (!cell)
        return;
    cell->setLong(reinterpret_cast<int64_t>(new T{}));
    result.assign(receiver);
}

template <class T>
void finalizeLock(Context* context, Value& receiver) {
    T* lock = nullptr;
    if (takePeer(context, receiver, lock))
        delete lock;
}

void raiseUnlessReleased(Context* context, bool released) {
    if (!released)
        context->throwIllegalArgument(kNotHeldText);
}

// /ReentrantLock

MRVM_NATIVE(reentrantLockLock) {
    if (auto* section = peerOf<CriticalSection>(context, receiver))
        section->enter();
}

MRVM_NATIVE(reentrantLockUnlock) {
    if (auto* section = peerOf<CriticalSection>(context, receiver))
        raiseUnlessReleased(context, section->leave());
}

MRVM_NATIVE(reentrantLockTrylock) {
    if (auto* section = peerOf<CriticalSection>(context, receiver))
        result.setBool(section->tryEnter());
}

MRVM_NATIVE(reentrantLockConstruct) { constructLock<CriticalSection>(context, receiver, result); }
MRVM_NATIVE(reentrantLockFinalize) { finalizeLock<CriticalSection>(context, receiver); }

// /UnreentrantLock and /ReentrantReadWriteLock: one slim reader-writer lock.
// The handlers are made once per class (Class: its id), because each class
// registers handlers of its own.

template <int Class>
MRVM_NATIVE(srwLockExclusive) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        lock->lockExclusive();
}

template <int Class>
MRVM_NATIVE(srwUnlockExclusive) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        raiseUnlessReleased(context, lock->unlockExclusive());
}

template <int Class>
MRVM_NATIVE(srwTrylockExclusive) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        result.setBool(lock->tryLockExclusive());
}

MRVM_NATIVE(srwLockShared) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        lock->lockShared();
}

MRVM_NATIVE(srwUnlockShared) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        raiseUnlessReleased(context, lock->unlockShared());
}

MRVM_NATIVE(srwTrylockShared) {
    if (auto* lock = peerOf<SrwLock>(context, receiver))
        result.setBool(lock->tryLockShared());
}

template <int Class>
MRVM_NATIVE(srwLockConstruct) {
    constructLock<SrwLock>(context, receiver, result);
}

template <int Class>
MRVM_NATIVE(srwLockFinalize) {
    finalizeLock<SrwLock>(context, receiver);
}

constexpr int kUnreentrant = 80;
constexpr int kReadWrite = 81;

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
    {"ReentrantLock.lock", reentrantLockLock, 0},  // I0
    {"ReentrantLock.unlock", reentrantLockUnlock, 0},  // I1
    {"ReentrantLock.trylock", reentrantLockTrylock, 0},  // I2
    {"ReentrantLock.ReentrantLock", reentrantLockConstruct, 0},  // I3
    {"ReentrantLock.finalize", reentrantLockFinalize, kFinalizer},  // I4
};

// /UnreentrantLock
constexpr const char* kUnreentrantLockFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnreentrantLockEntries[] = {
    {"UnreentrantLock.lock", srwLockExclusive<kUnreentrant>, 0},  // I0
    {"UnreentrantLock.unlock", srwUnlockExclusive<kUnreentrant>, 0},  // I1
    {"UnreentrantLock.trylock", srwTrylockExclusive<kUnreentrant>, 0},  // I2
    {"UnreentrantLock.UnreentrantLock", srwLockConstruct<kUnreentrant>, 0},  // I3
    {"UnreentrantLock.finalize", srwLockFinalize<kUnreentrant>, kFinalizer},  // I4
};

// /ReentrantReadWriteLock
constexpr const char* kReentrantReadWriteLockFields[] = {"internalhandle"};
constexpr NativeMethodSpec kReentrantReadWriteLockEntries[] = {
    {"ReentrantReadWriteLock.lockRead", srwLockShared, 0},  // I0
    {"ReentrantReadWriteLock.unlockRead", srwUnlockShared, 0},  // I1
    {"ReentrantReadWriteLock.trylockRead", srwTrylockShared, 0},  // I2
    {"ReentrantReadWriteLock.lockWrite", srwLockExclusive<kReadWrite>, 0},  // I3
    {"ReentrantReadWriteLock.unlockWrite", srwUnlockExclusive<kReadWrite>, 0},  // I4
    {"ReentrantReadWriteLock.trylockWrite", srwTrylockExclusive<kReadWrite>, 0},  // I5
    {"ReentrantReadWriteLock.ReentrantReadWriteLock", srwLockConstruct<kReadWrite>, 0},  // I6
    {"ReentrantReadWriteLock.finalize", srwLockFinalize<kReadWrite>, kFinalizer},  // I7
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
    .peerType = &peerTypeOf<CriticalSection>,
};

constinit const NativeClassEntries unreentrantLockNatives = {
    .path = "/UnreentrantLock",
    .parentPath = "/Lock",
    .fields = kUnreentrantLockFields,
    .entries = kUnreentrantLockEntries,
    .peerType = &peerTypeOf<SrwLock>,
};

constinit const NativeClassEntries reentrantReadWriteLockNatives = {
    .path = "/ReentrantReadWriteLock",
    .parentPath = "/ReadWriteLock",
    .fields = kReentrantReadWriteLockFields,
    .entries = kReentrantReadWriteLockEntries,
    .peerType = &peerTypeOf<SrwLock>,
};

} // namespace mrvm
