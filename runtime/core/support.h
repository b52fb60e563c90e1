// Operations that natives of every family share on top of the object model:
// argument checks for string and array ranges with the runtime's standard
// messages, objects that carry a native peer in field 0, and two path
// operations on ByteString. (Calling a method with a chosen `this` is
// Context::invokeWithThis, popping a value stack popOperandValues.)
//
// A check that fails leaves its exception pending on the context; the native
// returns at once.
#pragma once

#include <cstdint>

#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class Array;
class Context;
class Object;

// True when the value is a string and [offset, offset + length) lies inside
// it. A value that is not a string, or the null string, raises
// /IllegalArgumentException "not valid string" whatever `raise` says; a range
// outside raises "index out of string" when `raise` is set and fails silently
// otherwise.
bool checkStringRange(Context* context, const Value& value, uint64_t offset, uint64_t length, bool raise);

// The array in the value when [offset, offset + length) lies inside it (offset
// equal to the length is accepted with length 0), else null with an exception
// raised: "not an array Object" for a value that is not an array, the array
// index exception when the offset or the length alone is out of range, its
// ranged form when only their sum is.
Array* checkArrayRange(Context* context, const Value& value, uint64_t offset, uint64_t length);

// A new instance of the class in `out` with the peer's address as a long in
// its field 0. The peer's first word is its 32-bit reference count, raised
// by one for the reference the object now holds. When the class makes no
// object, `out` receives what it made and the peer is not counted.
void newObjectWithPeer(Context* context, Object* classObject, void* peer, Value& out);

// Field cell 0 of an object, as getFieldCell(0, 0) answers it: a class
// object's or instance's is the first cell of its member table, read
// without the field-access dispatch. Null when the object has none.
Value* firstFieldCell(Object* object);

// Replaces everything after the last '/' or '\' (the whole text when there is
// none) by `text`. An empty string stays empty.
void replaceFileName(ByteString& string, const char* text);

// Normalises a path in place and answers its new length: both slashes become
// the separator ('/' when forward, else '\'), runs of separators collapse, "."
// components go, ".." removes the component before it (and stays when there
// is none to remove); a leading and a trailing separator stay.
uint64_t cleanPath(ByteString& string, bool forward);

// Empties the string: an owned buffer is freed, a borrowed one forgotten.
void resetString(ByteString& string);

} // namespace mrvm
