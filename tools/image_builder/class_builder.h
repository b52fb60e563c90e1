// Builders for the definition and link records that describe classes:
// member sections, method sections, class definitions (kRecordClassDefinition)
// and class-reference records (kRecordClassReferences), written through an
// ImageWriter.
//
// A class is described by value (ClassSpec) and written by ImageBuilder,
// which gives every class an image cell (the cell the class object is stored
// into once defined) so that other classes can name it as their super class
// or nested class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/image_format.h"
#include "tools/image_builder/image_writer.h"

namespace mrvm::image {

// Record, operand, table, member and code kinds are the image format's
// (runtime/core/image_format.h): the writer and the readers share one
// definition of them.

// The initial content of an image cell: a value tag and its 8-byte payload.
struct CellInit {
    uint8_t tag = 0;
    uint64_t payload = 0;
};

// One record of a member section.
struct MemberSpec {
    uint32_t kind = kMemberField;
    std::string name;        // plain name
    std::string signature;   // "/int@/Point/x", or the class path of a class member
    CellInit init;           // shared tables: the content of the member's image cell
    Label cell;              // class members: the cell to point at; invalid: found by path (value 0)
    int64_t linkSlot = -1;   // the stored link-slot value (a type-record offset)
    Label typeRecord;        // when bound: linkSlot is its offset in the type-record entries
    Label slot;              // bound to the link-slot field when given (a key of keyed type records)
};

// One record of a method section.
struct MethodSpec {
    MethodSpec(std::string methodName, std::string methodSignature, uint32_t kind = kCodeBytecode,
               uint64_t value = 0)
        : name(std::move(methodName)), signature(std::move(methodSignature)), codeKind(kind), operand(value) {}

    std::string name;
    std::string signature;
    uint32_t codeKind = kCodeBytecode;
    uint64_t operand = 0;    // the native key of code kind 2
    Label code;              // bytecode: when bound, the operand is the jump from the descriptor's end to it
    uint32_t memberKind = kMemberMethod;
    int64_t linkSlot = -1;
    Label typeRecord;        // as in MemberSpec
    Label slot;
};

// The super class of a definition.
struct ParentSpec {
    enum class Kind : uint8_t { none, classId, cell, pendingCell } kind = Kind::none;
    uint32_t classId = 0;
    Label cell;
};

struct ClassSpec {
    explicit ClassSpec(std::string path) : qualifiedName(std::move(path)) {}

    std::string qualifiedName;   // "/Point"
    std::string name;            // "Point"; empty: the last path component
    int32_t stamp = 0;
    ParentSpec parent;
    std::vector<MethodSpec> methods;
    std::vector<MethodSpec> staticMethods;
    std::vector<MemberSpec> fields;
    std::vector<MemberSpec> statics;
    std::vector<MemberSpec> nested;
    // The finalizer: an instance method's index, kInheritFinalizer (taken
    // from the super class) or kNoFinalizer.
    int32_t finalizer = kNoFinalizer;
    Label initializer;           // code run on every new object; invalid: none
    Label definitionLink;        // invalid: none

    static constexpr int32_t kNoFinalizer = -1;
    static constexpr int32_t kInheritFinalizer = -2;

    ClassSpec& field(std::string fieldName, std::string signature);
    ClassSpec& staticField(std::string fieldName, std::string signature, CellInit init = {});
    ClassSpec& method(std::string methodName, std::string signature, uint32_t codeKind = kCodeBytecode,
                      uint64_t operand = 0);
    ClassSpec& staticMethod(std::string methodName, std::string signature, uint32_t codeKind = kCodeBytecode,
                            uint64_t operand = 0);
    // A class declared inside this one, named by the cell that will hold it.
    ClassSpec& nestedClass(std::string memberName, std::string path, Label classCell);
    // A class declared inside this one, found by its path when the table is read.
    ClassSpec& nestedClassByPath(std::string memberName, std::string path);
    ClassSpec& superById(uint32_t classId);
    ClassSpec& superCell(Label classCell);
    ClassSpec& superPending(Label referenceCell);
};

// A class reference of a kind-164 record: resolved by path and stamp.
struct ClassReferenceSpec {
    std::string path;
    int32_t stamp = 0;
};

class ImageBuilder {
public:
    ImageWriter& writer() { return writer_; }

    // The image cell for a class, made on first request for its path: define
    // classes in any order and name each other's cells.
    Label classCell(const std::string& qualifiedName);

    // Writes a class definition; the label of its first byte.
    Label defineClass(const ClassSpec& spec);

    // Writes a member section (kind 13, 14 or 15); the label of its first byte.
    Label memberSection(uint32_t tableKind, const std::vector<MemberSpec>& members);
    // Writes a method section (kind 16 or 34); the label of its first byte.
    // `descriptors` (when given) receives the label of each method descriptor.
    Label methodSection(uint32_t tableKind, const std::vector<MethodSpec>& methods,
                        std::vector<Label>* descriptors = nullptr);

    // Writes a class-references record; `cells` receives the label of each
    // entry's value cell, where the resolved class is stored.
    Label classReferences(const std::vector<ClassReferenceSpec>& references, std::vector<Label>* cells = nullptr);

    ModuleMemory finish() { return writer_.finish(); }

    // The first byte of the type-record entries, bound by whoever writes
    // them; link slots that name a type record count from it.
    Label typeEntries();

private:
    void memberRecord(const MemberSpec& member);
    void linkSlot(int64_t value, Label typeRecord, Label slot);

    struct NamedCell {
        std::string path;
        Label cell;
    };
    ImageWriter writer_;
    std::vector<NamedCell> classCells_;
    Label typeEntries_;
};

} // namespace mrvm::image
