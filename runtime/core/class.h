// Class objects and script instances.
//
// One object kind stands for a merle class and for every instance of one. A
// class object is made when a class is registered or defined by an image; an
// instance is made by newInstance from its class: another Class block marked
// as an instance, sharing its class's method tables and static members,
// owning copies of the instance member tables and holding its class through
// its parent link.
//
// Field access by (level, index): level 0 or below acts on the object
// itself; an instance with a level above 0 passes the access to its parent
// link's Outer operation, which only a bridge answers (the enclosing object
// of a nested class, one level further out).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/core/class_registry.h"
#include "runtime/core/object.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

class Closesure;
class Context;
class Runtime;
struct MemberInfo;
struct MemberTable;
struct MethodDescriptor;
struct MethodTable;

// Class flags, kept in the flags byte of a class object's boxed value.
enum : uint8_t {
    kClassInheritFinalizer = 0x08,      // the finalizer is still to be taken from the super class
    kClassInheritMethods = 0x10,        // empty instance-method slots still to be filled
    kClassInheritStaticMethods = 0x20,  // the same for static methods
};

// The number conversion under which acceptsArgument would pass a value: the
// parameter's value type and the value's tag (both 1-7); {0, 0} for none.
struct ConversionRequest {
    uint8_t targetType;
    uint8_t sourceType;
};

// Flags of a type record: the record of a method or class is a constructor
// (a class: its constructors widen numbers), its method sits in the static
// table, its class reference is a class id.
enum : uint16_t {
    kTypeClassById = 0x01,
    kTypeStaticMethod = 0x04,
    kTypeConstructor = 0x40,
};

// A boxed value: the 16 bytes of a cell without its owner.
struct BoxedValue {
    uint8_t tag;     // class object: unused; instance: the class's value type
    uint8_t flags;   // class object: the class flags; instance: kFlagBorrowedText
    uint32_t length; // class object: its name's length up to its first zero byte + 1, 0 until its first instance
    decltype(Value::payload) payload;
};
static_assert(sizeof(BoxedValue) == 16);

class Class final : public Object {
public:
    Class();
    // A class object whose name is left null, for the caller to write.
    // In line in class.cpp, which makes every class object and instance.
    enum Unnamed { kUnnamed };
    [[gnu::always_inline]] inline explicit Class(Unnamed);
    // An unnamed instance of `of` holding it through its parent link (the
    // caller counts that reference), with the class's shared tables, type
    // and code written once. In line in class.cpp, which makes every instance.
    enum InstanceOf { kInstanceOf };
    [[gnu::always_inline]] inline Class(InstanceOf, Class& of);
    ~Class() override;

    // ---- the Object operations a class overrides
    void recycle(Runtime* runtime) override;
    void clearReferences() override;
    void finalize(Context* context) override;
    bool isClass() const override { return !isInstance(); }
    bool newInstance(Context* context, Value& out, bool force) override;
    void accessField(FieldAccess& access) override;
    void enumNameOf(Context* context, const Value& value, int32_t mode, Value& out) override;
    bool isInstanceOf(Object* classObject) override;
    void setClosure(Closesure* closure) override;
    bool derivesFrom(Object* classObject) override;
    void setBoxedValue(const Value& source) override;
    bool hasBoxedValue() const override { return boxed.tag >= kTagByte && boxed.tag <= kTagString; }
    bool getBoxedValue(Value& out) override;
    const char* getQualifiedName() const override { return qualifiedName; }
    // An instance's "0x%08X@" is written on the first request.
    ByteString* getName() override;
    bool isSubclassOf(Object* classObject) override;

    // ---- inheritance (each runs its work once per class, under one lock,
    // and publishes it by clearing its flag last)
    void inheritMethods();
    void inheritStaticMethods();
    MethodDescriptor* inheritFinalizer();
    void inheritMemberInfos();

    // ---- reflection: the selected infos as an array of /Field or /Method
    // elements (each a long holding the info's address) into `out`; answers
    // the count. No match, or a class without the tables: 0 and `out` empty.
    int64_t findFields(Context* context, const char* memberName, uint64_t length, Value& out);
    int64_t findMethods(Context* context, const char* memberName, uint64_t length, int64_t mask, Value& out);

    // Whether a value may be passed where a parameter of `parameterClass` (a
    // class or an array type) is declared; arrayParameter: it is the method's
    // last parameter. `request` (when given) receives the number conversion
    // the value would need, also when the answer is false. A null class
    // declares no type and takes anything.
    static bool acceptsArgument(Object* parameterClass, const Value& value, bool arrayParameter,
                                ConversionRequest* request);

    // A class object's super class (the payload of its parent cell), or null.
    Class* superClass() const;
    // The class an object belongs to: a class object's own self, an instance's
    // class through its parent link (and through a bridge).
    Class* classOf();

    uint8_t classFlags() const;
    void setClassFlags(uint8_t bits);

    // ---- fields after the Object fields
    uint16_t classId = 0;            // id in classTable; 0 until registered
    // Instance: the low 32 bits of the code address that made it, which its
    // name shows once getName has written it.
    uint32_t nameAddress = 0;
    BoxedValue boxed{};
    MethodTable* methods = nullptr;         // instance methods: owned by a class, shared by instances
    MethodTable* staticMethods = nullptr;   // the same for static methods
    MemberInfo* typeInfo = nullptr;         // the image entry that names this class; class objects only
    MemberTable* members = nullptr;         // class: the template; instance: its own copy
    MemberTable* statics = nullptr;         // owned by a class, shared by instances
    MemberTable* nested = nullptr;          // kind 13: classes declared inside; copied per instance
    Closesure* closure = nullptr;           // bound closure storage, counted in this object's tree
    const void* initializer = nullptr;      // code run on every new object right after newInstance
    MethodDescriptor* finalizerMethod = nullptr;
    void* definitionLink = nullptr;
    union {
        Value* superCell = nullptr;  // class object: the cell holding the super class; not counted; null for a root
        Object* parent;              // instance: its class, or the bridge it was made through; counted
    };
    // "String", final once an instance is made. An instance's "0x%08X@String"
    // has its block and its class's part from its making; its length stays 0
    // until getName writes the rest, and is published last (release), so a
    // reader that loads it (acquire) sees the whole text.
    ByteString name{};
    const char* qualifiedName = nullptr;    // interned "/String", shared with instances

    // What the registration recorded for this class object (its peer type
    // and view); empty for any other class and for instances.
    NativeClassTraits nativeTraits() const;
};

// The block size of the class pool, which fixes the allocation serials
// that trigger collections.
static_assert(sizeof(Class) == 304);

inline NativeClassTraits Class::nativeTraits() const {
    const Value* cell = classId < classTable.count ? &classTable.cells[classId] : nullptr;
    if (!cell || cell->tag != kTagObject || cell->payload.object != this)
        return {};
    return classTable.traits[classId];
}

inline uint8_t Class::classFlags() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(boxed.flags)).load(std::memory_order_acquire);
}

// A kind-39 parent of a class definition: the cell is only filled when the
// module's class references are resolved.
struct PendingParent {
    Class* classObject;
    Value* parentCell;
};
using PendingParentList = SupportVector<PendingParent>;

struct ModuleTypes;

// Makes the class of the class-definition record (kind 154) at `record`,
// inside the module's memory: a fixed 116-byte head, then the instance and
// static method sections and the instance, static and nested member
// sections. The class is indexed under its qualified name with its stamp and
// stored into its image cell, which holds its only reference. A kind-39
// parent is appended to `pending` (when given). Answers the record's length,
// or -1 when the record is corrupt (nothing is raised; the caller reports).
int64_t defineClassRecord(Runtime* runtime, uint8_t* record, ModuleTypes* module, PendingParentList* pending);

} // namespace mrvm
