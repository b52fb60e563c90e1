// Conversions between the JSON items of json_items.h and XML trees. They are
// not inverse: JSON arrays become runs of elements named "item", XML is never
// read back into arrays, and every XML value comes back as a string.
#pragma once

#include "natives/data/json/json_items.h"
#include "natives/data/xml/xml_document.h"

namespace mrvm {

class Context;
struct Value;

// Adds the entry's value under `element`: a scalar becomes its text, an
// array's elements become children named "item", an object's members
// children named by their keys. Nothing happens when either is null. The
// caller has made sure that no container is reached twice.
void jsonToXml(const JsonEntry* entry, XmlNode* element);

// Appends members to the object entry's item for the element's attributes
// and children: an element whose first child is a text gives a string member,
// any other element an object member, a text node a member named "text".
void xmlToJson(const XmlNode* element, JsonEntry* object);

// JsonNode.asXml: the entry's value under a root element named `rootName` of
// a new document, as a new /XmlObject in `result`. Raises "Duplicate
// Reference Error" when a container of the tree is reached twice.
void jsonEntryAsXml(Context* context, JsonEntry* entry, const char* rootName, Value& result);

}  // namespace mrvm
