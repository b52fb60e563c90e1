// The merle object: a collected object extended by the fields every object
// kind shares and by the operations through which the interpreter, the
// natives, the linker and the native-library environment reach fields,
// methods, boxed values, names and type tests. Nobody looks inside an object;
// every kind overrides what it supports, and the defaults answer null or
// false or do nothing, and never raise.
//
// Fields, methods, statics and closure cells are reached by (level, index):
// level 0 is the object itself, level n its n-th enclosing object. The
// twenty-five level-taking operations form one family routed through one
// dispatcher (accessField, and accessFieldOuter for the enclosing object);
// the named operations are thin entry points over it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/gc_object.h"
#include "runtime/core/strings.h"
#include "runtime/core/value.h"

namespace mrvm {

class Closesure;
class Context;
struct MethodDescriptor;

// The level-taking operations, numbered by their slot.
enum class FieldOp : uint8_t {
    getStaticMethod = 15,
    getMethod,
    setField,
    setStaticField,
    getAuxFieldCell,
    getFieldCell,
    getStaticFieldCell,
    getClosureCell,
    getSelf,
    setClosureCell,
    xorAssignField,
    orAssignField,
    andAssignField,
    modAssignField,
    divAssignField,
    mulAssignField,
    subAssignField,
    addAssignField,
    shrAssignField,
    shlAssignField,
    assignField,
    preDecrementField,
    preIncrementField,
    postDecrementField,
    postIncrementField,
};

// One level-taking operation in flight. `answer` receives the method or cell
// of the lookup operations and stays null when nothing answers.
struct FieldAccess {
    FieldOp op;
    int32_t level;
    int32_t index;
    Context* context;        // getSelf, modAssignField, divAssignField
    const Value* operand;    // the source of the stores, the operand of the compounds
    Value* result;           // the out value of getSelf, the result of the compounds
    void* answer;            // MethodDescriptor* or Value*
};

// Object flags.
enum : uint8_t {
    kObjectInfosPrepared = 0x01,  // reflection member infos prepared
    kObjectIsInstance = 0x02,     // a Class block marked as an instance
};

// Live monitors and reader-writer locks made by synchronized blocks (debugger statistics).
extern std::atomic<int32_t> liveMonitorCount;
extern std::atomic<int32_t> liveRwLockCount;

// The 48-byte block of an object's monitor: critical section, then condition variable.
struct ObjectMonitor {
    platform::CriticalSection section;
    platform::ConditionVariable condition;
};

class Object : public gcObject {
public:
    Object() : gcObject(kKindObject) {}

    // ---- slots 3-14
    // Frees the side blocks (array-type cache, an instance's native image,
    // monitor, lock); in line, since most objects have none.
    void clearReferences() override {
        if (arrayTypes || nativeStructure || monitor || rwLock)
            releaseSideBlocks();
    }
    virtual bool isArray() const { return false; }
    virtual bool isClass() const { return false; }
    virtual bool isBridge() const { return false; }
    bool isInstance() const { return flags & kObjectIsInstance; }
    virtual uint64_t reserved9() { return 0; }
    virtual uint64_t reserved10() { return 0; }
    virtual uint64_t reserved11() { return 0; }
    virtual void* getData() { return nullptr; }
    virtual uint64_t reserved13() { return 0; }
    virtual bool newInstance(Context* context, Value& out, bool force);

    // ---- slots 15-39 and their Outer variants 41-65
    virtual void accessField(FieldAccess& access);
    virtual void accessFieldOuter(FieldAccess& access);

    MethodDescriptor* getStaticMethod(int32_t level, int32_t index);
    MethodDescriptor* getMethod(int32_t level, int32_t index);
    void setField(int32_t level, int32_t index, const Value& source);
    void setStaticField(int32_t level, int32_t index, const Value& source);
    Value* getAuxFieldCell(int32_t level, int32_t index);
    Value* getFieldCell(int32_t level, int32_t index);
    Value* getStaticFieldCell(int32_t level, int32_t index);
    Value* getClosureCell(int32_t level, int32_t index);
    void getSelf(Context* context, int32_t level, Value& out);
    void setClosureCell(int32_t level, int32_t index, const Value& source);
    void xorAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void orAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void andAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void modAssignField(Context* context, int32_t level, int32_t index, const Value& operand, Value& result);
    void divAssignField(Context* context, int32_t level, int32_t index, const Value& operand, Value& result);
    void mulAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void subAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void addAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void shrAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void shlAssignField(int32_t level, int32_t index, const Value& operand, Value& result);
    void assignField(int32_t level, int32_t index, const Value& source, Value& result);
    void preDecrementField(int32_t level, int32_t index, Value& result);
    void preIncrementField(int32_t level, int32_t index, Value& result);
    void postDecrementField(int32_t level, int32_t index, Value& result);
    void postIncrementField(int32_t level, int32_t index, Value& result);

    // ---- slots 40, 66-79
    virtual void enumNameOf(Context* context, const Value& value, int32_t mode, Value& out);
    virtual bool acceptsElement(Context* context, const Value& classValue, int32_t dimensions);
    virtual bool isInstanceOf(Object* classObject);
    virtual void setClosure(Closesure* closure);
    virtual Object* getArrayType(Context* context, int32_t dimensions);
    virtual void setArrayType(Context* context, int32_t dimensions, Object* descriptor);
    virtual void loadNativeLibrary(Context* context, const Value& path);
    virtual void unloadNativeLibrary(Context* context);
    virtual bool derivesFrom(Object* classObject);
    virtual void setBoxedValue(const Value& source);
    virtual bool hasBoxedValue() const { return false; }
    virtual bool getBoxedValue(Value& out);
    virtual const char* getQualifiedName() const { return nullptr; }
    virtual ByteString* getName() { return nullptr; }
    virtual bool isSubclassOf(Object* classObject);

    // The monitor and the reader-writer lock of synchronized blocks, made on
    // first use under monitorLock; never null.
    ObjectMonitor* ensureMonitor();
    platform::SrwLock* ensureRwLock();

    // ---- fields after the gcObject header, in layout order
    uint16_t valueType = kTagObject;           // the value tag that stands for this object
    SupportVector<Object*>* arrayTypes = nullptr;  // array-type descriptors by dimension - 1
    platform::SpinWord arrayTypeLock{0};       // held by callers around get/setArrayType
    uint8_t flags = 0;                         // kObjectInfosPrepared, kObjectIsInstance
    void* nativeStructure = nullptr;           // native image of an instance / native layout of a class
    platform::SpinWord monitorLock{0};         // guards the lazy creation of the next two
    ObjectMonitor* monitor = nullptr;
    platform::SrwLock* rwLock = nullptr;

private:
    void releaseSideBlocks();
};

// The Object behind a collected object, or null for contexts and closures.
inline Object* asObject(gcObject* object) {
    if (!object || object->kind == kKindContext || object->kind == kKindClosure)
        return nullptr;
    return static_cast<Object*>(object);
}

} // namespace mrvm
