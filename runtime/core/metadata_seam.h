// How reflection turns a member's JSON metadata into the object it answers.
// The core knows no JSON: the family that implements the JSON classes
// installs the reader when it is linked in; until then metadata reads as
// absent.
#pragma once

#include <cstdint>

namespace mrvm {

class Context;
struct Value;

// Parses `length` bytes of JSON text into a new object in `out`; false, with
// `out` untouched, when the text does not parse or no object could be made.
using MetadataReader = bool (*)(Context* context, const char* text, uint64_t length, Value& out);

// Installs the reader (null removes it) and returns the previous one.
MetadataReader setMetadataReader(MetadataReader reader);
MetadataReader metadataReader();

} // namespace mrvm
