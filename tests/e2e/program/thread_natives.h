// The test program's class /_thread_ (id 251): natives that run merle code
// on threads of their own, and probes of the lock state that synchronized
// blocks leave behind. Images call its statics by raw key
// 0x00FB001A000000NN for static position NN:
//   S0 start(long codeAddress, Object receiver): runs the method at the code
//      address with the receiver as `this` and no arguments, on a new thread
//      with a context of its own;
//   S1 join(): waits until every thread start made so far has ended;
//   S2 lockDepth() -> int: entries on the calling thread's lock stack;
//   S3 lockedElsewhere(Object) -> bool: another thread holds the object's
//      monitor, or anyone holds its reader-writer lock.
#pragma once

#include "runtime/core/native_tables.h"

mrvm::NativeClassSpec threadTestClass();
