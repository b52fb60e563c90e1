// The peer of an /XmlObject: one node of a document (the document itself
// included) or one attribute of an element, each with a counted reference
// on the document as well, so that the document outlives every holder.
#pragma once

#include "natives/data/xml/xml_document.h"

namespace mrvm {

class Context;
struct Value;

// Exactly one of node and attribute is set in a live handle; each of the
// three holds one reference.
struct XmlHandle : XmlCounted {
    XmlNode* node = nullptr;
    XmlAttribute* attribute = nullptr;
    XmlDocument* document = nullptr;
};

inline constexpr const char* kXmlObjectPath = "/XmlObject";

// New handles taking references; deleteXmlHandle gives them back (null does nothing).
XmlHandle* newXmlNodeHandle(XmlNode* node);
XmlHandle* newXmlAttributeHandle(XmlDocument* document, XmlAttribute* attribute);
void deleteXmlHandle(XmlHandle* handle);

// A new /XmlObject for the node (or the attribute) in `result`; the null
// object for null.
void wrapXmlNode(Context* context, XmlNode* node, Value& result);
void wrapXmlAttribute(Context* context, XmlDocument* document, XmlAttribute* attribute, Value& result);

}  // namespace mrvm
