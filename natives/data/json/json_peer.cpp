/*
 * Ties merle objects to entries of a JSON tree and converts between JSON items and merle values in
 * both directions. On the way out, an item's kind decides whether it becomes a scalar of the
 * requested tag, printed text, or a new object whose peer holds a reference on the entry. On the
 * way in, a value becomes a new entry, but a JSON object's item is shared rather than copied.
 * Ownership rests on reference counts: a peer takes its own reference, so code that makes an entry
 * and wraps it must still release the one it began with.
 */
#include "natives/data/json/json_peer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "natives/data/json/json_text.h"
#include "natives/support/native.h"
#include "natives/text/number_parsers.h"
#include "runtime/core/context.h"
#include "runtime/core/metadata_seam.h"
#include "runtime/core/class.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/value_text.h"

namespace mrvm {

namespace {

Object* classAt(Context* context, const char* path) {
    return context->runtime->findClassByName(path, std::strlen(path));
}

// A double truncated toward zero to 64 bits; NaN and values out of range
// give the smallest 64-bit value.
int64_t truncateToInt64(double d) {
    // The range test is negated so that NaN, which fails both comparisons, also takes the early
    // return; casting such a value would be undefined. The upper bound is excluded because 2^63 is
    // one past the largest int64_t.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The same to 32 bits.
int32_t truncateToInt32(double d) {
    // Both bounds lie one outside the int32_t range and are excluded, since the cast drops the
    // fraction: -2147483648.5 passes and gives -2147483648, while 2147483648.0 is turned away.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

bool equalsTrueIgnoringCase(const char* text) {
    static constexpr char kTrue[] = "true";
    // The zero test stops a short text before anything past its terminator is read. Setting bit
    // 0x20 lowers an ASCII capital, so 'T' (0x54) compares as 't' (0x74).
    for (int i = 0; i < 4; i++)
        if (!text[i] || (text[i] | 0x20) != kTrue[i])
            return false;
    return text[4] == 0;
}

// Sets the result to a new string holding a counted JSON text and frees it.
void takePrintedText(char* printed, Value& result) {
    // The result must take the text before the block is freed.
    result.setString(printed, std::strlen(printed));
    jsonFreeBlock(printed);
}

void numberToValue(const JsonItem* item, Value& result, uint32_t tag) {
    double d = item->valueDouble;
    // The double leads unless it is zero; then the integer form supplies the number.
    bool fromDouble = d != 0 || std::isnan(d);
    switch (tag) {
    case kTagInt:
        result.setInt(fromDouble ? truncateToInt32(d) : static_cast<int32_t>(item->valueInt));
        return;
    case kTagLong:
        // The integer form, where it rounds to the value, is exact beyond
        // the 53 bits a double holds.
        result.setLong(fromDouble && static_cast<double>(item->valueInt) != d ? truncateToInt64(d)
                                                                                : item->valueInt);
        return;
    case kTagDouble:
        result.setDouble(fromDouble ? d : static_cast<double>(item->valueInt));
        return;
    case kTagBool:
        // Either form being nonzero is enough: 0.5 is true although its integer form is 0.
        result.setBool(item->valueInt != 0 || d != 0);
        return;
    default: {
        // The longest "%.15f" text, that of the largest negative double, takes 326 characters, so
        // nothing is cut. A whole number such as 3.0 prints as 3, while 0.5 prints as
        // 0.500000000000000.
        char text[512];
        if (d == static_cast<double>(item->valueInt))
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(item->valueInt));
        else
            std::snprintf(text, sizeof text, "%.15f", d);
        result.setString(text, std::strlen(text));
        return;
    }
    }
}

void stringToValue(const char* text, Value& result, uint32_t tag) {
    switch (tag) {
    case kTagInt: result.setInt(parseIntText(text)); return;
    case kTagLong: result.setLong(parseIntegerText(text)); return;
    case kTagDouble: result.setDouble(parseDoubleText(text)); return;
    case kTagBool: result.setBool(equalsTrueIgnoringCase(text)); return;
    default: result.setString(text, std::strlen(text)); return;
    }
}

// The fixed answers of false, true and null: the number, the bool, the text.
void constantToValue(int32_t number, const char* text, Value& result, uint32_t tag) {
    switch (tag) {
    case kTagInt: result.setInt(number); return;
    case kTagLong: result.setLong(number); return;
    case kTagDouble: result.setDouble(number); return;
    case kTagBool: result.setBool(number); return;
    default: result.setString(text, std::strlen(text)); return;
    }
}

// The entry makers answer null when memory runs out (Quillon).
JsonEntry* numberEntry(double d, int64_t i) {
    JsonEntry* entry = jsonNewEntry();
    if (!entry)
        return nullptr;
    // Both forms are filled in because numberToValue and the number printer compare them to choose
    // which one to use.
    entry->item->type = kJsonNumber;
    entry->item->valueDouble = d;
    entry->item->valueInt = i;
    return entry;
}

JsonEntry* kindEntry(uint32_t kind) {
    JsonEntry* entry = jsonNewEntry();
    if (!entry)
        return nullptr;
    entry->item->type = kind;
    return entry;
}

// A string entry over `length` bytes (cut at the first zero byte, as every
// JSON text is).
JsonEntry* stringEntry(const char* text, uint64_t length) {
    std::string copy(text, length);
    return jsonNewString(copy.c_str());
}

// The item a JSON object's peer holds; null for an object of another class
// or one without a peer. `isJson` tells which.
JsonItem* sharedJsonItem(Context* context, Object* object, bool& isJson) {
    Object* nodeClass = classAt(context, kJsonNodePath);
    // An object whose class derives from /JsonNode counts too. If that class cannot be found,
    // nothing counts as JSON and the caller falls back to the text form.
    isJson = nodeClass && object->isInstance() && !object->isArray() && object->derivesFrom(nodeClass);
    if (!isJson)
        return nullptr;
    Value* cell = object->getFieldCell(0, 0);
    auto* peer = cell ? static_cast<JsonPeer*>(peerIn(*cell)) : nullptr;
    return peer && peer->entry ? peer->entry->item : nullptr;
}

// Reflection's metadata: one JSON value at the start of the text, wrapped in
// a new /JsonNode.
bool readMetadata(Context* context, const char* text, uint64_t length, Value& out) {
    std::string copy(text, length);
    JsonEntry* entry = jsonNewEntry();
    // Unlike jsonParseText, this skips no leading blanks, so the value must start at the first
    // byte; whatever follows it is ignored.
    bool parsed = entry && jsonParseValue(entry, copy.c_str()) != nullptr;
    if (parsed)
        wrapJsonEntryAs(context, entry, kJsonNodePath, out);
    // The wrapping object's peer has raised the count from 1 to 2, so this release leaves the tree
    // alive with the object. After a failed parse it gives up the only reference.
    jsonRelease(entry);
    return parsed && out.tag == kTagObject && out.payload.object;
}

} // namespace

JsonPeer* newJsonPeer(JsonEntry* entry) {
    if (entry)
        jsonRetain(entry);
    return new JsonPeer{entry};
}

void deleteJsonPeer(JsonPeer* peer) {
    if (!peer)
        return;
    jsonRelease(peer->entry);
    peer->entry = nullptr;
    delete peer;
}

void wrapJsonEntryAs(Context* context, JsonEntry* entry, const char* path, Value& result) {
    if (!entry) {
        setNullObject(result);
        return;
    }
    JsonPeer* peer = newJsonPeer(entry);
    // On success the peer belongs to the new object and must not be deleted here, or the entry's
    // reference would be given back twice.
    newObjectOwningPeer(context, classAt(context, path), peer, result);
    if (result.tag != kTagObject || !result.payload.object)
        deleteJsonPeer(peer);  // no object took it
}

void wrapJsonItem(Context* context, JsonEntry* entry, Value& result) {
    // The stored type is compared directly, without jsonKind as the conversions below do.
    bool array = entry && entry->item->type == kJsonArray;
    wrapJsonEntryAs(context, entry, array ? kJsonArrayPath : kJsonObjectPath, result);
}

void jsonItemToValue(const JsonItem* item, Value& result, uint32_t tag) {
    switch (jsonKind(item)) {
    case kJsonFalse: constantToValue(0, "false", result, tag); return;
    case kJsonTrue: constantToValue(1, "true", result, tag); return;
    case kJsonNull: constantToValue(0, kNullText.data(), result, tag); return;
    case kJsonNumber: numberToValue(item, result, tag); return;
    case kJsonString: stringToValue(item->valueString ? item->valueString : "", result, tag); return;
    default:
        break;
    }
    // A container has no scalar value, so the int, long and double tags get 0 and bool gets false.
    if (tag != kTagString) {
        constantToValue(0, "", result, tag);
        return;
    }
    // The printers start from an entry: a temporary one over the item.
    JsonEntry holder{nullptr, nullptr, const_cast<JsonItem*>(item), 0};
    // The holder has no followers, so the cycle check and the print stay within this item.
    // Printing sets and clears marks on the child entries, so the tree is written to even though
    // the item arrives const.
    if (char* printed = jsonPrintCompact(&holder))
        takePrintedText(printed, result);
}

// The entry must not be null, since its item is read at once.
void jsonItemToNaturalValue(Context* context, JsonEntry* entry, Value& result) {
    const JsonItem* item = entry->item;
    switch (jsonKind(item)) {
    case kJsonFalse: result.setBool(0); return;
    case kJsonTrue: result.setBool(1); return;
    case kJsonNumber:
        // 2.0 becomes the long 2 and 2.5 stays a double. NaN equals nothing, so it stays a double
        // as well.
        if (item->valueDouble != static_cast<double>(item->valueInt))
            result.setDouble(item->valueDouble);
        else
            result.setLong(item->valueInt);
        return;
    case kJsonString:
        stringToValue(item->valueString ? item->valueString : "", result, kTagString);
        return;
    case kJsonArray: wrapJsonEntryAs(context, entry, kJsonArrayPath, result); return;
    case kJsonObject: wrapJsonEntryAs(context, entry, kJsonObjectPath, result); return;
    default: setNullObject(result); return;
    }
}

JsonEntry* jsonEntryFromValue(Context* context, const Value& value) {
    switch (value.tag) {
    case kTagEmpty: return kindEntry(kJsonNull);
    case kTagByte: return numberEntry(value.payload.u8, value.payload.u8);
    case kTagChar: return numberEntry(value.payload.u16, value.payload.u16);
    case kTagShort: return numberEntry(value.payload.i16, value.payload.i16);
    case kTagInt: return numberEntry(value.payload.i32, value.payload.i32);
    // The double may round a large long; the integer beside it keeps the exact value.
    case kTagLong: return numberEntry(static_cast<double>(value.payload.i64), value.payload.i64);
    case kTagFloat: return numberEntry(value.payload.f32, truncateToInt64(value.payload.f32));
    case kTagDouble: return numberEntry(value.payload.f64, truncateToInt64(value.payload.f64));
    case kTagBool: return kindEntry(value.payload.boolean ? kJsonTrue : kJsonFalse);
    case kTagString:
        return value.payload.text ? stringEntry(value.payload.text, value.length) : kindEntry(kJsonNull);
    default:
        break;
    }
    if (value.tag == kTagObject && value.payload.object) {
        bool isJson = false;
        JsonItem* item = sharedJsonItem(context, asObject(value.payload.object), isJson);
        // A new entry over the shared item has links of its own, so it can join another tree
        // without disturbing the entry the peer holds. Sharing also lets a container end up inside
        // itself, which the printers' cycle check refuses.
        if (isJson)
            return item ? jsonNewEntryRef(item) : kindEntry(kJsonNull);
    }
    ByteString text;
    text.initEmpty();
    valueToText(value, text, context, nullptr);
    // The entry is built before the text buffer is destroyed, because it is made from those bytes.
    JsonEntry* entry = stringEntry(text.data, text.length);
    text.destroy();
    return entry;
}

void installJsonMetadataReader() { setMetadataReader(readMetadata); }

} // namespace mrvm
