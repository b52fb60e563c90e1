// /XmlObject: merle's handle on one node or attribute of an XML document
// (xml_object.h). Navigation and creation answer new objects, each keeping
// its node and the whole document alive on its own.
//
// A receiver that is no object with a field cell raises
// /NullPointerException; so does an empty peer for the natives that change
// or must reach a node, while the plain readers then answer null.
#include "natives/data/data_classes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "natives/data/json/json_peer.h"
#include "natives/data/xml/xml_json.h"
#include "natives/data/xml/xml_object.h"
#include "natives/data/xml/xml_text.h"
#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

// Counts the node and its document separately. When the node is the document itself, the handle
// holds two references on it.
XmlHandle* newXmlNodeHandle(XmlNode* node) {
    auto* handle = new XmlHandle;
    handle->document = node->document;
    handle->node = node;
    xmlRetain(handle->document);
    xmlRetain(node);
    return handle;
}

// Leaves `node` null, so a native has to test `attribute` or `node` before it follows either. The
// document is passed in because an attribute has no pointer to it.
XmlHandle* newXmlAttributeHandle(XmlDocument* document, XmlAttribute* attribute) {
    auto* handle = new XmlHandle;
    handle->document = document;
    handle->attribute = attribute;
    xmlRetain(document);
    xmlRetain(attribute);
    return handle;
}

void deleteXmlHandle(XmlHandle* handle) {
    if (!handle)
        return;
    // Either the node or the attribute is null here, which xmlRelease ignores. The document goes
    // last, so node->document stays valid for as long as the handle counts the node.
    xmlRelease(handle->node);
    xmlRelease(handle->attribute);
    xmlRelease(handle->document);
    delete handle;
}

namespace {

Object* xmlObjectClass(Context* context) {
    return context->runtime->findClassByName(kXmlObjectPath, std::strlen(kXmlObjectPath));
}

void wrapHandle(Context* context, XmlHandle* handle, Value& result) {
    newObjectOwningPeer(context, xmlObjectClass(context), handle, result);
    if (result.tag != kTagObject || !result.payload.object)
        deleteXmlHandle(handle);  // no object took it
}

}  // namespace

// Accepts null, so the navigation natives can pass a link on unchecked. Wrapping one node twice
// gives two objects with a handle each; both see changes made through the other.
void wrapXmlNode(Context* context, XmlNode* node, Value& result) {
    if (node)
        wrapHandle(context, newXmlNodeHandle(node), result);
    else
        setNullObject(result);
}

void wrapXmlAttribute(Context* context, XmlDocument* document, XmlAttribute* attribute, Value& result) {
    if (attribute)
        wrapHandle(context, newXmlAttributeHandle(document, attribute), result);
    else
        setNullObject(result);
}

namespace {

constexpr const char* kNameNullText = "name is null";
constexpr const char* kValueNullText = "value is null";
constexpr const char* kNotElementText = "object is not an element";
constexpr const char* kNotDocumentText = "object is not an document";

// The receiver's peer cell, or null when the receiver is no XML object.
Value* cellOf(const Value& receiver) {
    // The array and peer type tests come before the cell is read, because only a matching object
    // keeps an XmlHandle in its first field.
    Object* object = receiver.tag == kTagObject ? asObject(receiver.payload.object) : nullptr;
    return object && !object->isArray() && holdsPeerOf(object, peerTypeOf<XmlHandle>) ? object->getFieldCell(0, 0)
                                                                                       : nullptr;
}

// The receiver's handle. Null with /NullPointerException raised when there
// is no peer cell, and for an empty peer as well unless `emptyIsNull`, which
// makes the result null without an exception.
XmlHandle* handleOf(Context* context, const Value& receiver, Value& result, bool emptyIsNull) {
    Value* cell = cellOf(receiver);
    if (!cell) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    auto* handle = static_cast<XmlHandle*>(peerIn(*cell));
    if (!handle) {
        if (emptyIsNull)
            setNullObject(result);
        else
            context->throwNullPointer(nullptr);
    }
    return handle;
}

// A node handle for the changing natives (an empty peer raises).
XmlHandle* mustHandle(Context* context, const Value& receiver, Value& result) {
    return handleOf(context, receiver, result, false);
}
// A handle for the readers (an empty peer answers null).
XmlHandle* readHandle(Context* context, const Value& receiver, Value& result) {
    return handleOf(context, receiver, result, true);
}

// Whether `handle` is a document; an attribute answers null and any other
// node raises.
bool isDocument(Context* context, const XmlHandle* handle, Value& result) {
    // The attribute case must come first: such a handle has no node to look at.
    if (handle->attribute) {
        setNullObject(result);
        return false;
    }
    if (handle->node->kind != XmlKind::document) {
        context->throwIllegalArgument(kNotDocumentText);
        return false;
    }
    return true;
}

void setText(Value& result, const XmlString& text) { result.setString(text.data(), text.size()); }

// The receiver's peer becomes `handle` (a previous one is deleted).
void storeHandle(Context* context, Value& receiver, XmlHandle* handle, Value& result) {
    // Takes ownership of `handle` on every path: it ends up in the receiver or is deleted here.
    Value* cell = cellOf(receiver);
    if (!cell) {
        deleteXmlHandle(handle);
        context->throwNullPointer(nullptr);
        return;
    }
    // An object constructed a second time drops its old handle. Other objects on the old document
    // hold their own references and are not affected.
    deleteXmlHandle(static_cast<XmlHandle*>(peerIn(*cell)));
    // The peer is kept as the pointer's integer value in the field cell; 0 stands for an empty
    // peer.
    cell->setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(handle)));
    result.assign(receiver);
}

// A handle over a new empty document (the document's own reference is
// handed to the handle).
XmlHandle* newDocumentHandle() {
    auto* document = new XmlDocument;
    XmlHandle* handle = newXmlNodeHandle(document);
    // The count goes from 1 to 3 in newXmlNodeHandle, as node and as document, and back to 2 here.
    // Deleting the handle later takes off both and destroys the document.
    xmlRelease(document);
    return handle;
}

MRVM_NATIVE(xmlObjectNew) {
    storeHandle(context, receiver, newDocumentHandle(), result);
}

MRVM_NATIVE(xmlObjectParse) {
    std::string_view text;
    if (!checkString(context, args, 0, text, "content is null"))
        return;
    // Parsing fills a handle of its own, so a failed parse leaves the receiver's peer as it was.
    XmlHandle* handle = newDocumentHandle();
    if (xmlParse(handle->document, text) != kXmlSuccess) {
        // The message is formatted into a local buffer because the error line is read from the
        // document, which goes away with the handle before the exception is raised. A name has at
        // most 34 characters and a line number 11, so 128 bytes are enough.
        char message[128];
        std::snprintf(message, sizeof message, "%s: ant line %d", xmlErrorName(handle->document->errorId),
                      handle->document->errorLine);
        deleteXmlHandle(handle);
        context->throwIllegalArgument(message);
        return;
    }
    storeHandle(context, receiver, handle, result);
}

// addDeclaration, addElement, addComment, addText: a new node of `kind` as
// the receiver's last child.
template <XmlKind kind>
MRVM_NATIVE(xmlObjectAdd) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    std::string_view text;
    if (!handle || !checkString(context, args, 0, text, kNameNullText))
        return;
    // An attribute cannot take children: the answer is null, with no exception.
    if (!handle->node) {
        setNullObject(result);
        return;
    }
    // Made by the receiver's own document, since xmlInsertEndChild refuses a node of another one.
    XmlNode* node = handle->node->document->newNode(kind, text);
    if (!xmlInsertEndChild(handle->node, node)) {
        // A refused node is still on the unlinked list; deleting it takes it off there and drops
        // its only reference.
        xmlDeleteNode(node);
        setNullObject(result);
        return;
    }
    // The tree owns the node's first reference and the new object adds its own, so the node
    // outlives a later removal for as long as the object exists.
    wrapXmlNode(context, node, result);
}

// An attribute object sets the attribute's value.
MRVM_NATIVE(xmlObjectSetValue) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    std::string_view text;
    if (!handle || !checkString(context, args, 0, text, kValueNullText))
        return;
    // For an element the value is its name, so this renames it just as setName does. A document is
    // left unchanged.
    if (handle->attribute)
        handle->attribute->value.assign(text.data(), text.size());
    else if (handle->node->kind != XmlKind::document)
        handle->node->value.assign(text.data(), text.size());
}

MRVM_NATIVE(xmlObjectSetName) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    std::string_view name;
    // An attribute receiver is ignored, but only after the name was checked, so a null name raises
    // for it too.
    if (!handle || !checkString(context, args, 0, name, kNameNullText) || handle->attribute)
        return;
    if (!handle->node->isElement()) {
        context->throwIllegalArgument(kNotElementText);
        return;
    }
    handle->node->value.assign(name.data(), name.size());
}

MRVM_NATIVE(xmlObjectSetText) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    std::string_view text;
    if (!handle || !checkString(context, args, 0, text, kValueNullText) || handle->attribute)
        return;
    // Nodes other than elements are ignored here, whereas setName raises for them.
    if (handle->node->isElement())
        xmlSetText(handle->node, text);
}

MRVM_NATIVE(xmlObjectSetAttribute) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    std::string_view name, value;
    if (!handle || !checkString(context, args, 0, name, kNameNullText) ||
        !checkString(context, args, 1, value, kNameNullText))
        return;
    // The attribute test protects the node access after it. Unlike setName and setText, an
    // attribute receiver raises here.
    if (handle->attribute || !handle->node->isElement()) {
        context->throwIllegalArgument(kNotElementText);
        return;
    }
    xmlSetAttribute(handle->node, name, value);
}

MRVM_NATIVE(xmlObjectRoot) {
    XmlHandle* handle = mustHandle(context, receiver, result);
    if (!handle || !isDocument(context, handle, result))
        return;
    // The first child element, so a declaration or comment ahead of it is skipped. A document
    // without elements answers null.
    wrapXmlNode(context, xmlFirstChildElement(handle->node), result);
}

MRVM_NATIVE(xmlObjectChild) {
    // Answers the first child of any kind, texts and comments included; an attribute receiver gets
    // null.
    if (XmlHandle* handle = mustHandle(context, receiver, result))
        wrapXmlNode(context, handle->node ? handle->node->firstChild : nullptr, result);
}

MRVM_NATIVE(xmlObjectAttribute) {
    if (XmlHandle* handle = mustHandle(context, receiver, result)) {
        XmlNode* node = handle->node;
        // Gives the first attribute only; a program reaches the others by calling next on the
        // result.
        wrapXmlAttribute(context, handle->document, node && node->isElement() ? node->firstAttribute : nullptr,
                         result);
    }
}

MRVM_NATIVE(xmlObjectType) {
    // 6 is the "Attribute" constant, for which XmlKind has no value. Nodes report their XmlKind
    // number, so an element gives 2.
    if (XmlHandle* handle = mustHandle(context, receiver, result))
        result.setInt(handle->attribute ? 6 : static_cast<int32_t>(handle->node->kind));
}

MRVM_NATIVE(xmlObjectValue) {
    XmlHandle* handle = readHandle(context, receiver, result);
    if (!handle)
        return;
    // For an element the answer is its name, as in the name native; its text is in a child node.
    if (handle->attribute)
        setText(result, handle->attribute->value);
    else if (handle->node->kind == XmlKind::document)
        setNullObject(result);
    else
        setText(result, handle->node->value);
}

MRVM_NATIVE(xmlObjectPrevious) {
    // Attributes are linked forward only, so an attribute receiver answers null.
    if (XmlHandle* handle = readHandle(context, receiver, result))
        wrapXmlNode(context, handle->node ? handle->node->previous : nullptr, result);
}

MRVM_NATIVE(xmlObjectNext) {
    XmlHandle* handle = readHandle(context, receiver, result);
    if (!handle)
        return;
    // An attribute moves along its element's chain, a node along its siblings. After a removal the
    // link is null, so next ends there even if the object is still held.
    if (handle->attribute)
        wrapXmlAttribute(context, handle->document, handle->attribute->next, result);
    else
        wrapXmlNode(context, handle->node->next, result);
}

MRVM_NATIVE(xmlObjectParent) {
    // An attribute does not know its element and answers null. For the root element the parent is
    // the document.
    if (XmlHandle* handle = readHandle(context, receiver, result))
        wrapXmlNode(context, handle->node ? handle->node->parent : nullptr, result);
}

// Removes a child node (true when it was the receiver's child) or the
// receiver's attribute of the argument attribute's name (true when there was
// one). The argument must be an /XmlObject.
MRVM_NATIVE(xmlObjectRemove) {
    // Tested before the receiver, so a null argument raises its own exception even when the
    // receiver has no peer.
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("node is null");
        return;
    }
    XmlHandle* handle = mustHandle(context, receiver, result);
    if (!handle)
        return;
    // Only elements can remove: a document or attribute receiver raises /NullPointerException.
    if (!handle->node || !handle->node->isElement()) {
        context->throwNullPointer(nullptr);
        return;
    }
    const Value& argument = argumentOrEmpty(args, 0);
    Object* object = argument.tag == kTagObject ? asObject(argument.payload.object) : nullptr;
    Object* xmlClass = xmlObjectClass(context);
    // The class must be established before the field is read, because the cell's integer is cast
    // to an XmlHandle pointer below. Instances of derived classes pass as well.
    if (!object || object->isArray() || !object->isInstance() || !xmlClass || !object->derivesFrom(xmlClass)) {
        context->throwIllegalArgument(kParamInvalidText);
        return;
    }
    Value* cell = object->getFieldCell(0, 0);
    auto* other = cell ? static_cast<XmlHandle*>(peerIn(*cell)) : nullptr;
    if (!other) {
        context->throwNullPointer(nullptr);
        return;
    }
    if (other->attribute) {
        XmlString name = other->attribute->name;  // the attribute may be the one deleted
        // Only the name counts: the argument may come from another element or document, and the
        // receiver loses its own attribute of that name.
        result.setBool(xmlDeleteAttribute(handle->node, name));
        return;
    }
    // Direct children only; a deeper descendant answers false. So does a second removal of the
    // same node, whose parent is null by then.
    if (other->node->parent != handle->node) {
        result.setBool(false);
        return;
    }
    // Drops the tree's reference. The argument's handle still counts the node, so it stays usable,
    // detached and with its children.
    xmlDeleteNode(other->node);
    result.setBool(true);
}

MRVM_NATIVE(xmlObjectName) {
    XmlHandle* handle = readHandle(context, receiver, result);
    if (!handle)
        return;
    // Attributes and elements have names. Every other kind answers null, although its text can be
    // read with value.
    if (handle->attribute)
        setText(result, handle->attribute->name);
    else if (handle->node->isElement())
        setText(result, handle->node->value);
    else
        setNullObject(result);
}

// The direct child elements of that name in a new /XmlObject array; null
// when none matches.
MRVM_NATIVE(xmlObjectGetElements) {
    XmlHandle* handle = readHandle(context, receiver, result);
    std::string_view name;
    if (!handle || !checkString(context, args, 0, name, kNameNullText))
        return;
    // Set in advance, so that each early return below, including the one for no match, answers
    // null.
    setNullObject(result);
    XmlNode* node = handle->node;
    if (!node || (node->kind != XmlKind::document && !node->isElement()))
        return;
    int64_t count = 0;
    // The search starts at the first match, but the loop then visits every later sibling and has
    // to test each again. For the children b, text, c, b and the name "b" the count is 2.
    for (XmlNode* child = xmlFirstChildElement(node, &name); child; child = child->next)
        count += child->isElement() && std::string_view(child->value) == name;
    if (!count)
        return;
    Array* array = context->runtime->newArray();
    if (!array) {
        context->throwOutOfMemory();
        return;
    }
    // The array's size is fixed here, which is why the matches are counted in a pass of their own.
    if (!array->init(context, kTagObject, count, xmlObjectClass(context))) {
        array->dropExternal();
        return;
    }
    int64_t i = 0;
    // The test of i keeps the writes inside the array, whatever the second pass finds.
    for (XmlNode* child = xmlFirstChildElement(node, &name); child && i < count; child = child->next) {
        if (!child->isElement() || std::string_view(child->value) != name)
            continue;
        Value wrapped;
        wrapped.initEmpty();
        wrapXmlNode(context, child, wrapped);
        array->cells()[i++].assign(wrapped);
        // The temporary is emptied each round, so that only the array's cell refers to the new
        // object.
        wrapped.clear();
    }
    result.setObject(array);
    // The array's external hold is dropped only after `result` refers to it.
    array->dropExternal();
}

MRVM_NATIVE(xmlObjectGetAttributes) {
    XmlHandle* handle = readHandle(context, receiver, result);
    std::string_view name;
    if (!handle || !checkString(context, args, 0, name, kNameNullText))
        return;
    XmlNode* node = handle->node;
    // Answers a single attribute, not an array: the first with that name, or null for a missing
    // one and for receivers that are not elements.
    wrapXmlAttribute(context, handle->document, node && node->isElement() ? xmlFindAttribute(node, name) : nullptr,
                     result);
}

void printDocument(Context* context, const Value& receiver, bool compact, Value& result) {
    XmlHandle* handle = readHandle(context, receiver, result);
    if (!handle || !isDocument(context, handle, result))
        return;
    // A text too long for a string value is out of memory, as is one whose
    // block cannot be had.
    XmlString text;
    try {
        text = xmlPrint(handle->node, compact);
    } catch (const std::bad_alloc&) {
        // Caught here so that a failed allocation becomes an exception of the running program and
        // does not pass out of the native as a C++ one.
        context->throwOutOfMemory();
        return;
    }
    bool stored = result.trySetString(text.data(), text.size());
    // Frees the printed text at once, before an exception object may have to be made; clear()
    // could keep the buffer.
    XmlString().swap(text);
    if (!stored)
        context->throwOutOfMemory();
}

MRVM_NATIVE(xmlObjectToString) { printDocument(context, receiver, false, result); }

MRVM_NATIVE(xmlObjectToStringAs) {
    bool formatted = false;
    if (checkBool(context, args, 0, formatted))
        printDocument(context, receiver, !formatted, result);
}

// The first child element of the receiver's node as a new JSON object.
MRVM_NATIVE(xmlObjectAsJson) {
    auto* handle = peerOf<XmlHandle>(context, receiver);
    if (!handle)
        return;
    JsonEntry* entry = jsonNewEntry();
    entry->item->type = kJsonObject;
    // The child element's name is not part of the result: a document <r k="1"/> gives {"k":"1"}.
    // An attribute receiver, or a node without child elements, gives an empty object.
    if (handle->node)
        xmlToJson(xmlFirstChildElement(handle->node), entry);
    wrapJsonItem(context, entry, result);
    // Gives back this function's own reference to the entry once it has been wrapped.
    jsonRelease(entry);
}

MRVM_NATIVE(xmlObjectFinalize) {
    Value* cell = cellOf(receiver);
    if (!cell) {
        context->throwIllegalArgument(kNoFieldText);
        return;
    }
    deleteXmlHandle(static_cast<XmlHandle*>(peerIn(*cell)));
    // Emptied so that no later call finds the deleted handle: readers then answer null, changing
    // natives raise, and a second finalize deletes nothing.
    cell->setLong(0);
}

// ---------------------------------------------------------------------------
// Registration

constexpr uint16_t kFinalizer = kNativeFinalizer;

constexpr const char* kXmlObjectFields[] = {"internalhandle"};
// Overloads are told apart by the parameter list in the name. The four add entries are instances
// of one template that differ only in the node kind. Only finalize carries a flag.
constexpr NativeMethodSpec kXmlObjectEntries[] = {
    {"XmlObject.XmlObject()", xmlObjectNew, 0},  // I0
    {"XmlObject.XmlObject(/String)", xmlObjectParse, 0},  // I1
    {"XmlObject.addDeclaration", xmlObjectAdd<XmlKind::declaration>, 0},  // I2
    {"XmlObject.addElement", xmlObjectAdd<XmlKind::element>, 0},  // I3
    {"XmlObject.addComment", xmlObjectAdd<XmlKind::comment>, 0},  // I4
    {"XmlObject.addText", xmlObjectAdd<XmlKind::text>, 0},  // I5
    {"XmlObject.setValue", xmlObjectSetValue, 0},  // I6
    {"XmlObject.setName", xmlObjectSetName, 0},  // I7
    {"XmlObject.setText", xmlObjectSetText, 0},  // I8
    {"XmlObject.setAttribute", xmlObjectSetAttribute, 0},  // I9
    {"XmlObject.root", xmlObjectRoot, 0},  // I10
    {"XmlObject.child", xmlObjectChild, 0},  // I11
    {"XmlObject.attribute", xmlObjectAttribute, 0},  // I12
    {"XmlObject.type", xmlObjectType, 0},  // I13
    {"XmlObject.value", xmlObjectValue, 0},  // I14
    {"XmlObject.previous", xmlObjectPrevious, 0},  // I15
    {"XmlObject.next", xmlObjectNext, 0},  // I16
    {"XmlObject.parent", xmlObjectParent, 0},  // I17
    {"XmlObject.remove", xmlObjectRemove, 0},  // I18
    {"XmlObject.name", xmlObjectName, 0},  // I19
    {"XmlObject.getElements", xmlObjectGetElements, 0},  // I20
    {"XmlObject.getAttributes", xmlObjectGetAttributes, 0},  // I21
    {"XmlObject.toString()", xmlObjectToString, 0},  // I22
    {"XmlObject.toString(/bool)", xmlObjectToStringAs, 0},  // I23
    {"XmlObject.asJson", xmlObjectAsJson, 0},  // I24
    {"XmlObject.finalize", xmlObjectFinalize, kFinalizer},  // I25
};
// These numbers must agree with XmlKind and with the 6 that the type native reports for
// attributes. XmlKind::unknown, 0, has no constant here.
constexpr NativeConstantSpec kXmlObjectConstants[] = {
    intConstant("Document", 1),
    intConstant("Element", 2),
    intConstant("Declaration", 3),
    intConstant("Comment", 4),
    intConstant("Text", 5),
    intConstant("Attribute", 6),
};

// The debugger's view: the node printed as text.
void xmlViewEntries(void* peer, PeerViewSink& sink) {
    auto* handle = static_cast<XmlHandle*>(peer);
    // Prints a node of any kind, where toString accepts only documents. An attribute handle has no
    // node and shows an empty text.
    XmlString printed = handle->node ? xmlPrint(handle->node, false) : XmlString();
    sink.text("XML", std::string_view(printed.data(), printed.size()));
}

constexpr PeerView kXmlView = {.entries = xmlViewEntries};

}  // namespace

constinit const NativeClassEntries xmlObjectNatives = {
    .path = "/XmlObject",
    .fields = kXmlObjectFields,
    .entries = kXmlObjectEntries,
    .constants = kXmlObjectConstants,
    .peerType = &peerTypeOf<XmlHandle>,
    .view = &kXmlView,
};

// Quillon's /XmlObject: without toString(/bool) and asJson.
namespace {

// Uses the same functions as the table above, so a change to one of them shows in both classes.
// The entries agree up to I22; finalize follows directly as I23 instead of I25.
constexpr NativeMethodSpec kXmlObjectEntriesQuillon[] = {
    {"XmlObject.XmlObject()", xmlObjectNew, 0},  // I0
    {"XmlObject.XmlObject(/String)", xmlObjectParse, 0},  // I1
    {"XmlObject.addDeclaration", xmlObjectAdd<XmlKind::declaration>, 0},  // I2
    {"XmlObject.addElement", xmlObjectAdd<XmlKind::element>, 0},  // I3
    {"XmlObject.addComment", xmlObjectAdd<XmlKind::comment>, 0},  // I4
    {"XmlObject.addText", xmlObjectAdd<XmlKind::text>, 0},  // I5
    {"XmlObject.setValue", xmlObjectSetValue, 0},  // I6
    {"XmlObject.setName", xmlObjectSetName, 0},  // I7
    {"XmlObject.setText", xmlObjectSetText, 0},  // I8
    {"XmlObject.setAttribute", xmlObjectSetAttribute, 0},  // I9
    {"XmlObject.root", xmlObjectRoot, 0},  // I10
    {"XmlObject.child", xmlObjectChild, 0},  // I11
    {"XmlObject.attribute", xmlObjectAttribute, 0},  // I12
    {"XmlObject.type", xmlObjectType, 0},  // I13
    {"XmlObject.value", xmlObjectValue, 0},  // I14
    {"XmlObject.previous", xmlObjectPrevious, 0},  // I15
    {"XmlObject.next", xmlObjectNext, 0},  // I16
    {"XmlObject.parent", xmlObjectParent, 0},  // I17
    {"XmlObject.remove", xmlObjectRemove, 0},  // I18
    {"XmlObject.name", xmlObjectName, 0},  // I19
    {"XmlObject.getElements", xmlObjectGetElements, 0},  // I20
    {"XmlObject.getAttributes", xmlObjectGetAttributes, 0},  // I21
    {"XmlObject.toString()", xmlObjectToString, 0},  // I22
    {"XmlObject.finalize", xmlObjectFinalize, kFinalizer},  // I23
};

}  // namespace

// Shares the constants, peer type and debugger view with xmlObjectNatives, but names no fields.
constinit const NativeClassEntries xmlObjectNativesQuillon = {
    .path = "/XmlObject",
    .entries = kXmlObjectEntriesQuillon,
    .constants = kXmlObjectConstants,
    .peerType = &peerTypeOf<XmlHandle>,
    .view = &kXmlView,
};

}  // namespace mrvm
