// The one environment handed to native libraries and its table of functions.
//
// `MnlEnv` completes the opaque struct of mnl.h. Its virtual operations are
// declared in slot order; each entry of the C table forwards to one of them,
// so a library written in any language that calls plain functions reaches
// the runtime. The table order (not the slot order) is the interface.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/loader/mnl.h"
#include "runtime/loader/mnl_quillon.h"

namespace mrvm {
class Context;
class Runtime;
}

struct MnlEnv {
    explicit MnlEnv(mrvm::Runtime* runtime) : runtime(runtime) {}

    // Slots 0-12: environment and lookup.
    virtual MnlEnv* self();
    virtual void reserved1();
    virtual int32_t findClassIndex(const char* qualifiedName);
    virtual MnlValue* getClassByIndex(int32_t classIndex);
    virtual int32_t findFunctionId(const char* name);
    virtual MnlMethod* getMethod(MnlValue* object, int32_t position);
    virtual MnlMethod* getMethodOfClass(MnlValue* object, int32_t classIndex, int32_t position);
    virtual MnlMethod* getStaticMethod(MnlValue* object, int32_t position);
    virtual int32_t findSymbol(const void* ignored, const char* name);
    virtual const char* getSymbolName(const void* ignored, int32_t index);
    virtual int32_t findFieldId(const char* name);
    virtual MnlValue* getField(MnlValue* object, int32_t position);
    virtual MnlValue* getStaticField(MnlValue* object, int32_t position);
    // Slots 13-22: stack, threads, handles.
    virtual void pushValue(MnlContext* context, MnlValue* value);
    virtual void* getArrayElements(MnlValue* array);
    virtual MnlContext* attachCurrentThread(MnlBool* attached);
    virtual void detachCurrentThread(MnlContext* context);
    virtual MnlValue* newHandle(MnlValue* source);
    virtual void deleteHandle(MnlValue* handle);
    virtual void clearHandle(MnlValue* handle);
    virtual void leakTracking(uint32_t mode, uint64_t value);
    virtual MnlObject* getObject(MnlValue* value);
    virtual MnlValue* newObjectHandle(MnlObject* object);
    // Slots 23-38: reflection and invoke.
    virtual MnlValue* findClass(const char* name);
    virtual MnlValue* findMethods(MnlContext* context, MnlValue* klass, const char* name);
    virtual uint16_t getMethodFlags(MnlValue* member);
    virtual uint16_t getMemberFlags(MnlValue* member);
    virtual const char* getMemberName(MnlValue* member, uint64_t* length);
    virtual const char* getMemberNameUnchecked(MnlValue* member, uint64_t* length);
    virtual const char* getClassName(MnlValue* klass, uint64_t* length);
    virtual MnlValue* findFields(MnlContext* context, MnlValue* klass, const char* name);
    virtual MnlValue* getReturnType(MnlContext* context, MnlValue* member);
    virtual uint16_t getParameterCount(MnlValue* member);
    virtual MnlValue* getParameterType(MnlContext* context, MnlValue* member, int32_t index);
    virtual MnlValue* getMemberType(MnlContext* context, MnlValue* member);
    virtual MnlValue* getFieldValue(MnlValue* object, MnlValue* member);
    virtual MnlBool setFieldValue(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* value);
    virtual MnlBool isSubclassOf(MnlValue* klass, MnlValue* super);
    virtual int32_t invoke(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* arguments,
                           MnlValue* result, int32_t flags);
    // Slots 39-92: values, strings, arrays.
    virtual void setByte(MnlValue* value, int32_t number);
    virtual void setChar(MnlValue* value, int32_t number);
    virtual void setShort(MnlValue* value, int32_t number);
    virtual void setInt(MnlValue* value, int32_t number);
    virtual void setLong(MnlValue* value, int64_t number);
    virtual void setFloat(MnlValue* value, float number);
    virtual void setDouble(MnlValue* value, double number);
    virtual void setBool(MnlValue* value, int32_t truth);
    virtual MnlBool setString(const void* ignored, MnlValue* value, const char* bytes, int32_t length);
    virtual void assign(MnlValue* destination, MnlValue* source);
    virtual MnlBool getByte(MnlValue* value, uint8_t* out);
    virtual MnlBool getChar(MnlValue* value, uint16_t* out);
    virtual MnlBool getShort(MnlValue* value, int16_t* out);
    virtual MnlBool getInt(MnlValue* value, int32_t* out);
    virtual MnlBool getLong(MnlValue* value, int64_t* out);
    virtual MnlBool getFloat(MnlValue* value, float* out);
    virtual MnlBool getDouble(MnlValue* value, double* out);
    virtual MnlBool getBool(MnlValue* value, uint8_t* out);
    virtual MnlBool getString(MnlValue* value, const char** text, uint32_t* length);
    virtual MnlBool isArray(MnlValue* value);
    virtual uint64_t getArrayLength(MnlValue* array);
    virtual void* getPrimitiveArrayData(MnlValue* array);
    virtual MnlValue* newEmptyHandle();
    virtual MnlValue* newByteArray(int32_t length);
    virtual MnlValue* newCharArray(int32_t length);
    virtual MnlValue* newShortArray(int32_t length);
    virtual MnlValue* newIntArray(int32_t length);
    virtual MnlValue* newLongArray(int32_t length);
    virtual MnlValue* newFloatArray(int32_t length);
    virtual MnlValue* newDoubleArray(int32_t length);
    virtual MnlValue* newBoolArray(int32_t length);
    virtual MnlValue* newStringArray(int32_t length);
    virtual MnlValue* newObjectArray(int32_t length);
    virtual MnlBool setByteArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setCharArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setShortArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setIntArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setLongArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setFloatArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setDoubleArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setBoolArrayRegion(MnlValue* array, uint64_t start, const void* source, uint64_t count);
    virtual MnlBool setStringArrayRegion(const void* ignored, MnlValue* array, uint64_t start,
                                         const char* const* texts, const int32_t* lengths, uint64_t count);
    virtual MnlBool setObjectArrayRegion(MnlContext* context, MnlValue* array, uint64_t start,
                                         MnlValue* const* values, uint64_t count);
    virtual MnlBool getByteArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getCharArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getShortArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getIntArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getLongArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getDoubleArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getFloatArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getBoolArrayRegion(MnlValue* array, uint64_t start, void* destination, uint64_t count);
    virtual MnlBool getStringArrayRegion(MnlValue* array, uint64_t start, const char** texts, uint64_t* lengths,
                                         uint64_t count);
    virtual MnlBool getObjectArrayRegion(MnlValue* array, uint64_t start, MnlValue* const* values, uint64_t count);
    virtual MnlBool getArrayCells(MnlValue* array, uint64_t start, MnlValue** cells, uint64_t count);
    // Slots 93-102: exceptions, logging, type queries.
    virtual uint8_t throwError(MnlContext* context, const char* message);
    virtual MnlBool checkArguments(MnlContext* context, MnlValue* member, MnlValue* arguments);
    virtual MnlBool pushArguments(MnlContext* context, MnlValue* member, MnlValue* arguments);
    virtual void debugMessage(const char* text);
    virtual void writeLog(MnlContext* context, const char* tag, int32_t level, const char* content,
                          MnlBool toEventLog);
    virtual MnlBool isClass(MnlValue* value);
    virtual MnlBool isInstanceOf(MnlValue* object, MnlValue* klass, MnlBool subclasses);
    virtual uint8_t getValueType(MnlValue* value);
    virtual uint16_t getTypeCode(MnlValue* value);
    virtual uint16_t getArrayElementType(MnlValue* array);
    // Slots 103-116: classes, boxing, memory, exceptions, the collector, calls.
    virtual MnlValue* getClass(MnlValue* value);
    virtual MnlObject* getClassObject(MnlValue* klass);
    virtual MnlValue* getSuperclass(MnlValue* klass);
    virtual MnlObject* toObject(MnlValue* value);
    virtual MnlValue* wrapObject(MnlObject* object);
    virtual void* allocMemory(uint64_t size);
    virtual void freeMemory(void* block);
    virtual char* toText(MnlContext* context, MnlValue* value);
    virtual void throwValue(MnlContext* context, MnlValue* value);
    virtual int32_t takeUncaughtException(MnlContext* context, MnlValue* value, char** text, uint64_t* length,
                                          MnlBool* isError, MnlBool clear);
    virtual MnlBool setExceptionPolicy(MnlContext* context, int32_t policy, int32_t* oldPolicy);
    virtual uint64_t collectGarbage(MnlBool full);
    virtual MnlValue* invokeMethod(MnlContext* context, MnlValue* self, MnlMethod* method, int32_t argumentCount);
    virtual MnlValue* newObject(MnlContext* context, MnlValue* klass, const void* marker);
    // Slots 117-118: the destructor pair, which has no table entry.
    virtual ~MnlEnv() = default;
    // Slots 119-120.
    virtual MnlValue* getArrayElementClass(MnlValue* array);
    virtual MnlBool isAborting(MnlContext* context);

    // The older forms three entries of Quillon's table take (mnl_quillon.h);
    // not virtual, so Tessar's slots stay as they are.
    // invoke without flags: the array's elements are pushed, nothing is checked.
    int32_t invokeUnflagged(MnlContext* context, MnlValue* object, MnlValue* member, MnlValue* arguments,
                            MnlValue* result);
    // The handle's own tag: a boxed object answers 11, not its value's tag.
    uint8_t getHandleTag(MnlValue* value);
    // The class of the member's type record as it stands: null while the
    // member is unresolved, and null for a class named through the link slot.
    MnlValue* getMemberTypeUnresolved(MnlContext* context, MnlValue* member);

    mrvm::Runtime* runtime;  // set by the launcher before the table is handed to any library
};

namespace mrvm {

// A plain C function that forwards to one operation of the environment: one
// entry of a function table.
template <auto Operation>
struct MnlTableEntry;
template <typename Result, typename... Arguments, Result (MnlEnv::*Operation)(Arguments...)>
struct MnlTableEntry<Operation> {
    static Result call(MnlEnv* env, Arguments... arguments) { return (env->*Operation)(arguments...); }
};

// Writes one log record for the environment's log operation: the context
// (the caller's, or the calling thread's when the library passed none), the
// tag, level and content (null texts as empty views) and the event-log
// switch. The log channel installs it; until then the operation does nothing.
using LogRecordWriter = void (*)(Context* context, std::string_view tag, int32_t level, std::string_view content,
                                 bool toEventLog);
void installLogRecordWriter(LogRecordWriter writer);

// The process's one environment, with its runtime pointer set to `runtime`.
MnlEnv* nativeEnvironment(Runtime* runtime);
// The 119 entries in table order, as handed to MNLMain.
void* const* mnlFunctionTable();
// The same table with its entries typed.
const MnlFunctionTable* mnlTypedFunctionTable();
// Quillon's 104 entries (mnl_quillon.h), untyped and typed.
void* const* mnlQuillonFunctionTable();
const MnlQuillonFunctionTable* mnlQuillonTypedFunctionTable();

}  // namespace mrvm
