// The registration of /List and /List/Iterator; their natives are not built
// yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /List
constexpr const char* kListFields[] = {"internalhandle"};
constexpr NativeMethodSpec kListEntries[] = {
    unavailable<"List.List">(),  // I0
    unavailable<"List.add(/String)">(),  // I1
    unavailable<"List.add(/int,/String)">(),  // I2
    unavailable<"List.insert">(),  // I3
    unavailable<"List.remove(/List/Iterator</String>)">(),  // I4
    unavailable<"List.remove(/int)">(),  // I5
    unavailable<"List.remove(/*)">(),  // I6
    unavailable<"List.get">(),  // I7
    unavailable<"List.clear">(),  // I8
    unavailable<"List.iterator">(),  // I9
    unavailable<"List.pollLast">(),  // I10
    unavailable<"List.pollHead">(),  // I11
    unavailable<"List.toArray">(),  // I12
    unavailable<"List.contains">(),  // I13
    unavailable<"List.indexOf">(),  // I14
    unavailable<"List.lastIndexOf">(),  // I15
    unavailable<"List.addAll">(),  // I16
    unavailable<"List.size">(),  // I17
    unavailable<"List.finalize">(kFinalizer),  // I18
};

// /List/Iterator
constexpr const char* kListIteratorFields[] = {"ownner", "internalhandle"};
constexpr NativeMethodSpec kListIteratorEntries[] = {
    unavailable<"List.Iterator.hasNext">(),  // I0
    unavailable<"List.Iterator.next">(),  // I1
    unavailable<"List.Iterator.hasPrevious">(),  // I2
    unavailable<"List.Iterator.set">(),  // I3
    unavailable<"List.Iterator.get">(),  // I4
    unavailable<"List.Iterator.getPrev">(),  // I5
    unavailable<"List.Iterator.getNext">(),  // I6
    unavailable<"List.Iterator.head">(),  // I7
    unavailable<"List.Iterator.tail">(),  // I8
    unavailable<"List.Iterator.clone">(),  // I9
    unavailable<"List.Iterator.equals">(),  // I10
    unavailable<"List.Iterator.finalize">(kFinalizer),  // I11
};

} // namespace

constinit const NativeClassEntries listNatives = {
    .path = "/List",
    .fields = kListFields,
    .entries = kListEntries,
};

constinit const NativeClassEntries listIteratorNatives = {
    .path = "/List/Iterator",
    .fields = kListIteratorFields,
    .entries = kListIteratorEntries,
};

} // namespace mrvm
