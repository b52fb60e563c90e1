// The natives of the built-in exception classes.
//
// Every exception object has two fields: "message" (cell 0) and "errcode"
// (cell 1). /Exception registers the first four entries below; every other
// built-in exception class registers all six, sharing the handlers.
#pragma once

#include <cstdint>

#include "runtime/core/class_registry.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Exception.Exception() and Error.Error(): "message" becomes the qualified
// name of the receiver's class ("Exception" when it has none).
void exceptionConstructor(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void errorConstructor(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// Exception.Exception(/String) and Error.Error(/String): "message" becomes the argument.
void exceptionConstructorWithMessage(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void errorConstructorWithMessage(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// Exception.getMessage and Exception.getErrorCode: a copy of "message" and of "errcode".
void exceptionGetMessage(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void exceptionGetErrorCode(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

// The exception list in registration order; /Exception takes the first
// kExceptionBaseEntryCount.
inline constexpr uint32_t kExceptionBaseEntryCount = 4;
inline constexpr uint32_t kExceptionEntryCount = 6;
extern const NativeMethodSpec kExceptionEntries[kExceptionEntryCount];

// The instance fields of every exception class.
extern const char* const kExceptionFields[2];

} // namespace mrvm
