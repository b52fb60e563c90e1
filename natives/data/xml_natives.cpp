// The registration of /XmlObject; its natives are not built yet.
#include "natives/data/data_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /XmlObject
constexpr const char* kXmlObjectFields[] = {"internalhandle"};
constexpr NativeMethodSpec kXmlObjectEntries[] = {
    unavailable<"XmlObject.XmlObject()">(),  // I0
    unavailable<"XmlObject.XmlObject(/String)">(),  // I1
    unavailable<"XmlObject.addDeclaration">(),  // I2
    unavailable<"XmlObject.addElement">(),  // I3
    unavailable<"XmlObject.addComment">(),  // I4
    unavailable<"XmlObject.addText">(),  // I5
    unavailable<"XmlObject.setValue">(),  // I6
    unavailable<"XmlObject.setName">(),  // I7
    unavailable<"XmlObject.setText">(),  // I8
    unavailable<"XmlObject.setAttribute">(),  // I9
    unavailable<"XmlObject.root">(),  // I10
    unavailable<"XmlObject.child">(),  // I11
    unavailable<"XmlObject.attribute">(),  // I12
    unavailable<"XmlObject.type">(),  // I13
    unavailable<"XmlObject.value">(),  // I14
    unavailable<"XmlObject.previous">(),  // I15
    unavailable<"XmlObject.next">(),  // I16
    unavailable<"XmlObject.parent">(),  // I17
    unavailable<"XmlObject.remove">(),  // I18
    unavailable<"XmlObject.name">(),  // I19
    unavailable<"XmlObject.getElements">(),  // I20
    unavailable<"XmlObject.getAttributes">(),  // I21
    unavailable<"XmlObject.toString()">(),  // I22
    unavailable<"XmlObject.toString(/bool)">(),  // I23
    unavailable<"XmlObject.asJson">(),  // I24
    unavailable<"XmlObject.finalize">(kFinalizer),  // I25
};
constexpr NativeConstantSpec kXmlObjectConstants[] = {
    intConstant("Document", 1),
    intConstant("Element", 2),
    intConstant("Declaration", 3),
    intConstant("Comment", 4),
    intConstant("Text", 5),
    intConstant("Attribute", 6),
};

} // namespace

constinit const NativeClassEntries xmlObjectNatives = {
    .path = "/XmlObject",
    .fields = kXmlObjectFields,
    .entries = kXmlObjectEntries,
    .constants = kXmlObjectConstants,
};

} // namespace mrvm
