// The registration of /Map and /Map/Iterator; their natives are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Map
constexpr const char* kMapFields[] = {"internalhandle"};
constexpr NativeMethodSpec kMapEntries[] = {
    unavailable<"Map.Map">(),  // I0
    unavailable<"Map.put">(),  // I1
    unavailable<"Map.get">(),  // I2
    unavailable<"Map.findHigher">(),  // I3
    unavailable<"Map.findLower">(),  // I4
    unavailable<"Map.containsKey">(),  // I5
    unavailable<"Map.remove(/String)">(),  // I6
    unavailable<"Map.remove(/Map/Iterator</String,/String>)">(),  // I7
    unavailable<"Map.clear">(),  // I8
    unavailable<"Map.iterator">(),  // I9
    unavailable<"Map.find">(),  // I10
    unavailable<"Map.[](/String,/String)">(),  // I11
    unavailable<"Map.[](/String)">(),  // I12
    unavailable<"Map.size">(),  // I13
    unavailable<"Map.finalize">(kFinalizer),  // I14
};

// /Map/Iterator
constexpr const char* kMapIteratorFields[] = {"ownner", "internalhandle"};
constexpr NativeMethodSpec kMapIteratorEntries[] = {
    unavailable<"Map.Iterator.hasNext">(),  // I0
    unavailable<"Map.Iterator.next">(),  // I1
    unavailable<"Map.Iterator.hasPrevious">(),  // I2
    unavailable<"Map.Iterator.getKey">(),  // I3
    unavailable<"Map.Iterator.getValue">(),  // I4
    unavailable<"Map.Iterator.setValue">(),  // I5
    unavailable<"Map.Iterator.head">(),  // I6
    unavailable<"Map.Iterator.tail">(),  // I7
    unavailable<"Map.Iterator.previous">(),  // I8
    unavailable<"Map.Iterator.clone">(),  // I9
    unavailable<"Map.Iterator.equals">(),  // I10
    unavailable<"Map.Iterator.finalize">(kFinalizer),  // I11
};

} // namespace

constinit const NativeClassEntries mapNatives = {
    .path = "/Map",
    .fields = kMapFields,
    .entries = kMapEntries,
};

constinit const NativeClassEntries mapIteratorNatives = {
    .path = "/Map/Iterator",
    .fields = kMapIteratorFields,
    .entries = kMapIteratorEntries,
};

} // namespace mrvm
