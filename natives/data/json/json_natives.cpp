// /JsonNode, /JsonObject and /JsonArray: a merle object per position in a
// JSON tree (json_peer.h), the thirteen natives the three classes share at
// the same positions, member access by name and element access by index.
//
// Every native but the constructors and JsonNode.From starts from the
// receiver's peer ("can't found field", "object is nilptr"; Quillon answers
// a receiver without its peer otherwise, see nodeOf). The natives take
// no lock for their changes: a program that shares a tree between threads
// serialises its own access. A native that holds a child entry only while it
// works keeps a reference on it for that time.
#include "natives/data/data_classes.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "natives/data/json/json_peer.h"
#include "natives/data/json/json_text.h"
#include "natives/data/xml/xml_json.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/class.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/value_text.h"

namespace mrvm {

namespace {

// Quillon names the refused print by the cycle it finds.
constexpr const char* kDuplicateText = kQuillon ? "Circular Reference" : "Duplicate Reference Error";
constexpr const char* kIndexText = "index out of size";

// What a native answers for a receiver whose peer holds no entry: Tessar
// raises "object is nilptr". Quillon's /JsonNode natives answer a plain
// value (null, false, -1), JsonArray.isNull true, and the other natives
// raise /NullPointerException without a message.
enum class Peerless : uint8_t { nullPointer, null, no, minusOne, yes };
constexpr bool kPeerlessRaisesNilptr = !kQuillon;

// The receiver's entry; null with "can't found field" raised, or with the
// peerless answer given (`result` receives it).
JsonEntry* nodeOf(Context* context, const Value& receiver, Value* result = nullptr,
                  Peerless answer = Peerless::nullPointer) {
    Value* cell = peerCellOf<JsonPeer>(context, receiver);
    if (!cell)
        return nullptr;
    auto* peer = static_cast<JsonPeer*>(peerIn(*cell));
    if (peer && peer->entry)
        return peer->entry;
    if (kPeerlessRaisesNilptr) {
        context->throwIllegalArgument(kNilPeerText);
        return nullptr;
    }
    switch (answer) {
    case Peerless::nullPointer: context->throwNullPointer(nullptr); break;
    case Peerless::null: setNullObject(*result); break;
    case Peerless::no: result->setBool(0); break;
    case Peerless::minusOne: result->setInt(-1); break;
    case Peerless::yes: result->setBool(1); break;
    }
    return nullptr;
}

// The text form of a value (a name or a text to parse), NUL-terminated.
std::string textOf(Context* context, const Value& value) {
    ByteString text;
    text.initEmpty();
    valueToText(value, text, context, nullptr);
    std::string copy(text.data, text.length);
    text.destroy();
    return copy;
}

// The node printed (formatted or compact) into the result; "Duplicate
// Reference Error" when a container is reached twice. A text too long for a
// string value is out of memory, as is one whose block cannot be had.
void printNode(Context* context, JsonEntry* node, bool formatted, Value& result) {
    char* printed;
    try {
        printed = formatted ? jsonPrintFormatted(node) : jsonPrintCompact(node);
    } catch (const std::bad_alloc&) {
        context->throwOutOfMemory();
        return;
    }
    if (!printed) {
        context->throwIllegalArgument(kDuplicateText);
        return;
    }
    bool stored = result.trySetString(printed, std::strlen(printed));
    jsonFreeBlock(printed);
    if (!stored)
        context->throwOutOfMemory();
}

// Bytes of the input a parse error's message quotes from where parsing
// stopped; a longer rest is cut there and the message gives its offset.
constexpr size_t kParseErrorExcerpt = 64;

// Parses the constructors' text argument; null, with the exception raised,
// when it is missing or does not parse. The message of a parse error
// carries the input from where parsing stopped: all of it when it is short,
// else its first bytes (whole UTF-8 characters) and the byte offset.
JsonEntry* parseArgument(Context* context, const ArgumentWindow& args) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    std::string text = textOf(context, argumentOrEmpty(args, 0));
    JsonEntry* entry = jsonParseText(text.c_str());
    if (entry)
        return entry;
    std::string message = "Parse Error\n";
    if (const char* at = jsonParseErrorPosition()) {
        message += ':';
        std::string_view rest(at);
        if (rest.size() <= kParseErrorExcerpt) {
            message += rest;
        } else {
            size_t cut = kParseErrorExcerpt;
            while (cut > 0 && (static_cast<uint8_t>(rest[cut]) & 0xC0) == 0x80)
                --cut;
            message += rest.substr(0, cut);
            message += "... at byte ";
            message += std::to_string(at - text.c_str());
        }
    }
    ByteString bytes = ByteString::borrow(message.data(), message.size());
    context->throwIllegalArgumentString(bytes);
    return nullptr;
}

// The receiver's peer becomes a new one over `entry` (a previous one is deleted).
void storePeer(Context* context, Value& receiver, JsonEntry* entry) {
    Value* cell = peerCellOf<JsonPeer>(context, receiver);
    if (!cell)
        return;
    deleteJsonPeer(static_cast<JsonPeer*>(peerIn(*cell)));
    cell->setLong(static_cast<int64_t>(reinterpret_cast<intptr_t>(newJsonPeer(entry))));
}

// A constructor: the receiver holds `entry` (the parse's or a new empty
// container's reference is given back here).
void constructWith(Context* context, Value& receiver, JsonEntry* entry, Value* result) {
    storePeer(context, receiver, entry);
    if (result)
        result->assign(receiver);
    jsonRelease(entry);
}

JsonEntry* newContainer(uint32_t kind) {
    JsonEntry* entry = jsonNewEntry();
    if (!entry)
        return nullptr;
    entry->item->type = kind;
    return entry;
}

// fromText of a container class: the receiver holds the parsed tree, unless
// its root is of the `refused` kind, which raises `refusedText`.
void constructFromText(Context* context, Value& receiver, const ArgumentWindow& args, Value& result,
                       uint32_t refused, const char* refusedText) {
    JsonEntry* entry = parseArgument(context, args);
    if (!entry)
        return;
    if (entry->item->type == refused) {
        jsonRelease(entry);
        context->throwIllegalArgument(refusedText);
        return;
    }
    constructWith(context, receiver, entry, &result);
}

// ---------------------------------------------------------------------------
// /JsonNode

MRVM_NATIVE(jsonNodeIsArray) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::no))
        result.setBool(node->item->type == kJsonArray);
}

MRVM_NATIVE(jsonNodeNext) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null))
        wrapJsonItem(context, node->next, result);
}

MRVM_NATIVE(jsonNodePrev) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null))
        wrapJsonItem(context, node->prev, result);
}

MRVM_NATIVE(jsonNodeChild) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null))
        wrapJsonItem(context, node->item->child, result);
}

MRVM_NATIVE(jsonNodeGetName) {
    JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null);
    if (!node)
        return;
    if (const char* key = node->item->key)
        result.setString(key, std::strlen(key));
    else
        setNullObject(result);
}

// A deep copy that belongs to the new object alone. A tree that contains
// itself cannot be copied.
MRVM_NATIVE(jsonNodeClone) {
    JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null);
    if (!node)
        return;
    JsonEntry* copy = jsonDuplicate(node);
    if (!copy) {
        context->throwIllegalArgument(kDuplicateText);
        return;
    }
    wrapJsonItem(context, copy, result);
    jsonRelease(copy);
}

MRVM_NATIVE(jsonNodeGetType) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::minusOne))
        result.setInt(static_cast<int32_t>(node->item->type));
}

// Identity of the position: true for the same peer or two peers of one
// entry. An argument of another class is never equal.
MRVM_NATIVE(jsonNodeEquals) {
    if (isNullArgument(args, 0)) {
        context->throwIllegalArgument("another is nilptr");
        return;
    }
    JsonEntry* node = nodeOf(context, receiver, &result, Peerless::no);
    if (!node)
        return;
    const Value& other = argumentOrEmpty(args, 0);
    Object* object = other.tag == kTagObject ? asObject(other.payload.object) : nullptr;
    Object* nodeClass = context->runtime->findClassByName(kJsonNodePath, std::strlen(kJsonNodePath));
    bool equal = false;
    if (object && nodeClass && object->isInstance() && !object->isArray() && object->derivesFrom(nodeClass)) {
        Value* cell = object->getFieldCell(0, 0);
        auto* peer = cell ? static_cast<JsonPeer*>(peerIn(*cell)) : nullptr;
        equal = peer && peer->entry == node;
    }
    result.setBool(equal);
}

MRVM_NATIVE(jsonNodeToStringAs) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null))
        printNode(context, node, argumentOrEmpty(args, 0).payload.u8 == 1, result);
}

MRVM_NATIVE(jsonNodeToString) {
    if (JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null))
        printNode(context, node, true, result);
}

MRVM_NATIVE(jsonNodeFinalize) {
    JsonPeer* peer;
    if (takePeer(context, receiver, peer))
        deleteJsonPeer(peer);
}

// The node's value under a root element (named "xml" unless a name is given)
// of a new /XmlObject document.
MRVM_NATIVE(jsonNodeAsXml) {
    JsonEntry* node = nodeOf(context, receiver, &result, Peerless::null);
    if (!node)
        return;
    const Value& name = argumentOrEmpty(args, 0);
    bool named = name.tag == kTagString && name.payload.text && name.length;
    std::string rootName = named ? std::string(name.payload.text, name.length) : std::string("xml");
    jsonEntryAsXml(context, node, rootName.c_str(), result);
}

// Parses a text into a new node; null when it is not JSON.
MRVM_NATIVE(jsonNodeFrom) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    std::string text = textOf(context, argumentOrEmpty(args, 0));
    JsonEntry* entry = jsonParseText(text.c_str());
    if (!entry) {
        setNullObject(result);
        return;
    }
    wrapJsonItem(context, entry, result);
    jsonRelease(entry);
}

// ---------------------------------------------------------------------------
// /JsonObject: members by name (first match, ASCII case ignored)

// The first member named by argument 0's text, with a reference taken for
// the caller (who releases it); null when there is none.
JsonEntry* findMember(Context* context, JsonEntry* node, const ArgumentWindow& args) {
    std::string name = textOf(context, argumentOrEmpty(args, 0));
    JsonEntry* member = jsonFindMember(node->item, name.c_str());
    if (member)
        jsonRetain(member);
    return member;
}

// The getters by name share one shape: convert the member, or give the
// fallback when it is absent.
template <uint32_t tag>
void getMember(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    JsonEntry* member = findMember(context, node, args);
    if (!member) {
        switch (tag) {
        case kTagInt: result.setInt(0); break;
        case kTagLong: result.setLong(0); break;
        case kTagDouble: result.setDouble(0); break;
        case kTagBool: result.setBool(0); break;
        default: setNullObject(result); break;
        }
        return;
    }
    jsonItemToValue(member->item, result, tag);
    jsonRelease(member);
}

MRVM_NATIVE(jsonObjectGetIntOf) { getMember<kTagInt>(context, receiver, args, result); }
MRVM_NATIVE(jsonObjectGetLongOf) { getMember<kTagLong>(context, receiver, args, result); }
MRVM_NATIVE(jsonObjectGetDoubleOf) { getMember<kTagDouble>(context, receiver, args, result); }
MRVM_NATIVE(jsonObjectGetBoolOf) { getMember<kTagBool>(context, receiver, args, result); }
MRVM_NATIVE(jsonObjectGetStringOf) { getMember<kTagString>(context, receiver, args, result); }

template <uint32_t tag>
void getOwn(Context* context, Value& receiver, Value& result) {
    if (JsonEntry* node = nodeOf(context, receiver))
        jsonItemToValue(node->item, result, tag);
}

MRVM_NATIVE(jsonObjectGetInt) { getOwn<kTagInt>(context, receiver, result); }
MRVM_NATIVE(jsonObjectGetLong) { getOwn<kTagLong>(context, receiver, result); }
MRVM_NATIVE(jsonObjectGetDouble) { getOwn<kTagDouble>(context, receiver, result); }
MRVM_NATIVE(jsonObjectGetBool) { getOwn<kTagBool>(context, receiver, result); }
MRVM_NATIVE(jsonObjectGetString) { getOwn<kTagString>(context, receiver, result); }

MRVM_NATIVE(jsonObjectJsonObject) {
    constructWith(context, receiver, newContainer(kJsonObject), nullptr);
}

MRVM_NATIVE(jsonObjectFromText) {
    constructFromText(context, receiver, args, result, kJsonArray,
                      "object is an array, Use JsonArray or JsonNode.From instead!");
}

// The entry wrapped when there is one of `kind` (any kind for 0); null
// otherwise. The entry's reference is given back.
void wrapIfOfKind(Context* context, JsonEntry* entry, uint32_t kind, Value& result) {
    if (entry && (kind == 0 || entry->item->type == kind))
        wrapJsonItem(context, entry, result);
    else
        setNullObject(result);
    jsonRelease(entry);
}

// The member wrapped when it is of `kind` (any kind for 0); null otherwise.
void getMemberNode(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, uint32_t kind) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    wrapIfOfKind(context, findMember(context, node, args), kind, result);
}

MRVM_NATIVE(jsonObjectGetArray) { getMemberNode(context, receiver, args, result, kJsonArray); }
MRVM_NATIVE(jsonObjectGetObject) { getMemberNode(context, receiver, args, result, kJsonObject); }
MRVM_NATIVE(jsonObjectGet) { getMemberNode(context, receiver, args, result, 0); }

// The name is read and not used: a node always has its entry.
MRVM_NATIVE(jsonObjectIsNull) {
    if (!nodeOf(context, receiver))
        return;
    textOf(context, argumentOrEmpty(args, 0));
    result.setBool(0);
}

MRVM_NATIVE(jsonObjectHas) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    JsonEntry* member = findMember(context, node, args);
    result.setBool(member != nullptr);
    jsonRelease(member);
}

MRVM_NATIVE(jsonObjectRemove) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    std::string name = textOf(context, argumentOrEmpty(args, 0));
    result.setBool(jsonDeleteFromObject(node->item, name.c_str()));
}

// Appends a member made from argument 1 under argument 0's text; members
// of the same name already there keep being found first.
void putMember(Context* context, JsonEntry* node, const ArgumentWindow& args) {
    std::string name = textOf(context, argumentOrEmpty(args, 0));
    if (JsonEntry* member = jsonEntryFromValue(context, argumentOrEmpty(args, 1)))
        jsonAddToObject(node, name.c_str(), member);
}

MRVM_NATIVE(jsonObjectPut) {
    if (JsonEntry* node = nodeOf(context, receiver))
        putMember(context, node, args);
}

MRVM_NATIVE(jsonObjectSetIndexed) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    putMember(context, node, args);
    result.assign(argumentOrEmpty(args, 1));
}

// Quillon's typed puts and setters take the name as a string, unconverted;
// a missing or null name raises /NullPointerException. The new member, or
// null with the failure raised.
JsonEntry* putTypedMember(Context* context, const Value& receiver, const ArgumentWindow& args) {
    JsonEntry* node = nodeOf(context, receiver);
    std::string_view name;
    if (!node || !checkString(context, args, 0, name))
        return nullptr;
    JsonEntry* member = jsonEntryFromValue(context, argumentOrEmpty(args, 1));
    if (member)
        jsonAddToObject(node, std::string(name).c_str(), member);
    return member;
}

// Quillon's put answers a new /JsonObject on the member it added.
MRVM_NATIVE(jsonObjectPutTyped) {
    if (JsonEntry* member = putTypedMember(context, receiver, args))
        wrapJsonEntryAs(context, member, kJsonObjectPath, result);
}

MRVM_NATIVE(jsonObjectSetIndexedTyped) {
    if (putTypedMember(context, receiver, args))
        result.assign(argumentOrEmpty(args, 1));
}

MRVM_NATIVE(jsonObjectGetIndexed) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    JsonEntry* member = findMember(context, node, args);
    if (member)
        jsonItemToNaturalValue(context, member, result);
    else
        setNullObject(result);
    jsonRelease(member);
}

// ---------------------------------------------------------------------------
// /JsonArray: elements by index along the node's child chain

// The index argument: the 32-bit integer in the cell.
int32_t indexArgument(const ArgumentWindow& args, uint64_t i) { return argumentOrEmpty(args, i).payload.i32; }

// The element at argument 0 under the strict check (below the length,
// compared unsigned), with a reference taken for the caller; null with
// "index out of size" raised when there is none.
JsonEntry* strictElement(Context* context, JsonEntry* node, const ArgumentWindow& args) {
    int32_t index = indexArgument(args, 0);
    if (uint64_t(uint32_t(index)) >= uint64_t(jsonChildCount(node->item))) {
        context->throwIllegalArgument(kIndexText);
        return nullptr;
    }
    JsonEntry* element = jsonChildAt(node->item, index);
    if (element)
        jsonRetain(element);
    return element;
}

template <uint32_t tag>
void getElement(Context* context, Value& receiver, const ArgumentWindow& args, Value& result) {
    JsonEntry* node = nodeOf(context, receiver);
    JsonEntry* element = node ? strictElement(context, node, args) : nullptr;
    if (!element)
        return;
    jsonItemToValue(element->item, result, tag);
    jsonRelease(element);
}

MRVM_NATIVE(jsonArrayGetInt) { getElement<kTagInt>(context, receiver, args, result); }
MRVM_NATIVE(jsonArrayGetLong) { getElement<kTagLong>(context, receiver, args, result); }
MRVM_NATIVE(jsonArrayGetDouble) { getElement<kTagDouble>(context, receiver, args, result); }
MRVM_NATIVE(jsonArrayGetBool) { getElement<kTagBool>(context, receiver, args, result); }
MRVM_NATIVE(jsonArrayGetString) { getElement<kTagString>(context, receiver, args, result); }

// The element wrapped when it is of `kind` (any kind for 0); null otherwise.
void getElementNode(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, uint32_t kind) {
    JsonEntry* node = nodeOf(context, receiver);
    JsonEntry* element = node ? strictElement(context, node, args) : nullptr;
    if (element)
        wrapIfOfKind(context, element, kind, result);
}

MRVM_NATIVE(jsonArrayGetArray) { getElementNode(context, receiver, args, result, kJsonArray); }
MRVM_NATIVE(jsonArrayGetObject) { getElementNode(context, receiver, args, result, kJsonObject); }
MRVM_NATIVE(jsonArrayGet) { getElementNode(context, receiver, args, result, 0); }

MRVM_NATIVE(jsonArrayJsonArray) {
    constructWith(context, receiver, newContainer(kJsonArray), nullptr);
}

MRVM_NATIVE(jsonArrayFromText) {
    constructFromText(context, receiver, args, result, kJsonObject,
                      "object is not an array, Use JsonObject or JsonNode.From instead!");
}

// After the check the element exists: never null.
MRVM_NATIVE(jsonArrayIsNull) {
    JsonEntry* node = nodeOf(context, receiver, &result, Peerless::yes);
    JsonEntry* element = node ? strictElement(context, node, args) : nullptr;
    if (!element)
        return;
    result.setBool(0);
    jsonRelease(element);
}

// Detaches and releases the element at argument 0; false with the failure raised.
bool removeElement(Context* context, const Value& receiver, const ArgumentWindow& args) {
    JsonEntry* node = nodeOf(context, receiver);
    JsonEntry* element = node ? strictElement(context, node, args) : nullptr;
    if (!element)
        return false;
    jsonRelease(element);
    jsonRelease(jsonDetachFromArray(node->item, indexArgument(args, 0)));
    return true;
}

MRVM_NATIVE(jsonArrayRemove) {
    if (removeElement(context, receiver, args))
        result.setBool(1);
}

// Quillon's remove answers nothing.
MRVM_NATIVE(jsonArrayRemoveQuietly) { removeElement(context, receiver, args); }

// Puts a new entry made from argument 1 where the element at argument 0 is
// (a negative index means the first); past the end nothing changes.
void replaceElement(Context* context, JsonEntry* node, const ArgumentWindow& args) {
    JsonEntry* entry = jsonEntryFromValue(context, argumentOrEmpty(args, 1));
    if (entry && !jsonReplaceInArray(node->item, indexArgument(args, 0), entry))
        jsonRelease(entry);
}

MRVM_NATIVE(jsonArrayPutAt) {
    if (JsonEntry* node = nodeOf(context, receiver))
        replaceElement(context, node, args);
}

MRVM_NATIVE(jsonArrayAppend) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return;
    if (JsonEntry* entry = jsonEntryFromValue(context, argumentOrEmpty(args, 0)))
        jsonAppend(node->item, entry);
}

MRVM_NATIVE(jsonArrayLength) {
    if (JsonEntry* node = nodeOf(context, receiver))
        result.setInt(static_cast<int32_t>(jsonChildCount(node->item)));
}

// The replacement under the loose check: only an index beyond the length
// fails; at the length nothing changes. False with the failure raised.
bool replaceElementLoosely(Context* context, const Value& receiver, const ArgumentWindow& args) {
    JsonEntry* node = nodeOf(context, receiver);
    if (!node)
        return false;
    if (uint64_t(jsonChildCount(node->item)) < uint64_t(uint32_t(indexArgument(args, 0)))) {
        context->throwIllegalArgument(kIndexText);
        return false;
    }
    replaceElement(context, node, args);
    return true;
}

MRVM_NATIVE(jsonArraySetIndexed) {
    if (replaceElementLoosely(context, receiver, args))
        result.assign(argumentOrEmpty(args, 1));
}

// Quillon's put at an index checks the index as the setter does.
MRVM_NATIVE(jsonArrayPutAtChecked) { replaceElementLoosely(context, receiver, args); }

MRVM_NATIVE(jsonArrayGetIndexed) {
    JsonEntry* node = nodeOf(context, receiver);
    JsonEntry* element = node ? strictElement(context, node, args) : nullptr;
    if (!element)
        return;
    jsonItemToNaturalValue(context, element, result);
    jsonRelease(element);
}

// ---------------------------------------------------------------------------
// Registration

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /JsonNode; /JsonObject and /JsonArray begin with its entries and share its
// constants.
constexpr const char* kJsonNodeFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonNodeEntries[] = {
    {"JsonNode.isArray", jsonNodeIsArray, 0},  // I0
    {"JsonNode.next", jsonNodeNext, 0},  // I1
    {"JsonNode.prev", jsonNodePrev, 0},  // I2
    {"JsonNode.child", jsonNodeChild, 0},  // I3
    {"JsonNode.getName", jsonNodeGetName, 0},  // I4
    {"JsonNode.clone", jsonNodeClone, 0},  // I5
    {"JsonNode.getType", jsonNodeGetType, 0},  // I6
    {"JsonNode.equals", jsonNodeEquals, 0},  // I7
    {"JsonNode.toString(/bool)", jsonNodeToStringAs, 0},  // I8
    {"JsonNode.toString()", jsonNodeToString, 0},  // I9
    {"JsonNode.finalize", jsonNodeFinalize, kFinalizer},  // I10
    {"JsonNode.From", jsonNodeFrom, kStatic},  // S0
    {"JsonNode.asXml", jsonNodeAsXml, 0},  // I11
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
    {"JsonObject.JsonObject()", jsonObjectJsonObject, 0},  // I12
    {"JsonObject.JsonObject(/String)", jsonObjectFromText, 0},  // I13
    {"JsonObject.getInt(/*)", jsonObjectGetIntOf, 0},  // I14
    {"JsonObject.getLong(/*)", jsonObjectGetLongOf, 0},  // I15
    {"JsonObject.getDouble(/*)", jsonObjectGetDoubleOf, 0},  // I16
    {"JsonObject.getBool(/*)", jsonObjectGetBoolOf, 0},  // I17
    {"JsonObject.getString(/*)", jsonObjectGetStringOf, 0},  // I18
    {"JsonObject.getInt()", jsonObjectGetInt, 0},  // I19
    {"JsonObject.getLong()", jsonObjectGetLong, 0},  // I20
    {"JsonObject.getDouble()", jsonObjectGetDouble, 0},  // I21
    {"JsonObject.getBool()", jsonObjectGetBool, 0},  // I22
    {"JsonObject.getString()", jsonObjectGetString, 0},  // I23
    {"JsonObject.getArray", jsonObjectGetArray, 0},  // I24
    {"JsonObject.getObject", jsonObjectGetObject, 0},  // I25
    {"JsonObject.get", jsonObjectGet, 0},  // I26
    {"JsonObject.isNull", jsonObjectIsNull, 0},  // I27
    {"JsonObject.has", jsonObjectHas, 0},  // I28
    {"JsonObject.remove", jsonObjectRemove, 0},  // I29
    {"JsonObject.put", jsonObjectPut, 0},  // I30
    {"JsonObject.[](/*,/*)", jsonObjectSetIndexed, 0},  // I31
    {"JsonObject.[](/*)", jsonObjectGetIndexed, 0},  // I32
};
constexpr auto kJsonObjectEntries = spliceEntries(kJsonNodeEntries, kJsonObjectOwnEntries);

// /JsonArray: /JsonNode's entries (I0 to I11, S0), then its own.
constexpr const char* kJsonArrayFields[] = {"internalhandle"};
constexpr NativeMethodSpec kJsonArrayOwnEntries[] = {
    {"JsonArray.JsonArray()", jsonArrayJsonArray, 0},  // I12
    {"JsonArray.JsonArray(/String)", jsonArrayFromText, 0},  // I13
    {"JsonArray.getInt", jsonArrayGetInt, 0},  // I14
    {"JsonArray.getLong", jsonArrayGetLong, 0},  // I15
    {"JsonArray.getDouble", jsonArrayGetDouble, 0},  // I16
    {"JsonArray.getBool", jsonArrayGetBool, 0},  // I17
    {"JsonArray.getString", jsonArrayGetString, 0},  // I18
    {"JsonArray.getArray", jsonArrayGetArray, 0},  // I19
    {"JsonArray.getObject", jsonArrayGetObject, 0},  // I20
    {"JsonArray.get", jsonArrayGet, 0},  // I21
    {"JsonArray.isNull", jsonArrayIsNull, 0},  // I22
    {"JsonArray.remove", jsonArrayRemove, 0},  // I23
    {"JsonArray.put(/int,/*)", jsonArrayPutAt, 0},  // I24
    {"JsonArray.put(/*)", jsonArrayAppend, 0},  // I25
    {"JsonArray.length", jsonArrayLength, 0},  // I26
    {"JsonArray.[](/int,/*)", jsonArraySetIndexed, 0},  // I27
    {"JsonArray.[](/int)", jsonArrayGetIndexed, 0},  // I28
};
constexpr auto kJsonArrayEntries = spliceEntries(kJsonNodeEntries, kJsonArrayOwnEntries);

// The debugger's view: the tree printed from this position, and the number
// of its children. Unlocked, as the natives are.
void jsonViewEntries(void* peer, PeerViewSink& sink) {
    JsonEntry* entry = static_cast<JsonPeer*>(peer)->entry;
    char* printed = entry ? jsonPrintFormatted(entry) : nullptr;
    sink.text("Json", printed ? printed : "<Json Duplicate Reference Error!>");
    if (printed)
        jsonFreeBlock(printed);
    sink.number("length", entry && entry->item ? jsonChildCount(entry->item) : 0);
}

constexpr PeerView kJsonView = {.entries = jsonViewEntries};

} // namespace

constinit const NativeClassEntries jsonNodeNatives = {
    .path = "/JsonNode",
    .fields = kJsonNodeFields,
    .entries = kJsonNodeEntries,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .before = installJsonNatives,
    .view = &kJsonView,
};

constinit const NativeClassEntries jsonObjectNatives = {
    .path = "/JsonObject",
    .parentPath = "/JsonNode",
    .fields = kJsonObjectFields,
    .entries = kJsonObjectEntries,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .view = &kJsonView,
};

constinit const NativeClassEntries jsonArrayNatives = {
    .path = "/JsonArray",
    .parentPath = "/JsonNode",
    .fields = kJsonArrayFields,
    .entries = kJsonArrayEntries,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .view = &kJsonView,
};

void installJsonNatives(const NativeTableProfile&) { installJsonMetadataReader(); }

// Quillon's JSON classes: /JsonNode without toString() and asXml;
// /JsonObject and /JsonArray repeat its instance entries (I0 to I9, not the
// static From), then list one typed entry per value type where Tessar takes
// any value. /JsonObject's typed puts answer the new member; /JsonArray's
// put at an index checks the index loosely and its remove answers nothing.
namespace {

constexpr NativeMethodSpec kJsonNodeInstanceEntriesQuillon[] = {
    {"JsonNode.isArray", jsonNodeIsArray, 0},  // I0
    {"JsonNode.next", jsonNodeNext, 0},  // I1
    {"JsonNode.prev", jsonNodePrev, 0},  // I2
    {"JsonNode.child", jsonNodeChild, 0},  // I3
    {"JsonNode.getName", jsonNodeGetName, 0},  // I4
    {"JsonNode.clone", jsonNodeClone, 0},  // I5
    {"JsonNode.getType", jsonNodeGetType, 0},  // I6
    {"JsonNode.equals", jsonNodeEquals, 0},  // I7
    {"JsonNode.toString(/bool)", jsonNodeToStringAs, 0},  // I8
    {"JsonNode.finalize", jsonNodeFinalize, kFinalizer},  // I9
};
constexpr NativeMethodSpec kJsonNodeStaticEntriesQuillon[] = {
    {"JsonNode.From", jsonNodeFrom, kStatic},  // S0
};
constexpr auto kJsonNodeEntriesQuillon = spliceEntries(kJsonNodeInstanceEntriesQuillon, kJsonNodeStaticEntriesQuillon);

constexpr NativeMethodSpec kJsonObjectOwnEntriesQuillon[] = {
    {"JsonObject.JsonObject()", jsonObjectJsonObject, 0},  // I10
    {"JsonObject.JsonObject(/String)", jsonObjectFromText, 0},  // I11
    {"JsonObject.getInt(/String)", jsonObjectGetIntOf, 0},  // I12
    {"JsonObject.getLong(/String)", jsonObjectGetLongOf, 0},  // I13
    {"JsonObject.getDouble(/String)", jsonObjectGetDoubleOf, 0},  // I14
    {"JsonObject.getBool(/String)", jsonObjectGetBoolOf, 0},  // I15
    {"JsonObject.getString(/String)", jsonObjectGetStringOf, 0},  // I16
    {"JsonObject.getInt()", jsonObjectGetInt, 0},  // I17
    {"JsonObject.getLong()", jsonObjectGetLong, 0},  // I18
    {"JsonObject.getDouble()", jsonObjectGetDouble, 0},  // I19
    {"JsonObject.getBool()", jsonObjectGetBool, 0},  // I20
    {"JsonObject.getString()", jsonObjectGetString, 0},  // I21
    {"JsonObject.getArray(/String)", jsonObjectGetArray, 0},  // I22
    {"JsonObject.getObject(/String)", jsonObjectGetObject, 0},  // I23
    {"JsonObject.get(/String)", jsonObjectGet, 0},  // I24
    {"JsonObject.isNull(/String)", jsonObjectIsNull, 0},  // I25
    {"JsonObject.has(/String)", jsonObjectHas, 0},  // I26
    {"JsonObject.remove(/String)", jsonObjectRemove, 0},  // I27
    {"JsonObject.put(/String,/int)", jsonObjectPutTyped, 0},  // I28
    {"JsonObject.put(/String,/long)", jsonObjectPutTyped, 0},  // I29
    {"JsonObject.put(/String,/double)", jsonObjectPutTyped, 0},  // I30
    {"JsonObject.put(/String,/bool)", jsonObjectPutTyped, 0},  // I31
    {"JsonObject.put(/String,/String)", jsonObjectPutTyped, 0},  // I32
    {"JsonObject.put(/String,/JsonNode)", jsonObjectPutTyped, 0},  // I33
    {"JsonObject.[](/String,/int)", jsonObjectSetIndexedTyped, 0},  // I34
    {"JsonObject.[](/String,/long)", jsonObjectSetIndexedTyped, 0},  // I35
    {"JsonObject.[](/String,/double)", jsonObjectSetIndexedTyped, 0},  // I36
    {"JsonObject.[](/String,/bool)", jsonObjectSetIndexedTyped, 0},  // I37
    {"JsonObject.[](/String,/String)", jsonObjectSetIndexedTyped, 0},  // I38
    {"JsonObject.[](/String,/JsonNode)", jsonObjectSetIndexedTyped, 0},  // I39
    {"JsonObject.[](/String)", jsonObjectGetIndexed, 0},  // I40
};
constexpr auto kJsonObjectEntriesQuillon = spliceEntries(kJsonNodeInstanceEntriesQuillon, kJsonObjectOwnEntriesQuillon);

constexpr NativeMethodSpec kJsonArrayOwnEntriesQuillon[] = {
    {"JsonArray.JsonArray()", jsonArrayJsonArray, 0},  // I10
    {"JsonArray.JsonArray(/String)", jsonArrayFromText, 0},  // I11
    {"JsonArray.getInt(/int)", jsonArrayGetInt, 0},  // I12
    {"JsonArray.getLong(/int)", jsonArrayGetLong, 0},  // I13
    {"JsonArray.getDouble(/int)", jsonArrayGetDouble, 0},  // I14
    {"JsonArray.getBool(/int)", jsonArrayGetBool, 0},  // I15
    {"JsonArray.getString(/int)", jsonArrayGetString, 0},  // I16
    {"JsonArray.getArray(/int)", jsonArrayGetArray, 0},  // I17
    {"JsonArray.getObject(/int)", jsonArrayGetObject, 0},  // I18
    {"JsonArray.get(/int)", jsonArrayGet, 0},  // I19
    {"JsonArray.isNull(/int)", jsonArrayIsNull, 0},  // I20
    {"JsonArray.remove(/int)", jsonArrayRemoveQuietly, 0},  // I21
    {"JsonArray.put(/int,/int)", jsonArrayPutAtChecked, 0},  // I22
    {"JsonArray.put(/int,/long)", jsonArrayPutAtChecked, 0},  // I23
    {"JsonArray.put(/int,/double)", jsonArrayPutAtChecked, 0},  // I24
    {"JsonArray.put(/int,/bool)", jsonArrayPutAtChecked, 0},  // I25
    {"JsonArray.put(/int,/String)", jsonArrayPutAtChecked, 0},  // I26
    {"JsonArray.put(/int,/JsonNode)", jsonArrayPutAtChecked, 0},  // I27
    {"JsonArray.put(/int)", jsonArrayAppend, 0},  // I28
    {"JsonArray.put(/long)", jsonArrayAppend, 0},  // I29
    {"JsonArray.put(/double)", jsonArrayAppend, 0},  // I30
    {"JsonArray.put(/bool)", jsonArrayAppend, 0},  // I31
    {"JsonArray.put(/String)", jsonArrayAppend, 0},  // I32
    {"JsonArray.put(/JsonNode)", jsonArrayAppend, 0},  // I33
    {"JsonArray.length", jsonArrayLength, 0},  // I34
    {"JsonArray.[](/int,/int)", jsonArraySetIndexed, 0},  // I35
    {"JsonArray.[](/int,/long)", jsonArraySetIndexed, 0},  // I36
    {"JsonArray.[](/int,/double)", jsonArraySetIndexed, 0},  // I37
    {"JsonArray.[](/int,/bool)", jsonArraySetIndexed, 0},  // I38
    {"JsonArray.[](/int,/String)", jsonArraySetIndexed, 0},  // I39
    {"JsonArray.[](/int,/JsonNode)", jsonArraySetIndexed, 0},  // I40
    {"JsonArray.[](/int)", jsonArrayGetIndexed, 0},  // I41
};
constexpr auto kJsonArrayEntriesQuillon = spliceEntries(kJsonNodeInstanceEntriesQuillon, kJsonArrayOwnEntriesQuillon);

} // namespace

constinit const NativeClassEntries jsonNodeNativesQuillon = {
    .path = "/JsonNode",
    .entries = kJsonNodeEntriesQuillon,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .before = installJsonNatives,
    .view = &kJsonView,
};

constinit const NativeClassEntries jsonObjectNativesQuillon = {
    .path = "/JsonObject",
    .parentPath = "/JsonNode",
    .entries = kJsonObjectEntriesQuillon,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .view = &kJsonView,
};

constinit const NativeClassEntries jsonArrayNativesQuillon = {
    .path = "/JsonArray",
    .parentPath = "/JsonNode",
    .entries = kJsonArrayEntriesQuillon,
    .constants = kJsonNodeConstants,
    .peerType = &peerTypeOf<JsonPeer>,
    .view = &kJsonView,
};

} // namespace mrvm
