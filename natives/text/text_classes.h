// The text classes: strings, string buffers, patterns, Base64, calendars and /Math.
//
// Each class's registration (fields, entries in registration order,
// constants) sits beside its handlers; a program's profile picks the
// classes, their order and their ids.
#pragma once

#include "runtime/core/native_tables.h"

namespace mrvm {

extern const NativeClassEntries stringNatives;  // /String
extern const NativeClassEntries stringNativesQuillon;  // /String in Quillon
extern const NativeClassEntries stringBufferNatives;  // /StringBuffer
extern const NativeClassEntries stringBufferNativesQuillon;  // /StringBuffer in Quillon
extern const NativeClassEntries patternNatives;  // /Pattern
extern const NativeClassEntries patternResultNatives;  // /Pattern/Result
extern const NativeClassEntries patternResultNativesQuillon;  // /Pattern/Result in Quillon
extern const NativeClassEntries xregularNatives;  // /XRegular
extern const NativeClassEntries xregularResultNatives;  // /XRegular/Result
extern const NativeClassEntries base64Natives;  // /Base64
extern const NativeClassEntries base64NativesQuillon;  // /Base64 in Quillon
extern const NativeClassEntries calendarNatives;  // /Calendar
extern const NativeClassEntries mathNatives;  // /Math
extern const NativeClassEntries mathNativesQuillon;  // /Math in Quillon

} // namespace mrvm
