// The text form of any merle value: string conversion and concatenation in
// the interpreter, the string and buffer append natives, the JSON natives and
// the native-library environment's toText all print values through here.
#pragma once

#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class Context;

// Replaces `out` by the text of `value`: numbers in fixed printf formats
// (NaN always "nan"), strings byte for byte, "null" for an empty value or a
// null reference, arrays and plain objects as their address. A script
// instance prints what its own toString() returns; that needs `context`
// (without one it prints its address too). When toString() ran but did not
// answer a string (it raised, or answered something else) `out` is left as
// it was and a raised exception stays pending.
//
// `result`, when given, receives the outcome as a value: the value
// toString() answered when it ran, else a new string holding the text.
void valueToText(const Value& value, ByteString& out, Context* context, Value* result);

} // namespace mrvm
