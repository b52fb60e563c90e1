/*
 * Turns the class lists of a table profile into registered runtime classes and takes them down
 * again at the end. registerRuntimeClasses walks the launcher list and then the native list;
 * declareClass takes each spec, looks up its parent, makes and registers the class and, where the
 * class has natives, fills its tables, fields, constants and binding keys. The method records,
 * classTable and the remote-call proxy table are shared between classes, so list order matters: a
 * parent has to be registered before its child. releaseRuntimeClasses comes last, since it frees
 * the stubs that the method tables point to.
 */
#include "runtime/loader/native_registry.h"

#include <bit>
#include <cstring>

#include "runtime/core/class_registry.h"
#include "runtime/core/member_table.h"
#include "runtime/core/support_vector.h"
#include "runtime/loader/exception_natives.h"

namespace mrvm {

// Static storage starts it as all null; a slot still null when populateClass copies it is
// registered as methodNotImplemented.
NativeHandler remoteCallProxyTable[kRemoteCallProxyCount];

namespace {

// The classTable cell of the class registered under `path`, or null.
Value* parentCellOf(Runtime* runtime, const char* path) {
    if (!path)
        return nullptr;
    Class* parent = runtime->findClassByName(path, std::strlen(path));
    // An unknown parent, id 0 and an id outside classTable all count as no parent: the class is
    // still declared, and makeClass then leaves its super link alone.
    if (!parent || parent->classId == 0 || parent->classId >= classTable.count)
        return nullptr;
    return &classTable.cells[parent->classId];
}

// Makes, names and registers a class; the class table keeps it, the
// creator's reference is dropped. Null when the id cannot be registered.
Class* makeClass(Runtime* runtime, const char* path, const char* name, uint32_t valueTag, uint32_t classId,
                 Value* parentLink) {
    Class* made = runtime->newClass();
    if (!made)
        outOfMemory();
    made->name.assign(name, std::strlen(name));
    if (valueTag != 0 && valueTag != kKeepValueType)
        made->valueType = static_cast<uint16_t>(valueTag);
    made->qualifiedName = runtime->registerClass(ByteString::borrow(path, std::strlen(path)), made, classId);
    if (parentLink)
        made->superCell = parentLink;
    // Read before the reference is dropped: a class that could not be registered may have no other
    // holder, so dropExternal can free it.
    bool registered = made->qualifiedName != nullptr;
    made->dropExternal();
    return registered ? made : nullptr;
}

// The last component of a path: "Iterator" for "/List/Iterator".
const char* lastComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The empty instance and static method and member tables of a native class.
void createTables(Class* classObject) {
    if (!classObject->methods)
        classObject->methods = MethodTable::create();
    if (!classObject->staticMethods)
        classObject->staticMethods = MethodTable::create();
    if (!classObject->members)
        classObject->members = MemberTable::create();
    if (!classObject->statics)
        classObject->statics = MemberTable::create();
    if (!classObject->members || !classObject->statics)
        outOfMemory();
}

// The payload travels as raw bits and the type decides how they are read: 0x34000000 as floatValue
// is the IEEE float 2^-23, while as intValue the same bits would be 872415232. A null text is
// stored with length 0.
void setConstant(Class* classObject, uint32_t index, const NativeConstantSpec& constant) {
    Value value;
    value.initEmpty();
    switch (constant.type) {
    case ConstantType::intValue: value.setInt(static_cast<int32_t>(constant.bits)); break;
    case ConstantType::longValue: value.setLong(static_cast<int64_t>(constant.bits)); break;
    case ConstantType::floatValue:
        value.setFloat(std::bit_cast<float>(static_cast<uint32_t>(constant.bits)));
        break;
    case ConstantType::doubleValue: value.setDouble(std::bit_cast<double>(constant.bits)); break;
    case ConstantType::charValue: value.setChar(static_cast<int32_t>(constant.bits)); break;
    case ConstantType::text:
        value.setString(constant.text, constant.text ? std::strlen(constant.text) : 0);
        break;
    }
    classObject->setStaticField(0, static_cast<int32_t>(index), value);
    value.clear();
}

// Defines the named constants as static fields and stores their values in order.
void defineConstants(Class* classObject, std::span<const NativeConstantSpec> constants) {
    auto count = static_cast<uint32_t>(constants.size());
    if (count == 0)
        return;
    const char** names = checkedAllocArray<const char*>(count);
    for (uint32_t i = 0; i < count; i++)
        names[i] = constants[i].name;
    // The table keeps the name texts (static), not this array.
    classObject->statics->defineStaticFields(names, count);
    std::free(names);
    // Runs after the names are defined, because setConstant addresses a static field by index;
    // name i and value i have to stay paired.
    for (uint32_t i = 0; i < count; i++)
        setConstant(classObject, i, constants[i]);
}

// Adds the class's list (after `proxyCount` remote-call proxies) to the
// class, defines its fields and constants, and binds the list's entries.
void populateClass(Runtime* runtime, Class* classObject, const NativeClassSpec& spec) {
    createTables(classObject);
    // Clamped so that the copy below cannot read past remoteCallProxyTable.
    uint32_t proxies = spec.proxyCount < kRemoteCallProxyCount ? spec.proxyCount : kRemoteCallProxyCount;
    auto count = static_cast<uint32_t>(proxies + spec.entries.size());
    // One element is allocated even for an empty list, so a class without methods does not ask for
    // a zero-sized array.
    NativeEntry* list = checkedAllocArray<NativeEntry>(count ? count : 1);
    for (uint32_t i = 0; i < proxies; i++)
        list[i] = NativeEntry{remoteCallProxyTable[i], 0};
    for (uint32_t i = 0; i < spec.entries.size(); i++)
        list[proxies + i] = NativeEntry{spec.entries[i].handler, spec.entries[i].flags};
    for (uint32_t i = 0; i < count; i++) {
        // An entry without a handler keeps its position as a method that is
        // not implemented, and gets no key.
        NativeEntry method = list[i];
        // Only the local copy gets the substitute; list keeps the null, so bindNativeMethods below
        // can still tell that the entry has no handler.
        if (!method.handler)
            method.handler = methodNotImplemented;
        addNativeMethod(classObject, runtime, &method);
    }
    if (!spec.fields.empty())
        classObject->members->defineFields(spec.fields.data(), static_cast<uint32_t>(spec.fields.size()));
    defineConstants(classObject, spec.constants);
    // Proxies are left out of the binding. For /RemoteCallPipe, with 256 proxies and 10 entries,
    // count is 266 and the call gets the last 10 entries with base 256.
    if (count > proxies)
        bindNativeMethods(spec.classId, list + proxies, count - proxies, spec.bindingBase);
    std::free(list);
}

void declareClass(Runtime* runtime, const NativeClassSpec& spec) {
    Value* parent = parentCellOf(runtime, spec.parentPath);
    if (spec.form == ClassForm::native) {
        const char* name = lastComponent(spec.path);
        if (Class* made = makeClass(runtime, spec.path, name, spec.valueTag, spec.classId, parent)) {
            setNativeClassTraits(spec.classId, {spec.peerType, spec.view});
            populateClass(runtime, made, spec);
        }
        return;
    }
    // The other forms take the whole path less its leading slash as their name; a builtin class is
    // finished here, without natives.
    Class* made = defineBuiltinClass(runtime, spec.path, spec.valueTag, spec.classId, parent);
    if (!made)
        return;
    // A null parentPath marks the base exception, so /Exception gets the base entry count and
    // /Error, which names a parent, the other one.
    if (spec.form == ClassForm::exception)
        addExceptionNatives(runtime, made, spec.classId, spec.parentPath == nullptr);
    else if (spec.form == ClassForm::system)
        registerSystemClass(runtime, made, spec);
}

} // namespace

Class* defineBuiltinClass(Runtime* runtime, const char* path, uint32_t valueTag, uint32_t classId,
                          Value* parentLink) {
    const char* name = path[0] == '/' ? path + 1 : path;
    return makeClass(runtime, path, name, valueTag, classId, parentLink);
}

void addNativeMethod(Class* classObject, Runtime* runtime, const NativeEntry* entry) {
    auto address = reinterpret_cast<uint64_t>(entry->handler);
    int32_t id = runtime->findHandlerIndex(address);
    // The handler address identifies a member record: a handler listed by two classes reuses its
    // id, and setMemberSlot below overwrites the slot, so such a handler has to sit at the same
    // position in both.
    if (id == -1) {
        id = runtime->appendMemberName(nullptr, 0, address, -1);
        runtime->mapHandlerIndex(address, id);
    }
    MethodDescriptor* stub = makeNativeStub(entry->handler);
    // The low byte says static and the bits above it finalizer; a finalizer mark on a static entry
    // is ignored.
    bool isStatic = (entry->flags & 0xFF) == 1;
    MethodTable*& target = isStatic ? classObject->staticMethods : classObject->methods;
    if (!target)
        target = MethodTable::create();
    // Taken before the push, so it is the index the stub is about to occupy; static and instance
    // entries count separately.
    auto position = static_cast<int32_t>(target->size());
    // A native's name-tree value is its handler, where an image method has its descriptor.
    target->setName(id, address);
    target->slots.push(stub);
    runtime->setMemberSlot(id, position);
    if (!isStatic && (entry->flags >> 8) == 1)
        classObject->finalizerMethod = stub;
}

void addExceptionNatives(Runtime* runtime, Class* classObject, uint32_t classId, bool isBase) {
    NativeClassSpec spec;
    spec.classId = static_cast<uint16_t>(classId);
    spec.fields = kExceptionFields;
    spec.entries = std::span(kExceptionEntries, isBase ? kExceptionBaseEntryCount : kExceptionEntryCount);
    populateClass(runtime, classObject, spec);
}

void fillRemoteCallProxies(const NativeTableProfile& profile) {
    for (uint32_t n = 0; n < kRemoteCallProxyCount; n++)
        remoteCallProxyTable[n] = profile.remoteCallProxy ? profile.remoteCallProxy(n) : nullptr;
}

void registerSystemClass(Runtime* runtime, Class* classObject, const NativeClassSpec& spec) {
    populateClass(runtime, classObject, spec);
}

void registerNativeClasses(Runtime* runtime, const NativeTableProfile& profile) {
    for (const NativeClassSpec& spec : profile.nativeClasses) {
        // Runs before the class is declared, so what the step sets up is ready when populateClass
        // needs it.
        if (spec.before)
            spec.before(profile);
        // A class that lists proxies takes them from the profile's table.
        if (spec.proxyCount)
            fillRemoteCallProxies(profile);
        declareClass(runtime, spec);
    }
}

void registerRuntimeClasses(Runtime* runtime, const NativeTableProfile& profile) {
    if (!runtime->nativeResolver)
        runtime->nativeResolver = lookupNativeBinding;
    for (const NativeClassSpec& spec : profile.launcherClasses) {
        if (spec.before)
            spec.before(profile);
        declareClass(runtime, spec);
    }
    registerNativeClasses(runtime, profile);
}

void runShutdownSteps(const NativeTableProfile& profile, ShutdownPhase phase) {
    for (std::span<const NativeClassSpec> classes : {profile.launcherClasses, profile.nativeClasses})
        for (const NativeClassSpec& spec : classes)
            for (const ShutdownStep& step : spec.shutdown)
                if (step.phase == phase)
                    step.run();
}

void releaseRuntimeClasses(Runtime* runtime) {
    ClassList& list = runtime->classList;
    // Counting down from count and indexing i - 1 keeps the unsigned index from wrapping when the
    // list is empty.
    for (uint64_t i = list.count; i > 0; i--)
        list.items[i - 1].classObject->dropExternal();
    list.count = 0;
    clearWellKnownClasses();
    for (uint64_t i = classTable.count; i > 0; i--)
        classTable.cells[i - 1].clear();
    destroyClassTable();
    runtime->destroyRegistries();
    // Last, because the classes' method tables and finalizerMethod point at these stubs until the
    // classes are gone.
    freeNativeStubs();
}

const NativeClassSpec* findClassSpec(const NativeTableProfile& profile, const char* path) {
    // Launcher classes are searched first and win if both lists hold the same path. The path
    // argument goes to strcmp and must not be null.
    for (const auto* list : {&profile.launcherClasses, &profile.nativeClasses})
        for (const NativeClassSpec& spec : *list)
            if (spec.path && std::strcmp(spec.path, path) == 0)
                return &spec;
    return nullptr;
}

} // namespace mrvm
