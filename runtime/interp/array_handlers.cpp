// Handlers of the array group: creation from the value stack and from code
// data, element reads, writes and addresses, search, and the intrinsics that
// take their arguments from the value stack like a native method.
//
// Element storage, element conversion and the bounds message are Array's;
// the handlers add the operand checks. Operands are not trusted: element
// access on a value that is not an array raises "object not an Array", and
// nothing here reads a value-stack cell below the current frame.
#include <algorithm>
#include <cstring>

#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/operands.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"
#include "runtime/interp/handlers.h"
#include "runtime/interp/numeric.h"

namespace mrvm {
namespace {

constexpr const char* kNotAnArray = "object not an Array";
constexpr const char* kNilObject = "object is nilptr";
constexpr const char* kUnknownType = "unknow type for array";
// The most dimensions an array may have. Array types and nested arrays are
// built recursively, one level per dimension: the bound keeps a stack full
// of lengths from exhausting the native stack.
constexpr uint64_t kMaxDimensions = 255;

// The element stores, which share one handler.
constexpr uint32_t kElementStores[] = {kOpArrayStore,  kOpArrayStore1, kOpArrayStore2, kOpArrayStore3,
                                       kOpArrayStore4, kOpArrayStore5, kOpArrayStore6, kOpArrayStore7,
                                       kOpArrayStore8, kOpArrayStore9, kOpArrayStore10, kOpArrayStoreBoxed};

// The array a value holds, or null.
Array* arrayIn(const Value& v) {
    if (v.tag != kTagObject || !v.payload.object)
        return nullptr;
    Object* object = asObject(v.payload.object);
    return object && object->isArray() ? static_cast<Array*>(object) : nullptr;
}

// Operand 0 of an element instruction as an array, held in `held`. Raises
// /NullPointerException for an empty or null operand and "object not an
// Array" for any other value that is not an array; answers null then.
Array* elementArrayOperand(Context* c, HeldValue& held) {
    holdOperand(held, c, 0);
    if (isNullReference(held.v)) {
        c->throwNullPointer(nullptr);
        return nullptr;
    }
    Array* array = arrayIn(held.v);
    if (!array)
        c->throwIllegalArgument(kNotAnArray);
    return array;
}

// The element type a dimension marker names.
uint32_t markerType(const Value& marker) { return static_cast<uint32_t>(marker.payload.i32); }

// ---- creation

// Where opcodes 16 and 17 find their creation arguments: the nearest marker
// of the current frame, the lengths above it and the class cell below it.
struct CreationArguments {
    uint64_t marker;   // cell index of the marker
    uint64_t lengths;  // cells above the marker
    Value* classCell;  // null when the marker is the frame's first cell
};

// Finds the creation arguments; raises and answers false when the frame
// holds no marker with 1 to kMaxDimensions lengths above it.
bool findCreationArguments(Context* c, CreationArguments& out) {
    Closesure* s = c->stack;
    for (uint64_t i = s->top; i > s->base; i--) {
        if (s->cellAt(i - 1).tag != kTagMarker)
            continue;
        out.marker = i - 1;
        out.lengths = s->top - i;
        out.classCell = out.marker > s->base ? &s->cellAt(out.marker - 1) : nullptr;
        if (out.lengths == 0 || out.lengths > kMaxDimensions)
            break;
        return true;
    }
    c->throwIllegalArgument(kUnknownType);
    return false;
}

// Builds the array the creation arguments describe into `out` (one external
// reference for the caller). Raises and answers false when it cannot be made;
// the value stack is left as it was.
bool createFromStack(Context* c, const CreationArguments& args, Array*& out) {
    const Value* classValue = args.classCell;
    if (!classValue || isNullReference(*classValue)) {
        c->throwNullPointer(nullptr);
        return false;
    }
    if (classValue->tag != kTagObject) {
        c->throwIllegalArgument(kUnknownType);
        return false;
    }
    Array* array = c->runtime->newArray();
    if (!array) {
        c->throwOutOfMemory();
        return false;
    }
    // The class cell stays on the stack while the array is built, which keeps the class alive.
    const Value& marker = c->stack->cellAt(args.marker);
    if (!array->initMultiDim(c, static_cast<int32_t>(args.lengths - 1), markerType(marker), *classValue)) {
        array->dropExternal();
        return false;
    }
    out = array;
    return true;
}

// The usual creation, one dimension: a class object, its marker and an int
// length of 0 or more on top of the frame, in one page of the stack. True
// when the creation was taken: `out` is the array, made as createFromStack
// makes it, with the three cells popped, or null with the exception raised
// and the stack left as it was. Any other shape answers false with nothing
// done, for the general path, which also raises what cannot be built.
bool createVectorFromStack(Context* c, Array*& out) {
    Closesure* s = c->stack;
    uint64_t top = s->top;
    // The three cells found at once; cells across a page end take the general path.
    if (top - s->base < 3 || ((top - 1) & kPageMask) < 2)
        return false;
    Value* cells = &s->cellAt(top - 1);
    const Value& length = cells[0];
    const Value& marker = cells[-1];
    const Value& classValue = cells[-2];
    if (length.tag != kTagInt || length.payload.i32 < 0 || marker.tag != kTagMarker || classValue.tag != kTagObject)
        return false;
    Object* elementClass = asObject(classValue.payload.object);
    if (!elementClass)
        return false;
    // The class cell stays on the stack while the array is built, which keeps
    // the class alive. The storage follows the class, as init's does.
    out = Array::newVector(c, elementClass, length.payload.i32);
    if (!out)
        return true;
    // popValues(3) through the cells found above, while the top is where it
    // was (code the creation ran has given back whatever it pushed). Each
    // cell is cleared with top already below it.
    if (__builtin_expect(s->top != top, 0)) {
        s->popValues(3);
        return true;
    }
    s->top = top - 1;
    cells[0].clear();
    s->top = top - 2;
    cells[-1].clear();
    s->top = top - 3;
    cells[-2].clear();
    s->releaseSparePagesIfMany();
    return true;
}

// 16: a multi-dimensional array from class, marker and lengths; all three popped.
int32_t newMultiDimArray(Context* c, uint32_t, CallRequest&) {
    Array* array = nullptr;
    if (createVectorFromStack(c, array)) {
        if (array)
            adoptNewObject(c->registers[0], array);
        return kContinue;
    }
    CreationArguments args;
    if (!findCreationArguments(c, args) || !createFromStack(c, args, array))
        return kContinue;
    c->stack->popValues(args.lengths + 2);
    adoptNewObject(c->registers[0], array);
    return kContinue;
}

// 17: a one-dimensional array filled with the n values below the creation
// arguments, the first element deepest. Fewer than n values in the frame is
// refused as a failing store, before anything is made or popped.
int32_t newFilledArray(Context* c, uint32_t, CallRequest&) {
    int64_t n = readOperandInteger(c, 0);
    CreationArguments args;
    if (!findCreationArguments(c, args))
        return kContinue;
    Closesure* s = c->stack;
    uint64_t below = args.classCell ? args.marker - 1 - s->base : 0;
    if (n < 0 || static_cast<uint64_t>(n) > below) {
        c->throwArrayStore();
        return kContinue;
    }
    Array* array = nullptr;
    if (!createFromStack(c, args, array))
        return kContinue;
    s->popValues(args.lengths + 2);
    uint64_t first = s->top - static_cast<uint64_t>(n);
    for (int64_t i = 0; i < n; i++) {
        if (!array->setElement(c, i, s->cellAt(first + static_cast<uint64_t>(i)))) {
            array->dropExternal();
            return kContinue;
        }
    }
    s->popValues(static_cast<uint64_t>(n));
    c->registers[0].setObject(array);
    array->dropExternal();
    return kContinue;
}

// 18: an array of a raw element type over a copy of data stored in the code.
// The byte count may not exceed what the code record holds, and string
// elements cannot come from raw bytes.
int32_t newArrayFromCode(Context* c, uint32_t, CallRequest&) {
    uint32_t type = static_cast<uint32_t>(operandAt(c->ip, 0).low());
    uint64_t byteLength = operandAt(c->ip, 1).payload;
    auto* record = reinterpret_cast<uint8_t*>(afterInstruction(c, static_cast<int64_t>(operandAt(c->ip, 2).payload)));
    uint64_t recordLength;
    std::memcpy(&recordLength, record + kConstantLengthOffset, sizeof recordLength);
    if (type == kTagString || type == kTagObject) {
        c->throwIllegalArgument(kUnknownType);
        return kContinue;
    }
    if (byteLength > recordLength) {
        auto clamp = [](uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, INT32_MAX)); };
        c->throwIndexOutOfBounds(clamp(recordLength), clamp(byteLength));
        return kContinue;
    }
    Value made;
    made.initEmpty();
    c->newArray(type, record + kConstantBytesOffset, byteLength, made);
    if (made.tag == kTagObject)
        c->registers[0].assign(made);
    made.clear();
    return kContinue;
}

// ---- elements

// The array in operand 0's cell when the element at `index` can be read or
// written without a raise: the operand names a cell holding an array and the
// index lies inside it. Null otherwise, with nothing read.
Array* elementArrayInPlace(Context* c, int64_t index, Value*& cell) {
    HeldValue scratch;
    cell = readOperand(c, 0, scratch.v);
    if (!cell || cell == &scratch.v)
        return nullptr;
    Array* array = arrayIn(*cell);
    return array && array->storage && index >= 0 && index < array->size() ? array : nullptr;
}

// 52: register 0 := array[index]. When nothing can be raised, the array is
// read through its cell; it is held only when that cell is not the frame's
// own and writing register 0 may release something (whose release could
// clear the cell), or when the cell is register 0 itself.
int32_t readElement(Context* c, uint32_t, CallRequest&) {
    Value& r0 = c->registers[0];
    const int64_t index = readOperandInteger(c, 1);
    Value* cell = nullptr;
    if (Array* array = elementArrayInPlace(c, index, cell)) {
        HeldValue held;
        if (cell == &r0 || (r0.holdsReference() && !namesFrameCell(c, 0)))
            held.v.assign(*cell);
        if (isCellElementType(array->elementType()) && sameObject(r0, array->cells()[index]))
            return kContinue;
        array->getElement(c, index, r0);
        return kContinue;
    }
    HeldValue held;
    Array* array = elementArrayOperand(c, held);
    if (!array)
        return kContinue;
    array->getElement(c, readOperandInteger(c, 1), r0);
    return kContinue;
}

// 127, 183-191, 206 and 211: array[index] := value, register 0 := the stored
// value; 211 boxes a primitive or string value first. An object stored
// without a raise is read through the cells of the frame; the array and the
// value are held when they lie in other cells and the store or register 0
// may release something.
int32_t writeElement(Context* c, uint32_t opcode, CallRequest&) {
    Value& r0 = c->registers[0];
    if (opcode != kOpArrayStoreBoxed) {
        const int64_t index = readOperandInteger(c, 1);
        Value* arrayCell = nullptr;
        HeldValue valueScratch;
        const Value* value = nullptr;
        Array* array = elementArrayInPlace(c, index, arrayCell);
        if (array)
            value = &readOperandOrEmpty(c, 2, valueScratch.v);
        if (array && storesInPlace(array, *value)) {
            const bool releases =
                array->cells()[index].holdsReference() || (r0.holdsReference() && !sameObject(r0, *value));
            HeldValue heldArray, heldValue;
            if (releases && !namesFrameCell(c, 0))
                heldArray.v.assign(*arrayCell);
            if (releases && value != &valueScratch.v && !namesFrameCell(c, 2)) {
                heldValue.v.assign(*value);
                value = &heldValue.v;
            }
            array->setElement(c, index, *value);
            if (!sameObject(r0, *value))
                r0.assign(*value);
            return kContinue;
        }
    }
    HeldValue held;
    Array* array = elementArrayOperand(c, held);
    if (!array)
        return kContinue;
    int64_t index = readOperandInteger(c, 1);
    HeldValue value;
    holdOperand(value, c, 2);
    if (opcode == kOpArrayStoreBoxed && value.v.tag >= kTagByte && value.v.tag <= kTagString) {
        HeldValue boxed;
        if (c->boxInto(value.v, boxed.v))
            value.v.assign(boxed.v);
    }
    if (array->setElement(c, index, value.v))
        c->registers[0].assign(value.v);
    return kContinue;
}

// Whether a numeric or bool element equals the search value converted to the element type.
bool rawElementMatches(uint32_t type, const void* storage, int64_t i, const Value& search) {
    auto at = [&](auto sample) {
        decltype(sample) element;
        std::memcpy(&element, static_cast<const uint8_t*>(storage) + i * int64_t(sizeof element), sizeof element);
        return element;
    };
    switch (type) {
    case kTagByte: { uint8_t v; return search.toByte(v) && at(uint8_t{}) == v; }
    case kTagChar: { uint16_t v; return search.toChar(v) && at(uint16_t{}) == v; }
    case kTagShort: { int16_t v; return search.toShort(v) && at(int16_t{}) == v; }
    case kTagInt: { int32_t v; return search.toInt(v) && at(int32_t{}) == v; }
    case kTagLong: { int64_t v; return search.toLong(v) && at(int64_t{}) == v; }
    case kTagFloat: { float v; return search.toFloat(v) && at(float{}) == v; }
    case kTagDouble: { double v; return search.toDouble(v) && at(double{}) == v; }
    case kTagBool: { bool v; return search.toBool(v) && (at(uint8_t{}) != 0) == v; }
    default: return false;
    }
}

// The index of the first element of the array equal to the search value, or -1.
int32_t searchArray(Array* array, const Value& search) {
    int64_t n = array->size();
    uint32_t type = array->elementType();
    if (!array->storage)
        return -1;
    for (int64_t i = 0; i < n && i <= INT32_MAX; i++) {
        bool match = false;
        if (type == kTagString) {
            const Value& e = array->cells()[i];
            match = search.tag == kTagString && e.tag == kTagString && e.length == search.length &&
                    (e.payload.text == search.payload.text ||
                     (e.payload.text && search.payload.text &&
                      std::memcmp(e.payload.text, search.payload.text, search.length) == 0));
        } else if (type == kTagObject) {
            const Value& e = array->cells()[i];
            match = search.tag == kTagObject && e.tag == kTagObject && e.payload.object == search.payload.object;
        } else {
            match = rawElementMatches(type, array->storage, i, search);
        }
        if (match)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// 208: register 0 := the index of the first element equal to the value on
// top of the frame, or -1. The value is popped, also after a raise that no
// handler of this activation took.
int32_t searchElement(Context* c, uint32_t, CallRequest&) {
    Closesure* s = c->stack;
    bool hasTop = s->top > s->base;
    HeldValue search;
    if (hasTop) {
        HeldValue box;
        search.v.assign(unboxed(s->cellAt(s->top - 1), box.v));
    }
    HeldValue held;
    holdOperand(held, c, 0);
    Array* array = arrayIn(held.v);
    int32_t raised = 0;
    if (isNullReference(held.v))
        raised = c->throwIllegalArgument(kNilObject);
    else if (!array)
        raised = c->throwIllegalArgument(kNotAnArray);
    else
        c->registers[0].setInt(searchArray(array, search.v));
    if (raised != kDispatchHandled && hasTop)
        s->popValues(1);
    return kContinue;
}

// 260: register 0 := the native address of array[index], marked as a pointer.
int32_t elementAddress(Context* c, uint32_t, CallRequest&) {
    HeldValue held;
    Array* array = elementArrayOperand(c, held);
    if (!array)
        return kContinue;
    int64_t index = readOperandInteger(c, 1);
    if (index < 0 || index >= array->size()) {
        c->throwArrayIndex(array, static_cast<uint64_t>(index));
        return kContinue;
    }
    uint32_t type = array->elementType();
    if (!array->storage) {
        c->registers[0].clear();
        return kContinue;
    }
    if (isCellElementType(type)) {
        Value& cell = array->cells()[index];
        if (cell.tag == kTagLong && (cell.flags & kAddressFlags))
            c->registers[0].setDataAddress(cell.payload.address);
        else
            c->registers[0].setDataAddress(&cell);
        return kContinue;
    }
    uint32_t size = rawElementSize(type);
    if (size == 0) {
        c->registers[0].clear();
        return kContinue;
    }
    c->registers[0].setDataAddress(static_cast<uint8_t*>(array->storage) + index * int64_t(size));
    return kContinue;
}

// ---- intrinsics

// The frame of an intrinsic: its k arguments are the top k cells of the
// caller's frame, as for a native method. Arguments the frame does not hold
// (the deepest ones) read as empty rather than as cells of an older frame.
class IntrinsicFrame {
public:
    IntrinsicFrame(Context* c, uint64_t k) : c_(c) {
        Closesure* s = c->stack;
        uint64_t have = std::min(k, s->top - s->base);
        missing_ = k - have;
        s->enterFrame(have);
        c->nestingLevel++;
        empty_.initEmpty();
    }

    const Value& operator[](uint64_t i) const {
        if (i < missing_)
            return empty_;
        return c_->stack->cellAt(c_->stack->base + i - missing_);
    }

    // Leaves the frame, then dispatches an exception raised inside as after a native call.
    int32_t finish() {
        c_->nestingLevel--;
        c_->stack->leaveFrame();
        if (c_->aborting && c_->dispatchException() != kDispatchHandled)
            return kInvokeAborted;
        return kContinue;
    }

private:
    Context* c_;
    uint64_t missing_;
    Value empty_;
};

// An intrinsic's integer argument: numbers converted, anything else 0.
int64_t integerArgument(const Value& v) {
    int64_t n = 0;
    return v.toLong(n) ? n : 0;
}

// 250: a new array of the element class and type of a class or an array,
// with the given length; register 0 empty when the first argument is neither.
int32_t intrinsicNewArray(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 2);
    c->registers[0].clear();
    const Value& first = args[0];
    Object* object = first.tag == kTagObject ? asObject(first.payload.object) : nullptr;
    // A nested class's bridge lives no longer than its enclosing object: the
    // array, which does not count its element class, takes the class itself.
    if (object && object->isBridge())
        object = static_cast<Instance*>(object)->wrappedObject();
    Object* elementClass = nullptr;
    if (object && object->isArray())
        elementClass = static_cast<Array*>(object)->elementClass;
    else if (object && object->isClass())
        elementClass = object;
    if (elementClass) {
        int64_t n = -1;
        if (!args[1].toLong(n))
            n = -1;
        if (Array* array = c->runtime->newArray()) {
            if (array->init(c, elementClass->valueType, n, elementClass))
                c->registers[0].setObject(array);
            array->dropExternal();
        }
    }
    return args.finish();
}

// 251: the length of an array as a long.
int32_t intrinsicLength(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 1);
    c->registers[0].clear();
    if (Array* array = arrayIn(args[0]))
        c->registers[0].setLong(array->size());
    return args.finish();
}

// 252: whether the value on top of the frame is an array; nothing is popped.
int32_t intrinsicIsArray(Context* c, uint32_t, CallRequest&) {
    Closesure* s = c->stack;
    c->registers[0].setBool(s->top > s->base && arrayIn(s->cellAt(s->top - 1)) != nullptr);
    return kContinue;
}

// 253: array[index] := value; the index is the cell's raw payload.
int32_t intrinsicSetElement(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 3);
    if (Array* array = arrayIn(args[0]))
        array->setElement(c, args[1].payload.i64, args[2]);
    else
        c->registers[0].clear();
    return args.finish();
}

// 254: register 0 := array[index]; the index is the cell's raw payload.
int32_t intrinsicGetElement(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 2);
    if (Array* array = arrayIn(args[0]))
        array->getElement(c, args[1].payload.i64, c->registers[0]);
    else
        c->registers[0].clear();
    return args.finish();
}

// 255: register 0 := the element class object of an array.
int32_t intrinsicElementClass(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 1);
    c->registers[0].clear();
    Array* array = arrayIn(args[0]);
    if (array && array->elementClass)
        c->registers[0].setObject(array->elementClass);
    return args.finish();
}

// 249: copies count elements from source to destination; nothing happens
// when count is 0 or either argument is not an array.
int32_t intrinsicCopy(Context* c, uint32_t, CallRequest&) {
    IntrinsicFrame args(c, 5);
    Array* source = arrayIn(args[0]);
    Array* destination = arrayIn(args[2]);
    int64_t count = integerArgument(args[4]);
    if (source && destination && count != 0)
        destination->copyRange(c, source, integerArgument(args[1]), integerArgument(args[3]), count);
    return args.finish();
}

} // namespace

bool storesInPlaceByClass(Array* array, const Value& value) {
    if (array->elementType() != kTagObject || value.tag != kTagObject)
        return false;
    Object* elementClass = array->elementClass;
    if (elementClass && (elementClass == methodClass || elementClass == fieldClass))
        return false;
    if (!value.payload.object || (elementClass && elementClass == objectClass))
        return true;
    Object* object = asObject(value.payload.object);
    return object && object->isInstanceOf(elementClass);
}

void addArrayHandlers(OutlineTable& table) {
    table.set<newMultiDimArray>(kOpNewArray);
    table.set<newFilledArray>(kOpArrayOf);
    table.set<newArrayFromCode>(kOpArrayData);
    table.set<readElement>(kOpArrayLoad);
    table.set<writeElement>(kElementStores);
    table.set<searchElement>(kOpIndexOf);
    table.set<elementAddress>(kOpElementAddress);
    table.set<intrinsicCopy>(kOpArrayCopy);
    table.set<intrinsicNewArray>(kOpArrayNew);
    table.set<intrinsicLength>(kOpArrayLength);
    table.set<intrinsicIsArray>(kOpArrayTest);
    table.set<intrinsicSetElement>(kOpArraySet);
    table.set<intrinsicGetElement>(kOpArrayGet);
    table.set<intrinsicElementClass>(kOpArrayClass);
}

} // namespace mrvm
