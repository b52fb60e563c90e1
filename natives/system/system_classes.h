// The system classes: /_system_, threads, files, processes, timers, locks and the
// crash and signal handler interfaces.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries threadNatives;  // /Thread
extern const NativeClassEntries systemNatives;  // /_system_
extern const NativeClassEntries fileNatives;  // /File
extern const NativeClassEntries processNatives;  // /Process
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
void threadRun(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /Lock
void lockLock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void lockUnlock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void lockTrylock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ReadWriteLock
void readWriteLockLockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockUnlockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockTrylockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockLockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockUnlockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockTrylockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /TimerTask
void timerTaskRun(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ICrashHandler
void crashHandlerOnCrash(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ISystemSignalHandler
void systemSignalHandlerOnSignal(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
