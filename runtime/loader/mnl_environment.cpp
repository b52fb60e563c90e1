// The native environment: the operations native libraries reach through the
// C table, each checking its arguments and answering null, -1, 0 or false on
// unsuitable ones; only the invocation operations raise.
#include "runtime/loader/mnl_environment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/thread.h"
#include "runtime/core/array.h"
#include "runtime/core/byte_io.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/context_seam.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter_seam.h"
#include "runtime/core/member_table.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/core/value.h"
#include "runtime/core/value_text.h"
#include "runtime/loader/native_handles.h"

using mrvm::Array;
using mrvm::ArgumentList;
using mrvm::Class;
using mrvm::Context;
using mrvm::MemberInfo;
using mrvm::MemberTable;
using mrvm::MethodDescriptor;
using mrvm::MethodTable;
using mrvm::Object;
using mrvm::Value;

namespace platform = mrvm::platform;

namespace {

// ---- conversions between the C types and the runtime's

Value* cellOf(MnlValue* value) { return reinterpret_cast<Value*>(value); }
// A handle is the cell's own address under an opaque type. The casts in both directions keep null
// as null, check nothing and take no ownership, so callers test the pointer before they read
// through it.
MnlValue* handleOf(Value* value) { return reinterpret_cast<MnlValue*>(value); }
Context* contextOf(MnlContext* context) { return reinterpret_cast<Context*>(context); }
MnlContext* handleOf(Context* context) { return reinterpret_cast<MnlContext*>(context); }
Object* objectOf(MnlObject* object) { return reinterpret_cast<Object*>(object); }
MnlObject* handleOf(Object* object) { return reinterpret_cast<MnlObject*>(object); }
MnlMethod* handleOf(MethodDescriptor* method) { return reinterpret_cast<MnlMethod*>(method); }
MethodDescriptor* methodOf(MnlMethod* method) { return reinterpret_cast<MethodDescriptor*>(method); }

// The member reference that stands for calling the object itself.
bool isCallSelf(MnlValue* member) { return member == MNL_CALL_SELF; }

// The object a value holds (tag 11, not null), or null.
Object* heldObject(const Value* value) {
    // The payload is read as an object address when the tag says so; under another tag the same
    // bits could be a number.
    if (!value || value->tag != mrvm::kTagObject)
        return nullptr;
    return mrvm::asObject(value->payload.object);
}
// The call-self marker is a special number and not the address of a cell, so it has to be sorted
// out before the other overload reads a tag through it. Null goes on and is answered there.
Object* heldObject(MnlValue* value) { return isCallSelf(value) ? nullptr : heldObject(cellOf(value)); }

Array* heldArray(MnlValue* value) {
    Object* object = heldObject(value);
    return object && object->isArray() ? static_cast<Array*>(object) : nullptr;
}

// A class object (not an instance) the value holds, or null.
Class* heldClass(MnlValue* value) {
    Object* object = heldObject(value);
    // Two tests are needed: the kind says that the block has the layout of a Class, which the cast
    // relies on, and isClass tells a class object from an instance with that same layout.
    return object && object->kind == mrvm::kKindClass && object->isClass() ? static_cast<Class*>(object) : nullptr;
}

// A non-array object held as a Class block (class object or instance), or null.
Class* heldClassBlock(MnlValue* value) {
    Object* object = heldObject(value);
    // Unlike heldClass this lets instances through, because an instance block carries the table
    // pointers that getMethod, getField and their static counterparts read.
    if (!object || object->isArray() || object->kind != mrvm::kKindClass)
        return nullptr;
    return static_cast<Class*>(object);
}

// A new handle holding a copy of the source (typed store into an empty cell).
MnlValue* newHandleWith(const Value& source) {
    // The caller owns the handle and gives it back with deleteHandle. When no handle can be
    // allocated the null is passed on unchanged.
    Value* handle = mrvm::allocHandle();
    if (handle)
        handle->store(source);
    return handleOf(handle);
}

// A null object gives no handle at all, so operations that look something up can pass their result
// straight in and answer null when nothing was found.
MnlValue* newHandleWithObject(Object* object) {
    if (!object)
        return nullptr;
    Value* handle = mrvm::allocHandle();
    if (handle)
        handle->setObject(object);
    return handleOf(handle);
}

// ---- member references

constexpr uint16_t kMemberStatic = 0x0004;
// A member with this flag is called through invokeCallable and needs a receiver that is a non-null
// object or string; other members go through invokeWithArguments.
constexpr uint16_t kMemberCallable = 0x0040;
// Conversion codes are recorded for at most this many arguments; a checked
// call with more is refused.
constexpr uint64_t kMaxCheckedArguments = 68;

// The member a reference names when it resolves. References are tag-5
// values (the arrays of findMethods and findFields hold them so); the
// checked reading takes nothing else, the unchecked one also takes a string
// or object cell's payload. A number of another kind is never an address,
// so neither reading follows one.
MemberInfo* resolvedMember(MnlValue* reference, bool checkTag) {
    // Both are ruled out first because the tag below is read through the pointer.
    if (!reference || isCallSelf(reference))
        return nullptr;
    const Value* value = cellOf(reference);
    bool address = value->tag == mrvm::kTagLong ||
                   (!checkTag && (value->tag == mrvm::kTagString || value->tag == mrvm::kTagObject));
    if (!address)
        return nullptr;
    auto* member = static_cast<MemberInfo*>(value->payload.address);
    // The callers read flags, counts and records from the descriptor straight away, so a member
    // whose descriptor cannot be resolved is treated like no member.
    if (!member || !member->resolveDescriptor())
        return nullptr;
    return member;
}

// In a type record the flags are the 16-bit number at byte 4, the count of nested records is at
// byte 6, and the 64-bit word at byte 8 is zero when the record names no class.
uint16_t typeFlags(const uint8_t* record) { return mrvm::readAt<uint16_t>(record + 4); }
// For a method this is the number of parameters, which the invocation operations compare with the
// length of the argument array.
uint16_t typeNestedCount(const uint8_t* record) { return mrvm::readAt<uint16_t>(record + 6); }

// The class a type record names, in a new handle; null when it names none.
MnlValue* classHandleOfRecord(Context* context, const uint8_t* record, const MemberInfo* member) {
    // A null record is answered here, so getParameterType can hand on what parameterRecord answers
    // without testing it.
    if (!context || !record || mrvm::readAt<uint64_t>(record + 8) == 0)
        return nullptr;
    return newHandleWithObject(context->resolveParamClass(record, member->module));
}

// The array of an optional arguments handle: false when the handle is given
// and holds no array; `array` stays null without one.
bool optionalArray(MnlValue* arguments, Array*& array) {
    // Three cases come out of this: no handle gives true with a null array, an array handle gives
    // true with the array, and a handle holding something else gives false.
    array = arguments ? heldArray(arguments) : nullptr;
    return !arguments || array;
}

// The elements of an argument array as cells the caller clears and frees.
struct ArgumentCopy {
    // Owned by this struct. It stays null when load is not called, as for a call without an
    // argument array, and the destructor then has nothing to clear.
    Value* items = nullptr;
    uint64_t count = 0;

    // Number arrays store their elements packed, so getElement is used to turn each one into a
    // full cell. After a false answer the copy may be partly filled and is still released by the
    // destructor.
    bool load(Context* context, Array* array) {
        count = uint64_t(array->size());
        // An empty array still asks for one cell, since a zero-sized request may answer null and
        // look like a failure. The memory is zeroed because the destructor clears every counted
        // cell: if element 2 of 5 cannot be read, the cells from 2 on are cleared in their zeroed
        // state.
        items = static_cast<Value*>(std::calloc(count ? count : 1, sizeof(Value)));
        if (!items)
            return false;
        for (uint64_t i = 0; i < count; i++)
            if (!array->getElement(context, int64_t(i), items[i]))
                return false;
        return true;
    }
    // Cells are cleared before the block is freed, so that whatever they hold is let go. The test
    // of items covers a failed allocation, where count is already set.
    ~ArgumentCopy() {
        for (uint64_t i = 0; items && i < count; i++)
            items[i].clear();
        std::free(items);
    }
    // The list borrows the cells, so the ArgumentCopy has to live until the call that uses the
    // list has returned.
    ArgumentList list() const { return ArgumentList{items, count}; }
};

// Raises /RuntimeError with the message on the calling thread's context,
// attaching one for the time of the raise when the thread has none.
void raiseNativeError(mrvm::Runtime* runtime, const char* message) {
    // An environment without a runtime falls back to the global instance. When no context can be
    // had either, the message is dropped and the caller just returns its failure value.
    mrvm::ContextGuard guard(runtime ? runtime : mrvm::runtimeInstance);
    if (guard.context)
        guard.context->throwRuntime(message, 1);
}

// A context belongs to one thread, and running code on it from another would disturb its stack, so
// invoke and invokeMethod test this before they start a call.
bool onCallingThread(const Context* context) { return context->threadId == mrvm::platform::currentThreadId(); }

// The receiver in a TryFrame for the time of a call whose frames are restored afterwards.
struct FrameRestore {
    Context* context;
    mrvm::TryFrame* frame = nullptr;

    // The state is captured before the call starts. If no frame can be created the call still goes
    // ahead, without a restore afterwards.
    FrameRestore(Context* context, bool restore) : context(context) {
        if (restore) {
            frame = mrvm::TryFrame::create();
            if (frame)
                frame->capture(context, 0);
        }
    }
    // The order matters: unwindTo still reads the captured frame, then its pinned values are
    // released, and the frame itself is destroyed last.
    ~FrameRestore() {
        if (!frame)
            return;
        context->unwindTo(*frame);
        frame->releasePinned();
        mrvm::TryFrame::destroy(frame);
    }
};

// A new array of the element type in a new handle, made on the calling
// thread's context; null when it cannot be made.
MnlValue* newArrayHandle(mrvm::Runtime* runtime, uint32_t elementType, int32_t length) {
    // The length is refused while it is still signed; zero is allowed and gives an empty array.
    if (length < 0 || !runtime)
        return nullptr;
    mrvm::ContextGuard guard(runtime);
    if (!guard.context)
        return nullptr;
    Array* array = runtime->newArray();
    if (!array)
        return nullptr;
    // Object arrays need an element class and get the root objectClass, so no narrower class is
    // recorded for them. For the other types the tag says enough.
    bool made = elementType == mrvm::kTagObject
                    ? array->init(guard.context, elementType, length, mrvm::objectClass)
                    : array->initEmpty(guard.context, elementType, length);
    MnlValue* handle = made ? newHandleWithObject(array) : nullptr;
    // This comes after the handle has taken the array; dropped earlier, the array could be left
    // without a holder. It also runs when init failed, so the hold from newArray does not outlast
    // this function.
    array->dropExternal();
    return handle;
}

// The array of a region operation when it has the element type and holds
// start + count elements (the sum not overflowing); else null.
Array* regionArray(MnlValue* handle, uint32_t elementType, uint64_t start, uint64_t count) {
    // The element type has to match exactly. Regions are copied as raw elements, so an int array
    // read as longs would give wrong numbers and a wrong size.
    Array* array = heldArray(handle);
    if (!array || array->elementType() != elementType)
        return nullptr;
    uint64_t length = uint64_t(array->size());
    // Written as a subtraction so that nothing can wrap. With length 10, start 8 and count 3, 3
    // exceeds the 2 that remain and is refused. With start 1 and count 2^64-1 the sum would wrap
    // to 0 and pass, but the count exceeds 9 here. A start equal to the length is fine with count
    // 0.
    if (start > length || count > length - start)
        return nullptr;
    return array;
}

MnlBool copyIntoArray(MnlValue* handle, uint32_t elementType, uint64_t start, const void* source, uint64_t count) {
    Array* array = regionArray(handle, elementType, start, count);
    // A missing source is accepted for an empty region, which then succeeds without copying.
    if (!array || (!source && count))
        return 0;
    uint32_t size = mrvm::rawElementSize(elementType);
    // Positions count elements and memcpy counts bytes: with 4-byte elements, start 3 and count 2
    // write bytes 12 to 19. Count 0 skips the call because memcpy must not be given a null source
    // even for no bytes.
    if (count)
        std::memcpy(static_cast<uint8_t*>(array->storage) + start * size, source, count * size);
    return 1;
}

MnlBool copyFromArray(MnlValue* handle, uint32_t elementType, uint64_t start, void* destination, uint64_t count) {
    Array* array = regionArray(handle, elementType, start, count);
    // Stricter than copyIntoArray: a missing destination is refused even when count is 0.
    if (!array || !destination)
        return 0;
    uint32_t size = mrvm::rawElementSize(elementType);
    if (count)
        std::memcpy(destination, static_cast<uint8_t*>(array->storage) + start * size, count * size);
    return 1;
}

// The class whose tables a field reference reads: the held object, or the
// class registered for the value's tag (static fields of /String read
// through a string).
Class* fieldHolder(mrvm::Runtime* runtime, MnlValue* value) {
    // A held object decides by itself: an array has no field tables and ends the lookup here. A
    // null object reference holds nothing and, like a number or string, goes on to the class
    // registered for its tag.
    Object* object = heldObject(value);
    if (object)
        return object->kind == mrvm::kKindClass ? static_cast<Class*>(object) : nullptr;
    if (!value || !runtime)
        return nullptr;
    return runtime->classForTag(cellOf(value)->tag);
}

// The member's flags choose the table, not the holder, so an instance also reaches its class's
// static fields. The answer may be null and the callers test it.
MemberTable* fieldTable(Class* holder, const MemberInfo* member) {
    return typeFlags(member->descriptor) & kMemberStatic ? holder->statics : holder->members;
}

// The class id registered for each primitive tag (1-9), in tag order.
constexpr uint32_t kPrimitiveClassIds[10] = {0, 2, 3, 4, 5, 6, 7, 8, 1, 10};

// Each operation is given as a template argument, so the table entries are plain functions and
// carry no object of their own.
template <auto Operation>
using Entry = mrvm::MnlTableEntry<Operation>;

// The entries in table order; the field types of MnlFunctionTable check every signature.
const MnlFunctionTable typedTable = {
    Entry<&MnlEnv::self>::call,
    Entry<&MnlEnv::reserved1>::call,
    Entry<&MnlEnv::findClassIndex>::call,
    Entry<&MnlEnv::getClassByIndex>::call,
    Entry<&MnlEnv::findFunctionId>::call,
    Entry<&MnlEnv::getMethod>::call,
    Entry<&MnlEnv::getMethodOfClass>::call,
    Entry<&MnlEnv::getStaticMethod>::call,
    Entry<&MnlEnv::findSymbol>::call,
    Entry<&MnlEnv::getSymbolName>::call,
    Entry<&MnlEnv::findFieldId>::call,
    Entry<&MnlEnv::getField>::call,
    Entry<&MnlEnv::getStaticField>::call,
    Entry<&MnlEnv::pushValue>::call,
    Entry<&MnlEnv::getArrayElements>::call,
    Entry<&MnlEnv::attachCurrentThread>::call,
    Entry<&MnlEnv::detachCurrentThread>::call,
    Entry<&MnlEnv::newHandle>::call,
    Entry<&MnlEnv::deleteHandle>::call,
    Entry<&MnlEnv::clearHandle>::call,
    Entry<&MnlEnv::leakTracking>::call,
    Entry<&MnlEnv::getObject>::call,
    Entry<&MnlEnv::newObjectHandle>::call,
    Entry<&MnlEnv::findClass>::call,
    Entry<&MnlEnv::findMethods>::call,
    Entry<&MnlEnv::getMethodFlags>::call,
    Entry<&MnlEnv::getMemberFlags>::call,
    Entry<&MnlEnv::getMemberName>::call,
    Entry<&MnlEnv::getMemberNameUnchecked>::call,
    Entry<&MnlEnv::getClassName>::call,
    Entry<&MnlEnv::findFields>::call,
    Entry<&MnlEnv::getReturnType>::call,
    Entry<&MnlEnv::getParameterCount>::call,
    Entry<&MnlEnv::getParameterType>::call,
    Entry<&MnlEnv::getMemberType>::call,
    Entry<&MnlEnv::getFieldValue>::call,
    Entry<&MnlEnv::setFieldValue>::call,
    Entry<&MnlEnv::isSubclassOf>::call,
    Entry<&MnlEnv::invoke>::call,
    Entry<&MnlEnv::setByte>::call,
    Entry<&MnlEnv::setChar>::call,
    Entry<&MnlEnv::setShort>::call,
    Entry<&MnlEnv::setInt>::call,
    Entry<&MnlEnv::setLong>::call,
    Entry<&MnlEnv::setFloat>::call,
    Entry<&MnlEnv::setDouble>::call,
    Entry<&MnlEnv::setBool>::call,
    Entry<&MnlEnv::setString>::call,
    Entry<&MnlEnv::assign>::call,
    Entry<&MnlEnv::getByte>::call,
    Entry<&MnlEnv::getChar>::call,
    Entry<&MnlEnv::getShort>::call,
    Entry<&MnlEnv::getInt>::call,
    Entry<&MnlEnv::getLong>::call,
    Entry<&MnlEnv::getFloat>::call,
    Entry<&MnlEnv::getDouble>::call,
    Entry<&MnlEnv::getBool>::call,
    Entry<&MnlEnv::getString>::call,
    Entry<&MnlEnv::isArray>::call,
    Entry<&MnlEnv::getArrayLength>::call,
    Entry<&MnlEnv::getPrimitiveArrayData>::call,
    Entry<&MnlEnv::newEmptyHandle>::call,
    Entry<&MnlEnv::newByteArray>::call,
    Entry<&MnlEnv::newCharArray>::call,
    Entry<&MnlEnv::newShortArray>::call,
    Entry<&MnlEnv::newIntArray>::call,
    Entry<&MnlEnv::newLongArray>::call,
    Entry<&MnlEnv::newFloatArray>::call,
    Entry<&MnlEnv::newDoubleArray>::call,
    Entry<&MnlEnv::newBoolArray>::call,
    Entry<&MnlEnv::newStringArray>::call,
    Entry<&MnlEnv::newObjectArray>::call,
    Entry<&MnlEnv::setByteArrayRegion>::call,
    Entry<&MnlEnv::setCharArrayRegion>::call,
    Entry<&MnlEnv::setShortArrayRegion>::call,
    Entry<&MnlEnv::setIntArrayRegion>::call,
    Entry<&MnlEnv::setLongArrayRegion>::call,
    Entry<&MnlEnv::setFloatArrayRegion>::call,
    Entry<&MnlEnv::setDoubleArrayRegion>::call,
    Entry<&MnlEnv::setBoolArrayRegion>::call,
    Entry<&MnlEnv::setStringArrayRegion>::call,
    Entry<&MnlEnv::setObjectArrayRegion>::call,
    Entry<&MnlEnv::getByteArrayRegion>::call,
    Entry<&MnlEnv::getCharArrayRegion>::call,
    Entry<&MnlEnv::getShortArrayRegion>::call,
    Entry<&MnlEnv::getIntArrayRegion>::call,
    Entry<&MnlEnv::getLongArrayRegion>::call,
    Entry<&MnlEnv::getDoubleArrayRegion>::call,
    Entry<&MnlEnv::getFloatArrayRegion>::call,
    Entry<&MnlEnv::getBoolArrayRegion>::call,
    Entry<&MnlEnv::getStringArrayRegion>::call,
    Entry<&MnlEnv::getObjectArrayRegion>::call,
    Entry<&MnlEnv::getArrayCells>::call,
    Entry<&MnlEnv::throwError>::call,
    Entry<&MnlEnv::checkArguments>::call,
    Entry<&MnlEnv::pushArguments>::call,
    Entry<&MnlEnv::debugMessage>::call,
    Entry<&MnlEnv::writeLog>::call,
    Entry<&MnlEnv::isClass>::call,
    Entry<&MnlEnv::isInstanceOf>::call,
    Entry<&MnlEnv::getValueType>::call,
    Entry<&MnlEnv::getTypeCode>::call,
    Entry<&MnlEnv::getArrayElementType>::call,
    Entry<&MnlEnv::getArrayElementClass>::call,
    Entry<&MnlEnv::getClass>::call,
    Entry<&MnlEnv::getClassObject>::call,
    Entry<&MnlEnv::getSuperclass>::call,
    Entry<&MnlEnv::invokeMethod>::call,
    Entry<&MnlEnv::newObject>::call,
    Entry<&MnlEnv::toObject>::call,
    Entry<&MnlEnv::wrapObject>::call,
    Entry<&MnlEnv::allocMemory>::call,
    Entry<&MnlEnv::freeMemory>::call,
    Entry<&MnlEnv::toText>::call,
    Entry<&MnlEnv::throwValue>::call,
    Entry<&MnlEnv::collectGarbage>::call,
    Entry<&MnlEnv::isAborting>::call,
    Entry<&MnlEnv::takeUncaughtException>::call,
    Entry<&MnlEnv::setExceptionPolicy>::call,
};

// One environment serves the whole process. It starts without a runtime, which is why operations
// that need one test it before use.
MnlEnv theEnvironment{nullptr};

}  // namespace

namespace mrvm {

// Null asks for the environment as it stands. Any other runtime replaces the current one for
// everybody who already holds the pointer, since they all share this object.
MnlEnv* nativeEnvironment(Runtime* runtime) {
    if (runtime)
        theEnvironment.runtime = runtime;
    return &theEnvironment;
}

// Native libraries see the table as a flat row of pointers and pick entries by position. An entry
// inserted or moved in typedTable would make them call a different operation, so the order above
// is part of the contract.
void* const* mnlFunctionTable() { return reinterpret_cast<void* const*>(&typedTable); }

const MnlFunctionTable* mnlTypedFunctionTable() { return &typedTable; }

}  // namespace mrvm

// ---------------------------------------------------------------------------
// Environment and lookup

MnlEnv* MnlEnv::self() { return this; }

// Does nothing; it fills the second place of the table so that the entries after it keep their
// positions.
void MnlEnv::reserved1() {}

int32_t MnlEnv::findClassIndex(const char* qualifiedName) {
    if (!qualifiedName || !runtime)
        return -1;
    // The shared mode lets several lookups run together while keeping writers of the class
    // registry out until the index has been read.
    platform::SrwLockGuard guard(runtime->registryLock, platform::SrwLockGuard::Mode::shared);
    mrvm::ClassNameNode* node = runtime->classNameMap.find(qualifiedName, std::strlen(qualifiedName));
    // A name can be known without a class behind it, and this counts as not found.
    if (!node || node->indices.count == 0)
        return -1;
    // When several classes are recorded under the name, the first index is answered.
    return int32_t(node->indices.items[0]);
}

MnlValue* MnlEnv::getClassByIndex(int32_t classIndex) {
    if (classIndex < 0 || !runtime)
        return nullptr;
    Class* found = nullptr;
    {
        // The lock covers just the bounds test and the read of the class pointer. The handle is
        // made after the block, so allocation does not hold up the registry.
        platform::SrwLockGuard guard(runtime->registryLock, platform::SrwLockGuard::Mode::shared);
        if (uint64_t(classIndex) < runtime->classList.count)
            found = runtime->classList.items[classIndex].classObject;
    }
    // An index out of range leaves found null, and that becomes a null answer without a handle
    // being allocated.
    return newHandleWithObject(found);
}

// Function and field names share one numbering: findFieldId asks the same findMemberSlot, so a
// name gets the same number from both.
int32_t MnlEnv::findFunctionId(const char* name) { return name && runtime ? runtime->findMemberSlot(name) : -1; }

// Instance and static method tables are the class's, shared by its instances.
MnlMethod* MnlEnv::getMethod(MnlValue* object, int32_t position) {
    Class* holder = heldClassBlock(object);
    MethodTable* table = holder ? holder->methods : nullptr;
    // The answer is the descriptor's own address and not a value handle. It is meant for
    // invokeMethod and must not be given to deleteHandle.
    return table ? handleOf(table->at(position)) : nullptr;
}

// Takes the method from the class with the given index and not from the object's own class, so a
// native method can reach the version of a base class that its own class has overridden.
MnlMethod* MnlEnv::getMethodOfClass(MnlValue* object, int32_t classIndex, int32_t position) {
    if (classIndex < 0 || !runtime)
        return nullptr;
    Object* held = heldObject(object);
    if (!held || held->isArray())
        return nullptr;
    Class* base = nullptr;
    {
        platform::SrwLockGuard guard(runtime->registryLock, platform::SrwLockGuard::Mode::shared);
        if (uint64_t(classIndex) < runtime->classList.count)
            base = runtime->classList.items[classIndex].classObject;
    }
    // The object must derive from that class; otherwise a method could be paired with a receiver
    // whose fields it does not know.
    if (!base || !held->derivesFrom(base) || !base->methods)
        return nullptr;
    return handleOf(base->methods->at(position));
}

MnlMethod* MnlEnv::getStaticMethod(MnlValue* object, int32_t position) {
    Class* holder = heldClassBlock(object);
    MethodTable* table = holder ? holder->staticMethods : nullptr;
    return table ? handleOf(table->at(position)) : nullptr;
}

// This is the index of the name, the number getSymbolName turns back into text. It comes from
// another lookup than the slot numbers of findFunctionId and findFieldId, so the two should not be
// mixed. The first parameter is ignored.
int32_t MnlEnv::findSymbol(const void*, const char* name) {
    return name && runtime ? runtime->findMemberIndex(name) : -1;
}

const char* MnlEnv::getSymbolName(const void*, int32_t index) {
    mrvm::MemberName record;
    if (index < 0 || !runtime || !runtime->memberNameAt(index, record))
        return nullptr;
    // The name is borrowed, not copied, so the caller must not free it.
    return record.name.data;
}

int32_t MnlEnv::findFieldId(const char* name) { return name && runtime ? runtime->findMemberSlot(name) : -1; }

// Answers the field's own cell, not a copy: setInt through it changes the field at once, without
// the type check that setFieldValue makes. The table owns the cell, so it must not go to
// deleteHandle.
MnlValue* MnlEnv::getField(MnlValue* object, int32_t position) {
    Class* holder = heldClassBlock(object);
    return holder && holder->members ? handleOf(holder->members->cellAt(position)) : nullptr;
}

MnlValue* MnlEnv::getStaticField(MnlValue* object, int32_t position) {
    Class* holder = heldClassBlock(object);
    return holder && holder->statics ? handleOf(holder->statics->cellAt(position)) : nullptr;
}

// ---------------------------------------------------------------------------
// Stack and threads

void MnlEnv::pushValue(MnlContext* context, MnlValue* value) {
    Context* target = contextOf(context);
    if (!target || !target->stack)
        return;
    Value empty;
    empty.initEmpty();
    // A missing value is pushed as an empty one, so the stack still grows by one and the argument
    // count the caller gives to invokeMethod stays right.
    target->stack->pushValue(value && !isCallSelf(value) ? *cellOf(value) : empty);
}

MnlContext* MnlEnv::attachCurrentThread(MnlBool* attached) {
    // Set to 0 before anything can fail. It becomes 1 just when this call made the context, which
    // tells the caller whether a matching detachCurrentThread is its duty.
    if (attached)
        *attached = 0;
    if (!runtime)
        return nullptr;
    // A thread that already has a context gets that one back with attached still 0. Detaching it
    // afterwards would take the context from code further up the same thread.
    if (Context* found = mrvm::findContext(platform::currentThreadId()))
        return handleOf(found);
    Context* context = runtime->newContext();
    if (!context)
        return nullptr;
    // The new context has run no code yet, so it is given the idle instruction before attachThread
    // makes it known.
    context->ip = mrvm::idleInstruction;
    if (!mrvm::attachThread(context))
        return nullptr;
    if (attached)
        *attached = 1;
    return handleOf(context);
}

// To be paired with an attachCurrentThread that set attached to 1.
void MnlEnv::detachCurrentThread(MnlContext* context) {
    if (context)
        mrvm::detachThread(contextOf(context));
}

// ---------------------------------------------------------------------------
// Handles

MnlValue* MnlEnv::newHandle(MnlValue* source) {
    // The new handle has its own cell, so clearing or deleting the source afterwards leaves it as
    // it is.
    if (!source || isCallSelf(source))
        return nullptr;
    return newHandleWith(*cellOf(source));
}

void MnlEnv::deleteHandle(MnlValue* handle) {
    if (!handle)
        return;
    // Clearing lets go of the held value before the cell returns to the pool. That suits handles
    // made by allocHandle; cells answered by getField, getArrayCells or getSuperclass belong to
    // their tables, arrays or classes.
    cellOf(handle)->clear();
    mrvm::freeHandle(cellOf(handle));
}

// Empties the cell but keeps the handle, which can be filled again and still needs a deleteHandle
// in the end.
void MnlEnv::clearHandle(MnlValue* handle) {
    if (handle)
        cellOf(handle)->clear();
}

void MnlEnv::leakTracking(uint32_t mode, uint64_t value) { mrvm::leakTracking(mode, value, runtime); }

MnlValue* MnlEnv::newEmptyHandle() { return handleOf(mrvm::allocHandle()); }

// A null object gives an empty handle here, whereas wrapObject answers null for it.
MnlValue* MnlEnv::newObjectHandle(MnlObject* object) {
    Value* handle = mrvm::allocHandle();
    if (handle && object)
        handle->setObject(objectOf(object));
    return handleOf(handle);
}

MnlValue* MnlEnv::wrapObject(MnlObject* object) { return object ? newHandleWithObject(objectOf(object)) : nullptr; }

// ---------------------------------------------------------------------------
// Classes and reflection

MnlValue* MnlEnv::findClass(const char* name) {
    if (!name || !runtime)
        return nullptr;
    uint64_t length = std::strlen(name);
    // Two bytes more than the name: one for the leading slash and one for the end mark. The name
    // "a.b" has 3 characters, takes 5 bytes and becomes "/a/b", the form the registry is searched
    // with.
    char* path = static_cast<char*>(std::malloc(length + 2));
    if (!path)
        return nullptr;
    path[0] = '/';
    for (uint64_t i = 0; i < length; i++)
        path[i + 1] = name[i] == '.' ? '/' : name[i];
    path[length + 1] = 0;
    int32_t index = findClassIndex(path);
    std::free(path);
    // The two steps take the registry lock separately, and the index carries the result from one
    // to the other.
    return index < 0 ? nullptr : getClassByIndex(index);
}

namespace {

// The members of the class value that `find` puts into a new handle,
// answering how many it found; null when it found none.
template <typename Find>
MnlValue* foundMembers(MnlEnv* env, MnlValue* klass, Find find) {
    // Both reflection searches need a class object; an instance is refused, and its class has to
    // be fetched with getClass first.
    Class* holder = heldClass(klass);
    if (!holder)
        return nullptr;
    // The handle is made before the search because `find` writes its array of references straight
    // into the cell.
    Value* handle = mrvm::allocHandle();
    if (!handle)
        return nullptr;
    // Zero and negative answers are treated alike. The handle made above is given back, so the
    // caller never receives an empty one to delete.
    if (find(holder, *handle) <= 0) {
        env->deleteHandle(handleOf(handle));
        return nullptr;
    }
    return handleOf(handle);
}

}  // namespace

MnlValue* MnlEnv::findMethods(MnlContext* context, MnlValue* klass, const char* name) {
    return foundMembers(this, klass, [&](Class* holder, Value& out) {
        // A null name is passed on with length 0, since strlen may not be run on null.
        return holder->findMethods(contextOf(context), name, name ? std::strlen(name) : 0, -1, out);
    });
}

MnlValue* MnlEnv::findFields(MnlContext* context, MnlValue* klass, const char* name) {
    return foundMembers(this, klass, [&](Class* holder, Value& out) {
        return holder->findFields(contextOf(context), name, name ? std::strlen(name) : 0, out);
    });
}

uint16_t MnlEnv::getMethodFlags(MnlValue* member) {
    MemberInfo* info = resolvedMember(member, true);
    // Bit 0 is left out of the answer: 0x41 in the record is reported as 0x40. Zero can mean no
    // flags or an unsuitable reference.
    return info ? uint16_t(typeFlags(info->descriptor) & ~1u) : 0;
}

// Differs from getMethodFlags in two ways: bit 0 is kept, and the reference may also be a string
// or object cell with the member's address as its payload.
uint16_t MnlEnv::getMemberFlags(MnlValue* member) {
    MemberInfo* info = resolvedMember(member, false);
    return info ? typeFlags(info->descriptor) : 0;
}

namespace {

// The plain name of the member a reference names, read as resolvedMember reads it.
const char* memberName(MnlValue* member, uint64_t* length, bool checkTag) {
    MemberInfo* info = resolvedMember(member, checkTag);
    if (!info)
        return nullptr;
    // The length is optional and is left as it was when the reference names no member. The name
    // itself belongs to the member and is not to be freed.
    if (length)
        *length = info->plainNameLength;
    return info->plainName;
}

}  // namespace

const char* MnlEnv::getMemberName(MnlValue* member, uint64_t* length) { return memberName(member, length, true); }

const char* MnlEnv::getMemberNameUnchecked(MnlValue* member, uint64_t* length) {
    return memberName(member, length, false);
}

const char* MnlEnv::getClassName(MnlValue* klass, uint64_t* length) {
    Class* holder = heldClass(klass);
    // Here the length is required, unlike in getMemberName; without it there is no answer.
    if (!holder || !length)
        return nullptr;
    *length = holder->name.length;
    return holder->name.data;
}

MnlValue* MnlEnv::getReturnType(MnlContext* context, MnlValue* member) {
    MemberInfo* info = resolvedMember(member, true);
    // The descriptor begins with the record of the return type, so it is passed as it stands; the
    // records of the parameters are reached through parameterRecord.
    return info ? classHandleOfRecord(contextOf(context), info->descriptor, info) : nullptr;
}

uint16_t MnlEnv::getParameterCount(MnlValue* member) {
    MemberInfo* info = resolvedMember(member, true);
    return info ? typeNestedCount(info->descriptor) : 0;
}

MnlValue* MnlEnv::getParameterType(MnlContext* context, MnlValue* member, int32_t index) {
    MemberInfo* info = resolvedMember(member, true);
    // Tested before the cast below, which would turn -1 into 4294967295.
    if (!info || index < 0)
        return nullptr;
    return classHandleOfRecord(contextOf(context), mrvm::parameterRecord(info, uint32_t(index)), info);
}

// For a field the descriptor's own record gives the field's type, in the place where a method has
// its return type, so one reading serves both.
MnlValue* MnlEnv::getMemberType(MnlContext* context, MnlValue* member) { return getReturnType(context, member); }

// The reference is read as getReturnType reads it, but its descriptor is
// taken as it stands and no module gives a link-slot base.
MnlValue* MnlEnv::getMemberTypeUnresolved(MnlContext* context, MnlValue* member) {
    if (!member || isCallSelf(member) || cellOf(member)->tag != mrvm::kTagLong)
        return nullptr;
    auto* info = static_cast<MemberInfo*>(cellOf(member)->payload.address);
    Context* target = contextOf(context);
    if (!info || !target)
        return nullptr;
    // Another thread may be resolving the member meanwhile.
    const uint8_t* record = std::atomic_ref<const uint8_t*>(info->descriptor).load(std::memory_order_acquire);
    // A descriptor that has not been resolved yet gives null here; this operation does not start
    // the resolving itself.
    if (!record || mrvm::readAt<uint64_t>(record + 8) == 0)
        return nullptr;
    return newHandleWithObject(target->resolveParamClass(record, nullptr));
}

MnlValue* MnlEnv::getFieldValue(MnlValue* object, MnlValue* member) {
    MemberInfo* info = resolvedMember(member, true);
    // The way to the cell goes from the reference to the holder, to the instance or static table,
    // to the position. A null at any step is passed down to the single test below, before a handle
    // is allocated.
    Class* holder = info ? fieldHolder(runtime, object) : nullptr;
    MemberTable* table = holder ? fieldTable(holder, info) : nullptr;
    Value* cell = table ? table->cellAt(info->position) : nullptr;
    if (!cell)
        return nullptr;
    Value* handle = mrvm::allocHandle();
    // The caller gets a copy in its own handle, so later writes to the field do not show in it,
    // and writes to the handle do not reach the field.
    if (handle)
        handle->replace(*cell);
    return handleOf(handle);
}

// The reference must be the table's own record for its position, so that a
// reference taken from another class cannot write a foreign slot.
MnlBool MnlEnv::setFieldValue(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* value) {
    MemberInfo* info = resolvedMember(member, true);
    if (!info || !value || isCallSelf(value))
        return 0;
    // The holder is found as in getFieldValue, so a static field can be set through an instance as
    // well.
    Class* holder = fieldHolder(runtime, object);
    MemberTable* table = holder ? fieldTable(holder, info) : nullptr;
    // The order keeps the lookup in bounds: the sign and the upper limit of the position are
    // checked before it indexes infos. The address comparison then proves that the record belongs
    // to this very table and not just to the same position in another.
    if (!table || info->position < 0 || uint32_t(info->position) >= table->infoCount ||
        &table->infos[info->position] != info)
        return 0;
    Value* cell = table->cellAt(info->position);
    if (!cell)
        return 0;
    Context* target = contextOf(context);
    Object* declared = target ? target->resolveParamClass(info->descriptor, info->module) : nullptr;
    // The value is checked against the declared type before the cell is touched, so a refused
    // value leaves the field unchanged.
    if (!Class::acceptsArgument(declared, *cellOf(value), false, nullptr))
        return 0;
    cell->replace(*cellOf(value));
    return 1;
}

MnlBool MnlEnv::isSubclassOf(MnlValue* klass, MnlValue* super) {
    Class* a = heldClass(klass);
    Class* b = heldClass(super);
    return a && b && a->isSubclassOf(b);
}

MnlBool MnlEnv::isClass(MnlValue* value) {
    Object* object = heldObject(value);
    return object && object->isClass();
}

MnlBool MnlEnv::isInstanceOf(MnlValue* object, MnlValue* klass, MnlBool subclasses) {
    Object* instance = heldObject(object);
    Class* target = heldClass(klass);
    // A class object as the first argument answers 0, even for its own class, because it is not an
    // instance.
    if (!instance || !target || !instance->isInstance())
        return 0;
    // With subclasses set, the whole chain of base classes counts. If B extends A, an instance of
    // B asked about A gives 1 with the flag and 0 without it, where the class must be exactly the
    // same.
    if (subclasses)
        return instance->derivesFrom(target);
    return instance->kind == mrvm::kKindClass && static_cast<Class*>(instance)->classOf() == target;
}

MnlValue* MnlEnv::getClass(MnlValue* value) {
    if (!value || isCallSelf(value))
        return nullptr;
    const Value* cell = cellOf(value);
    if (cell->tag >= mrvm::kTagByte && cell->tag <= mrvm::kTagString) {
        // The class ids do not follow the tags throughout: tag 1 gives id 2, tag 8 gives id 1 and
        // tag 9 gives id 10.
        uint32_t id = kPrimitiveClassIds[cell->tag];
        // The table may be shorter than the id, or its cell may not hold a class yet; both answer
        // null.
        if (id >= mrvm::classTable.count || mrvm::classTable.cells[id].tag != mrvm::kTagObject)
            return nullptr;
        return newHandleWith(mrvm::classTable.cells[id]);
    }
    Object* object = heldObject(cell);
    // Past the primitives just instances have an answer: empty values, null references and class
    // objects give null.
    if (!object || !object->isInstance() || object->kind != mrvm::kKindClass)
        return nullptr;
    return newHandleWithObject(static_cast<Class*>(object)->classOf());
}

// Answers the object itself without making a handle, so there is nothing for the caller to delete.
MnlObject* MnlEnv::getClassObject(MnlValue* klass) { return handleOf(static_cast<Object*>(heldClass(klass))); }

MnlValue* MnlEnv::getSuperclass(MnlValue* klass) {
    Class* holder = heldClass(klass);
    // This is the cell inside the class and not a new handle. It must not be deleted, and writing
    // to it would change the superclass link itself.
    return holder ? handleOf(holder->superCell) : nullptr;
}

// ---------------------------------------------------------------------------
// Invocation

MnlBool MnlEnv::pushArguments(MnlContext* context, MnlValue* member, MnlValue* arguments) {
    Context* target = contextOf(context);
    MemberInfo* info = resolvedMember(member, true);
    Array* array = heldArray(arguments);
    // The array is required here even for a method without parameters, which needs an empty one,
    // and its length must equal the parameter count.
    if (!target || !info || !array || uint64_t(array->size()) != typeNestedCount(info->descriptor))
        return 0;
    ArgumentCopy copy;
    if (!copy.load(target, array))
        return 0;
    // Runs while the copy is alive; its cells are cleared as soon as this method returns.
    target->pushArguments(copy.list(), nullptr);
    return 1;
}

MnlBool MnlEnv::checkArguments(MnlContext* context, MnlValue* member, MnlValue* arguments) {
    if (!member)
        return 0;
    Array* array = nullptr;
    if (!optionalArray(arguments, array))
        return 0;
    uint64_t count = array ? uint64_t(array->size()) : 0;
    // The marker stands for no member whose parameters could be compared, so the check succeeds
    // just for an empty argument list.
    if (isCallSelf(member))
        return count == 0;
    Context* target = contextOf(context);
    MemberInfo* info = resolvedMember(member, true);
    // A member without parameters has nothing to check and is refused.
    if (!target || !info || count == 0 || count != typeNestedCount(info->descriptor))
        return 0;
    ArgumentCopy copy;
    // No array for conversion codes is passed, so this checks and records nothing. The last
    // argument is false here and true in a checked invoke, so an argument that merely needs a
    // number conversion can fail here and still be accepted there.
    return copy.load(target, array) && target->checkArguments(info, copy.list(), nullptr, false);
}

namespace {

// The part of invoke that runs with the call flags in place.
int32_t invokeWithFlags(mrvm::Runtime* runtime, Context* context, MnlValue* object, MnlValue* member,
                        MnlValue* arguments, Value& result, int32_t flags) {
    // A wrong thread is answered with a quiet 0, since raising on a context that another thread is
    // running would disturb it. invokeMethod raises for the same case, on the calling thread's own
    // context.
    if (!onCallingThread(context))
        return 0;
    if (!member) {
        raiseNativeError(runtime, "Method is nilptr");
        return 0;
    }
    Array* array = nullptr;
    if (!optionalArray(arguments, array))
        return 0;
    uint64_t count = array ? uint64_t(array->size()) : 0;
    // The call flags are split in two: the bits of 0xC7 travel with the call, and those of 0x38
    // were put into the context by invoke. Flags 0x4B give 0x43 here and 0x08 there.
    uint32_t passed = uint32_t(flags) & 0xC7;
    Value empty;
    empty.initEmpty();
    // Bound to the caller's cell without a copy. A missing receiver becomes an empty value, as a
    // static call may have none.
    const Value& receiver = object && !isCallSelf(object) ? *cellOf(object) : empty;
    // What may be called directly is a non-null object or a non-null string. Everything else
    // raises a null pointer error at the two places that use this.
    auto callable = [&]() {
        return receiver.tag == mrvm::kTagObject ? receiver.payload.object != nullptr
                                                : receiver.tag == mrvm::kTagString && receiver.payload.text;
    };

    // Handled before the reference is read as a cell below, because the marker is not an address.
    // Such a call takes no arguments.
    if (isCallSelf(member)) {
        if (count)
            return 0;
        if (!callable()) {
            context->throwNullPointer(nullptr);
            return 0;
        }
        return context->invokeCallable(receiver, nullptr, ArgumentList{nullptr, 0}, result, passed, nullptr);
    }

    const Value* reference = cellOf(member);
    // An empty cell or a null string or object reads as a missing method and raises. References
    // that are merely unsuitable, such as an int or a non-null string, and a wrong argument count
    // answer 0 without an error.
    if (reference->tag == mrvm::kTagEmpty ||
        ((reference->tag == mrvm::kTagString || reference->tag == mrvm::kTagObject) && !reference->payload.bits)) {
        raiseNativeError(runtime, "Method is nilptr");
        return 0;
    }
    MemberInfo* info = resolvedMember(member, true);
    if (!info || count != typeNestedCount(info->descriptor))
        return 0;

    ArgumentCopy copy;
    // Without an array the copy keeps null items and count 0, which makes a valid empty list.
    if (array && !copy.load(context, array))
        return 0;
    // One code for each argument. The array lives in this frame, so the pointer handed to the call
    // is good until it returns.
    uint16_t codes[kMaxCheckedArguments] = {};
    const uint16_t* typeCodes = nullptr;
    // A checked call converts what its parameters ask for; an argument
    // refused only for want of a number conversion is converted.
    if ((flags & 0x01) && count) {
        // The limit is tested first because checkArguments writes one code for each argument: 68
        // arguments fill the array, and a 69th would be written past its end.
        if (count > kMaxCheckedArguments || !context->checkArguments(info, copy.list(), codes, true))
            return 0;
        // Left null for an unchecked call, so the callee can tell that no conversions were worked
        // out.
        typeCodes = codes;
    }
    if (typeFlags(info->descriptor) & kMemberCallable) {
        if (!callable()) {
            context->throwNullPointer(nullptr);
            return 0;
        }
        return context->invokeCallable(receiver, info, copy.list(), result, passed, typeCodes);
    }
    return context->invokeWithArguments(receiver, info, copy.list(), result, passed, typeCodes);
}

}  // namespace

// Sets up the surroundings of the call and leaves the work to invokeWithFlags. However that ends,
// the context's flags are put back, and with bit 0x08 its frames as well.
int32_t MnlEnv::invoke(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* arguments,
                       MnlValue* result, int32_t flags) {
    Context* target = contextOf(context);
    if (!target)
        return 0;
    // Takes the result when the caller wants none, so the code below can write to a real cell in
    // every case.
    Value scratch;
    scratch.initEmpty();
    int32_t answer;
    {
        // Declared inside the inner block so that its destructor runs at the block's end: first
        // the flags are restored, then the frames are unwound, and the scratch result is cleared
        // last.
        FrameRestore restore(target, flags & 0x08);
        uint16_t savedFlags = target->callFlags;
        // The flags are replaced and not merged, so a policy set with setExceptionPolicy does not
        // apply inside this call. It is back in force afterwards.
        target->callFlags = uint16_t(flags & 0x38);
        answer = invokeWithFlags(runtime, target, object, member, arguments,
                                 result && !isCallSelf(result) ? *cellOf(result) : scratch, flags);
        target->callFlags = savedFlags;
    }
    scratch.clear();
    return answer;
}

// The shorter form for callers without flags of their own; it passes one fixed flag to invoke.
int32_t MnlEnv::invokeUnflagged(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* arguments,
                                MnlValue* result) {
    return invoke(context, object, member, arguments, result, mrvm::kInvokePushArguments);
}

namespace {

// Raises /RuntimeError with the message and answers no handle.
MnlValue* refuseWith(mrvm::Runtime* runtime, const char* message) {
    raiseNativeError(runtime, message);
    return nullptr;
}

}  // namespace

MnlValue* MnlEnv::invokeMethod(MnlContext* context, MnlValue* self, MnlMethod* method, int32_t argumentCount) {
    Context* target = contextOf(context);
    // With no usable context the error goes to the one of the calling thread, which
    // raiseNativeError finds or attaches for the moment.
    if (!target)
        return refuseWith(runtime, "__context is nilptr");
    if (!onCallingThread(target))
        return refuseWith(runtime, "Thread Wrong: invoke From wrong thread");
    if (!method)
        return refuseWith(runtime, "Method is nilptr");
    // The result handle is allocated first, so running out of handles is noticed before the method
    // has had any effect.
    Value* result = mrvm::allocHandle();
    if (!result)
        return nullptr;
    Value empty;
    empty.initEmpty();
    const Value& receiver = self && !isCallSelf(self) ? *cellOf(self) : empty;
    // A negative count is taken as zero. Just the count is passed on, so the arguments must
    // already be on the context's stack, put there with pushValue or pushArguments.
    uint64_t count = argumentCount < 0 ? 0 : uint64_t(argumentCount);
    {
        // There is no flags parameter, so the restore bit is taken from the context, where
        // setExceptionPolicy or an enclosing invoke has put it.
        FrameRestore restore(target, target->callFlags & 0x08);
        target->invokeWithThis(receiver, methodOf(method), count, *result);
    }
    // The handle is answered whatever became of the call, so a handle that is not null does not
    // show that the method finished; isAborting tells that.
    return handleOf(result);
}

MnlValue* MnlEnv::newObject(MnlContext* context, MnlValue* klass, const void* marker) {
    Context* target = contextOf(context);
    if (!target)
        return refuseWith(runtime, "__context is nilptr");
    if (!klass)
        return refuseWith(runtime, "_class is nilptr");
    // The marker has to be present but is not read; it has no influence on what is created.
    if (!marker)
        return refuseWith(runtime, "Method is nilptr");
    Value* result = mrvm::allocHandle();
    if (!result)
        return nullptr;
    // The instance with its initialiser run; no constructor is called.
    target->invokeCallable(*cellOf(klass), nullptr, ArgumentList{nullptr, 0}, *result, 0, nullptr);
    return handleOf(result);
}

// ---------------------------------------------------------------------------
// Exceptions

uint8_t MnlEnv::throwError(MnlContext* context, const char* message) {
    // Nothing is raised in either early return: a missing context answers 1 and a missing message
    // 0.
    if (!context)
        return 1;
    if (!message)
        return 0;
    return uint8_t(contextOf(context)->throwRuntime(message, 1));
}

void MnlEnv::throwValue(MnlContext* context, MnlValue* value) {
    if (context && value && !isCallSelf(value))
        contextOf(context)->throwValue(*cellOf(value));
}

MnlBool MnlEnv::isAborting(MnlContext* context) { return context && contextOf(context)->aborting ? 1 : 0; }

int32_t MnlEnv::takeUncaughtException(MnlContext* context, MnlValue* value, char** text, uint64_t* length,
                                      MnlBool* isError, MnlBool clear) {
    Context* target = contextOf(context);
    // A context that is not aborting with exactly 1 has nothing to hand over, and the out
    // parameters stay untouched. The answer is 0 here and at the end alike, so callers should ask
    // isAborting beforehand.
    if (!target || target->aborting != 1)
        return 0;
    Value& pending = target->pendingException;
    // An exception that is a null string or object has nothing to deliver. The copying is skipped,
    // but the state below is still cleared on request.
    bool nullPayload = (pending.tag == mrvm::kTagString || pending.tag == mrvm::kTagObject) && !pending.payload.bits;
    if (!nullPayload) {
        if (value && !isCallSelf(value))
            cellOf(value)->assign(pending);
        // The error flag and the trace are filled in just for exception objects. When a plain
        // number or string was thrown, value receives it and the other outputs keep what the
        // caller put in them.
        if (Object* object = heldObject(&pending)) {
            if (isError)
                *isError = mrvm::errorClass && object->derivesFrom(mrvm::errorClass) ? 1 : 0;
            if (text && length) {
                *length = target->traceText.data ? target->traceText.length : 0;
                // With no trace the length becomes 0 and text is not written, so the caller should
                // look at the length first.
                if (*length) {
                    // One byte more for the end mark, which the reported length leaves out. The
                    // block is the caller's to release with freeMemory; if it cannot be had, text
                    // becomes null although the length is set.
                    char* block = static_cast<char*>(allocMemory(*length + 1));
                    if (block) {
                        std::memcpy(block, target->traceText.data, *length);
                        block[*length] = 0;
                    }
                    *text = block;
                }
            }
        }
    }
    // Comes last because the exception and trace text are copied out of the context above. Without
    // clear the context goes on aborting, and the same exception can be fetched again.
    if (clear) {
        target->aborting = 0;
        target->traceDelivered = 0;
        target->pendingException.clear();
    }
    return 0;
}

MnlBool MnlEnv::setExceptionPolicy(MnlContext* context, int32_t policy, int32_t* oldPolicy) {
    if (!context)
        return 0;
    Context* target = contextOf(context);
    // The old flags are read before they are overwritten, so a caller can put them back with a
    // second call.
    if (oldPolicy)
        *oldPolicy = int32_t(target->callFlags);
    // The policy replaces the whole flag word and keeps its low 16 bits. Bit 0x08 makes later
    // invokeMethod calls restore the frames.
    target->callFlags = uint16_t(policy);
    return 1;
}

// ---------------------------------------------------------------------------
// Logging, memory, the collector

void MnlEnv::debugMessage(const char* text) {
    if (text && runtime)
        runtime->debugger().postMessage(text);
}

namespace {

// Null until installLogRecordWriter is called; log records written before that are dropped. It is
// atomic because a writer may be installed while other threads are logging.
std::atomic<mrvm::LogRecordWriter> logRecordWriter{nullptr};

// Needed because a string_view may not be built from a null pointer; missing texts are logged as
// empty.
std::string_view textOrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

} // namespace

void mrvm::installLogRecordWriter(LogRecordWriter writer) { logRecordWriter.store(writer); }

// The same record as _system_.log: the debugger's log event and, when asked
// and a source is open, the system log.
void MnlEnv::writeLog(MnlContext* context, const char* tag, int32_t level, const char* content,
                      MnlBool toEventLog) {
    // Loaded once, so the writer that was tested is the one that is called even if another is
    // installed meanwhile.
    mrvm::LogRecordWriter writer = logRecordWriter.load();
    if (!writer || !runtime)
        return;
    if (context) {
        writer(contextOf(context), textOrEmpty(tag), level, textOrEmpty(content), toEventLog != 0);
        return;
    }
    // Native code may log from a thread without passing a context. One is then provided for the
    // length of this call, and if that fails the record is dropped.
    mrvm::ScopedThreadContext current(runtime);
    if (current.get())
        writer(current.get(), textOrEmpty(tag), level, textOrEmpty(content), toEventLog != 0);
}

// malloc may answer null for a size of 0, which callers would take for a failure, so at least one
// byte is asked for.
void* MnlEnv::allocMemory(uint64_t size) { return std::malloc(size ? size : 1); }

// The counterpart of allocMemory, also for the blocks handed out by toText and
// takeUncaughtException. Null is allowed, as free ignores it.
void MnlEnv::freeMemory(void* block) { std::free(block); }

char* MnlEnv::toText(MnlContext* context, MnlValue* value) {
    if (!value || isCallSelf(value))
        return nullptr;
    mrvm::ByteString text;
    // The text is put into a valid empty state first, because valueToText writes into it and
    // destroy releases it at the end.
    text.initEmpty();
    mrvm::valueToText(*cellOf(value), text, contextOf(context), nullptr);
    uint64_t length = text.data ? text.length : 0;
    // One byte more for the end mark. A value without text gives an empty string of one byte, so
    // null is left to mean an unusable value or no memory.
    char* block = static_cast<char*>(allocMemory(length + 1));
    if (block) {
        if (length)
            std::memcpy(block, text.data, length);
        block[length] = 0;
    }
    // Released after the copy and also when the block could not be allocated.
    text.destroy();
    return block;
}

uint64_t MnlEnv::collectGarbage(MnlBool full) {
    if (!runtime)
        return 0;
    // A full collection answers what majorGC reports; a minor one answers 0.
    if (full)
        return runtime->collector.majorGC();
    runtime->collector.minorGC();
    return 0;
}

// ---------------------------------------------------------------------------
// Values

namespace {

// The cell a value operation works on; the special reference 64 is no cell.
Value* valueCell(MnlValue* value) { return value && !isCallSelf(value) ? cellOf(value) : nullptr; }

// The setters differ just in the Value method passed as writer. A null or call-self reference is
// ignored without a sign, as the setters of the C table return nothing.
template <typename Number, typename Writer>
void writeNumber(MnlValue* value, Number number, Writer writer) {
    if (Value* cell = valueCell(value))
        (cell->*writer)(number);
}

// Answers 1 when the Value method could read or convert the cell to the wanted type. Without a
// cell or a place for the result nothing is written.
template <typename Number, typename Reader>
MnlBool readNumber(MnlValue* value, Number* out, Reader reader) {
    Value* cell = valueCell(value);
    if (!cell || !out)
        return 0;
    return (cell->*reader)(*out) ? 1 : 0;
}

}  // namespace

// The small types arrive as int32_t, and fitting them into the cell is left to the Value setters.
void MnlEnv::setByte(MnlValue* value, int32_t number) { writeNumber(value, number, &Value::setByte); }
void MnlEnv::setChar(MnlValue* value, int32_t number) { writeNumber(value, number, &Value::setChar); }
void MnlEnv::setShort(MnlValue* value, int32_t number) { writeNumber(value, number, &Value::setShort); }
void MnlEnv::setInt(MnlValue* value, int32_t number) { writeNumber(value, number, &Value::setInt); }
void MnlEnv::setLong(MnlValue* value, int64_t number) { writeNumber(value, number, &Value::setLong); }
void MnlEnv::setFloat(MnlValue* value, float number) { writeNumber(value, number, &Value::setFloat); }
void MnlEnv::setDouble(MnlValue* value, double number) { writeNumber(value, number, &Value::setDouble); }
void MnlEnv::setBool(MnlValue* value, int32_t truth) { writeNumber(value, truth, &Value::setBool); }

MnlBool MnlEnv::setString(const void*, MnlValue* value, const char* bytes, int32_t length) {
    Value* cell = valueCell(value);
    if (!cell)
        return 0;
    // A negative length or missing bytes store the empty string rather than reading out of bounds.
    cell->setString(bytes && length > 0 ? bytes : "", bytes && length > 0 ? uint64_t(length) : 0);
    return 1;
}

void MnlEnv::assign(MnlValue* destination, MnlValue* source) {
    Value* to = valueCell(destination);
    Value* from = valueCell(source);
    // A cell is not replaced by itself, since replacing may let go of the old content before the
    // new one is taken.
    if (to && from && to != from)
        to->replace(*from);
}

MnlBool MnlEnv::getByte(MnlValue* value, uint8_t* out) { return readNumber(value, out, &Value::toByte); }
MnlBool MnlEnv::getChar(MnlValue* value, uint16_t* out) { return readNumber(value, out, &Value::toChar); }
MnlBool MnlEnv::getShort(MnlValue* value, int16_t* out) { return readNumber(value, out, &Value::toShort); }
MnlBool MnlEnv::getInt(MnlValue* value, int32_t* out) { return readNumber(value, out, &Value::toInt); }
MnlBool MnlEnv::getLong(MnlValue* value, int64_t* out) { return readNumber(value, out, &Value::toLong); }
MnlBool MnlEnv::getFloat(MnlValue* value, float* out) { return readNumber(value, out, &Value::toFloat); }
MnlBool MnlEnv::getDouble(MnlValue* value, double* out) { return readNumber(value, out, &Value::toDouble); }

MnlBool MnlEnv::getBool(MnlValue* value, uint8_t* out) {
    // Read into a local first, so the caller's byte changes just on success and then holds exactly
    // 0 or 1.
    bool truth = false;
    Value* cell = valueCell(value);
    if (!cell || !out || !cell->toBool(truth))
        return 0;
    *out = truth ? 1 : 0;
    return 1;
}

// A boxed object answers for its boxed value; the answered text is borrowed
// from the value (or the box) that holds it.
MnlBool MnlEnv::getString(MnlValue* value, const char** text, uint32_t* length) {
    const Value* cell = valueCell(value);
    if (!cell || !text)
        return 0;
    // The box is looked at before the plain cell, because the cell itself has the object tag and
    // would be refused further down.
    if (Object* object = heldObject(cell); object && object->hasBoxedValue() && object->kind == mrvm::kKindClass) {
        const mrvm::BoxedValue& boxed = static_cast<Class*>(object)->boxed;
        // A box around a number is refused and not turned into text; toText does that.
        if (boxed.tag != mrvm::kTagString)
            return 0;
        *text = boxed.payload.text;
        if (length)
            *length = boxed.payload.text ? boxed.length : 0;
        return 1;
    }
    bool nullPayload = (cell->tag == mrvm::kTagString || cell->tag == mrvm::kTagObject) && !cell->payload.bits;
    // Empty values and null references succeed with a null text and length 0, so callers must test
    // the text even after an answer of 1.
    if (cell->tag == mrvm::kTagEmpty || nullPayload) {
        *text = nullptr;
        if (length)
            *length = 0;
        return 1;
    }
    if (cell->tag != mrvm::kTagString)
        return 0;
    *text = cell->payload.text;
    // The length is worth asking for, as it comes from the cell and does not depend on an end mark
    // in the text.
    if (length)
        *length = cell->length;
    return 1;
}

MnlObject* MnlEnv::getObject(MnlValue* value) {
    Object* object = heldObject(value);
    // Arrays are left out here, while toObject answers them like other objects.
    return object && !object->isArray() ? handleOf(object) : nullptr;
}

// A scalar or string is boxed in place: the handle then holds the new object.
MnlObject* MnlEnv::toObject(MnlValue* value) {
    Value* cell = valueCell(value);
    if (!cell)
        return nullptr;
    // An object already there is answered as it is, arrays included, and nothing is boxed.
    if (Object* object = heldObject(cell))
        return handleOf(object);
    // An empty value or a null object reference has no class to be boxed in and answers null.
    if (cell->tag < mrvm::kTagByte || cell->tag > mrvm::kTagString || !runtime)
        return nullptr;
    mrvm::ContextGuard guard(runtime);
    if (!guard.context || !guard.context->boxValue(*cell))
        return nullptr;
    // Read again because boxValue has changed the cell from the scalar to its box. The object is
    // held by that handle and is not a separate one to release.
    return handleOf(heldObject(cell));
}

uint8_t MnlEnv::getValueType(MnlValue* value) {
    const Value* cell = valueCell(value);
    if (!cell)
        return 0;
    Object* object = heldObject(cell);
    // A box answers with the tag of its content, so a boxed int and a plain int look the same to
    // the caller. getHandleTag gives the tag of the cell itself.
    if (object && object->hasBoxedValue()) {
        Value boxed;
        boxed.initEmpty();
        // The tag is taken before the copy is cleared, since the copy may hold text that has to be
        // let go.
        uint8_t tag = object->getBoxedValue(boxed) ? boxed.tag : 0;
        boxed.clear();
        return tag;
    }
    return cell->tag;
}

uint8_t MnlEnv::getHandleTag(MnlValue* value) {
    const Value* cell = valueCell(value);
    return cell ? cell->tag : 0;
}

uint16_t MnlEnv::getTypeCode(MnlValue* value) {
    const Value* cell = valueCell(value);
    if (!cell)
        return 0;
    // A class object answers with the type code of the class it stands for; all other values,
    // instances included, answer with their own tag.
    if (Class* holder = heldClass(value))
        return holder->valueType;
    return cell->tag;
}

// ---------------------------------------------------------------------------
// Arrays

MnlBool MnlEnv::isArray(MnlValue* value) { return heldArray(value) ? 1 : 0; }

uint64_t MnlEnv::getArrayLength(MnlValue* array) {
    Array* held = heldArray(array);
    // Zero stands for an empty array as well as for a value that is no array; isArray tells them
    // apart.
    return held ? uint64_t(held->size()) : 0;
}

// Works for arrays of every element type, so for strings and objects the memory holds cells. The
// pointer belongs to the array and must not be used after the array is gone.
void* MnlEnv::getArrayElements(MnlValue* array) {
    Array* held = heldArray(array);
    return held ? held->getData() : nullptr;
}

void* MnlEnv::getPrimitiveArrayData(MnlValue* array) {
    Array* held = heldArray(array);
    // Limited to numbers and booleans, whose elements lie packed one after another. Strings and
    // objects are kept as cells and are read through the region operations.
    if (!held || held->elementType() < mrvm::kTagByte || held->elementType() > mrvm::kTagBool)
        return nullptr;
    return held->getData();
}

uint16_t MnlEnv::getArrayElementType(MnlValue* array) {
    Array* held = heldArray(array);
    return held ? uint16_t(held->elementType()) : 0;
}

MnlValue* MnlEnv::getArrayElementClass(MnlValue* array) {
    Array* held = heldArray(array);
    // An array without a recorded element class gives null, just like a value that is no array.
    return held ? newHandleWithObject(held->elementClass) : nullptr;
}

MnlValue* MnlEnv::newByteArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagByte, length); }
MnlValue* MnlEnv::newCharArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagChar, length); }
MnlValue* MnlEnv::newShortArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagShort, length); }
MnlValue* MnlEnv::newIntArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagInt, length); }
MnlValue* MnlEnv::newLongArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagLong, length); }
MnlValue* MnlEnv::newFloatArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagFloat, length); }
MnlValue* MnlEnv::newDoubleArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagDouble, length); }
MnlValue* MnlEnv::newBoolArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagBool, length); }
MnlValue* MnlEnv::newStringArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagString, length); }
MnlValue* MnlEnv::newObjectArray(int32_t length) { return newArrayHandle(runtime, mrvm::kTagObject, length); }

// One tag serves both halves of a pair, so what set accepts get can read back. The source and
// destination are packed elements of that type, counted in elements and not in bytes.
#define MNL_REGION_PAIR(Name, tag)                                                                      \
    MnlBool MnlEnv::set##Name##ArrayRegion(MnlValue* array, uint64_t start, const void* source,        \
                                           uint64_t count) {                                          \
        return copyIntoArray(array, mrvm::tag, start, source, count);                                  \
    }                                                                                                  \
    MnlBool MnlEnv::get##Name##ArrayRegion(MnlValue* array, uint64_t start, void* destination,         \
                                           uint64_t count) {                                          \
        return copyFromArray(array, mrvm::tag, start, destination, count);                             \
    }
// Strings and objects are missing here on purpose: their elements are cells that own what they
// hold, and a plain memcpy would bypass that. They have their own operations below.
MNL_REGION_PAIR(Byte, kTagByte)
MNL_REGION_PAIR(Char, kTagChar)
MNL_REGION_PAIR(Short, kTagShort)
MNL_REGION_PAIR(Int, kTagInt)
MNL_REGION_PAIR(Long, kTagLong)
MNL_REGION_PAIR(Float, kTagFloat)
MNL_REGION_PAIR(Double, kTagDouble)
MNL_REGION_PAIR(Bool, kTagBool)
#undef MNL_REGION_PAIR

MnlBool MnlEnv::setStringArrayRegion(const void*, MnlValue* array, uint64_t start, const char* const* texts,
                                     const int32_t* lengths, uint64_t count) {
    Array* held = regionArray(array, mrvm::kTagString, start, count);
    // The two lists are needed just when there is something to store; an empty region succeeds
    // without them.
    if (!held || (count && (!texts || !lengths)))
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        // A null text or a length of zero or less stores an empty string, so one missing entry
        // does not stop the rest.
        bool some = texts[i] && lengths[i] > 0;
        held->cells()[start + i].setString(some ? texts[i] : "", some ? uint64_t(lengths[i]) : 0);
    }
    return 1;
}

MnlBool MnlEnv::setObjectArrayRegion(MnlContext* context, MnlValue* array, uint64_t start, MnlValue* const* values,
                                     uint64_t count) {
    // The region is not tested as a whole here. Each setElement decides on its own, so after a 0
    // the elements before the refused one are already stored.
    Array* held = heldArray(array);
    if (!held)
        return 0;
    if (count == 0)
        return 1;
    if (!values || !runtime)
        return 0;
    mrvm::ContextGuard guard(runtime);
    // The caller's context is preferred; the guard supplies one for a native thread that passed
    // none.
    Context* target = context ? contextOf(context) : guard.context;
    if (!target)
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        Value* source = valueCell(values[i]);
        // The first comparison catches a sum that wraps and the second a sum that would turn
        // negative in the cast to int64_t. A start above INT64_MAX is thus refused at the first
        // element.
        if (!source || start + i < start || start + i > uint64_t(INT64_MAX) ||
            !held->setElement(target, int64_t(start + i), *source))
            return 0;
    }
    return 1;
}

MnlBool MnlEnv::getStringArrayRegion(MnlValue* array, uint64_t start, const char** texts, uint64_t* lengths,
                                     uint64_t count) {
    // An empty request is refused here, unlike in setStringArrayRegion, where it succeeds.
    if (count == 0 || !texts)
        return 0;
    Array* held = regionArray(array, mrvm::kTagString, start, count);
    if (!held)
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        const Value& cell = held->cells()[start + i];
        bool text = cell.tag == mrvm::kTagString && cell.payload.text;
        // The texts are borrowed from the array's cells and stay usable while those cells keep
        // their strings. A null element gives a null text with length 0.
        texts[i] = text ? cell.payload.text : nullptr;
        if (lengths)
            lengths[i] = text ? cell.length : 0;
    }
    return 1;
}

namespace {

// The cell array of getObjectArrayRegion and getArrayCells: strings or objects, holding the region.
Array* cellRegion(MnlValue* array, uint64_t start, uint64_t count) {
    Array* held = heldArray(array);
    if (!held || !mrvm::isCellElementType(held->elementType()))
        return nullptr;
    // The array's own element type is passed, so the type test inside is met by definition and the
    // call is made for its bounds check.
    return regionArray(array, held->elementType(), start, count);
}

}  // namespace

MnlBool MnlEnv::getObjectArrayRegion(MnlValue* array, uint64_t start, MnlValue* const* values, uint64_t count) {
    if (!values)
        return 0;
    Array* held = cellRegion(array, start, count);
    if (!held)
        return 0;
    for (uint64_t i = 0; i < count; i++) {
        // The results go into handles the caller has made beforehand. A missing one stops the
        // copying with 0, and the handles before it keep their new values.
        Value* target = valueCell(values[i]);
        if (!target)
            return 0;
        const Value& element = held->cells()[start + i];
        Object* object = heldObject(&element);
        // Boxes are opened on the way out: an element that is a boxed int arrives as a plain int.
        // getArrayCells leaves boxes closed.
        if (object && object->hasBoxedValue()) {
            Value boxed;
            boxed.initEmpty();
            object->getBoxedValue(boxed);
            target->assign(boxed);
            // The copy is cleared each time round, after the target has taken the value, so that
            // nothing stays held by the temporary.
            boxed.clear();
        } else {
            target->assign(element);
        }
    }
    return 1;
}

MnlBool MnlEnv::getArrayCells(MnlValue* array, uint64_t start, MnlValue** cells, uint64_t count) {
    if (!cells)
        return 0;
    Array* held = cellRegion(array, start, count);
    if (!held)
        return 0;
    for (uint64_t i = 0; i < count; i++)
        cells[i] = handleOf(&held->cells()[start + i]);
    return 1;
}
