// What the /JsonNode, /JsonObject and /JsonArray natives share: the native
// peer that ties a merle object to one entry of a JSON tree, the wrapping of
// an entry into a new object, and the conversions between JSON items and
// merle values.
#pragma once

#include <cstdint>

#include "natives/data/json/json_items.h"

namespace mrvm {

class Context;
struct Value;

// The peer in field cell 0 of every JSON object: one counted reference on
// its entry, taken when the peer is made and given back when it is deleted
// (by the class's finalizer). The entry is a position in some tree; the
// tree lives while any holder keeps a part of it.
struct JsonPeer {
    JsonEntry* entry;
};

// A new peer holding a new reference on `entry`.
JsonPeer* newJsonPeer(JsonEntry* entry);
// Releases the peer's entry and frees it (null does nothing).
void deleteJsonPeer(JsonPeer* peer);

// The class paths the natives make objects of.
inline constexpr const char* kJsonNodePath = "/JsonNode";
inline constexpr const char* kJsonObjectPath = "/JsonObject";
inline constexpr const char* kJsonArrayPath = "/JsonArray";

// A new object of the class at `path` whose peer takes a reference on
// `entry`, into `result`; the null object for a null entry.
void wrapJsonEntryAs(Context* context, JsonEntry* entry, const char* path, Value& result);
// The same with the class the entry's kind asks for: an array (kind exactly
// 5) becomes a /JsonArray, everything else, scalars included, a /JsonObject.
void wrapJsonItem(Context* context, JsonEntry* entry, Value& result);

// The item converted to a merle value of tag `tag` (4 int, 5 long, 7 double,
// 8 bool, 9 string). A container asked for a string prints compact; when the
// print is refused (a container reached twice) the result is left as it was.
void jsonItemToValue(const JsonItem* item, Value& result, uint32_t tag);
// The item as the merle value of its own kind: a bool, a long or (when it
// has a fraction) a double, a string, a new /JsonArray or /JsonObject
// sharing the entry; null for JSON null.
void jsonItemToNaturalValue(Context* context, JsonEntry* entry, Value& result);

// A new entry (count 1) holding `value` as JSON: numbers, bools, strings and
// the empty value become items of their own; a JSON object shares the item
// its peer holds (a null item when it has no peer); any other value becomes
// the string of its text form.
JsonEntry* jsonEntryFromValue(Context* context, const Value& value);

// Installs the reader reflection parses member metadata with.
void installJsonMetadataReader();

} // namespace mrvm
