// Member tables, method tables and the reflection records of their members.
//
// A class keeps its fields in member tables (a Value cell per position) and
// its methods in method tables (a method descriptor per position, in the same
// positions as the super class, so that empty positions are filled from the
// super class). Both are read from the member and method sections of a class
// definition in a module's memory, or built by the native registry. Every
// member also has a MemberInfo, the record reflection and the native-library
// environment describe it by.
//
// Image sections (little-endian; "relative" is a signed offset counted from
// the address of the field that holds it):
//   header   u32 table kind, i32 record count n
//   member   64 bytes: u32 member kind, rel64 plain name, u16 length, u16 0,
//            rel64 signature, u16 length, 6 zero bytes, rel64 value cell,
//            u64 link slot, 16 zero bytes
//   method   32 bytes of member record (kind 23), a method descriptor of 32
//            bytes (64 for code kind 3), a 32-byte trailer whose first u64
//            is the link slot
// The readers keep pointers into the section and rewrite parts of it in
// place, so the module memory must stay put and writable while the tables live.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/core/block_pool.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/image_format.h"
#include "runtime/core/rb_tree.h"
#include "runtime/core/support_vector.h"
#include "runtime/core/value.h"

namespace mrvm {

class Class;
class Context;
class Runtime;

// Table, member and code kinds and the section layout: image_format.h.

// A native handler is reached at descriptor + 28 + operand.
inline constexpr uint64_t kNativeOperandBase = 28;

// The head of a method's code record, in the shape of an instruction: code
// kind, operand tag and an 8-byte operand. The native-call stubs of the
// registry have the same 16-byte head.
// Records follow each other in the image without padding, so a descriptor
// is only 4-byte aligned.
struct __attribute__((packed, aligned(4))) MethodDescriptor {
    uint32_t codeKind;
    uint32_t operandWord;
    int64_t operand;

    // The bound handler of a kCodeNative descriptor.
    NativeHandler handler() const;
    // Makes this a kCodeNative descriptor calling `handler`.
    void bindHandler(NativeHandler handler);
};
static_assert(sizeof(MethodDescriptor) == 16 && alignof(MethodDescriptor) == 4);

// Keyed type records of a module: link-slot offset (from the module memory's
// start) to the type record of that member.
struct DescriptorNode : RbNode {
    uint64_t offset;
    const uint8_t* record;
};

// What member infos need of the module that defines them: its memory (every
// relative address a section holds must land inside it) and its type
// records. Made and filled by the module loader; lives as long as the module.
struct ModuleTypes {
    uint8_t* imageBase;
    uint8_t* imageEnd;
    const uint8_t* records;   // the type-record entries; null until linked
    uint64_t recordsLength;
    uint64_t keyedCount;
    RbNode* keyedRoot;

    bool contains(const void* address, uint64_t bytes) const;
    // Enters (or overwrites) the type record of the member whose link slot is at `offset`.
    void insertKeyed(uint64_t offset, const uint8_t* record);
    const uint8_t* findKeyed(uint64_t offset) const;
    void clear();
};

// The reflection record of one member.
struct MemberInfo {
    int32_t position;            // index in its table
    uint16_t memberKind;         // MemberKind
    uint16_t infoFlags;          // kInfoModuleLevel
    const char* plainName;       // into the image, not terminated
    uint16_t plainNameLength;
    const char* signature;       // into the image, not terminated
    uint16_t signatureLength;
    const uint8_t* descriptor;   // the resolved type record; null until resolveDescriptor succeeds
    int64_t descriptorOffset;    // the link slot's value as stored in the image; -1 when none
    uint8_t* linkSlot;           // the record's 8-byte link slot; null when none
    MethodDescriptor* codeDescriptor;  // methods: the method descriptor
    void* nativeEntry;           // a callable member passed to native code: its closure's entry
    ModuleTypes* module;         // the defining module's type records

    // True when the member's type record is known; caches it in `descriptor`.
    bool resolveDescriptor();
    // The type record's flag word (its second 32-bit word); 0 without a descriptor.
    uint32_t descriptorFlags() const;
};
static_assert(sizeof(MemberInfo) == 88);

enum : uint16_t { kInfoModuleLevel = 0x02 };

// Bytes of all member infos made (88 per info, 120 for the named tables of
// the native registry). Reporting only.
extern std::atomic<uint64_t> memberInfoBytes;

// ---------------------------------------------------------------------------
// Member tables

struct EnumNameNode : RbNode {
    int64_t key;          // the constant's 8-byte payload
    const char* name;
    uint16_t length;
};

// Value-to-name map of an enum's static table, built once by Class::enumNameOf.
struct EnumNameMap {
    uint64_t count;
    RbNode* root;

    const EnumNameNode* find(int64_t key) const;
    void insert(int64_t key, const char* name, uint16_t length);
    void clear();
};

// A member table: an 80-byte block of memberTablePool, or (an instance's
// copy with cells) the tail of its cells' block. The index holds the
// addresses of the members' cells by position; the cells are the table's
// own block or cells in the module's data.
struct MemberTable {
    SupportVector<Value*> index;   // capacity kBorrowed: never freed
    uint64_t cellCount;            // cells in `cells`
    std::atomic<EnumNameMap*> nameMap;  // built under the class-reference lock; then read-only
    int32_t tableKind;
    uint32_t infoCount;            // entries of `infos`
    uint8_t* section;              // the section's count word, for re-reading the records
    Value* cells;                  // counted block of cells, or null
    MemberInfo* infos;             // one per record
    uint8_t infosBorrowed;         // the infos belong to another table
    uint8_t inCellBlock;           // an instance's copy: this table sits behind its cells and index, in their block

    // An empty table from memberTablePool (created on first use); null when no block.
    static MemberTable* create();
    // Frees the cells (releasing their content), the index, owned infos and
    // the name map, and returns the block to the pool.
    void destroy();

    uint64_t size() const { return index.count; }
    Value* cellAt(int64_t position) const {
        return position >= 0 && uint64_t(position) < index.count ? index.items[position] : nullptr;
    }

    // Reads a member section of kind 13, 14 or 15 at `section`, inside the
    // module's memory. Shared tables (static, nested) keep the image's cells;
    // the instance table gets cells of its own, the template each instance
    // copies. Answers the bytes read (8 + 64 n), or -1 when the section does
    // not fit the module's memory or a record points outside it.
    int64_t loadFromImage(Runtime* runtime, uint8_t* section, bool shared, ModuleTypes* module);

    // A copy for a new instance: own empty cells owned by the instance, the
    // same index positions and borrowed infos. A cell whose template holds a
    // class object receives a bridge binding that class to the instance.
    // Null when no block could be had.
    MemberTable* cloneFor(Context* context, const Value& instance);
    // cloneFor's rare step, out of line: the bridges of the copy's cells
    // whose template holds a class object.
    [[gnu::noinline]] void bridgeNestedClasses(MemberTable& copy, Context* context, const Value& instance) const;

    // n named empty cells: the hidden native-peer field(s) (n of 1 or 2) and
    // the named constants of a native class.
    void defineFields(const char* const* names, uint32_t n);
    void defineStaticFields(const char* const* names, uint32_t n);

    // Index entries and infos 0 .. source.size() - 1 become the source's.
    void copyInfos(const MemberTable& source);

    // n empty cells of the table's own, the index reserved to n.
    void allocateCells(uint64_t n);
    // Index capacity + n.
    void reserve(uint64_t n);
    void freeIndex();
};
static_assert(sizeof(MemberTable) == 80);

// The process-wide pool of member-table blocks, each allocation under its spin word.
extern PoolHolder memberTablePool;

// ---------------------------------------------------------------------------
// Method tables

// Method positions by name: key = the member-name id of a method whose value
// is its descriptor (or its handler, for natives), or position | 0x10000000
// for an empty position whose value is the member-name id.
struct MethodNameNode : RbNode {
    int32_t key;
    uint64_t value;
};

inline constexpr int32_t kEmptySlotKey = 0x10000000;

struct MethodTable {
    uint32_t tableKind;
    SupportVector<MethodDescriptor*> slots;   // by position; null for an empty position
    uint64_t nameCount;
    RbNode* nameRoot;
    MemberInfo* infos;
    uint32_t infoCount;
    // valueToText's cache of toString(): 0 not looked up yet, ~0 none, else the descriptor.
    std::atomic<uint64_t> textMethod;

    // An empty table (kind 0).
    static MethodTable* create();
    // Frees infos, the name tree, the slot vector and the table.
    void destroy();

    uint64_t size() const { return slots.count; }
    MethodDescriptor* at(int64_t position) const {
        return position >= 0 && uint64_t(position) < slots.count ? slots.items[position] : nullptr;
    }

    // Appends a method at the next position: with a descriptor it is entered
    // by its id, without one the position is left empty for the super class
    // to fill. The member name records the position.
    void addMethod(Runtime* runtime, int32_t id, MethodDescriptor* descriptor);
    // Enters (or overwrites) a name-tree key.
    void setName(int32_t key, uint64_t value);
    const MethodNameNode* findName(int32_t key) const;
};

// Reads a method section of kind 16 or 34 at `section` into `table`,
// binding native methods through the runtime's resolver; `abstractOut` is
// set when a method of code kind 169 was seen. Answers the bytes read, or -1
// when the section does not fit the module's memory.
int64_t linkMethodTable(MethodTable* table, Runtime* runtime, uint8_t* section, ModuleTypes* module,
                        bool& abstractOut);

// The length of the member (or method) section at `section` when it lies
// wholly inside the module's memory together with every name, signature and
// cell its records point at; -1 otherwise. The readers check this before they
// change anything.
// `shared` as for MemberTable::loadFromImage.
int64_t measureMemberSection(const uint8_t* section, const ModuleTypes* module, bool shared);
int64_t measureMethodSection(const uint8_t* section, const ModuleTypes* module);

// The handler of methods without an implementation: raises /RuntimeError
// "method not implemented!".
void methodNotImplemented(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm
