/*
 * Converts script values to and from C data through libffi, calls native functions with them, and
 * makes C function pointers that run script methods. A class first gets a layout (libffi type,
 * element offsets) from its record; instances of it then get an image block that is filled from
 * their fields before native code sees it and read back afterwards. Calls and callbacks both go
 * through this pair of image build and image read. Layout blocks, prepared call interfaces and
 * callback records sit in three process-wide lists, each with its own lock, until
 * releaseNativeCalls frees them at the end.
 */
#include "runtime/loader/native_calls.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/core/value.h"

namespace mrvm {
namespace {

// ---------------------------------------------------------------------------
// Layouts and the objects that have one

// A string or object cell holding no reference.
bool isNullCell(const Value& v) { return (v.tag == kTagString || v.tag == kTagObject) && !v.payload.bits; }

// The class layout of `classObject`, or null.
void* layoutOf(Object* classObject) {
    // Anything that is not a class object has no layout, so callers may pass null or an array
    // here.
    if (!classObject || classObject->kind != kKindClass)
        return nullptr;
    Class* k = static_cast<Class*>(classObject);
    // One field serves two purposes: on a class, nativeStructure is the layout; on an instance, it
    // is that instance's image. Without the isInstance test an image would be read as a layout.
    return k->isInstance() ? nullptr : k->nativeStructure;
}

// The script instance a value holds (looking through a bridge), when its
// class has a built native layout.
Class* structInstanceOf(const Value& value) {
    if (value.tag != kTagObject || !value.payload.object)
        return nullptr;
    Object* o = asObject(value.payload.object);
    // A bridge object stands in front of the script instance, and only the wrapped object has the
    // fields and the image.
    if (o && o->kind == kKindInstance)
        o = static_cast<Instance*>(o)->wrappedObject();
    if (!o || o->kind != kKindClass || !static_cast<Class*>(o)->isInstance())
        return nullptr;
    Class* instance = static_cast<Class*>(o);
    void* layout = layoutOf(instance->classOf());
    if (!layout)
        return nullptr;
    NativeLayout l(layout);
    // Both the type and the offsets must be present, so code that gets an instance from here can
    // use type()->size and offsetOf without testing again.
    return l.type() && l.offsets() ? instance : nullptr;
}

// Byte width of the plain field kinds that marshal; 0 for the others.
uint32_t widthOfKind(uint16_t kind) {
    // These are field kinds as ffiTypeOfCode knows them, not the argument codes of argumentTypeOf.
    // A result of 0 makes the fill and read loops skip the field, and makes a callback leave its
    // result zeroed.
    switch (kind) {
    case 1: case 8: return 1;
    case 2: case 3: return 2;
    case 4: case 6: case 10: return 4;
    case 5: case 7: case 9: case 11: case 12: return 8;
    default: return 0;
    }
}

// The number in a cell, looking through a boxed object; false for an empty
// value, a string or an object without a boxed value.
bool numberOf(const Value& cell, Value& number) {
    // The test relies on the numeric tags lying in one unbroken range from kTagByte to kTagBool.
    if (cell.tag >= kTagByte && cell.tag <= kTagBool) {
        number = cell;
        return true;
    }
    if (cell.tag == kTagObject && cell.payload.object) {
        Object* o = asObject(cell.payload.object);
        Value boxed;
        boxed.initEmpty();
        bool got = o && o->getBoxedValue(boxed) && boxed.tag >= kTagByte && boxed.tag <= kTagBool;
        // A plain copy is enough, as the tag has just been checked to be a number, which holds no
        // reference. The temporary is cleared on both outcomes, since a box may also have
        // delivered something else.
        if (got)
            number = boxed;
        boxed.clear();
        return got;
    }
    return false;
}

// Writes the number of `cell` into `at` as a plain field of `kind`.
void storeNumber(uint8_t* at, uint16_t kind, const Value& cell) {
    Value n;
    n.initEmpty();
    // Without a number, only kinds 11 and 12 are zeroed. The other kinds keep the bytes already in
    // the image: zero in a new block, or what an earlier fill or native write put there.
    if (!numberOf(cell, n)) {
        if (kind == 11 || kind == 12)
            std::memset(at, 0, 8);
        return;
    }
    // Floating kinds convert by way of double, so an integer cell becomes a numeric value and not
    // a copy of its bits.
    if (kind == 6 || kind == 7) {
        double d = 0;
        n.toDouble(d);
        if (kind == 6) {
            float f = static_cast<float>(d);
            std::memcpy(at, &f, 4);
        } else {
            std::memcpy(at, &d, 8);
        }
        return;
    }
    int64_t i = 0;
    n.toLong(i);
    // Wider numbers are cut to the field's width: 300 (0x12C) stored in a field of kind 1 leaves
    // 0x2C, which is 44.
    std::memcpy(at, &i, widthOfKind(kind));  // little-endian: the low bytes
}

// The array a field's cell holds, or null.
Array* fieldArray(const Value& cell) {
    Object* o = cell.tag == kTagObject ? asObject(cell.payload.object) : nullptr;
    return o && o->isArray() ? static_cast<Array*>(o) : nullptr;
}

// How many elements of the array (none without one) a field of `count` elements takes.
uint64_t elementsTaken(const Array* a, uint32_t count) {
    // A field of 4 elements takes 4 from an array of 6 and 2 from an array of 2. A size of zero or
    // below counts as none, so the cast to unsigned can't turn it into a huge number.
    return a ? std::min<uint64_t>(count, a->size() > 0 ? uint64_t(a->size()) : 0) : 0;
}

// The element storage and byte size behind an array field's cell: an
// array's elements, or the raw address the cell holds (size unknown: max).
uint8_t* arrayStorage(Value& cell, uint64_t& bytes) {
    // The maximum is the answer for a raw address; callers take the smaller of this and the
    // field's own size, so the field then sets the length.
    bytes = UINT64_MAX;
    if (cell.flags & kAddressFlags)
        return static_cast<uint8_t*>(cell.payload.address);
    if (cell.tag == kTagObject && cell.payload.object) {
        Object* o = asObject(cell.payload.object);
        if (o && o->isArray()) {
            Array* a = static_cast<Array*>(o);
            // Arrays of cells have no flat element bytes. Size 0 makes the byte count 0, and the
            // caller's copy then moves nothing.
            uint32_t size = isCellElementType(a->elementType()) ? 0 : rawElementSize(a->elementType());
            bytes = a->size() > 0 ? uint64_t(a->size()) * size : 0;
            return static_cast<uint8_t*>(a->getData());
        }
    }
    return nullptr;
}

// The data address of a cell, as argument codes 14 and 15 and pointer
// fields pass it: the address it holds, the number in place, the text, an
// array's elements, else the cell itself.
void* dataAddressOf(Value& cell) {
    // The address flags are tested before the tag, because the payload of such a cell is an
    // address whatever its tag says.
    if (cell.flags & kAddressFlags)
        return cell.payload.address;
    if (cell.tag >= kTagByte && cell.tag <= kTagBool)
        return &cell.payload;
    if (cell.tag == kTagString)
        return const_cast<char*>(cell.payload.text);
    if (cell.tag == kTagObject && cell.payload.object) {
        Object* o = asObject(cell.payload.object);
        if (o && o->isArray())
            return o->getData();
    }
    // The result may point into the cell itself, here or at its payload above, so it holds only
    // while the cell stays where it is.
    return &cell;
}

// The address a pointer-to-data field passes for the cell: none for an empty
// or null cell.
void* dataPointerOf(Value& cell) { return cell.tag == kTagEmpty || isNullCell(cell) ? nullptr : dataAddressOf(cell); }

// Bytes of the pointer tables of a layout's arrays of structure pointers.
// They follow the structure in the instance's image block, so that they
// live and go with it.
uint64_t pointerTableBytes(const NativeLayout& l) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < l.fieldCount(); i++) {
        NativeField f = l.field(i);
        // This must count the same fields, with the same element count, as the table code in
        // fillImage, or the tables would run past the block. A field of 3 structure pointers adds
        // 24 bytes. Fields that fillImage skips still count, so the sum is an upper bound.
        if (f.kind == kFieldStructure && f.pointerFlag && f.arrayFlag)
            bytes += 8 * uint64_t(f.elementCount ? f.elementCount : 1);
    }
    return bytes;
}

// The block is made zeroed on first use and then kept in the instance, so each later build returns
// the same address and overwrites the same bytes. The result is null only when the allocation
// fails.
void* imageOf(Class* instance, const NativeLayout& l) {
    if (!instance->nativeStructure)
        instance->nativeStructure = std::calloc(1, l.type()->size + pointerTableBytes(l) + 1);
    return instance->nativeStructure;
}

// Writes the fields of `instance` into its image (layout `l`).
void fillImage(Class* instance, const NativeLayout& l, uint8_t* image) {
    // Advances by a whole table for each pointer array written, so two such fields never share a
    // table.
    uint64_t tableAt = 0;  // the next pointer table after the structure
    for (uint32_t i = 0; i < l.fieldCount(); i++) {
        NativeField f = l.field(i);
        Value* cell = instance->getFieldCell(0, f.cellPosition);
        if (!cell)
            continue;
        // offsetIndex counts layout elements, not fields. If field 0 is a plain array of 4, it
        // takes elements 0 to 3 and field 1 starts at element 4.
        uint8_t* at = image + l.offsetOf(f.offsetIndex);
        uint32_t count = f.elementCount ? f.elementCount : 1;
        if (f.kind == kFieldStructure) {
            // The nested class is missing when the value consumed for this field at layout build
            // was not a class.
            if (!f.nestedClass)
                continue;
            if (f.arrayFlag) {
                // Elements from the array held: embedded images one after
                // another, or a table of image pointers.
                Array* a = fieldArray(*cell);
                // Only arrays of cells can hold instances; a raw array counts as no array, which
                // gives n = 0.
                if (a && !isCellElementType(a->elementType()))
                    a = nullptr;
                uint64_t n = elementsTaken(a, count);
                ffi_type* nestedType = structTypeOfClass(f.nestedClass);
                Value* elements = a ? a->cells() : nullptr;
                // An array of structure pointers has one pointer element in
                // the layout: the address of a fresh table of image pointers.
                if (f.pointerFlag) {
                    auto** table = reinterpret_cast<void**>(image + l.type()->size + tableAt);
                    tableAt += 8 * uint64_t(count);
                    // The loop runs over count and not n, so entries beyond the array's end become
                    // null and native code never meets a stale pointer from an earlier fill.
                    for (uint64_t k = 0; k < count; k++)
                        table[k] = k < n && elements ? buildNativeStruct(elements[k], nullptr, nullptr) : nullptr;
                    std::memcpy(at, &table, 8);
                    continue;
                }
                // Embedded elements are copied by value, one nested size apart. An element that
                // holds no structure instance, or lies past the array's end, leaves its bytes as
                // they were.
                for (uint64_t k = 0; k < n && elements && nestedType; k++) {
                    if (void* nested = buildNativeStruct(elements[k], nullptr, nullptr))
                        std::memcpy(at + k * nestedType->size, nested, nestedType->size);
                }
                continue;
            }
            ffi_type* t = nullptr;
            // This recurses into fillImage for the held instance. A pointer field stores the
            // address of that instance's own image, or null without one; an embedded field copies
            // the image's bytes.
            void* nested = buildNativeStruct(*cell, &t, nullptr);
            if (f.pointerFlag)
                std::memcpy(at, &nested, 8);
            else if (nested && t)
                std::memcpy(at, nested, t->size);
            continue;
        }
        uint32_t width = widthOfKind(f.kind);
        if (!width)
            continue;
        if (f.kind == 9) {
            // Pointers to data: one per field, or one per element of the
            // array held (text of a string element, address of a number).
            if (!f.arrayFlag) {
                // Stores an address into script data, not a copy, so native code works on the
                // string, number or array itself.
                void* p = dataPointerOf(*cell);
                std::memcpy(at, &p, 8);
                continue;
            }
            Array* a = fieldArray(*cell);
            uint64_t n = elementsTaken(a, count);
            // Cell arrays need an address worked out per element; raw arrays have evenly spaced
            // elements, so base plus k times the element size will do.
            bool cells = a && isCellElementType(a->elementType());
            uint32_t size = a && !cells ? rawElementSize(a->elementType()) : 0;
            for (uint32_t k = 0; k < count; k++) {
                void* p = nullptr;
                if (k < n && cells) {
                    p = dataPointerOf(a->cells()[k]);
                } else if (k < n) {
                    p = static_cast<uint8_t*>(a->getData()) + uint64_t(k) * size;
                }
                // Each element of a pointer array has a layout element of its own, so slot k is
                // found at offsetIndex + k. Slots past the array's end get null.
                std::memcpy(image + l.offsetOf(f.offsetIndex + k), &p, 8);
            }
            continue;
        }
        if (f.arrayFlag) {
            uint64_t bytes = 0;
            uint8_t* from = arrayStorage(*cell, bytes);
            // Takes the smaller of both lengths. A field of kind 4 with 8 elements wants 32 bytes;
            // an array of 5 such numbers gives 20, and the last 12 bytes of the field stay as they
            // are.
            uint64_t want = uint64_t(count) * width;
            if (from)
                std::memcpy(at, from, std::min(want, bytes));
            continue;
        }
        storeNumber(at, f.kind, *cell);
    }
}

// Reads the plain and nested fields of `instance` from `image` (layout `l`).
void readImage(Context* context, Class* instance, const NativeLayout& l, const uint8_t* image) {
    // Walks the fields by the same offsets as fillImage. What is read goes into the instance's
    // cells; the source bytes are not changed, and they need not be the instance's own image.
    for (uint32_t i = 0; i < l.fieldCount(); i++) {
        NativeField f = l.field(i);
        Value* cell = instance->getFieldCell(0, f.cellPosition);
        if (!cell)
            continue;
        const uint8_t* at = image + l.offsetOf(f.offsetIndex);
        uint32_t count = f.elementCount ? f.elementCount : 1;
        if (f.kind == kFieldStructure) {
            if (!f.nestedClass)
                continue;
            if (f.arrayFlag) {
                Object* o = cell->tag == kTagObject ? asObject(cell->payload.object) : nullptr;
                // Creating the array needs a context, so without one an empty array field stays
                // empty.
                if (!o && context) {
                    // An empty field gets an array of instances first.
                    uint64_t n = count;
                    // With countSource 1, the field just before this one holds the length. A width
                    // of 1, 2 or 4 is read as an unsigned number. With 10 elements in the layout,
                    // a stored 3 gives an array of 3 and a stored 20 is held to 10.
                    if (f.countSource == 1 && i > 0) {
                        NativeField before = l.field(i - 1);
                        uint32_t w = widthOfKind(before.kind);
                        uint64_t v = 0;
                        if (w == 1 || w == 2 || w == 4)
                            std::memcpy(&v, image + l.offsetOf(before.offsetIndex), w);
                        n = v;
                    }
                    // The length may come from native memory; the cap keeps the element loop
                    // inside the space that the layout has for this field.
                    n = std::min<uint64_t>(n, count);
                    Array* a = context->runtime->newArray();
                    if (!a)
                        continue;
                    // The cell takes the array only when init succeeds. After a failure o stays
                    // null and the field is skipped below.
                    if (a->init(context, kTagObject, int64_t(n), f.nestedClass)) {
                        cell->setObject(a);
                        o = a;
                    }
                    a->dropExternal();
                }
                // Also reached with an array that the script had put there itself, which may be of
                // another element type or no array at all.
                if (!o || !o->isArray() || !isCellElementType(static_cast<Array*>(o)->elementType()))
                    continue;
                Array* a = static_cast<Array*>(o);
                uint64_t n = elementsTaken(a, count);
                ffi_type* nestedType = structTypeOfClass(f.nestedClass);
                Value* elements = a->cells();
                // Pointer storage: the element holds the address of a table of
                // structure pointers.
                const void* const* table = nullptr;
                // The field itself holds only one pointer, to the table. A null table, or a null
                // entry in it, leaves the matching element as it was.
                if (f.pointerFlag)
                    std::memcpy(&table, at, 8);
                for (uint64_t k = 0; k < n && elements && nestedType; k++) {
                    const void* from = f.pointerFlag ? (table ? table[k] : nullptr) : at + k * nestedType->size;
                    if (from)
                        marshalObjectToNative(context, from, f.nestedClass, elements[k], nullptr, nullptr, false,
                                              true);
                }
                continue;
            }
            // An embedded structure starts at the field's own address; a pointer field has to be
            // followed first, and a null there leaves the cell unchanged.
            const void* from = at;
            if (f.pointerFlag)
                std::memcpy(&from, at, 8);
            if (from)
                marshalObjectToNative(context, from, f.nestedClass, *cell, nullptr, nullptr, false, true);
            continue;
        }
        uint32_t width = widthOfKind(f.kind);
        if (!width)
            continue;
        if (f.arrayFlag) {
            // Arrays of data pointers go one way only: native code could write through them
            // straight into script data, and changed pointers are not taken over.
            if (f.kind == 9)
                continue;
            uint64_t bytes = 0;
            // Copies straight into the array's storage or to the raw address held, limited to the
            // smaller of field and array. The array never grows.
            uint8_t* to = arrayStorage(*cell, bytes);
            if (to)
                std::memcpy(to, at, std::min(uint64_t(count) * width, bytes));
            continue;
        }
        switch (f.kind) {
        case 1: case 8: cell->setByte(at[0]); break;
        case 2: case 3: { uint16_t v; std::memcpy(&v, at, 2); cell->setChar(v); break; }
        case 4: case 10: { int32_t v; std::memcpy(&v, at, 4); cell->setInt(v); break; }
        case 5: case 11: case 12: { int64_t v; std::memcpy(&v, at, 8); cell->setLong(v); break; }
        case 6: { float v; std::memcpy(&v, at, 4); cell->setFloat(v); break; }
        case 7: { double v; std::memcpy(&v, at, 8); cell->setDouble(v); break; }
        case 9: {
            const char* text;
            // A string cell passed its own text pointer when the image was filled. Getting the
            // same pointer back means that native code did not replace it, and calling setString
            // on the cell's own text would copy from storage it may be releasing.
            std::memcpy(&text, at, 8);
            // The pointer the image was built with still names the cell's own
            // data: nothing changed (a number's payload is no text).
            if (text && text == dataAddressOf(*cell) && cell->tag != kTagEmpty)
                break;
            // A null pointer empties the cell; any other is taken as zero-terminated text.
            if (!text)
                cell->clear();
            else
                cell->setString(text, std::strlen(text));
            break;
        }
        default: break;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Layout build

ffi_type* ffiTypeOfCode(uint32_t code) {
    // Codes without a case give null, and the callers differ in what they do with it:
    // buildNativeLayout refuses the layout, returnTypeOf falls back to void, and
    // makeCallbackClosure refuses a parameter but takes a result as void.
    switch (code) {
    case 0: return &ffi_type_void;
    case 1: return &ffi_type_uint8;
    case 2: return &ffi_type_uint16;
    case 3: return &ffi_type_sint16;
    case 4: case 10: return &ffi_type_sint32;
    case 5: return &ffi_type_sint64;
    case 6: return &ffi_type_float;
    case 7: return &ffi_type_double;
    case 8: return &ffi_type_sint8;
    case 9: case 11: case 12: case kFieldStructurePointer: return &ffi_type_pointer;
    default: return nullptr;
    }
}

// Null for a class whose layout has not been built. A class that embeds another by value therefore
// needs the other one's layout built first.
ffi_type* structTypeOfClass(Object* classObject) {
    void* layout = layoutOf(classObject);
    return layout ? NativeLayout(layout).type() : nullptr;
}

namespace {

// Guards the check for an existing layout, the build and the block list together, so two threads
// can't both build the same record.
std::mutex layoutBuildLock;

// What a built layout allocated. Layouts live as long as their module's
// code; the blocks stay listed here until releaseNativeCalls.
struct LayoutBlocks {
    // The same block that type->elements points to. libffi reads it through the type, so the two
    // must be freed together.
    ffi_type** elements;
    uint64_t* offsets;
    ffi_type* type;
};
std::vector<LayoutBlocks>* layoutBlocks = nullptr;  // guarded by layoutBuildLock

} // namespace

// Gathers one libffi type per element from the record's fields, lets libffi place them, and ties
// the result to the class. Structure fields take their classes from the consumed values in order.
// Returns false, with nothing allocated left behind, when a field or the whole layout can't be
// used.
bool buildNativeLayout(uint8_t* record, Class* classObject, const Value* const* consumed, uint64_t consumedCount) {
    NativeLayout l(record + kLayoutInRecord);
    // The word is copied ahead of every test, so it is in place even when the layout is refused.
    l.write<uint32_t>(kLayoutWord, NativeLayout(record).read<uint32_t>(kRecordWordOffset));
    if (!classObject || classObject->isInstance())
        return false;
    std::lock_guard<std::mutex> hold(layoutBuildLock);
    // A second build for the same class is a success without work; for a different class it is
    // refused, since one layout belongs to one class.
    if (l.type())
        return classObject->nativeStructure == l.address();
    std::vector<ffi_type*> elements;
    uint64_t next = 0;  // the next consumed value, deepest first
    for (uint32_t i = 0; i < l.fieldCount(); i++) {
        NativeField f = l.field(i);
        // Set before this field's elements are added, so it names the first of them.
        f.offsetIndex = static_cast<uint16_t>(elements.size());
        uint32_t r = f.elementCount ? f.elementCount : 1;
        if (f.kind == kFieldStructure) {
            const Value* v = next < consumedCount ? consumed[next] : nullptr;
            // Moves on even when the value is absent or no class, so each later structure field
            // still meets its own value.
            next++;
            Object* o = v && v->tag == kTagObject ? asObject(v->payload.object) : nullptr;
            if (o && o->isClass()) {
                f.nestedClass = static_cast<Class*>(o);
                // A pointer field takes one element whatever its count, because an array of
                // structure pointers is passed as the address of a table. An embedded structure
                // takes one element per repetition.
                if (f.pointerFlag)
                    elements.push_back(&ffi_type_pointer);
                else if (ffi_type* t = structTypeOfClass(o))
                    elements.insert(elements.end(), r, t);
            }
        } else {
            ffi_type* t = ffiTypeOfCode(f.kind);
            // A plain field without an element type refuses the layout.
            if (!t || f.kind == 0)
                return false;
            // libffi has no array type, so an array of 4 is written as 4 equal members, which
            // gives the same offsets as in C.
            elements.insert(elements.end(), r, t);
        }
        l.setField(i, f);
    }
    if (elements.empty())
        return false;
    size_t n = elements.size();
    // One entry more than needed: libffi expects the element list to end in a null pointer, and
    // calloc provides it.
    auto** array = static_cast<ffi_type**>(std::calloc(n + 1, sizeof(ffi_type*)));
    auto* offsets = static_cast<uint64_t*>(std::calloc(n + 1, sizeof(uint64_t)));
    auto* type = static_cast<ffi_type*>(std::calloc(1, sizeof(ffi_type)));
    size_t* sizeOffsets = static_cast<size_t*>(std::calloc(n + 1, sizeof(size_t)));
    bool built = false;
    if (array && offsets && type && sizeOffsets) {
        std::memcpy(array, elements.data(), n * sizeof(ffi_type*));
        type->type = FFI_TYPE_STRUCT;
        type->alignment = static_cast<unsigned short>(l.alignment());
        type->elements = array;
        // libffi works out the offsets and the total size with the platform's padding. Kinds 1, 4
        // and 7 in a row land at 0, 4 and 8, for a size of 16. A size of zero counts as failure.
        if (ffi_get_struct_offsets(FFI_DEFAULT_ABI, type, sizeOffsets) == FFI_OK && type->size) {
            for (size_t k = 0; k < n; k++)
                offsets[k] = sizeOffsets[k];
            l.write<uint32_t>(kLayoutElementCount, static_cast<uint32_t>(n));
            l.write<uint64_t*>(kLayoutOffsets, offsets);
            l.write<Class*>(kLayoutOwner, classObject);
            l.write<ffi_type*>(kLayoutType, type);
            // The class gets the layout only after type and offsets are written, because
            // structInstanceOf takes a class as usable when it finds both.
            classObject->nativeStructure = l.address();
            if (!layoutBlocks)
                layoutBlocks = new std::vector<LayoutBlocks>();
            layoutBlocks->push_back({array, offsets, type});
            built = true;
        }
    }
    std::free(sizeOffsets);
    // Reached both when an allocation failed and when libffi refused the type. Free accepts null,
    // so the blocks need no separate tests.
    if (!built) {
        std::free(array);
        std::free(offsets);
        std::free(type);
    }
    return built;
}

// ---------------------------------------------------------------------------
// Native images

namespace {

// Nesting of image builds and reads on this thread: structures that point
// at themselves (directly or round a cycle) stop here instead of recursing
// without end.
thread_local uint32_t marshalDepth = 0;
// Counts builds and reads together on one thread, since both use the same counter.
constexpr uint32_t kMaxMarshalDepth = 32;

// The counter goes up even when the limit is reached, so the destructor can lower it in every
// case. Guards 1 to 32 see depths 0 to 31 and are ok; the 33rd sees 32 and is not.
struct DepthGuard {
    bool ok;
    DepthGuard() : ok(marshalDepth < kMaxMarshalDepth) { marshalDepth++; }
    ~DepthGuard() { marshalDepth--; }
};

} // namespace

// Returns the instance's image, filled from its current fields, or null when the value holds no
// structure instance. The block belongs to the instance: callers must not free it, and the next
// build for the same instance overwrites it.
void* buildNativeStruct(const Value& value, ffi_type** typeOut, uint32_t* wordOut) {
    Class* instance = structInstanceOf(value);
    if (!instance)
        return nullptr;
    NativeLayout l(layoutOf(instance->classOf()));
    ffi_type* type = l.type();
    // The image is obtained before the depth test. A node that points at itself thus still gets a
    // correct address at the deepest level; only the refilling stops there.
    auto* image = static_cast<uint8_t*>(imageOf(instance, l));
    if (!image)
        return nullptr;
    DepthGuard depth;
    if (depth.ok)
        fillImage(instance, l, image);
    if (typeOut)
        *typeOut = type;
    if (wordOut)
        *wordOut = l.word();
    return image;
}

// Answers from the layout alone and neither allocates nor fills an image.
bool holdsNativeStruct(const Value& value) { return structInstanceOf(value) != nullptr; }

// Reads a native structure into the instance that `value` holds, making an instance first when the
// value is empty or null and a class is given. A null source has three outcomes: with keep nothing
// changes, with ownImage the instance's own image is read, and with neither the value is cleared.
void marshalObjectToNative(Context* context, const void* source, Class* classObject, Value& value,
                           ffi_type** typeOut, uint32_t* wordOut, bool ownImage, bool keep) {
    if (value.tag == kTagEmpty || isNullCell(value)) {
        if (!classObject || !context)
            return;
        value.clear();
        if (!classObject->newInstance(context, value, false))
            return;
    }
    // Looked up only now, so that a new instance passes the same test: a class without a built
    // layout ends the work here.
    Class* instance = structInstanceOf(value);
    if (!instance)
        return;
    if (!source) {
        if (keep)
            return;
        if (!ownImage) {
            value.clear();
            return;
        }
        // This is the path after a native call, when the callee has written into the image that it
        // was given. An instance that never had an image has nothing to read.
        source = instance->nativeStructure;
        if (!source)
            return;
    }
    // The given class describes the source bytes when it has a layout; otherwise the instance's
    // own class does.
    NativeLayout l(layoutOf(classObject && layoutOf(classObject) ? classObject : instance->classOf()));
    if (!l.type() || !l.offsets())
        return;
    DepthGuard depth;
    if (depth.ok)
        readImage(context, instance, l, static_cast<const uint8_t*>(source));
    if (typeOut)
        *typeOut = l.type();
    if (wordOut)
        *wordOut = l.word();
}

// ---------------------------------------------------------------------------
// Calls

namespace {

// A call site's prepared interface and its argument types, in one block.
struct PreparedCall {
    // The interface keeps a pointer to the type array, so both must live equally long. A cache
    // slot stores the address of this member.
    ffi_cif cif;
    ffi_type* types[kMaxNativeArguments];
};

// Every interface stored in a cache slot, freed at shutdown.
std::atomic<uint32_t> preparedLock{0};
// Guarded by preparedLock. Removing a record while a slot still holds its address would leave that
// call site with a dead interface.
std::vector<PreparedCall*>* preparedCalls = nullptr;

// Spins without sleeping, which suits the short sections that it guards. A failed exchange writes
// the value seen into expected, so it must go back to 0, or the next try would succeed on a lock
// already held.
void lockPrepared() {
    uint32_t expected = 0;
    while (!preparedLock.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        expected = 0;
}
void unlockPrepared() { preparedLock.store(0, std::memory_order_release); }

// The result type of a plain call: the type of the code as a field or
// parameter has it, void for a structure pointer and for codes without one.
ffi_type* returnTypeOf(uint8_t code) {
    ffi_type* type = code == kFieldStructurePointer ? nullptr : ffiTypeOfCode(code);
    return type ? type : &ffi_type_void;
}

// Argument codes differ from the field and result codes of ffiTypeOfCode: here 8 is a 64-bit
// integer, 9 a double and 10 a float, while there they are an 8-bit integer, a pointer and a
// 32-bit integer. Mixing the two tables would pass values in the wrong registers.
ffi_type* argumentTypeOf(uint8_t code) {
    switch (code) {
    case 4: return &ffi_type_sint32;
    case 8: return &ffi_type_sint64;
    case 9: return &ffi_type_double;
    case 10: return &ffi_type_float;
    default: return &ffi_type_pointer;
    }
}

// Position of the variadic code among the parameters, or -1.
int32_t variadicPosition(uint32_t parameterCount, const uint8_t* codes) {
    for (uint32_t k = 0; k < parameterCount; k++)
        if (codes[k] == kArgumentVariadic)
            return int32_t(k);
    return -1;
}

} // namespace

// The limits come first, as they protect the fixed arrays of a call. Without a variadic code the
// count must match exactly. With one at position 2, any count from 2 up to the limit fits,
// including none beyond the fixed ones.
bool nativeArgumentCountFits(uint32_t parameterCount, const uint8_t* codes, uint64_t count) {
    if (count > kMaxNativeArguments || parameterCount > kMaxNativeArguments)
        return false;
    int32_t variadic = variadicPosition(parameterCount, codes);
    return variadic < 0 ? count == parameterCount : count >= uint64_t(variadic);
}

// Works in four steps: turn each argument into a 64-bit slot or an image, find or prepare the
// libffi interface, make the call, then read images back into their instances. Returns the raw
// result bits, or 0 after raising an error on the context.
uint64_t callNativeFunction(Context* c, uint8_t returnCode, void* function, uint32_t parameterCount,
                            const uint8_t* codes, const ArgumentWindow& args, void** cacheSlot) {
    uint64_t n = args.count;
    if (!nativeArgumentCountFits(parameterCount, codes, n)) {
        c->throwIllegalArgument(kNativeArgumentCountText);
        return 0;
    }
    // Write-back: the cell whose object's image is read back after the call.
    Value* writeBack[kMaxNativeArguments] = {};
    ffi_type* variadicTypes[kMaxNativeArguments] = {};
    // The array belongs to the context and may still hold types from an earlier call. A type left
    // over would make a plain argument look like a structure passed by value.
    for (uint32_t k = 0; k < kMaxNativeArguments; k++)
        c->nativeArgTypes[k] = nullptr;
    // From a code 17 on, every argument goes by its tag; the call is
    // variadic even when no argument follows the fixed ones.
    int32_t variadic = variadicPosition(parameterCount, codes);
    for (uint64_t k = 0; k < n; k++) {
        Value& v = args[k];
        uint64_t& slot = c->nativeArgValues[k];
        slot = 0;
        // libffi takes the address of each value. It is the slot by default, and only a structure
        // passed by value replaces it; the code-13 pass below uses this difference to tell the two
        // apart.
        c->nativeArgPointers[k] = &slot;
        uint8_t code = variadic >= 0 && k >= uint64_t(variadic) ? uint8_t(kArgumentVariadic) : codes[k];
        if (code == kArgumentVariadic) {
            // Variadic arguments go by their tags, floating ones as doubles:
            // the callee reads them from floating-point registers.
            switch (v.tag) {
            case kTagByte: case kTagChar: case kTagShort: case kTagInt: case kTagBool:
            {
                // C widens small integers to int in a variadic call. The slot gets the 32-bit
                // pattern, so -1 is stored as 0xFFFFFFFF with the upper half zero.
                int32_t i = 0;
                v.toInt(i);
                slot = uint32_t(i);
                variadicTypes[k] = &ffi_type_sint32;
                break;
            }
            case kTagLong: slot = v.payload.bits; variadicTypes[k] = &ffi_type_sint64; break;
            case kTagFloat: {
                double d = v.payload.f32;
                std::memcpy(&slot, &d, 8);
                variadicTypes[k] = &ffi_type_double;
                break;
            }
            case kTagDouble: slot = v.payload.bits; variadicTypes[k] = &ffi_type_double; break;
            // The slot is still zero, so an empty value arrives as a null pointer.
            case kTagEmpty: variadicTypes[k] = &ffi_type_pointer; break;
            default: slot = v.payload.bits; variadicTypes[k] = &ffi_type_pointer; break;
            }
            continue;
        }
        switch (code) {
        // Only the low 32 bits are taken. For code 10 these are the bits of a float, passed on
        // without conversion.
        case 4: case 10: slot = uint32_t(v.payload.bits); break;
        case 8: case 9: slot = v.payload.bits; break;
        case 11: {
            ffi_type* t = nullptr;
            // The callee gets the address of the image and may write to it, so the cell is noted
            // for the read after the call. A value that is neither a structure instance nor an
            // address passes null.
            if (void* image = buildNativeStruct(v, &t, nullptr)) {
                slot = reinterpret_cast<uint64_t>(image);
                writeBack[k] = &v;
            } else if (v.flags & kAddressFlags) {
                slot = v.payload.bits;
            }
            break;
        }
        case 12:
            // An object passes what its reserved13 returns; every other value passes its payload
            // as it is.
            if (v.tag == kTagObject) {
                Object* o = asObject(v.payload.object);
                slot = o ? o->reserved13() : 0;
            } else {
                slot = v.payload.bits;
            }
            break;
        case 13: {
            ffi_type* t = nullptr;
            if (v.tag == kTagEmpty || isNullCell(v))
                break;
            // A structure by value: libffi copies the image itself, and its type goes into the
            // interface. It is not noted for write-back, since the callee works on a copy.
            if (void* image = buildNativeStruct(v, &t, nullptr)) {
                c->nativeArgPointers[k] = image;
                c->nativeArgTypes[k] = t;
            } else {
                // A value without a structure image is passed as the address of its cell.
                slot = reinterpret_cast<uint64_t>(&v);
            }
            break;
        }
        case 14: {
            if (!(v.flags & kFlagCellAddress)) {
                slot = v.payload.bits;
                break;
            }
            // The argument is the address of another cell. The image is built from that target,
            // and the write-back goes to the target too, not to the argument cell.
            auto* target = static_cast<Value*>(v.payload.address);
            if (!target)
                break;
            ffi_type* t = nullptr;
            if (void* image = buildNativeStruct(*target, &t, nullptr)) {
                slot = reinterpret_cast<uint64_t>(image);
                writeBack[k] = target;
            } else {
                slot = reinterpret_cast<uint64_t>(dataAddressOf(*target));
            }
            break;
        }
        // Like code 14, but for the argument cell itself, so a number is passed as the address of
        // its payload in the window and native code can change it there.
        case 15: {
            ffi_type* t = nullptr;
            if (void* image = buildNativeStruct(v, &t, nullptr)) {
                slot = reinterpret_cast<uint64_t>(image);
                writeBack[k] = &v;
            } else {
                slot = reinterpret_cast<uint64_t>(dataAddressOf(v));
            }
            break;
        }
        case 16:
            // The payload is used as a MemberInfo address for both tags, and the callee gets that
            // member's native entry. Other tags and a null payload pass null.
            if ((v.tag == kTagLong || v.tag == kTagObject) && v.payload.address)
                slot = reinterpret_cast<uint64_t>(static_cast<MemberInfo*>(v.payload.address)->nativeEntry);
            break;
        default:
            slot = v.payload.bits;
            break;
        }
    }

    ffi_type* resultType = returnTypeOf(returnCode);
    ffi_cif* cif = nullptr;
    // A variadic call's interface and types, read during its call only.
    ffi_cif variadicCif;
    ffi_type* variadicCallTypes[kMaxNativeArguments];
    std::vector<uint8_t> zeroStructure;
    if (variadic < 0) {
        // The acquire load pairs with the exchange below, so a thread that sees the pointer also
        // sees the finished interface behind it.
        cif = cacheSlot ? static_cast<ffi_cif*>(__atomic_load_n(cacheSlot, __ATOMIC_ACQUIRE)) : nullptr;
        if (!cif) {
            auto* prepared = static_cast<PreparedCall*>(std::calloc(1, sizeof(PreparedCall)));
            if (!prepared) {
                c->throwOutOfMemory();
                return 0;
            }
            // The types of this first call become the site's fixed types, including whether a
            // code-13 argument is a structure or a pointer.
            for (uint64_t k = 0; k < n; k++)
                prepared->types[k] = c->nativeArgTypes[k] ? static_cast<ffi_type*>(c->nativeArgTypes[k])
                                                           : argumentTypeOf(codes[k]);
            if (ffi_prep_cif(&prepared->cif, FFI_DEFAULT_ABI, unsigned(n), resultType, prepared->types) != FFI_OK) {
                std::free(prepared);
                c->throwIllegalArgument("Unable to prepare native call");
                return 0;
            }
            cif = &prepared->cif;
            // Two threads may prepare the same site at once. The loser frees its own record and
            // uses the winner's, which the failed exchange has left in expected.
            void* expected = nullptr;
            if (cacheSlot && !__atomic_compare_exchange_n(cacheSlot, &expected, static_cast<void*>(cif), false,
                                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                std::free(prepared);
                cif = static_cast<ffi_cif*>(expected);
            } else {
                // Reached by the winner, and also by a call without a cache slot, whose record
                // then stays listed until shutdown.
                lockPrepared();
                if (!preparedCalls)
                    preparedCalls = new std::vector<PreparedCall*>();
                preparedCalls->push_back(prepared);
                unlockPrepared();
            }
        }
        // A site fixed for another count (never for a well-formed site).
        if (cif->nargs != n) {
            c->throwIllegalArgument(kNativeArgumentCountText);
            return 0;
        }
        // The first call fixed the code-13 arguments as structures or
        // pointers; a later call whose value differs passes what the
        // interface reads: a zeroed structure, or the image's address.
        for (int pass = 0; pass < 2; pass++)
        for (uint64_t k = 0; k < n; k++) {
            if (codes[k] != 13)
                continue;
            // The cached interface decides how libffi reads this argument, whatever the value is
            // this time.
            bool structure = cif->arg_types[k]->type == FFI_TYPE_STRUCT;
            bool image = c->nativeArgPointers[k] != &c->nativeArgValues[k];
            if (structure && !image) {
                // First pass sizes the shared zero buffer, the second points at it.
                if (pass == 0)
                    zeroStructure.resize(std::max(zeroStructure.size(), cif->arg_types[k]->size));
                else
                    c->nativeArgPointers[k] = zeroStructure.data();
            } else if (pass == 1 && !structure && image) {
                // The image's address moves into the slot first, and then the pointer goes back to
                // the slot; the other order would store the slot's own address. Two passes are
                // needed above because a resize can move the buffer: sizes 16 and 24 share one
                // buffer of 24.
                c->nativeArgValues[k] = reinterpret_cast<uint64_t>(c->nativeArgPointers[k]);
                c->nativeArgPointers[k] = &c->nativeArgValues[k];
            }
        }
    } else {
        ffi_type** types = variadicCallTypes;  // the interface keeps this pointer
        // Fixed parameters are typed by code and those after them by tag. The tags can change from
        // call to call, so this interface is prepared each time and never cached.
        for (uint64_t k = 0; k < n; k++)
            types[k] = k < uint64_t(variadic)
                           ? (c->nativeArgTypes[k] ? static_cast<ffi_type*>(c->nativeArgTypes[k]) : argumentTypeOf(codes[k]))
                           : variadicTypes[k];
        // libffi needs the number of fixed arguments apart from the total, as some platforms pass
        // variadic ones differently.
        if (ffi_prep_cif_var(&variadicCif, FFI_DEFAULT_ABI, unsigned(variadic), unsigned(n), resultType, types) !=
            FFI_OK) {
            c->throwIllegalArgument("Unable to prepare native call");
            return 0;
        }
        cif = &variadicCif;
    }
    // Starts at zero, so a void function gives 0.
    uint64_t result = 0;
    ffi_call(cif, reinterpret_cast<void (*)()>(function), &result, c->nativeArgPointers);
    // Done only after the call, with a null source and ownImage set, so that each noted instance
    // reads back the image that the callee has just worked on.
    for (uint64_t k = 0; k < n; k++)
        if (writeBack[k])
            marshalObjectToNative(c, nullptr, nullptr, *writeBack[k], nullptr, nullptr, true, false);
    return result;
}

// ---------------------------------------------------------------------------
// Callbacks

namespace {

// Held through the whole search and creation in makeCallbackClosure, so equal requests from two
// threads end with one shared record.
std::mutex callbackLock;
std::vector<CallbackRecord*>* callbackRecords = nullptr;

// Holds the last string a callback answered on this thread, so that its text
// outlives the callback for the native caller.
thread_local Value heldCallbackText{};

// A parameter value from the C argument at `p` by its code.
void valueFromArgument(Context* c, const CallbackRecord* record, uint32_t& nextClass, uint8_t code, void* p,
                       Value& out) {
    switch (code) {
    case 1: out.setByte(*static_cast<uint8_t*>(p)); break;
    case 2: out.setChar(*static_cast<uint16_t*>(p)); break;
    case 3: out.setShort(*static_cast<int16_t*>(p)); break;
    case 4: case 10: out.setInt(*static_cast<int32_t*>(p)); break;
    case 6: out.setFloat(*static_cast<float*>(p)); break;
    case 7: out.setDouble(*static_cast<double*>(p)); break;
    case 8: out.setBool(*static_cast<uint8_t*>(p) != 0); break;
    case 5: case 11: case 12: case 13: case 16: out.setLong(*static_cast<int64_t*>(p)); break;
    // A null text leaves the parameter empty. Other text is handed to setString with its length.
    case 9: {
        const char* text = *static_cast<const char**>(p);
        if (text)
            out.setString(text, std::strlen(text));
        break;
    }
    case kFieldStructure: case kFieldStructurePointer: {
        // Each structure parameter uses up one class, even when its pointer is null; otherwise the
        // parameters after it would get the wrong class. makeCallbackClosure counts in the same
        // order.
        Class* k = record->structClasses[nextClass++];
        const void* from = code == kFieldStructure ? p : *static_cast<void**>(p);
        if (from && k)
            marshalObjectToNative(c, from, k, out, nullptr, nullptr, false, true);
        break;
    }
    default: break;
    }
}

} // namespace

// Runs when native code calls a pointer from makeCallbackClosure. It turns the C arguments into
// stack values, invokes the script method, converts the answer to the C result, and finally copies
// changed structures back to the caller's memory.
void nativeCallbackEntry(ffi_cif* cif, void* result, void** args, void* data) {
    auto* record = static_cast<CallbackRecord*>(data);
    // The code array is one longer than the parameter list, and its last entry is the result.
    uint8_t returnCode = record->codes[record->parameterCount];
    // An empty answer gives zero bytes: a whole ffi_arg for scalars (libffi
    // reads one), the structure's size for a structure.
    if (cif->rtype && cif->rtype->size)
        std::memset(result, 0, cif->rtype->type == FFI_TYPE_STRUCT ? cif->rtype->size : sizeof(ffi_arg));
    ContextGuard guard(runtimeInstance);
    Context* c = guard.context;
    // Without a context no method can run; the caller gets the zeroed result from above.
    if (!c)
        return;
    // Pointer-to-structure parameters are written back after the call.
    Value kept[kMaxNativeArguments];
    void* keptAt[kMaxNativeArguments] = {};
    uint32_t nextClass = 0;
    for (uint32_t i = 0; i < record->parameterCount; i++) {
        Value v;
        v.initEmpty();
        kept[i].initEmpty();
        uint8_t code = record->codes[i];
        valueFromArgument(c, record, nextClass, code, args[i], v);
        if (code == kFieldStructurePointer && v.tag == kTagObject) {
            // Keeps the same instance that the method receives, so its changes can be seen after
            // the call, and remembers the caller's address to copy them to.
            kept[i].assign(v);
            keptAt[i] = *static_cast<void**>(args[i]);
        }
        c->stack->pushValue(v);
        v.clear();
    }
    Value answer;
    answer.initEmpty();
    // The parameters were pushed in order, first to last, and the count tells the method how many
    // to take.
    c->invoke(record->method, int32_t(record->parameterCount), answer);

    if (returnCode == kFieldStructurePointer) {
        void* image = buildNativeStruct(answer, nullptr, nullptr);
        std::memcpy(result, &image, sizeof image);
    } else if (returnCode == kFieldStructure) {
        ffi_type* t = nullptr;
        void* image = buildNativeStruct(answer, &t, nullptr);
        // Compared by type address, which is unique per layout. An answer of another class could
        // have another size, so it is dropped and the result stays zero.
        if (image && t && cif->rtype == t)
            std::memcpy(result, image, t->size);
    } else if (uint32_t bytes = widthOfKind(returnCode)) {  // a plain result is as wide as such a field
        Value n;
        n.initEmpty();
        if (returnCode == 9) {
            heldCallbackText.assign(answer);
            const char* text = answer.tag == kTagString ? answer.payload.text : nullptr;
            // An answer that is not a string gives a null pointer.
            std::memcpy(result, &text, 8);
        } else if (numberOf(answer, n)) {
            if (returnCode == 6) {
                float f = 0;
                n.toFloat(f);
                std::memcpy(result, &f, 4);
            } else if (returnCode == 7) {
                double d = 0;
                n.toDouble(d);
                std::memcpy(result, &d, 8);
            } else {
                // Integral results widen to a whole ffi_arg by their own signedness.
                int64_t i = 0;
                n.toLong(i);
                // The value -2 becomes 65534 for code 2, but stays -2 over the full width for code
                // 3, because only the latter is extended by its sign.
                ffi_arg a = returnCode == 1   ? ffi_arg(uint8_t(i))
                            : returnCode == 2 ? ffi_arg(uint16_t(i))
                            : returnCode == 3 ? ffi_arg(ffi_sarg(int16_t(i)))
                            : returnCode == 8 ? ffi_arg(ffi_sarg(int8_t(i)))
                            : bytes == 4      ? ffi_arg(ffi_sarg(int32_t(i)))
                                              : ffi_arg(i);
                std::memcpy(result, &a, sizeof a);
            }
        } else if (answer.flags & kAddressFlags || answer.tag == kTagObject) {
            // Reached when the answer has no number to offer: its payload is passed as raw bits,
            // cut to the result's width.
            std::memcpy(result, &answer.payload.bits, bytes);
        }
    }
    for (uint32_t i = 0; i < record->parameterCount; i++) {
        if (keptAt[i]) {
            ffi_type* t = nullptr;
            // Builds the image again from the fields as the method left them, then copies it over
            // the structure that the native caller had pointed at.
            if (void* image = buildNativeStruct(kept[i], &t, nullptr))
                std::memcpy(keptAt[i], image, t->size);
        }
        kept[i].clear();
    }
    answer.clear();
}

// Returns a C function pointer for the method, shared by equal requests: same site, method, codes
// and structure classes. Null means too many parameters, no method, a type that can't be passed,
// or a failure in libffi or memory. The pointer stays valid until releaseNativeCalls, so native
// code may keep it.
void* makeCallbackClosure(const void* site, MethodDescriptor* method, uint32_t parameterCount, const uint8_t* codes,
                          Class* const* structClasses, uint32_t structClassCount) {
    if (parameterCount > kMaxNativeArguments || !method)
        return nullptr;
    std::lock_guard<std::mutex> hold(callbackLock);
    if (!callbackRecords)
        callbackRecords = new std::vector<CallbackRecord*>();
    for (CallbackRecord* r : *callbackRecords) {
        // The comparison covers one code more than the parameters, so two callbacks that differ
        // only in their result don't share a record.
        if (r->site != site || r->method != method || r->parameterCount != parameterCount ||
            std::memcmp(r->codes, codes, parameterCount + 1) != 0)
            continue;
        if (structClassCount && std::memcmp(r->structClasses, structClasses, structClassCount * sizeof(Class*)))
            continue;
        return r->entry;
    }
    // Zeroed, so the closure is null until it is allocated, and the failure path below can tell by
    // that whether there is one to free.
    auto* r = static_cast<CallbackRecord*>(std::calloc(1, sizeof(CallbackRecord)));
    if (!r)
        return nullptr;
    r->method = method;
    r->parameterCount = parameterCount;
    r->site = site;
    std::memcpy(r->codes, codes, parameterCount + 1);
    std::memcpy(r->structClasses, structClasses, structClassCount * sizeof(Class*));
    uint32_t nextClass = 0;
    bool typed = true;
    auto typeOf = [&](uint8_t code) -> ffi_type* {
        if (code == kFieldStructure) {
            // Running out of classes gives null, and so does a class without a built layout;
            // either way the closure is refused.
            ffi_type* t = nextClass < structClassCount ? structTypeOfClass(structClasses[nextClass]) : nullptr;
            nextClass++;
            return t;
        }
        // Codes 13 and 16 arrive as 64-bit words, as pointers do.
        if (code == kFieldStructurePointer || code == 13 || code == 16) {
            // Adds 1 for a structure pointer and 0 for codes 13 and 16, which have no class. This
            // keeps the position in step with valueFromArgument.
            nextClass += code == kFieldStructurePointer;
            return &ffi_type_pointer;
        }
        return ffiTypeOfCode(code);
    };
    for (uint32_t i = 0; i < parameterCount && typed; i++) {
        r->argumentTypes[i] = typeOf(codes[i]);
        // Void is a valid result but not a parameter, so it is refused like a missing type.
        typed = r->argumentTypes[i] && r->argumentTypes[i] != &ffi_type_void;
    }
    uint8_t returnCode = codes[parameterCount];
    ffi_type* resultType = nullptr;
    if (typed) {
        // A structure result takes its class after the parameters' ones.
        resultType = returnCode == kFieldStructure || returnCode == kFieldStructurePointer ? typeOf(returnCode)
                     : ffiTypeOfCode(returnCode) ? ffiTypeOfCode(returnCode)
                                                 : &ffi_type_void;
        typed = resultType != nullptr;
    }
    void* entry = nullptr;
    // libffi gives two addresses: the closure to write to and to free, and the entry that native
    // code calls. They may differ, so the record keeps both.
    if (typed && ffi_prep_cif(&r->cif, FFI_DEFAULT_ABI, parameterCount, resultType, r->argumentTypes) == FFI_OK)
        r->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &entry));
    if (!r->closure ||
        ffi_prep_closure_loc(r->closure, &r->cif, nativeCallbackEntry, r, entry) != FFI_OK) {
        if (r->closure)
            ffi_closure_free(r->closure);
        std::free(r);
        return nullptr;
    }
    r->entry = entry;
    // Listed only when complete, so the search above never returns a half-made entry.
    callbackRecords->push_back(r);
    return entry;
}

// Frees all that this code keeps for the whole process, taking the three locks one after another
// and never two at once. Classes, cache slots and native code still hold the old addresses
// afterwards, so no native call, image build or callback may follow.
void releaseNativeCalls() {
    {
        std::lock_guard<std::mutex> hold(layoutBuildLock);
        if (layoutBlocks) {
            for (const LayoutBlocks& b : *layoutBlocks) {
                std::free(b.elements);
                std::free(b.offsets);
                std::free(b.type);
            }
            delete layoutBlocks;
            // Reset to null, as with the other two lists, so a second call finds nothing to free.
            layoutBlocks = nullptr;
        }
    }
    lockPrepared();
    if (preparedCalls) {
        for (PreparedCall* p : *preparedCalls)
            std::free(p);
        delete preparedCalls;
        preparedCalls = nullptr;
    }
    unlockPrepared();
    std::lock_guard<std::mutex> hold(callbackLock);
    if (callbackRecords) {
        for (CallbackRecord* r : *callbackRecords) {
            // The closure refers to the record as its data, so it goes first.
            ffi_closure_free(r->closure);
            std::free(r);
        }
        delete callbackRecords;
        callbackRecords = nullptr;
    }
}

} // namespace mrvm
