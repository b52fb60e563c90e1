#include "runtime/core/class.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/core/array.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/closure.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/global_stripes.h"
#include "runtime/core/image_format.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/kept_blocks.h"
#include "runtime/core/member_table.h"
#include "runtime/core/reference_change.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

// The two hex digits of every byte value, "00" to "FF", for nameInstance.
constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int value = 0; value < 256; value++) {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0xF];
    }
    return pairs;
}();

// A name is made and freed for every object, so a few freed instance names'
// blocks are kept, keyed by their sizes, for the next objects. Blocks are
// ordinary malloc blocks of the name's size.
constinit KeptBlocks<64> nameBlocks{};

char* takeNameBlock(uint64_t size) {
    if (void* kept = nameBlocks.take(size))
        return static_cast<char*>(kept);
    return static_cast<char*>(std::malloc(size));
}

[[gnu::always_inline]] inline void giveNameBlock(char* block, uint64_t size) {
    if (!nameBlocks.keep(block, size))
        std::free(block);
}

// The length of the class's name up to its first zero byte, measured at
// its first instance and remembered in the class object's boxed length.
// Threads that measure at once store the same number.
uint64_t instanceNameLength(Class& of) {
    std::atomic_ref<uint32_t> remembered(of.boxed.length);
    if (uint32_t known = remembered.load(std::memory_order_relaxed))
        return known - 1;
    const ByteString& className = of.name;
    uint64_t nameLength = className.data ? strnlen(className.data, className.length) : 0;
    if (nameLength < UINT32_MAX)
        remembered.store(static_cast<uint32_t>(nameLength + 1), std::memory_order_relaxed);
    return nameLength;
}

// Copies a class name's n bytes into an instance's name. Names of 4 to 16
// bytes, nearly every class's, are copied as two overlapping words without
// a call.
inline void copyNameBytes(char* to, const char* from, uint64_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n) {
        std::memcpy(to, from, n);
    }
}

constexpr uint64_t kInstanceNamePrefix = 11;  // "0x", eight digits, '@'

// Gives an instance its name's block, "0x%08X@" and the first `nameLength`
// bytes of its class's name, with the class's part written and the length
// left 0: the prefix is written by writeInstanceName when the name is first
// asked for (most never are). False, with `out` as it was, when no block
// could be had.
bool reserveInstanceName(ByteString& out, const ByteString& className, uint64_t nameLength) {
    char* text = takeNameBlock(kInstanceNamePrefix + nameLength + 1);
    if (!text)
        return false;
    copyNameBytes(text + kInstanceNamePrefix, className.data, nameLength);
    text[kInstanceNamePrefix + nameLength] = 0;
    out.data = text;
    out.size = out.capacity = kInstanceNamePrefix + nameLength + 1;
    out.length = 0;
    return true;
}

// Writes the "0x%08X@" of an instance's reserved name from the address it
// was made at, a byte's two digits at a time, and publishes the length
// last. Under one lock for all instances: threads that ask at once write
// the name once.
[[gnu::noinline]] void writeInstanceName(Class& instance) {
    static constinit platform::SpinWord lock{0};
    platform::SpinGuard guard(lock);
    ByteString& out = instance.name;
    std::atomic_ref<uint64_t> length(out.length);
    if (length.load(std::memory_order_relaxed) != 0)
        return;
    char* text = out.data;
    uint32_t address = instance.nameAddress;
    text[0] = '0';
    text[1] = 'x';
    std::memcpy(text + 2, &kHexPairs[2 * (address >> 24)], 2);
    std::memcpy(text + 4, &kHexPairs[2 * ((address >> 16) & 0xFF)], 2);
    std::memcpy(text + 6, &kHexPairs[2 * ((address >> 8) & 0xFF)], 2);
    std::memcpy(text + 8, &kHexPairs[2 * (address & 0xFF)], 2);
    text[10] = '@';
    length.store(out.size - 1, std::memory_order_release);
}

// Super-class chains longer than this are treated as ending there: a
// malformed image cannot make a walk up the chain run forever.
constexpr int kMaxClassDepth = 1024;

// A non-counting view of an object as a value, for the value operations
// that take a source cell and count their own copy.
Value objectView(gcObject* object) {
    Value view;
    view.tag = kTagObject;
    view.flags = 0;
    view.length = 0;
    view.payload.bits = 0;
    view.payload.object = object;
    view.owner = nullptr;
    return view;
}

// Class::superClass in line, for the walks that every new instance makes.
inline Class* superOf(const Class& of) {
    const Value* cell = of.isInstance() ? nullptr : of.superCell;
    if (!cell || cell->tag != kTagObject)
        return nullptr;
    gcObject* object = cell->payload.object;
    return object && object->kind == kKindClass ? static_cast<Class*>(object) : nullptr;
}

// The runtime an object belongs to.
Runtime* runtimeOf(const gcObject* object, Context* context) {
    if (object->collector)
        return object->collector->runtime;
    if (context)
        return context->runtime;
    return runtimeInstance;
}

// The cell of a level-0 field operation, or null when the table or the
// position does not exist.
Value* fieldCell(Class& self, FieldOp op, int32_t index) {
    MemberTable* table = nullptr;
    switch (op) {
    case FieldOp::setStaticField:
    case FieldOp::getStaticFieldCell:
        table = self.statics;
        break;
    case FieldOp::getAuxFieldCell:
        table = self.nested;
        break;
    case FieldOp::getClosureCell:
    case FieldOp::setClosureCell: {
        Closesure* closure = self.closure;
        if (!closure || index < 0 || uint64_t(index) >= closure->cellCapacity)
            return nullptr;
        return &closure->cellAt(uint64_t(index));
    }
    default:
        table = self.members;
        break;
    }
    return table ? table->cellAt(index) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and release

// The name starts empty with a buffer of its own. Without a block for that
// buffer the name stays null, and newClass gives the object up.
Class::Class() : Class(kUnnamed) {
    if (auto* empty = static_cast<char*>(std::malloc(1))) {
        empty[0] = 0;
        name.data = empty;
        name.size = name.capacity = 1;
    }
}

inline Class::Class(Unnamed) {
    kind = kKindClass;
}

inline Class::Class(InstanceOf, Class& of)
    : classId(of.classId),
      boxed{static_cast<uint8_t>(of.valueType), 0, 0, {}},
      methods(of.methods),
      staticMethods(of.staticMethods),
      statics(of.statics),
      initializer(of.initializer),
      parent(&of),
      qualifiedName(of.qualifiedName) {
    kind = kKindClass;
    valueType = of.valueType;
    flags = kObjectIsInstance;
}

inline Class::~Class() {
    if (isInstance() && name.data && !name.isBorrowed()) {
        giveNameBlock(name.data, name.size);
        name.data = nullptr;
        return;
    }
    name.destroy();
}

namespace {

// A block of the class pool and its allocation serial; null when none could be had.
[[gnu::always_inline]] inline void* classBlock(Runtime& runtime, uint64_t& serial) {
    ObjectPoolSlot& slot = runtime.objectPools[kClassPool];
    if (!slot.pool && !runtime.createObjectPool(kClassPool, sizeof(Class)))
        return nullptr;
    return slot.allocate(&serial);
}

} // namespace

Class* Runtime::newClass() {
    uint64_t serial = 0;
    void* block = classBlock(*this, serial);
    if (!block)
        return nullptr;
    auto* made = new (block) Class();
    if (!made->name.data || !collector.trackNewClass(made, serial)) {
        made->recycle(this);
        return nullptr;
    }
    return made;
}

// The instance takes its class into its reference tree before it is
// tracked: until then neither another thread nor a marking can reach the
// tree, so the entry needs neither the gate nor the tree's lock. The
// instance's name is written by newInstance once, in one block.
inline Class* Runtime::newInstanceObject(Class* of) {
    uint64_t serial = 0;
    void* block = classBlock(*this, serial);
    if (!block)
        return nullptr;
    auto* made = new (block) Class(Class::kInstanceOf, *of);
    made->refs.addFirst(of);
    // The caller holds a reference to the class, so one add decides nothing.
    of->counts.fetch_add(kOneOwned, std::memory_order_relaxed);
    if (!collector.trackNewInstance(made, serial)) {
        made->parent = nullptr;
        of->detachFrom(made);
        made->recycle(this);
        return nullptr;
    }
    return made;
}

void Class::recycle(Runtime* runtime) {
    if (!runtime)
        runtime = runtimeOf(this, nullptr);
    if (isInstance() && boxed.tag == kTagString && !(boxed.flags & kFlagBorrowedText) && boxed.payload.text)
        releaseStringText(boxed.payload.text);
    this->~Class();
    if (runtime)
        runtime->objectPools[kClassPool].free(this);
}

void Class::clearReferences() {
    Object::clearReferences();
    if (isInstance()) {
        if (Object* link = parent) {
            parent = nullptr;
            // A tree that holds the parent link alone, once, is emptied in
            // one step rather than searched for it.
            bool alone = refs.capacity == 0 && refs.nodeCount == 1 && refs.small.targets[0] == link &&
                         refs.small.counts[0] == 1;
            if (alone && forgetTreeForClearing())
                link->dropClearedReference();
            else
                link->detachFromClearing(this);
        }
    }
    if (Closesure* bound = closure) {
        closure = nullptr;
        static_cast<gcObject*>(bound)->detachFrom(this);
    }
    if (MemberTable* table = members) {
        members = nullptr;
        table->destroy();
    }
    if (MemberTable* table = nested) {
        nested = nullptr;
        table->destroy();
    }
    if (isInstance()) {
        // Shared with the class, which frees them.
        methods = nullptr;
        staticMethods = nullptr;
        statics = nullptr;
        return;
    }
    if (MemberTable* table = statics) {
        statics = nullptr;
        table->destroy();
    }
    if (MethodTable* table = methods) {
        methods = nullptr;
        table->destroy();
    }
    if (MethodTable* table = staticMethods) {
        staticMethods = nullptr;
        table->destroy();
    }
}

// The finalizer runs like a method call with this object as `this`. While it
// runs, the context's newest try frame is a barrier: an exception raised in
// the finalizer must not be taken by a handler of the code the collection
// happened to interrupt.
void Class::finalize(Context* context) {
    if (!isInstance() || !finalizerMethod || !context)
        return;
    Value self;
    self.initEmpty();
    self.assign(objectView(this));
    Value result;
    result.initEmpty();
    TryFrame* newest = context->tryFrames.first ? context->tryFrames.first->frame : nullptr;
    if (newest)
        newest->barrier++;
    context->invokeWithThis(self, finalizerMethod, 0, result);
    if (newest)
        newest->barrier--;
    result.clear();
    self.clear();
}

// ---------------------------------------------------------------------------
// Instances

namespace {

// A new instance could not be had for want of memory (its block, its list
// nodes, its cells or its name): the half-made one goes and the
// out-of-memory error is raised. Answers false for newInstance.
bool outOfMemoryWhileMaking(Context* context, Class* made) {
    if (made)
        made->dropExternal();
    if (context)
        context->throwOutOfMemory();
    return false;
}

} // namespace

bool Class::newInstance(Context* context, Value& out, bool force) {
    if (!force && this == stringClass) {
        out.setBorrowedString(emptyText, 0);
        return true;
    }
    Runtime* runtime = runtimeOf(this, context);
    if (!runtime) {
        if (context)
            context->throwNullPointer(nullptr);
        return false;
    }
    Class* made = runtime->newInstanceObject(this);
    if (!made)
        return outOfMemoryWhileMaking(context, nullptr);

    // Each inheritance step clears its flag once its work is done, so one
    // read serves every instance made after that. It fills the tables in
    // place: the instance holds them already.
    uint8_t pending = classFlags();
    if (pending & kClassInheritMethods)
        inheritMethods();
    if (pending & kClassInheritStaticMethods)
        inheritStaticMethods();
    Value instance = objectView(made);
    if (members)
        made->members = members->cloneFor(context, instance);
    // Nested classes are reached only through an instance's cells: without
    // any, the instance needs no copy (a missing table reads as empty).
    bool copyNested = nested && nested->size() != 0;
    if (copyNested)
        made->nested = nested->cloneFor(context, instance);
    // Named before a finalizer is due: a half-made instance is dropped without one.
    if ((members && !made->members) || (copyNested && !made->nested) ||
        !reserveInstanceName(made->name, name, instanceNameLength(*this)))
        return outOfMemoryWhileMaking(context, made);
    made->nameAddress = context ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context->ip)) : 0;

    made->finalizerMethod = pending & kClassInheritFinalizer ? inheritFinalizer() : finalizerMethod;
    if (made->finalizerMethod)
        made->state.store(kStateFinalizerDue, std::memory_order_release);
    Class* definer = this;
    for (int depth = 0; definer && !definer->definitionLink && depth < kMaxClassDepth; depth++)
        definer = superOf(*definer);
    made->definitionLink = definer ? definer->definitionLink : nullptr;

    adoptNewObject(out, made);
    return true;
}

ByteString* Class::getName() {
    if (isInstance() && name.data && std::atomic_ref<uint64_t>(name.length).load(std::memory_order_acquire) == 0)
        writeInstanceName(*this);
    return &name;
}

// ---------------------------------------------------------------------------
// Fields and methods by level and index

void Class::accessField(FieldAccess& access) {
    if (access.level > 0) {
        // Only an instance climbs: its parent link is an object (its class,
        // whose Outer operations do nothing, or the bridge it was made
        // through). A class object's parent link is a cell.
        if (isInstance() && parent)
            parent->accessFieldOuter(access);
        return;
    }
    switch (access.op) {
    case FieldOp::getStaticMethod:
        access.answer = staticMethods ? staticMethods->at(access.index) : nullptr;
        return;
    case FieldOp::getMethod:
        access.answer = methods ? methods->at(access.index) : nullptr;
        return;
    case FieldOp::getSelf:
        access.result->assign(objectView(this));
        return;
    default:
        break;
    }

    Value* cell = fieldCell(*this, access.op, access.index);
    if (!cell)
        return;
    switch (access.op) {
    case FieldOp::getAuxFieldCell:
    case FieldOp::getFieldCell:
    case FieldOp::getStaticFieldCell:
    case FieldOp::getClosureCell:
        access.answer = cell;
        return;
    case FieldOp::setStaticField:
        replaceGlobalCell(*cell, *access.operand);
        return;
    case FieldOp::setField:
    case FieldOp::setClosureCell:
        cell->replace(*access.operand);
        return;
    case FieldOp::assignField:
        cell->replace(*access.operand);
        access.result->assign(*cell);
        return;
    case FieldOp::preDecrementField: cell->preDecrement(*access.result); return;
    case FieldOp::preIncrementField: cell->preIncrement(*access.result); return;
    case FieldOp::postDecrementField: cell->postDecrement(*access.result); return;
    case FieldOp::postIncrementField: cell->postIncrement(*access.result); return;
    default:
        break;
    }
    const Value& operand = *access.operand;
    Value& result = *access.result;
    switch (access.op) {
    case FieldOp::xorAssignField: cell->xorAssign(operand, result); return;
    case FieldOp::orAssignField: cell->orAssign(operand, result); return;
    case FieldOp::andAssignField: cell->andAssign(operand, result); return;
    case FieldOp::modAssignField: cell->modAssign(access.context, operand, result); return;
    case FieldOp::divAssignField: cell->divAssign(access.context, operand, result); return;
    case FieldOp::mulAssignField: cell->mulAssign(operand, result); return;
    case FieldOp::subAssignField: cell->subAssign(operand, result); return;
    case FieldOp::addAssignField: cell->addAssign(operand, result); return;
    case FieldOp::shrAssignField: cell->shrAssign(operand, result); return;
    case FieldOp::shlAssignField: cell->shlAssign(operand, result); return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Enum names

void Class::enumNameOf(Context* context, const Value& value, int32_t mode, Value& out) {
    if (mode != 1 || !context)
        return;
    MemberTable* table = statics;
    if (!table) {
        context->throwIllegalArgument("can not get enum name");
        return;
    }
    EnumNameMap* map = table->nameMap.load(std::memory_order_acquire);
    if (!map) {
        Runtime* runtime = runtimeOf(this, context);
        platform::SrwLockGuard guard(runtime->classRefLock);
        map = table->nameMap.load(std::memory_order_acquire);
        if (!map) {
            map = static_cast<EnumNameMap*>(checkedAlloc(sizeof(EnumNameMap)));
            *map = EnumNameMap{};
            // Infos follow the records; the records that have a cell took the
            // index positions in the same order. A later equal value wins.
            uint64_t position = 0;
            for (uint32_t i = 0; i < table->infoCount && table->infos; i++) {
                const MemberInfo& info = table->infos[i];
                bool hasCell = info.memberKind == kMemberField || info.memberKind == kMemberClass ||
                               info.memberKind == kMemberClassReference;
                if (!hasCell)
                    continue;
                Value* cell = table->cellAt(int64_t(position++));
                if (cell)
                    map->insert(cell->payload.i64, info.plainName, info.plainNameLength);
            }
            table->nameMap.store(map, std::memory_order_release);
        }
    }
    if (const EnumNameNode* node = map->find(value.payload.i64)) {
        out.setBorrowedString(node->name ? node->name : emptyText, node->length);
        return;
    }
    context->throwIllegalArgument("can not found name");
}

// ---------------------------------------------------------------------------
// Type tests

Class* Class::superClass() const {
    return superOf(*this);
}

Class* Class::classOf() {
    if (!isInstance())
        return this;
    Object* link = parent;
    if (link && link->isBridge())
        link = static_cast<Instance*>(link)->wrappedObject();
    return link && link->kind == kKindClass ? static_cast<Class*>(link) : nullptr;
}

bool Class::isSubclassOf(Object* other) {
    if (!other)
        return false;
    if (isInstance())
        return parent ? parent->isSubclassOf(other) : false;
    if (other == this || other == classClass || other == objectClass)
        return true;
    const Class* current = this;
    for (int depth = 0; depth < kMaxClassDepth; depth++) {
        if (!current->superCell || current->superCell->tag != kTagObject)
            return false;
        Object* super = asObject(current->superCell->payload.object);
        if (!super)
            return false;
        if (super == other)
            return true;
        if (super->kind != kKindClass || super->isInstance())
            return super->isSubclassOf(other);
        current = static_cast<Class*>(super);
    }
    return false;
}

bool Class::derivesFrom(Object* other) {
    if (!other)
        return false;
    if (!isInstance())
        return other == classClass || other == objectClass;
    if (parent == other)
        return true;
    return parent ? parent->isSubclassOf(other) : false;
}

bool Class::isInstanceOf(Object* other) {
    if (!other)
        return false;
    if (other == objectClass)
        return true;
    if (isInstance())
        return other->isClass() ? derivesFrom(other) : false;
    return other == classClass;
}

// ---------------------------------------------------------------------------
// Argument acceptance

namespace {

bool isNumberTag(uint32_t tag) { return tag >= kTagByte && tag <= kTagDouble; }
bool isIntegralTag(uint32_t tag) { return tag >= kTagByte && tag <= kTagLong; }

// The answer for a value of tag `tag` that is not the parameter's own type:
// a number may be converted to a numeric parameter type, and only a widening
// class passes an integral one.
bool acceptsByConversion(uint32_t parameterType, uint32_t tag, bool widening, ConversionRequest* request) {
    if (request && isNumberTag(parameterType) && isNumberTag(tag))
        *request = ConversionRequest{static_cast<uint8_t>(parameterType), static_cast<uint8_t>(tag)};
    return widening && isIntegralTag(tag);
}

} // namespace

bool Class::acceptsArgument(Object* parameterClass, const Value& value, bool arrayParameter,
                            ConversionRequest* request) {
    if (request)
        *request = ConversionRequest{0, 0};
    if (!parameterClass || parameterClass == objectClass)
        return true;
    Array* parameterArray = parameterClass->isArray() ? static_cast<Array*>(parameterClass) : nullptr;
    if (arrayParameter && parameterArray && parameterArray->elementClass == objectClass)
        return true;

    // A class whose own type record is marked as a constructor widens numbers.
    bool widening = false;
    if (parameterClass->kind == kKindClass && parameterClass->isClass()) {
        MemberInfo* info = static_cast<Class*>(parameterClass)->typeInfo;
        widening = info && info->resolveDescriptor() && (info->descriptorFlags() & kTypeConstructor);
    }
    uint32_t parameterType = parameterClass->valueType;

    // A null reference is passed like the empty value.
    if (value.tag == kTagEmpty || value.isNullObject())
        return !widening && (parameterType == kTagEmpty || parameterType == kTagString || parameterType == kTagObject);

    if (value.tag == kTagObject) {
        Object* object = asObject(value.payload.object);
        if (!object)
            return false;
        if (object->isArray() && !widening)
            return parameterArray && parameterArray->elementClass == static_cast<Array*>(object)->elementClass;
        if (object->derivesFrom(parameterClass))
            return true;
        uint32_t boxedTag = kTagEmpty;
        if (object->hasBoxedValue()) {
            Value boxed;
            boxed.initEmpty();
            if (object->getBoxedValue(boxed))
                boxedTag = boxed.tag;
            boxed.clear();
        }
        return acceptsByConversion(parameterType, boxedTag, widening, request);
    }

    if (value.tag == parameterType)
        return true;
    return acceptsByConversion(parameterType, value.tag, widening, request);
}

// ---------------------------------------------------------------------------
// Boxed values

void Class::setBoxedValue(const Value& source) {
    // A class object's boxed flags are its class flags: only instances box.
    if (!isInstance())
        return;
    const char* previous = boxed.tag == kTagString && !(boxed.flags & kFlagBorrowedText) ? boxed.payload.text
                                                                                           : nullptr;
    boxed.tag = source.tag;
    if (source.tag == kTagString) {
        boxed.payload.text = source.payload.text;
        boxed.length = source.length;
        if (!(source.flags & kFlagBorrowedText) && source.length != 0 && source.payload.text) {
            boxed.flags &= ~kFlagBorrowedText;
            StringPayload::of(source.payload.text)->shareCount.fetch_add(1);
        } else {
            boxed.flags |= kFlagBorrowedText;
        }
    } else {
        boxed.payload.bits = source.payload.bits;
        boxed.length = source.length;
    }
    if (previous)
        releaseStringText(previous);
}

bool Class::getBoxedValue(Value& out) {
    if (!hasBoxedValue())
        return false;
    Value view;
    view.initEmpty();
    view.tag = boxed.tag;
    view.flags = boxed.flags & kFlagBorrowedText;
    view.length = boxed.length;
    view.payload.bits = boxed.payload.bits;
    out.assign(view);
    return true;
}

// ---------------------------------------------------------------------------
// Closures and flags

void Class::setClosure(Closesure* bound) {
    Closesure* previous = closure;
    closure = bound;
    if (bound)
        static_cast<gcObject*>(bound)->attachTo(this, previous);
    else if (previous)
        static_cast<gcObject*>(previous)->detachFrom(this);
}

void Class::setClassFlags(uint8_t bits) {
    std::atomic_ref<uint8_t>(boxed.flags).fetch_or(bits, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Class-definition records

namespace {

// Head fields: each an operand {u32 tag, u64 value} at its offset.
constexpr uint64_t kHeadCell = 4;
constexpr uint64_t kHeadBase = 16;
constexpr uint64_t kHeadName = 28;
constexpr uint64_t kHeadInitializer = 40;
constexpr uint64_t kHeadFinalizer = 52;
constexpr uint64_t kHeadParent = 64;
constexpr uint64_t kHeadQualifiedName = 76;
constexpr uint64_t kHeadDefinitionLink = 88;
constexpr uint64_t kHeadCleared = 100;

struct Operand {
    uint8_t kind;
    uint64_t value;
};

Operand operandAt(const uint8_t* record, uint64_t offset) {
    uint32_t tag;
    uint64_t value;
    std::memcpy(&tag, record + offset, sizeof tag);
    std::memcpy(&value, record + offset + 4, sizeof value);
    return Operand{static_cast<uint8_t>(tag), value};
}

uint8_t* offsetFrom(uint8_t* base, uint64_t offset) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + offset);
}

// The text of the text record at `at`, when the record lies inside the module.
bool textRecordAt(const uint8_t* at, const ModuleTypes* module, const char*& text, uint64_t& length) {
    if (!module->contains(at, kTextRecordHead))
        return false;
    uint32_t kind;
    std::memcpy(&kind, at, sizeof kind);
    std::memcpy(&length, at + kConstantLengthOffset, sizeof length);
    if (kind != kRecordText || length > UINT32_MAX || !module->contains(at + kTextRecordHead, length + 1))
        return false;
    text = reinterpret_cast<const char*>(at + kTextRecordHead);
    return true;
}

bool imageCell(const uint8_t* at, const ModuleTypes* module) {
    return module->contains(at, sizeof(Value)) && reinterpret_cast<uintptr_t>(at) % alignof(Value) == 0;
}

// Everything a class definition says, checked before anything is built.
struct ClassHead {
    Value* classCell;
    int32_t stamp;
    const char* name;
    uint64_t nameLength;
    const char* qualifiedName;
    uint64_t qualifiedLength;
    const void* initializer;
    MethodDescriptor* finalizer;
    bool inheritsFinalizer;
    Value* parentCell;
    bool parentPending;
    uint8_t* definitionWord;  // the word to make absolute, or null
    uint8_t* sections[5];
    int64_t sectionBytes[5];
};

bool readClassHead(uint8_t* record, ModuleTypes* module, ClassHead& head) {
    if (!module->contains(record, kClassHeadSize))
        return false;
    uint32_t kind;
    std::memcpy(&kind, record, sizeof kind);
    if (kind != kRecordClassDefinition)
        return false;

    Operand baseOperand = operandAt(record, kHeadBase);
    uint8_t* base = record + static_cast<uint32_t>(baseOperand.value);
    head.stamp = static_cast<int32_t>(baseOperand.value >> 32);

    uint8_t* cell = offsetFrom(base, operandAt(record, kHeadCell).value);
    if (!imageCell(cell, module))
        return false;
    head.classCell = reinterpret_cast<Value*>(cell);

    head.name = nullptr;
    head.nameLength = 0;
    if (uint64_t offset = operandAt(record, kHeadName).value;
        offset && !textRecordAt(offsetFrom(base, offset), module, head.name, head.nameLength))
        return false;
    if (!textRecordAt(offsetFrom(base, operandAt(record, kHeadQualifiedName).value), module, head.qualifiedName,
                      head.qualifiedLength))
        return false;

    head.initializer = nullptr;
    if (uint64_t offset = operandAt(record, kHeadInitializer).value) {
        head.initializer = offsetFrom(base, offset);
        if (!module->contains(head.initializer, 4))
            return false;
    }

    Operand finalizer = operandAt(record, kHeadFinalizer);
    head.finalizer = nullptr;
    head.inheritsFinalizer = finalizer.kind == kOperandNone;
    if (!head.inheritsFinalizer && finalizer.value) {
        uint8_t* at = offsetFrom(base, finalizer.value);
        if (!module->contains(at, sizeof(MethodDescriptor)) ||
            reinterpret_cast<uintptr_t>(at) % alignof(MethodDescriptor) != 0)
            return false;
        head.finalizer = reinterpret_cast<MethodDescriptor*>(at);
    }

    Operand parent = operandAt(record, kHeadParent);
    head.parentCell = nullptr;
    head.parentPending = false;
    switch (parent.kind) {
    case kOperandInt:
        break;
    case kOperandCodeValue:
    case kOperandClassReference:
        if (parent.kind == kOperandCodeValue && parent.value == ~uint64_t{0})
            break;
        if (!imageCell(offsetFrom(base, parent.value), module))
            return false;
        head.parentCell = reinterpret_cast<Value*>(offsetFrom(base, parent.value));
        head.parentPending = parent.kind == kOperandClassReference;
        break;
    case kOperandClass:
        // classTable is sized at start-up, before any image is defined, so its cells stay put.
        if (parent.value >= classTable.count)
            return false;
        head.parentCell = &classTable.cells[parent.value];
        break;
    default:
        return false;
    }

    head.definitionWord = nullptr;
    if (uint64_t offset = operandAt(record, kHeadDefinitionLink).value) {
        if (!module->contains(offsetFrom(base, offset), 1))
            return false;
        head.definitionWord = record + kHeadDefinitionLink + 4;
    }

    uint8_t* at = record + kClassHeadSize;
    for (int i = 0; i < 5; i++) {
        // Instance methods, static methods, instance members (own cells),
        // static members and nested classes (image cells).
        int64_t bytes = i < 2 ? measureMethodSection(at, module) : measureMemberSection(at, module, i != 2);
        if (bytes < 0)
            return false;
        head.sections[i] = at;
        head.sectionBytes[i] = bytes;
        at += bytes;
    }
    return true;
}

} // namespace

int64_t defineClassRecord(Runtime* runtime, uint8_t* record, ModuleTypes* module, PendingParentList* pending) {
    ClassHead head{};
    if (!runtime || !module || !readClassHead(record, module, head))
        return -1;
    Class* made = runtime->newClass();
    if (!made)
        return -1;

    if (head.nameLength)
        made->name.assign(head.name, head.nameLength);
    made->initializer = head.initializer;
    made->finalizerMethod = head.finalizer;
    if (head.inheritsFinalizer)
        made->setClassFlags(kClassInheritFinalizer);
    made->superCell = head.parentCell;
    if (head.parentPending && pending)
        pending->push(PendingParent{made, head.parentCell});
    made->qualifiedName =
        runtime->indexClassName(ByteString::borrow(head.qualifiedName, head.qualifiedLength), made, head.stamp);

    if (head.definitionWord) {
        uint64_t offset;
        std::memcpy(&offset, head.definitionWord, sizeof offset);
        uint8_t* base = record + static_cast<uint32_t>(operandAt(record, kHeadBase).value);
        uint64_t absolute = reinterpret_cast<uintptr_t>(offsetFrom(base, offset));
        std::memcpy(head.definitionWord, &absolute, sizeof absolute);
        made->definitionLink = head.definitionWord;
    }
    std::memset(record + kHeadCleared + 4, 0, 8);

    bool abstract = false;
    made->methods = MethodTable::create();
    linkMethodTable(made->methods, runtime, head.sections[0], module, abstract);
    if (abstract)
        made->setClassFlags(kClassInheritMethods);
    abstract = false;
    made->staticMethods = MethodTable::create();
    linkMethodTable(made->staticMethods, runtime, head.sections[1], module, abstract);
    if (abstract)
        made->setClassFlags(kClassInheritStaticMethods);
    MemberTable** tables[3] = {&made->members, &made->statics, &made->nested};
    for (int i = 0; i < 3; i++) {
        *tables[i] = MemberTable::create();
        if (*tables[i])
            (*tables[i])->loadFromImage(runtime, head.sections[2 + i], i != 0, module);
    }

    head.classCell->initObject(nullptr, made);
    made->dropExternal();

    int64_t length = int64_t(kClassHeadSize);
    for (int64_t bytes : head.sectionBytes)
        length += bytes;
    return length;
}

} // namespace mrvm
