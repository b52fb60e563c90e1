// Arrays and array types.
//
// An Array has an element type (the Object value-type field, a value tag), an
// element class, a length and element storage: packed raw elements for the
// numeric, bool and pointer types, value cells for strings and objects.
// Storage always holds one element more than the length. Without storage an
// Array is an array type: the descriptor of the n-dimensional array of a
// class C, whose element class is the (n-1)-dimensional descriptor (C itself
// for n = 1); descriptors are made once per class and dimension and cached in
// the class. Arrays of arrays are cell arrays whose element class is such a
// descriptor.
//
// Element access takes no lock: threads may race on elements as on fields.
// The array-type cache of a class is guarded by the class's arrayTypeLock,
// held by the callers of arrayTypeFor and acceptsElement and by initMultiDim.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/core/object.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class Context;

// Bytes of array storage in use: (length + 1) x element size for raw
// storage, (length + 1) x 32 for cell storage. Reporting aid.
extern std::atomic<int64_t> arrayStorageBytes;

// Storage that no array may exceed; a larger request is an out-of-memory error.
inline constexpr uint64_t kMaxArrayStorageBytes = uint64_t{1} << 40;

// Bytes of one raw element of the type, 0 for the cell types (9, 11) and for
// types without storage.
uint32_t rawElementSize(uint32_t elementType);
// True for the types stored as value cells: strings and objects.
inline bool isCellElementType(uint32_t elementType) {
    return elementType == kTagString || elementType == kTagObject;
}

class Array final : public Object {
public:
    // ---- Object slots
    void recycle(Runtime* runtime) override;
    // Object's references, then the storage: cells released, owned storage freed.
    void clearReferences() override;
    bool isArray() const override { return true; }
    void* getData() override { return storage; }
    // getFieldCell (0, 0) is the length cell; every other access is Object's.
    void accessField(FieldAccess& access) override;
    // The interpreter's array cast: whether this array's element class is the
    // class's array type for `dimensions` (0: the class itself); when the
    // class has no such type yet, whether the element class derives from it.
    bool acceptsElement(Context* context, const Value& classValue, int32_t dimensions) override;
    // Both answer true for this array type and for null; otherwise whether the
    // element class is a subclass of the other array type's element class
    // (false when the other is not an array type).
    bool isInstanceOf(Object* classObject) override;
    bool isSubclassOf(Object* classObject) override;

    // Copies count elements of source from sourcePos to this array at
    // destinationPos, overlap-safe. Raises /ArrayStoreException for
    // incompatible element types and the array index exception for a range
    // outside either array (negative positions and counts included).
    virtual bool copyRange(Context* context, Array* source, int64_t sourcePos, int64_t destinationPos,
                           int64_t count);

    // ---- initialisation: exactly one of these, once. Each answers false with
    // the exception raised on the context; the array then has length 0.

    // n elements of a type 1-9, zero-filled (empty cells for 9).
    bool initEmpty(Context* context, uint32_t elementType, int64_t n);
    // A string array holding copies of the n strings.
    bool initStrings(Context* context, const ByteString* strings, int64_t n);
    // An array of a type 1-9 over a copy of the data: byteLength bytes for the
    // raw types (the length is the number of whole elements), byteLength
    // ByteString records for type 9.
    bool initFromData(Context* context, uint32_t elementType, const void* data, int64_t byteLength);
    // n zeroed elements (empty cells) of the element class's type.
    bool init(Context* context, uint32_t elementType, int64_t n, Object* elementClass);
    // A (dimensionsLess + 1)-dimensional array whose lengths are the top
    // dimensionsLess + 1 ints of the context's value stack, outermost first.
    bool initMultiDim(Context* context, int32_t dimensionsLess, uint32_t elementType, const Value& classValue);
    // Runtime::newArray and init in one: n elements of the element class's
    // type, with one external reference for the caller. Null, with the
    // exception init would raise and nothing left behind, when it cannot be made.
    static Array* newVector(Context* context, Object* elementClass, int64_t n);
    // newVector for the usual small arrays of cells (a class whose elements
    // are cells, fewer than 16 of them), raising nothing: null with nothing
    // done for any other class or length, null with `failed` set where no
    // array can be made (newVector raises the out-of-memory error there).
    // The class is not null.
    static Array* newSmallVector(Runtime* runtime, Object* elementClass, int64_t n, bool& failed);
    // A byte array over the caller's buffer of n bytes; never counted or freed.
    void wrapBytes(Context* context, uint8_t* buffer, int64_t n);
    // Releases the elements and storage the array has, then makes it a view
    // of n elements of its own type at `data` (borrowed: never freed); n 0
    // leaves it empty. For the raw element types; the caller checked the memory.
    void viewMemory(void* data, int64_t n);

    // ---- elements. An index outside 0 .. length - 1 raises the array index exception.

    // out receives the element (a counted copy for cells). False when the index was refused.
    bool getElement(Context* context, int64_t index, Value& out);
    // Stores the value when the element type accepts it (/ArrayStoreException otherwise).
    bool setElement(Context* context, int64_t index, const Value& value);

    // ---- readers
    uint32_t elementType() const { return valueType; }
    int64_t size() const { return length.tag == kTagLong ? length.payload.i64 : length.payload.i32; }
    Value* cells() const { return static_cast<Value*>(storage); }

    // ---- fields after the Object fields, in layout order
    void* storage;         // null for array types and before initialisation
    Value length;          // int 0 when made, long after initialisation; owner = this array
    Object* elementClass;  // a class, or an array type for arrays of arrays; not counted
    uint8_t borrowed;      // 1: the storage is the caller's and is never freed

private:
    friend class Runtime;
    // Only Runtime::newArray builds one, in a block of the array pool.
    Array();
    ~Array() override;

    static Array* make(Runtime* runtime);
    bool setElementClass(Context* context, Object* classObject);
    bool allocateStorage(Context* context, int64_t n);
    Value* takeEmptyCells(uint64_t count);
    // The storage of a new array of n cells (n below kKeptCellsMax) from a
    // kept block, counted, and its length.
    void takeSmallCells(int64_t n);
    void setLength(int64_t n);
    // `clearing`: called by clearReferences, whose thread alone changes the tree.
    void releaseStorage(bool clearing = false);
    void releaseStorageAtDestruction();
    void clearCells(Value* cell, uint64_t count);
};

// The array type of `n` dimensions of the class in classValue (the class
// itself for n <= 0), made and cached on first use. Null, with
// /NullPointerException raised for a null class. The caller holds the class's
// arrayTypeLock.
Object* arrayTypeFor(Context* context, int32_t n, const Value& classValue);

// ++ and -- on a raw integer element (types 1-5) in place, wrapping at the
// element's width; out receives the new value (prefix) or the old one. Other
// types and null storage leave everything untouched. The caller has checked the index.
void incrementRawElement(uint32_t elementType, void* storage, int64_t index, bool prefix, Value& out);
void decrementRawElement(uint32_t elementType, void* storage, int64_t index, bool prefix, Value& out);

} // namespace mrvm
