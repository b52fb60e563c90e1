// The registration of /JsonNode, /JsonObject and /JsonArray; their natives are
// not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /JsonNode; /JsonObject and /JsonArray begin with its entries and share its
// constants.
constexpr const char* kJsonNodeFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonNodeEntries[] = {
    unavailable<"JsonNode.isArray">(),  // I0
    unavailable<"JsonNode.next">(),  // I1
    unavailable<"JsonNode.prev">(),  // I2
    unavailable<"JsonNode.child">(),  // I3
    unavailable<"JsonNode.getName">(),  // I4
    unavailable<"JsonNode.clone">(),  // I5
    unavailable<"JsonNode.getType">(),  // I6
    unavailable<"JsonNode.equals">(),  // I7
    unavailable<"JsonNode.toString(/bool)">(),  // I8
    unavailable<"JsonNode.toString()">(),  // I9
    unavailable<"JsonNode.finalize">(kFinalizer),  // I10
    unavailable<"JsonNode.From">(kStatic),  // S0
    unavailable<"JsonNode.asXml">(),  // I11
};
constexpr NativeConstantSpec kJsonNodeConstants[] = {
    intConstant("JSONTYPE_BOOL", 1),
    intConstant("JSONTYPE_NULL", 2),
    intConstant("JSONTYPE_NUMBER", 3),
    intConstant("JSONTYPE_STRING", 4),
    intConstant("JSONTYPE_ARRAY", 5),
    intConstant("JSONTYPE_OBJECT", 6),
};

// /JsonObject: /JsonNode's entries (I0 to I11, S0), then its own.
constexpr const char* kJsonObjectFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonObjectOwnEntries[] = {
    unavailable<"JsonObject.JsonObject()">(),  // I12
    unavailable<"JsonObject.JsonObject(/String)">(),  // I13
    unavailable<"JsonObject.getInt(/*)">(),  // I14
    unavailable<"JsonObject.getLong(/*)">(),  // I15
    unavailable<"JsonObject.getDouble(/*)">(),  // I16
    unavailable<"JsonObject.getBool(/*)">(),  // I17
    unavailable<"JsonObject.getString(/*)">(),  // I18
    unavailable<"JsonObject.getInt()">(),  // I19
    unavailable<"JsonObject.getLong()">(),  // I20
    unavailable<"JsonObject.getDouble()">(),  // I21
    unavailable<"JsonObject.getBool()">(),  // I22
    unavailable<"JsonObject.getString()">(),  // I23
    unavailable<"JsonObject.getArray">(),  // I24
    unavailable<"JsonObject.getObject">(),  // I25
    unavailable<"JsonObject.get">(),  // I26
    unavailable<"JsonObject.isNull">(),  // I27
    unavailable<"JsonObject.has">(),  // I28
    unavailable<"JsonObject.remove">(),  // I29
    unavailable<"JsonObject.put">(),  // I30
    unavailable<"JsonObject.[](/*,/*)">(),  // I31
    unavailable<"JsonObject.[](/*)">(),  // I32
};
constexpr auto kJsonObjectEntries = spliceEntries(kJsonNodeEntries, kJsonObjectOwnEntries);

// /JsonArray: /JsonNode's entries (I0 to I11, S0), then its own.
constexpr const char* kJsonArrayFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonArrayOwnEntries[] = {
    unavailable<"JsonArray.JsonArray()">(),  // I12
    unavailable<"JsonArray.JsonArray(/String)">(),  // I13
    unavailable<"JsonArray.getInt">(),  // I14
    unavailable<"JsonArray.getLong">(),  // I15
    unavailable<"JsonArray.getDouble">(),  // I16
    unavailable<"JsonArray.getBool">(),  // I17
    unavailable<"JsonArray.getString">(),  // I18
    unavailable<"JsonArray.getArray">(),  // I19
    unavailable<"JsonArray.getObject">(),  // I20
    unavailable<"JsonArray.get">(),  // I21
    unavailable<"JsonArray.isNull">(),  // I22
    unavailable<"JsonArray.remove">(),  // I23
    unavailable<"JsonArray.put(/int,/*)">(),  // I24
    unavailable<"JsonArray.put(/*)">(),  // I25
    unavailable<"JsonArray.length">(),  // I26
    unavailable<"JsonArray.[](/int,/*)">(),  // I27
    unavailable<"JsonArray.[](/int)">(),  // I28
};
constexpr auto kJsonArrayEntries = spliceEntries(kJsonNodeEntries, kJsonArrayOwnEntries);

} // namespace

constinit const NativeClassEntries jsonNodeNatives = {
    .path = "/JsonNode",
    .fields = kJsonNodeFields,
    .entries = kJsonNodeEntries,
    .constants = kJsonNodeConstants,
};

constinit const NativeClassEntries jsonObjectNatives = {
    .path = "/JsonObject",
    .parentPath = "/JsonNode",
    .fields = kJsonObjectFields,
    .entries = kJsonObjectEntries,
    .constants = kJsonNodeConstants,
};

constinit const NativeClassEntries jsonArrayNatives = {
    .path = "/JsonArray",
    .parentPath = "/JsonNode",
    .fields = kJsonArrayFields,
    .entries = kJsonArrayEntries,
    .constants = kJsonNodeConstants,
};

} // namespace mrvm
