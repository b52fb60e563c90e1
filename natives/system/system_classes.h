// The system classes: /_system_, threads, files, processes, timers, locks and the
// crash and signal handler interfaces.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "natives/support/native.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries threadNatives;  // /Thread
extern const NativeClassEntries threadNativesQuillon;  // /Thread in Quillon
extern const NativeClassEntries systemNatives;  // /_system_
extern const NativeClassEntries systemNativesQuillon;  // /_system_ in Quillon
extern const NativeClassEntries fileNatives;  // /File
extern const NativeClassEntries fileNativesQuillon;  // /File in Quillon
extern const NativeClassEntries processNatives;  // /Process
extern const NativeClassEntries processNativesQuillon;  // /Process in Quillon
extern const NativeClassEntries timerNatives;  // /Timer
extern const NativeClassEntries timerTaskNatives;  // /TimerTask
extern const NativeClassEntries lockNatives;  // /Lock
extern const NativeClassEntries readWriteLockNatives;  // /ReadWriteLock
extern const NativeClassEntries reentrantLockNatives;  // /ReentrantLock
extern const NativeClassEntries unreentrantLockNatives;  // /UnreentrantLock
extern const NativeClassEntries reentrantReadWriteLockNatives;  // /ReentrantReadWriteLock
extern const NativeClassEntries crashHandlerNatives;  // /ICrashHandler
extern const NativeClassEntries signalHandlerNatives;  // /ISystemSignalHandler

// The natives that do nothing: the defaults of interface-like classes,
// which merle subclasses override and native subclasses register again at
// the same positions. Each is a function of its own: handler addresses
// identify natives.
// /Thread
MRVM_NATIVE(threadRun);
// /Lock
MRVM_NATIVE(lockLock);
MRVM_NATIVE(lockUnlock);
MRVM_NATIVE(lockTrylock);
// /ReadWriteLock
MRVM_NATIVE(readWriteLockLockRead);
MRVM_NATIVE(readWriteLockUnlockRead);
MRVM_NATIVE(readWriteLockTrylockRead);
MRVM_NATIVE(readWriteLockLockWrite);
MRVM_NATIVE(readWriteLockUnlockWrite);
MRVM_NATIVE(readWriteLockTrylockWrite);
// /TimerTask
MRVM_NATIVE(timerTaskRun);
// /ICrashHandler
MRVM_NATIVE(crashHandlerOnCrash);
// /ISystemSignalHandler
MRVM_NATIVE(systemSignalHandlerOnSignal);

} // namespace mrvm
