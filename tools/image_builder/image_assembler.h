// Writes whole image files: the 136-byte header with its checksums, the
// seven section offsets, the initialiser and method code, the definition
// records, the text records and the link records, as a plain or an LZMA
// body (with an optional icon block).
//
// Module memory layout written here:
//   [0, 136)    header
//   [136, 192)  section offsets S0 .. S6
//   [192, S0)   initialiser code (Area::init), padded to 32
//   [S0, S1)    method code (Area::code), padded to 32
//   [S1, S2)    definition records (Area::records), back to back
//   [S2, S3)    text records, value cells and raw texts (Area::data), on 16
//   [S3, end)   link records (Area::links): 156 at S3, 164 at S4, 165 at S5,
//               163 at S6, then 162 and 217; S3 lies up to 3 bytes past a
//               16-byte boundary, so that the imports of 156 are 4-aligned
// Every area but the definition and link records may carry zero padding,
// since only those two are walked record by record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/interp/instruction_set.h"
#include "tools/image_builder/class_builder.h"
#include "tools/image_builder/image_writer.h"

namespace mrvm::image {

// Header fields the caller chooses.
struct ImageOptions {
    uint32_t producerVersion = 1054;
    uint64_t appVersion = 0;
    uint32_t majorVersion = 5;
    uint32_t minorVersion = 4;
    bool compressed = false;   // LZMA "alone" body
    bool library = false;      // a library module (".mrl")
    uint64_t buildTime = 0;    // milliseconds since 1970
    uint32_t language = 0;
    std::vector<uint8_t> icon; // icon block; compressed images only
};

// One operand: a u32 descriptor and a 64-bit payload. When `target` is
// bound, the payload is written as target - origin + value, the origin being
// the end of the instruction (or, with `fromOperandEnd`, the end of this
// operand, as the exit-routine instruction counts).
struct Operand {
    uint32_t tag = 0;
    uint64_t value = 0;
    Label target;
    bool fromOperandEnd = false;

    static Operand immediate(uint8_t kind, uint64_t payload) { return {kind, payload, {}, false}; }
    static Operand integer(int32_t v) { return immediate(kOperandInt, static_cast<uint32_t>(v)); }
    static Operand local(int32_t index) { return immediate(kOperandLocal, static_cast<uint32_t>(index)); }
    static Operand reg(int32_t index) { return immediate(kOperandRegister, static_cast<uint32_t>(index)); }
    // Level in the high half, index in the low half (kinds 11, 13-16, 34).
    static Operand member(uint8_t kind, uint32_t level, uint32_t index) {
        return immediate(kind, uint64_t{level} << 32 | index);
    }
    static Operand relative(Label to) { return {kOperandCodeValue, 0, to, false}; }
    static Operand literal(Label record) { return {kOperandCodeConstant, 0, record, false}; }
    static Operand classId(uint32_t id) { return immediate(kOperandClass, id); }
};

// Opcodes the builder itself relies on, from the instruction table.
enum : uint32_t {
    kOpCall = ::mrvm::kOpCall,
    kOpNative = ::mrvm::kOpNative,
    kOpReturn = ::mrvm::kOpReturn,
    kOpProgramEntry = ::mrvm::kOpEntry,
    kOpPush = ::mrvm::kOpPush,
    kOpPrologue = ::mrvm::kOpPrologue,
    kOpModuleEntry = ::mrvm::kOpModuleEntry,
    kOpExitRoutine = ::mrvm::kOpExitRoutine,
    kOpJump = ::mrvm::kOpJump,
    kOpCompiledSwitch = ::mrvm::kOpSwitch,
    kOpPushCodeAddress = ::mrvm::kOpPushCodeAddress,
    kOpRuntimeSwitch = ::mrvm::kOpRuntimeSwitch,
};

// One text of a language-table constant: the text the program gets when its
// language id is `language`.
struct LanguageText {
    int32_t language = 0;
    std::string text;
};

// One case of a compiled switch: its key and where it leads.
struct SwitchCase {
    int64_t key = 0;
    Label target;
};

// One case of a run-time switch: an integer key or, with `isText`, a text key.
struct RuntimeSwitchCase {
    bool isText = false;
    int64_t key = 0;
    std::string text;
    Label target;
};

// Flags of a run-time switch (operand 4).
enum : uint32_t {
    kSwitchDense = 1,  // keys run without gaps: the entry is selector - first key
    kSwitchText = 2,
};

// A type record: a 16-byte head {u16 dimensions, u16 0, u16 flags, u16
// nested count, u64 class reference}, the nested records, then with flag
// 0x80 an i32 count and the extra records, with flag 0x100 an i32 length
// and the data bytes.
struct TypeRecordSpec {
    uint16_t dimensions = 0;
    uint16_t flags = 0;          // 0x80 and 0x100 are added when `extra` or `data` are not empty
    bool byClassId = false;      // flag bit 0: `classId` indexes the class table
    uint64_t classId = 0;
    Label classCell;             // otherwise, when bound: the cell, counted from the entry's base
    std::vector<TypeRecordSpec> nested;  // a method's parameters, in order
    std::vector<TypeRecordSpec> extra;
    std::vector<uint8_t> data;
};

// One entry of record 217.
struct TypeEntrySpec {
    Label key;      // a member's link slot: a keyed entry; invalid: an entry found by offset
    Label base;     // the address class cells count from; invalid: `key`
    Label record;   // bound to the type record's head when given
    TypeRecordSpec type;
};

// One entry of the member descriptor table.
struct DescriptorSpec {
    uint32_t kind = kMemberMethod;   // 18 global cell, 23 method, 31/34 relocatable cells
    std::string name;
    std::string signature;
    uint64_t cellWord0 = 0;          // kind 18: the static-field reference
    uint64_t linkWord = 0;           // the word at offset 40
    Label code;                      // kind 23: the method's code; 31, 34: the cell's target
    Label cell;                      // bound to the entry's cell (offset 32) when given
};

// A native library of record 156 with its imports.
struct NativeImportSpec {
    std::string exportName;
    std::string signature;
    std::vector<uint8_t> callDescription;  // up to 52 bytes: 0, count, return code, parameter codes
    Label call;  // when given: bound to the import's call descriptor, which calls target
};
struct NativeLibrarySpec {
    std::string name;
    uint32_t kind = kLibraryAtLink;  // or kLibraryOnDemand: loaded later
    std::vector<NativeImportSpec> imports;
    Label entry;  // when given: bound to the entry's first byte, which a class's library binding names
};

// Debug tables of record 162.
struct LineEntrySpec {
    Label code;             // position of the instruction
    uint32_t file = 0, line = 0, column = 0;
    Label method;           // invalid: outside any method
};
struct GlobalNameSpec {
    Label cell;
    std::string name;
};
struct MethodDebugSpec {
    Label code;
    std::string name, signature;
    std::vector<std::string> parameters;
};

// A finished image: the file bytes and the module memory they decode to.
struct AssembledImage {
    std::vector<uint8_t> file;
    std::vector<uint8_t> memory;
    uint64_t sections[kImageSectionCount] = {};
    std::vector<uint64_t> positions;  // module memory offset of every label

    uint64_t offsetOf(Label label) const { return positions.at(label.id); }
};

class ImageAssembler {
public:
    ImageOptions options;

    ImageWriter& writer() { return classes_.writer(); }
    ImageBuilder& classes() { return classes_; }

    // ---- code: instructions go to the selected code area
    void initCode() { writer().select(ImageWriter::Area::init); }
    void methodCode() { writer().select(ImageWriter::Area::code); }
    Label here() { return writer().here(); }
    void bind(Label label) { writer().bind(label); }
    // One instruction: the word, then the operands; `spare` bytes follow.
    Label instruction(uint32_t opcode, std::initializer_list<Operand> operands, size_t spare = 0);
    Label instruction(uint32_t opcode, const std::vector<Operand>& operands, size_t spare = 0);
    // The exit-routine instruction: its target counts from the end of operand 0.
    Label exitRoutine(Label routine);
    // A string literal (a text record) for operand kind 30.
    Label stringLiteral(std::string_view text) { return writer().textRecord(text); }
    // A byte-array constant for operand kind 30.
    Label byteArrayLiteral(std::string_view bytes) { return writer().constantRecord(kConstantByteArray, bytes); }
    // A language-table constant for operand kind 30: the texts sorted by
    // language id, the first of them the one a program of any other language
    // gets. Throws when no text is given or an id is given twice.
    Label languageTable(std::vector<LanguageText> texts);
    // The compiled switch: instruction 76 followed by its case records,
    // sorted by key here. Throws on a key given twice.
    Label compiledSwitch(const Operand& selector, std::vector<SwitchCase> cases, Label defaultTarget);
    // The run-time switch sequence: the patchable jump, the push of its
    // address, the pushed {key, target} pairs and instruction 170. Throws on
    // mixed or repeated keys, and on `dense` keys that leave gaps.
    Label runtimeSwitch(const Operand& selector, const std::vector<RuntimeSwitchCase>& cases, Label defaultTarget,
                        bool dense = false);

    // ---- definition records (Area::records)
    // A native-call record for `key` named by `signature`; it is also the
    // code of the native method, so calls may target its label.
    Label nativeCall(uint64_t key, std::string_view signature);
    // The member descriptor table; its entries land on 32-byte boundaries.
    // `cells` receives the label of each entry's 24-byte cell (offset 32).
    Label descriptorTable(const std::vector<DescriptorSpec>& entries, std::vector<Label>* cells = nullptr);
    Label defineClass(const ClassSpec& spec);

    // ---- link records (Area::links), written by build() in their order
    std::vector<NativeLibrarySpec> nativeLibraries;
    std::vector<ClassReferenceSpec> classReferences;
    std::vector<std::string> imports;
    std::vector<std::string> sourceFiles;
    std::vector<LineEntrySpec> lines;
    std::vector<GlobalNameSpec> globalNames;
    std::vector<MethodDebugSpec> methodDebug;
    bool debugTables = false;          // write record 162 even when empty
    std::vector<uint8_t> typeRecords;  // raw entries at the start of record 217
    std::vector<TypeEntrySpec> types;  // entries after them; record 217 is written when either is given

    // The cell of class reference i, once build() wrote record 164: the
    // cell labels are made up front so that code can name them.
    Label classReferenceCell(size_t index);

    // Lays out the module memory, writes header, checksums and body.
    // Throws std::runtime_error on a build fault.
    AssembledImage build();

private:
    void writeLinkRecords(Label sections[4]);
    void typeRecord(const TypeRecordSpec& type, Label base);

    ImageBuilder classes_;
    std::vector<Label> referenceCells_;
    uint64_t linkShift_ = 0;  // bytes the links area starts past a 16-byte boundary
};

// CRC-32 (zlib's) of a byte range.
uint32_t imageCrc32(const uint8_t* data, size_t size);

// LZMA "alone" stream of `data` (unknown size, end marker). Throws on failure.
std::vector<uint8_t> lzmaAloneEncode(const uint8_t* data, size_t size);

} // namespace mrvm::image
