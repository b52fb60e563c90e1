// Value cells lent to native code, and the report of those never given back.
//
// A handle is a Value cell from one process-wide block pool, owned by the
// native library until it deletes it. It holds its content like any cell
// without owner: an object in it is an external reference. Leak tracking
// records where each handle was made so that the ones never deleted can be
// listed with native back-traces.
#pragma once

#include <cstdint>

#include "runtime/core/value.h"

namespace mrvm {

class Runtime;

// Handles lent out and not yet returned (0 without a pool).
uint64_t liveHandleCount();

// A new empty handle, or null when the pool is exhausted. Recorded when leak
// tracking is on.
Value* allocHandle();
// Returns a handle whose content was already released, dropping its record.
void freeHandle(Value* handle);

// Bits of the leak-tracking mode word.
enum LeakModeBits : uint32_t {
    kLeakRecord = 1,      // record every handle made
    kLeakBreakAt = 4,     // abort when the allocation serial reaches the break serial
    kLeakCheckFree = 8,   // abort when a deleted handle has no record
};

// The leakTracking operation of the native environment: 0 off, 1 record
// (dropping earlier records), 2 dump, 4 record and break at serial `value`,
// 8 set (value not 0) or clear the free check. The dump also goes to the
// runtime's debugger (runtimeInstance's when null).
void leakTracking(uint32_t mode, uint64_t value, Runtime* runtime = nullptr);
// Frees every record (process end, and between tests).
void clearLeakRecords();
// Records held.
uint64_t leakRecordCount();

// Where the dump's lines go, besides the debugger; stderr unless replaced.
// Null restores the default.
using DebugTextSink = void (*)(const char* text);
void setDebugTextSink(DebugTextSink sink);
// Writes the text to the sink and to the runtime's debugger port.
void outputDebugText(const char* text, Runtime* runtime);

}  // namespace mrvm
