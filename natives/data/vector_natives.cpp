// The registration of /Vector; its natives are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Vector
constexpr const char* kVectorFields[] = {"internalhandle"};
constexpr NativeMethodSpec kVectorEntries[] = {
    unavailable<"Vector.Vector()">(),  // I0
    unavailable<"Vector.Vector(/int)">(),  // I1
    unavailable<"Vector.size">(),  // I2
    unavailable<"Vector.add">(),  // I3
    unavailable<"Vector.insert">(),  // I4
    unavailable<"Vector.get">(),  // I5
    unavailable<"Vector.remove(/int)">(),  // I6
    unavailable<"Vector.remove(/*)">(),  // I7
    unavailable<"Vector.indexOf">(),  // I8
    unavailable<"Vector.lastIndexOf">(),  // I9
    unavailable<"Vector.contains">(),  // I10
    unavailable<"Vector.removeRange">(),  // I11
    unavailable<"Vector.clear">(),  // I12
    unavailable<"Vector.toArray">(),  // I13
    unavailable<"Vector.set">(),  // I14
    unavailable<"Vector.[](/int,/String)">(),  // I15
    unavailable<"Vector.[](/int)">(),  // I16
    unavailable<"Vector.addAll">(),  // I17
    unavailable<"Vector.finalize">(kFinalizer),  // I18
};

} // namespace

constinit const NativeClassEntries vectorNatives = {
    .path = "/Vector",
    .fields = kVectorFields,
    .entries = kVectorEntries,
};

} // namespace mrvm
