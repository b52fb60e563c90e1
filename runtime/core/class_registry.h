// The class registry and the member-name registry.
//
// Classes are found three ways: by class id through the global classTable
// (the fixed ids of the primitive, core, exception and native classes), by
// qualified path through the runtime's class-name map (every class an image
// defines, with the stamp that links a module's class references), and, for
// the classes the runtime itself needs, through the well-known pointers.
// Member names map a member's text to a runtime-wide id that method tables
// key their methods by.
//
// Locking: classTable is filled only at start-up, into cells that are made
// large enough up front, so lookups by id take no lock. The path and name
// registries (class list, class-name map, member names and both member-name
// maps) are read by any thread while a module is being defined on another:
// they are guarded by the runtime's registryLock (shared for lookups,
// exclusive for changes). Class references waiting for resolution are
// guarded by classRefLock.
#pragma once

#include <cstdint>

#include "platform/locks.h"
#include "runtime/core/image_format.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

class Class;
class Context;
struct ArgumentWindow;

// The signature every native method has: the calling context, the receiver,
// the arguments (read in place) and the result cell.
using NativeHandler = void (*)(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

// Turns a native key (class id << 48 | kind << 32 | position) into its handler, or null.
using NativeResolver = NativeHandler (*)(int64_t key);

// ---------------------------------------------------------------------------
// Classes by id

struct PeerType;
struct PeerView;

// What the registration records of a native class besides its methods: the
// kind of peer its objects keep and how a debugger shows them (null: none).
// Kept by class id beside the class rather than in it: every object is a
// class block, and its instances never read these.
struct NativeClassTraits {
    const PeerType* peerType = nullptr;
    const PeerView* view = nullptr;
};

// Cell i holds the class whose id is i (tag 11, no owner); every other cell
// is empty. traits[i] belongs to the class in cell i. Grown only while
// classes are registered at start-up.
struct ClassTable {
    Value* cells;
    NativeClassTraits* traits;
    uint64_t count;
    uint64_t capacity;
};
extern ClassTable classTable;

// Class ids are 16-bit (the class keeps its id in a 16-bit field).
inline constexpr uint32_t kMaxClassId = 0xFFFF;

// The class registered under `id`, or null.
Class* classById(uint32_t id);

// Records the traits of the class registered under `id` (start-up, right
// after its registration; registering another class there clears them).
void setNativeClassTraits(uint32_t id, NativeClassTraits traits);

// Releases the classTable cells and frees its array (process end, after the classes went).
void destroyClassTable();

// The classes the runtime reaches without a lookup, set when a class of
// exactly that path is registered by id; null until then.
extern Class* classClass;                      // "/Class"
extern Class* objectClass;                     // "/Object"
extern Class* methodClass;                     // "/Method"
extern Class* fieldClass;                      // "/Field"
extern Class* stringClass;                     // "/String"
extern Class* exceptionClass;                  // "/Exception"
extern Class* divByZeroExceptionClass;         // "/DivByZeroException"
extern Class* nullPointerExceptionClass;       // "/NullPointerException"
extern Class* ioExceptionClass;                // "/IOException"
extern Class* timeoutExceptionClass;           // "/TimeoutException"
extern Class* interruptedExceptionClass;       // "/InterruptedException"
extern Class* runtimeExceptionClass;           // "/RuntimeException"
extern Class* errorClass;                      // "/Error"
extern Class* runtimeErrorClass;               // "/RuntimeError"
extern Class* outOfMemoryClass;                // "/OutOfMemoryError" or "/OutOfMemoryException"
extern Class* arrayStoreExceptionClass;        // "/ArrayStoreException"
extern Class* indexOutOfBoundsExceptionClass;  // "/IndexOutOfBoundsException"
extern Class* classCastExceptionClass;         // "/ClassCastException"
extern Class* illegalArgumentExceptionClass;   // "/IllegalArgumentException"
extern Class* invalidIteratorExceptionClass;   // "/InvalidIteratorException"
extern Class* stackOverflowExceptionClass;     // "/StackOverflowException"

// Forgets every well-known pointer (the classes themselves are not touched).
void clearWellKnownClasses();

// Exceptions raised without allocating: each cell holds an instance of its
// class with no message once makePrebuiltExceptions has run, else it is empty.
extern Value prebuiltOutOfMemory;  // of outOfMemoryClass
extern Value prebuiltDivByZero;    // /DivByZeroException
extern Value prebuiltArrayStore;   // /ArrayStoreException

// Fills the three cells from the registered classes (a class that is not
// registered leaves its cell empty); false when any cell stayed empty.
bool makePrebuiltExceptions(Context* context);
// Releases the three cells.
void clearPrebuiltExceptions();

// ---------------------------------------------------------------------------
// Classes by path

// One class indexed by name; stamp 0 for a class registered by id, else the
// stamp of the class definition that made it.
struct ClassListEntry {
    Class* classObject;
    int32_t stamp;
};
using ClassList = SupportVector<ClassListEntry>;

// A qualified path and the classList indices of every class indexed under
// it, oldest first. The key's text is the interned path: it lives as long
// as the runtime.
struct ClassNameNode : RbNode {
    ByteString key;
    WordVector indices;
};

// Qualified path to class-list indices; keys ordered shorter first, then by bytes.
struct ClassNameMap {
    uint64_t count;
    RbNode* root;

    ClassNameNode* find(const char* path, uint64_t length) const;
    // The node of the path, made with an empty index list when absent.
    ClassNameNode* findOrInsert(const char* path, uint64_t length);
    void clear();
};

// ---------------------------------------------------------------------------
// Member names

// One member name: its text, the descriptor or handler address recorded for
// it (0 until set) and the method position recorded for it (-1 when none).
// Its index in the table is the member-name id.
struct MemberName {
    ByteString name;
    uint64_t key;
    int32_t slot;
};
using MemberNameTable = SupportVector<MemberName>;

struct MemberNameNode : RbNode {
    ByteString key;
    int32_t id;
};

// Member name to member-name id (same key order as the class-name map).
struct MemberNameMap {
    uint64_t count;
    RbNode* root;

    MemberNameNode* find(const char* name, uint64_t length) const;
    // A new node holds a copy of the name; an existing one gets a fresh copy
    // of the name and the new id.
    void insert(const char* name, uint64_t length, int32_t id);
    void clear();
};

struct HandlerIndexNode : RbNode {
    uint64_t address;
    int32_t id;
};

// Method or handler address (unsigned order) to member-name id.
struct HandlerIndexMap {
    uint64_t count;
    RbNode* root;

    HandlerIndexNode* find(uint64_t address) const;
    // A new node, or both words of the existing node for the address overwritten.
    void insert(uint64_t address, int32_t id);
    void clear();
};

// ---------------------------------------------------------------------------
// Class references of linked modules

// The record of a module's class references, as the link reader hands it
// over: u32 kind (164), u32, u64 entry count at offset 8, 16 more bytes,
// then 64-byte entries. An entry's class path is the zero-terminated text at
// (entry + the u64 at entry offset 8 + 56); its stamp the u32 at offset 20;
// its 32 bytes from offset 32 (the first 24 a Value cell) receive the class.
// The offsets are the image format's (kClassRef..., image_format.h).

// Number of value tags that may stand for a registered class (0-10).
inline constexpr uint32_t kTypeClassIdCount = 11;

} // namespace mrvm
