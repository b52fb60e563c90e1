// Calls into plain functions of native libraries, their structure layouts and callbacks.
//
// A call descriptor (a native import's code, or an in-code foreign-call
// record) names a function address and one argument code per parameter;
// callNativeFunction turns the call's arguments into C values by those codes
// and calls through libffi. Objects whose class has a native layout travel as
// native images of their structure, built from the fields before the call and
// read back after it. Callback closures give native code C function pointers
// that run merle methods through nativeCallbackEntry.
#pragma once

#include <ffi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mrvm {

class Context;
class Class;
class Object;
struct Value;
struct ArgumentWindow;
struct MethodDescriptor;

// ---------------------------------------------------------------------------
// Native layouts
//
// A layout lives in the loaded code (the layout record's bytes from offset
// 28) and is written in place once, by the first successful build; the class
// keeps its address in `nativeStructure`. Code records are only 4-byte
// aligned, so every field is read and written through memcpy.

// Byte offsets in a layout.
enum : size_t {
    kLayoutWord = 0,          // u32 copied from the record at every execution
    kLayoutFieldCount = 4,    // u16 number of field entries
    kLayoutAlignment = 8,     // u16 alignment given to the structure type
    kLayoutElementCount = 12, // u32 libffi elements (written by the build)
    kLayoutType = 16,         // ffi_type*; null until built
    kLayoutOffsets = 24,      // uint64_t* element offsets (written by the build)
    kLayoutOwner = 32,        // Class* owning the layout (written by the build)
    kLayoutFields = 40,       // field entries, 24 bytes each
};
// Where the layout starts in its record, and the record's word copied into it.
inline constexpr size_t kLayoutInRecord = 28;
inline constexpr size_t kRecordWordOffset = 20;

// Field kinds of a layout (plain codes 0-12 share the callback table).
enum : uint16_t { kFieldStructure = 0x1F, kFieldStructurePointer = 0x2F };

// One field entry of a layout.
struct NativeField {
    uint16_t pointerFlag;   // kind 31: non-zero, a pointer to the structure is stored
    uint16_t arrayFlag;     // non-zero: `elementCount` elements
    uint16_t kind;          // type code 0-12, or 31 for a nested structure
    uint16_t spare;
    uint16_t cellPosition;  // the field's cell in the instance member table
    uint16_t elementCount;  // 0 counts as 1
    uint16_t offsetIndex;   // first element in the offsets array (written by the build)
    uint16_t countSource;   // kind 31 arrays made on read-back: 0 elementCount, 1 previous field, 2 the object's int field
    Class* nestedClass;     // kind 31 (written by the build)
};
static_assert(sizeof(NativeField) == 24);
static_assert(offsetof(NativeField, kind) == 4);
static_assert(offsetof(NativeField, cellPosition) == 8);
static_assert(offsetof(NativeField, offsetIndex) == 12);
static_assert(offsetof(NativeField, nestedClass) == 16);

// A view on a layout in code.
class NativeLayout {
public:
    explicit NativeLayout(void* at) : at_(static_cast<uint8_t*>(at)) {}

    uint16_t fieldCount() const { return read<uint16_t>(kLayoutFieldCount); }
    uint16_t alignment() const { return read<uint16_t>(kLayoutAlignment); }
    ffi_type* type() const { return read<ffi_type*>(kLayoutType); }
    uint64_t* offsets() const { return read<uint64_t*>(kLayoutOffsets); }
    uint32_t word() const { return read<uint32_t>(kLayoutWord); }
    NativeField field(uint32_t i) const { return read<NativeField>(kLayoutFields + 24 * size_t(i)); }
    void setField(uint32_t i, const NativeField& f) { write(kLayoutFields + 24 * size_t(i), f); }

    // The byte offset of element `index`; 0 past the element count.
    uint64_t offsetOf(uint32_t index) const {
        return index < read<uint32_t>(kLayoutElementCount) ? offsets()[index] : 0;
    }

    template <typename T> T read(size_t offset) const {
        T v;
        std::memcpy(&v, at_ + offset, sizeof v);
        return v;
    }
    template <typename T> void write(size_t offset, const T& v) { std::memcpy(at_ + offset, &v, sizeof v); }

    uint8_t* address() const { return at_; }

private:
    uint8_t* at_;
};

// The libffi element type of a plain field or callback type code (0-12);
// null for other codes.
ffi_type* ffiTypeOfCode(uint32_t code);

// Builds the layout of `record` (a layout record in code) for the class:
// `consumed` holds the class values of the kind-31 fields, deepest first.
// True when the class got its layout (now or before). Builds are serialised
// so that a record is built once.
bool buildNativeLayout(uint8_t* record, Class* classObject, const Value* const* consumed, uint64_t consumedCount);

// The structure type of a class with a built native layout, or null.
ffi_type* structTypeOfClass(Object* classObject);

// ---------------------------------------------------------------------------
// Native images

// The address of the value's native image, built from its fields, or null
// when the value holds no instance of a class with a native layout. The
// structure type and the layout's word go to the out arguments (either may
// be null).
void* buildNativeStruct(const Value& value, ffi_type** typeOut, uint32_t* wordOut);

// Whether the value holds an instance of a class with a built native layout.
bool holdsNativeStruct(const Value& value);

// Reads a native image into the fields of the value's object. An empty
// value first receives a new instance of `classObject`. Without `source`:
// `keep` does nothing, `ownImage` reads the object's own image, otherwise
// the value is emptied. Without a class the object's own class is used.
void marshalObjectToNative(Context* context, const void* source, Class* classObject, Value& value,
                           ffi_type** typeOut, uint32_t* wordOut, bool ownImage, bool keep);

// ---------------------------------------------------------------------------
// Calls

// The most arguments a call takes: the size of the context's scratch areas.
inline constexpr uint32_t kMaxNativeArguments = 64;

// Argument codes of call descriptors.
enum : uint8_t { kArgumentVariadic = 17 };

// Calls `function` with the window's arguments converted by `codes`
// (`parameterCount` of them; a code 17 makes the rest variadic) and answers
// the first 8 bytes of the result. `cacheSlot` keeps the call site's
// prepared interface (8-aligned, 0 until the first call). A count that does
// not fit the codes, or more than kMaxNativeArguments arguments, raises
// /IllegalArgumentException and answers 0 without calling.
uint64_t callNativeFunction(Context* context, uint8_t returnCode, void* function, uint32_t parameterCount,
                            const uint8_t* codes, const ArgumentWindow& args, void** cacheSlot);

// Whether `count` arguments fit the codes: exactly the parameter count, or
// at least the fixed ones of a variadic call; never above the scratch size.
bool nativeArgumentCountFits(uint32_t parameterCount, const uint8_t* codes, uint64_t count);

// The text raised for arguments that do not fit.
inline constexpr char kNativeArgumentCountText[] = "Wrong number of arguments for native function";

// ---------------------------------------------------------------------------
// Callbacks

// What a callback closure runs: made once per site, method and structure
// classes, and kept until shutdown.
struct CallbackRecord {
    MethodDescriptor* method;
    uint32_t parameterCount;
    uint8_t codes[kMaxNativeArguments + 1];  // one per parameter, then the return code
    Class* structClasses[kMaxNativeArguments];  // one per code 31/47 parameter, in order
    const void* site;
    ffi_cif cif;
    ffi_type* argumentTypes[kMaxNativeArguments];
    ffi_closure* closure;
    void* entry;  // the closure's executable address
};

// The handler of every callback closure (libffi's closure-handler form).
void nativeCallbackEntry(ffi_cif* cif, void* result, void** args, void* record);

// The executable address of a closure running `method` with the signature
// (`codes`: parameterCount codes, then the return code); one closure is kept
// per site, method and class list. Null when libffi cannot make one or a
// structure parameter has no class with a layout.
void* makeCallbackClosure(const void* site, MethodDescriptor* method, uint32_t parameterCount, const uint8_t* codes,
                          Class* const* structClasses, uint32_t structClassCount);

// Frees every prepared interface, callback closure and built layout (at
// shutdown, once no code that made them runs again).
void releaseNativeCalls();

} // namespace mrvm
