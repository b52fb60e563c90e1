/*
 * Turns runtime values into the type text and JSON members the debugger shows, and keeps the table
 * that maps object ids back to cells. renderValueBrief is the usual way in: it shows scalars
 * whole, and gives objects and long strings an id, which is recorded in the ObjectIdTable along
 * with the cell's holder. renderValueFull opens an object through renderObject, which lists its
 * fields, elements or class view entries, each rendered briefly again, so nesting stops after one
 * level. copyHeldCell checks that a holder still owns a cell before it is read. The members
 * strings are comma-joined fragments without braces, which callers wrap.
 */
#include "debug/view_render.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "debug/view_support.h"
#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/class.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"
#include "runtime/core/peer_view.h"
#include "runtime/core/value.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// Object ids

// References given up here are dropped after the lock is let go: a
// release may run a finalizer, whose thread may report itself.
void ObjectIdTable::registerCell(const Value* cell, const CellHolder& holder) {
    // A cell with no object, thread or global behind it has nothing to vouch for it later, so its
    // id is not recorded.
    if (!holder.object && !holder.threadId && !holder.global)
        return;
    std::vector<gcObject*> dropped;
    {
        std::lock_guard guard(lock_);
        auto key = reinterpret_cast<uintptr_t>(cell);
        // The cell's address is the id, so a cell has one entry at most; a second registration
        // finds the old one here.
        auto [at, added] = entries_.try_emplace(key, holder);
        if (!added) {
            CellHolder& old = at->second;
            // An identical holder changes nothing: the entry already owns its reference, and
            // taking another would leave one that is never dropped.
            if (old.object == holder.object && old.threadId == holder.threadId &&
                old.stopSerial == holder.stopSerial && old.global == holder.global)
                return;
            if (old.object)
                dropped.push_back(old.object);
            // A replaced entry keeps its place in order_, so registering a cell again does not
            // make it younger for eviction.
            old = holder;
        } else {
            order_.push_back(key);
        }
        // The new reference is taken before the old one is dropped below. When both holders name
        // the same object, under another stop serial for instance, its count therefore never dips
        // in between.
        if (holder.object)
            holder.object->addExternal();
        // Evicts in order of first registration until the table is back at kCapacity. A key in
        // order_ without an entry is skipped.
        while (entries_.size() > kCapacity && !order_.empty()) {
            auto oldest = entries_.find(order_.front());
            order_.pop_front();
            if (oldest == entries_.end())
                continue;
            if (oldest->second.object)
                dropped.push_back(oldest->second.object);
            entries_.erase(oldest);
        }
    }
    // Each drop here matches one addExternal made when the entry was stored.
    for (gcObject* object : dropped)
        object->dropExternal();
}

// Copies the holder without adding an external reference for the caller; the one that keeps the
// object belongs to the table entry and goes when that is evicted, replaced or cleared.
bool ObjectIdTable::find(uint64_t id, CellHolder& out) {
    std::lock_guard guard(lock_);
    auto at = entries_.find(uintptr_t(id));
    if (at == entries_.end())
        return false;
    out = at->second;
    return true;
}

// Empties entries and order together, since order_ must not name keys of an earlier filling. The
// per-thread serials are kept, so the numbers go on rising and are not reused.
void ObjectIdTable::clear() {
    std::unordered_map<uintptr_t, CellHolder> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(entries_);
        order_.clear();
    }
    // Released outside the lock: a release may free objects.
    for (auto& [cell, holder] : dropped)
        if (holder.object)
            holder.object->dropExternal();
}

void ObjectIdTable::threadReported(uint64_t threadId) {
    std::lock_guard guard(lock_);
    // The first report of a thread creates its counter at 0 and raises it to 1. A cell registered
    // again after a new report thus carries another serial, and registerCell replaces its holder.
    serials_[threadId]++;
}

uint64_t ObjectIdTable::stopSerial(uint64_t threadId) {
    std::lock_guard guard(lock_);
    // Looks up with find so that asking does not create an entry; a thread that has not reported
    // yet answers 0.
    auto at = serials_.find(threadId);
    return at == serials_.end() ? 0 : at->second;
}

// Compares addresses only and does not read through cell, so it can be asked about an address
// whose cell may be gone.
bool cellBelongsTo(gcObject* holder, const Value* cell) {
    Object* object = asObject(holder);
    if (!object)
        return false;
    if (object->isBridge()) {
        auto* bridge = static_cast<Instance*>(object);
        return cell == &bridge->outer || cell == &bridge->wrapped;
    }
    if (object->isArray()) {
        auto* array = static_cast<Array*>(object);
        // Arrays of raw elements keep bare numbers instead of Value cells, so no cell address can
        // belong to them.
        if (!array->storage || !isCellElementType(array->elementType()))
            return false;
        const Value* first = array->cells();
        // The range is half open: the address just past the last element is refused, and an empty
        // array owns nothing.
        return cell >= first && cell < first + array->size();
    }
    if (object->kind != kKindClass)
        return false;
    auto* classObject = static_cast<Class*>(object);
    // Covers the object's own fields and its statics; either table may be null.
    for (const MemberTable* table : {classObject->members, classObject->statics}) {
        if (!table)
            continue;
        for (uint64_t i = 0; i < table->size(); i++)
            if (table->index.items[i] == cell)
                return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rendering

namespace {

constexpr size_t kThumbBytes = 64;
// Strings of this many bytes or more show a thumb and an id: 255 bytes are sent whole, 256 are
// not.
constexpr uint32_t kLongStringBytes = 256;

// A name without data becomes an empty view, so a null pointer is not paired with a length.
std::string_view nameOf(const ByteString& name) {
    return name.data ? std::string_view(name.data, name.length) : std::string_view();
}

// Appends "value": the formatted text, "valuetype": 0.
void appendScalarText(std::string& members, const char* text, int length) {
    // A negative length, as snprintf returns on an error, becomes empty text. The length is passed
    // on explicitly, so a zero byte inside the text does not end it.
    appendTextMember(members, "value", text, length < 0 ? 0 : size_t(length));
    appendNumberMember(members, "valuetype", 0);
}

// Floats and doubles: Quillon prints them with fixed decimals, so the text
// of the largest double (309 digits before the point) must fit.
constexpr const char* kFloatFormat = kQuillon ? "%.6f " : "%.7g ";
constexpr const char* kDoubleFormat = kQuillon ? "%.15f " : "%.17g ";
// The longest fixed text is a sign, 309 digits, the point, 15 decimals and the trailing space: 327
// characters plus the terminator, within 352.
constexpr size_t kScalarText = kQuillon ? 352 : 96;

// Quillon's renderer knows no "Pointer" element type (pointer elements
// show as long).
constexpr bool kNamesPointerElements = !kQuillon;

// Scalars by tag; false for the tags that render as objects.
bool renderScalar(const Value& cell, std::string& type, std::string& members) {
    // Each case either formats into text and breaks to the shared append at the end, or appends
    // its own text and returns. Only a non-null object answers false, with type and members
    // untouched for the object renderer.
    char text[kScalarText];
    int n = 0;
    switch (cell.tag) {
    case kTagEmpty:
        type = "/";
        appendScalarText(members, "Uninitialized", 13);
        return true;
    case kTagByte:
        type = "byte";
        // The byte 65 shows as "0x41 [65] 'A'".
        n = std::snprintf(text, sizeof text, "0x%02X [%d] '%c'", cell.payload.u8, cell.payload.u8, cell.payload.u8);
        break;
    case kTagChar:
        type = "char";
        // The character shown is the low byte alone, while the brackets hold the whole 16-bit
        // unit: 0x0041 gives "A [0041] [65]".
        n = std::snprintf(text, sizeof text, "%c [%04X] [%d]", char(cell.payload.u16 & 0xFF), cell.payload.u16,
                          cell.payload.u16);
        break;
    case kTagShort:
        type = "short";
        // The cast to uint16_t keeps a negative value at four hex digits: -1 gives "-1 [FFFF]"
        // instead of eight F's.
        n = std::snprintf(text, sizeof text, "%d [%04X]", cell.payload.i16, unsigned(uint16_t(cell.payload.i16)));
        break;
    case kTagInt:
    case kTagMarker:
        type = "int";
        n = std::snprintf(text, sizeof text, "%d [0x%X]", cell.payload.i32, unsigned(cell.payload.i32));
        break;
    case kTagLong:
    case kTagPointer:
        type = "long";
        // The hex text is built from two 32-bit halves, the low one padded to eight digits:
        // 4294967296 gives "[0x100000000]".
        n = std::snprintf(text, sizeof text, "%lld [0x%X%08X]", static_cast<long long>(cell.payload.i64),
                          unsigned(uint64_t(cell.payload.i64) >> 32), unsigned(cell.payload.i64 & 0xFFFFFFFF));
        break;
    case kTagFloat:
        type = "float";
        n = std::snprintf(text, sizeof text, kFloatFormat, double(cell.payload.f32));
        break;
    case kTagDouble:
        type = "double";
        n = std::snprintf(text, sizeof text, kDoubleFormat, cell.payload.f64);
        break;
    case kTagBool:
        type = "bool";
        n = std::snprintf(text, sizeof text, "%s", cell.payload.boolean ? "true" : "false");
        break;
    case kTagString:
        type = "String";
        if (cell.payload.text)
            appendScalarText(members, cell.payload.text, int(cell.length));
        else
            appendScalarText(members, "nilptr", 6);
        return true;
    case kTagObject:
        // A null object is finished here as uninitialized; answering false for it would send it to
        // renderObject, which shows nothing for null.
        if (cell.payload.object)
            return false;
        type = "/";
        appendScalarText(members, "Uninitialized", 13);
        return true;
    default:
        // Answering true keeps an unknown tag from being read as an object; its type and members
        // stay empty.
        return true;  // above 12: nothing
    }
    // snprintf returns the length the full text would have had, so it is capped at what the buffer
    // really holds.
    appendScalarText(members, text, n < int(sizeof text) ? n : int(sizeof text) - 1);
    return true;
}

// The brief type text of an array's element class: a class name, or an
// array type's text followed by "[]".
void appendElementTypeText(std::string& type, Object* elementClass, int depth = 0) {
    // The depth limit ends the recursion on a chain of element classes that does not end by
    // itself.
    if (!elementClass || depth > 64)
        return;
    if (elementClass->isArray()) {
        // The inner text comes first, then the brackets: for an array of arrays of Foo this yields
        // "Foo[]", and renderArray adds the last pair to make "Foo[][]".
        appendElementTypeText(type, static_cast<Array*>(elementClass)->elementClass, depth + 1);
        type += "[]";
        return;
    }
    if (ByteString* name = elementClass->getName())
        type += nameOf(*name);
}

void appendIdMember(std::string& members, const RenderScope& scope, const Value& cell, const CellHolder& holder) {
    // The id is normally the cell's own address. A holder with shownFor set names another cell
    // instead, and that address is both registered and sent.
    const Value* named = holder.shownFor ? holder.shownFor : &cell;
    CellHolder recorded = holder;
    recorded.shownFor = nullptr;
    // Without an id table the id is still written, but nothing is recorded for it.
    if (scope.ids)
        scope.ids->registerCell(named, recorded);
    appendTextMember(members, "object_id", std::to_string(reinterpret_cast<uintptr_t>(named)));
}

// One list entry: {"<nameKey>": <name JSON>, "type": T, R members...}.
void appendEntry(std::string& list, const char* nameKey, const std::string& nameJson, const std::string& type,
                 const std::string& members) {
    // The list must already begin with '['; that bracket as last character means no entry has been
    // written yet, so no comma is needed.
    if (list.back() != '[')
        list += ',';
    list += '{';
    appendRawMember(list, nameKey, nameJson);
    appendTextMember(list, "type", type);
    if (!members.empty()) {
        list += ',';
        list += members;
    }
    list += '}';
}

std::string jsonTextOf(std::string_view text) {
    std::string out;
    appendJsonText(out, text);
    return out;
}

void appendBriefEntry(std::string& list, const RenderScope& scope, const char* nameKey, const std::string& nameJson,
                      const Value& cell, const CellHolder& holder) {
    std::string type, members;
    // The brief form gives a nested object an id instead of its members, so listing an object that
    // refers to itself does not recurse forever.
    renderValueBrief(scope, cell, holder, type, members);
    appendEntry(list, nameKey, nameJson, type, members);
}

// A raw array element read into a cell of its type (pointers as longs).
Value rawElement(const Array& array, int64_t i) {
    Value cell{};
    uint32_t elementType = array.elementType();
    uint32_t size = rawElementSize(elementType);
    // At most the 8 payload bytes are copied, and a narrower element leaves the rest zero from the
    // initialization. Element 3 of a 4-byte type is read at offset 12.
    std::memcpy(&cell.payload.bits, static_cast<const uint8_t*>(array.storage) + uint64_t(i) * size,
                size <= 8 ? size : 8);
    // Pointers take the long tag so that renderScalar prints them as numbers; renderArray restores
    // their type name where that is wanted.
    cell.tag = uint8_t(elementType == kTagPointer ? uint32_t(kTagLong) : elementType);
    return cell;
}

void renderArray(const RenderScope& scope, Array& array, std::string& type, std::string& members, bool brief,
                 int64_t start, int64_t end) {
    appendElementTypeText(type, array.elementClass);
    type += "[]";
    // An array without storage counts as empty whatever size it reports, so no element is read.
    int64_t length = array.storage ? array.size() : 0;
    int64_t first = start > 0 ? start : 0;
    // The end counts only in a proper window inside the array. With length 10, the window 2 to 5
    // shows 2, 3 and 4; -1 to -1 shows all; 4 to 4 or 4 to 50 shows from 4 to the last.
    int64_t last = (start >= 0 && start < end && end < length) ? end : length;
    appendNumberMember(members, "valuetype", 2);
    // This is the length of the whole array, not of the window, so the reader can tell how much is
    // left to ask for.
    appendTextMember(members, "length", std::to_string(length));
    appendTextMember(members, "address",
                     std::to_string(reinterpret_cast<uintptr_t>(array.storage) + uint64_t(brief ? 0 : first)));
    std::string list = "[";
    // In brief form the list stays empty and only type, length and address are told.
    if (!brief && array.storage) {
        CellHolder holder{&array, 0, 0};
        bool cells = isCellElementType(array.elementType());
        for (int64_t i = first; i < last; i++) {
            std::string index = jsonTextOf(std::to_string(i));
            if (cells) {
                const Value& element = array.cells()[i];
                // Strings are written out here in full, whatever their length, and get no id; the
                // other cells go through the brief renderer.
                if (element.tag == kTagString || element.tag == kTagEmpty) {
                    std::string elementType, elementMembers;
                    Value shown = element;
                    if (shown.tag == kTagEmpty) {
                        // An unset cell is shown as the zero of the array's element type, so an
                        // empty slot of a String array reads "nilptr" with type String instead of
                        // "Uninitialized".
                        shown.tag = uint8_t(array.elementType());
                        shown.payload.bits = 0;
                    }
                    renderScalar(shown, elementType, elementMembers);
                    appendEntry(list, "index", index, elementType, elementMembers);
                } else {
                    appendBriefEntry(list, scope, "index", index, element, holder);
                }
            } else {
                Value element = rawElement(array, i);
                std::string elementType, elementMembers;
                renderScalar(element, elementType, elementMembers);
                // rawElement has turned the tag into long, so the array's own element type is
                // asked for here.
                if (kNamesPointerElements && array.elementType() == kTagPointer)
                    elementType = "Pointer";
                appendEntry(list, "index", index, elementType, elementMembers);
            }
        }
    }
    list += ']';
    appendRawMember(members, "value", list);
}

// The render hook of the nearest class with one, from `classObject` up its
// super classes: a merle class derived from a native class shows as its base.
const PeerView* viewOf(Class* classObject) {
    // The nearest class wins, so a view on a derived class hides its base's. The depth limit ends
    // the walk if the super chain loops.
    for (int depth = 0; classObject && depth < 256; depth++, classObject = classObject->superClass())
        if (const PeerView* view = classObject->nativeTraits().view)
            return view;
    return nullptr;
}

void* peerOfObject(Object& object) {
    // The peer is kept in the object's field cell at (0, 0); an object without that cell has none,
    // and callers must allow for null.
    Value* cell = object.getFieldCell(0, 0);
    return cell ? peerIn(*cell) : nullptr;
}

// Fixed text entries of the special classes: {"name", "type": "String" or "int", "value", "valuetype": 0}.
void appendTextEntry(std::string& list, std::string_view name, const char* type, std::string_view text) {
    std::string members;
    appendTextMember(members, "value", text);
    appendNumberMember(members, "valuetype", 0);
    appendEntry(list, "name", jsonTextOf(name), type, members);
}

// Writes what a class's view shows into a listing; the object shown holds
// every cell listed.
class ListingSink final : public PeerViewSink {
public:
    // Keeps references to the scope and the list, so a sink must not outlive the call that made
    // it. The holder is the shown object, which the ids of its elements then keep alive.
    ListingSink(const RenderScope& scope, Object& object, std::string& list)
        : scope_(scope), holder_{&object, 0, 0}, list_(list) {}

    void element(int64_t position, const Value& cell) override {
        // The index is a bare JSON number here, while node and pair entries and plain arrays send
        // it as text.
        appendBriefEntry(list_, scope_, "index", std::to_string(position), cell, holder_);
    }
    void node(int64_t position, const Value& cell) override {
        appendBriefEntry(list_, scope_, "index", jsonTextOf("Node " + std::to_string(position)), cell, holder_);
    }
    void pair(int64_t position, const Value& key, const Value& value) override {
        // A pair is an entry whose value is a list of its own with two named entries, key and
        // value, hence valuetype 1.
        std::string pairList = "[";
        appendBriefEntry(pairList, scope_, "name", "\"key\"", key, holder_);
        appendBriefEntry(pairList, scope_, "name", "\"value\"", value, holder_);
        pairList += ']';
        std::string members;
        appendNumberMember(members, "valuetype", 1);
        appendRawMember(members, "value", pairList);
        appendEntry(list_, "index", jsonTextOf("pair " + std::to_string(position)), "pair", members);
    }
    void text(std::string_view name, std::string_view text) override { appendTextEntry(list_, name, "String", text); }
    void number(std::string_view name, int64_t value) override {
        appendTextEntry(list_, name, "int", std::to_string(value));
    }

private:
    const RenderScope& scope_;
    CellHolder holder_;
    std::string& list_;
};

// The entries the view of the object's class shows; answers whether they
// were an element listing. A container lists its elements in a window
// (start != end): from start (0 when negative) up to end, or to its last
// element when the window is reversed or starts below 0. Without a window
// it shows a summary: its kind, its length and the id of its cell.
bool appendSpecialEntries(const RenderScope& scope, Object& object, const Value& cell, const CellHolder& holder,
                          Class* classObject, int64_t start, int64_t end, std::string& list) {
    const PeerView* view = viewOf(classObject);
    if (!view)
        return false;
    void* peer = peerOfObject(object);
    ListingSink sink(scope, object, list);
    // A view without a container kind adds its fixed entries ahead of the object's fields and
    // ignores the window.
    if (!view->containerKind) {
        if (peer && view->entries)
            view->entries(peer, sink);
        return false;
    }
    if (start != end) {
        // The window 2 to 5 is passed on as it is; 3 to 1 becomes 3 to INT64_MAX, and -1 to 5
        // becomes 0 to INT64_MAX. A missing peer still counts as a listing, only an empty one.
        if (peer)
            view->list(peer, start > 0 ? start : 0, start >= 0 && start < end ? end : INT64_MAX, sink);
        return true;
    }
    std::string members;
    appendNumberMember(members, "valuetype", 2);
    appendNumberMember(members, "length", int64_t(peer ? view->count(peer) : 0));
    appendIdMember(members, scope, cell, holder);
    appendEntry(list, "name", "\"container\"", view->containerKind, members);
    return false;
}

void appendTableEntries(const RenderScope& scope, const MemberTable* table, Object& holderObject, std::string& list) {
    if (!table || !table->infos)
        return;
    CellHolder holder{&holderObject, 0, 0};
    for (uint32_t i = 0; i < table->infoCount; i++) {
        const MemberInfo& info = table->infos[i];
        const Value* field = table->cellAt(info.position);
        // Infos without a cell or a plain name are left out of the listing.
        if (!field || !info.plainName)
            continue;
        appendBriefEntry(list, scope, "name", jsonTextOf(std::string_view(info.plainName, info.plainNameLength)),
                         *field, holder);
    }
}

void renderObject(const RenderScope& scope, const Value& cell, const CellHolder& holder, std::string& type,
                  std::string& members, bool brief, int64_t start, int64_t end, int depth) {
    Object* object = asObject(cell.payload.object);
    // Bridges may wrap bridges; past 16 levels nothing is written, and type and members stay
    // empty.
    if (!object || depth > 16)
        return;
    if (object->isArray()) {
        renderArray(scope, *static_cast<Array*>(object), type, members, brief, start, end);
        return;
    }
    if (object->isBridge()) {
        auto* bridge = static_cast<Instance*>(object);
        // A bridge shows as the object it wraps. The holder becomes the bridge because the wrapped
        // cell lies inside it, and -1 to -1 drops the caller's window.
        renderObject(scope, bridge->wrapped, CellHolder{bridge, 0, 0}, type, members, brief, -1, -1, depth + 1);
        return;
    }
    if (object->kind != kKindClass)
        return;
    auto* classObject = static_cast<Class*>(object);
    // A class itself, not an instance, shows its name and, when opened, its statics only.
    if (!classObject->isInstance()) {
        type = nameOf(classObject->name);
        if (!brief) {
            std::string list = "[";
            appendTableEntries(scope, classObject->statics, *classObject, list);
            list += ']';
            appendRawMember(members, "value", list);
            appendNumberMember(members, "valuetype", 1);
        }
        return;
    }
    Class* itsClass = classObject->classOf();
    if (itsClass)
        type = nameOf(itsClass->name);
    if (brief)
        return;
    std::string list = "[";
    // An object made through a bridge (an instance of a nested class) shows
    // the object the bridge binds it to first.
    if (classObject->parent && classObject->parent->isBridge()) {
        auto* bridge = static_cast<Instance*>(classObject->parent);
        // The outer cell lies in the bridge, so the bridge is recorded as its holder;
        // cellBelongsTo would not find it in this object.
        appendBriefEntry(list, scope, "name", "\"ownner\"", bridge->outer, CellHolder{bridge, 0, 0});
    }
    bool listing = appendSpecialEntries(scope, *object, cell, holder, itsClass, start, end, list);
    appendTableEntries(scope, classObject->members, *classObject, list);
    appendTableEntries(scope, classObject->statics, *classObject, list);
    list += ']';
    appendRawMember(members, "value", list);
    // Fields follow the elements in the same list even when valuetype is 2, which says that the
    // list began as an element window.
    appendNumberMember(members, "valuetype", listing ? 2 : 1);
}

} // namespace

void renderValueFull(const RenderScope& scope, const Value& cell, const CellHolder& holder, std::string& type,
                     std::string& members, bool brief, int64_t start, int64_t end) {
    // Scalars are finished here, so brief and the window matter only for objects.
    if (renderScalar(cell, type, members))
        return;
    renderObject(scope, cell, holder, type, members, brief, start, end, 0);
}

void renderValueBrief(const RenderScope& scope, const Value& cell, const CellHolder& holder, std::string& type,
                      std::string& members) {
    if (cell.tag == kTagObject) {
        Object* object = asObject(cell.payload.object);
        Value boxed{};
        // A boxed value shows as the value inside it, without an id of its own.
        if (object && !object->isArray() && object->hasBoxedValue() && object->getBoxedValue(boxed)) {
            renderValueFull(scope, boxed, holder, type, members, false, -1, -1);
            // Cleared only after rendering, which reads the cell and has by then copied what it
            // needs into the strings.
            boxed.clear();
            return;
        }
        renderValueFull(scope, cell, holder, type, members, true, -1, -1);
        // The type goes into the members as well as into the separate type text, next to the id
        // that lets the object be opened later.
        appendTextMember(members, "type", type);
        appendIdMember(members, scope, cell, holder);
        return;
    }
    if (cell.tag == kTagString && cell.payload.text && cell.length >= kLongStringBytes) {
        std::string_view text(cell.payload.text, cell.length);
        type = "String";
        // A string of 300 bytes sends only its beginning, cut by utf8Prefix under a limit of 64
        // bytes, so one long text does not swell a listing.
        appendTextMember(members, "thumb", text.substr(0, utf8Prefix(text, kThumbBytes)));
        appendTextMember(members, "type", type);
        appendIdMember(members, scope, cell, holder);
        return;
    }
    renderValueFull(scope, cell, holder, type, members, false, -1, -1);
}

bool copyHeldCell(gcObject* holder, const Value* cell, Value& copy) {
    // Ownership is settled before the cell is read; an address the holder does not own is not
    // followed here.
    if (cellBelongsTo(holder, cell)) {
        copy.assign(*cell);
        return true;
    }
    Object* object = asObject(holder);
    if (!object || object->kind != kKindClass || !object->isInstance())
        return false;
    const PeerView* view = viewOf(static_cast<Class*>(object)->classOf());
    void* peer = peerOfObject(*object);
    // Elements of a container live in its peer and not in the member tables, so the class's view
    // is asked next. An object without a view, the hook or a peer answers false.
    return view && view->copyHeldCell && peer && view->copyHeldCell(peer, cell, copy);
}

void appendValueMembers(std::string& out, const RenderScope& scope, const Value& cell, const CellHolder& holder) {
    std::string type, members;
    renderValueBrief(scope, cell, holder, type, members);
    appendTextMember(out, "type", type);
    // The members are wrapped in braces and sent as a JSON text, not as a nested object, so the
    // receiver has to parse the value a second time.
    appendTextMember(out, "value", "{" + members + "}");
}

} // namespace mrvm
