// The image format: every number that the image writer and the image readers
// share, named once. Header-only and free of project dependencies, so that
// the image builder and the assembler use it without linking the core.
//
// All numbers are little-endian; offsets count from the first header byte
// (the module memory is the header followed by the decoded body). An
// "operand" is a u32 tag whose low byte is an operand kind, then a u64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrvm {

// ---------------------------------------------------------------------------
// Header and sections
//
//   [0, 136)     the header (ImageHeader)
//   [136, 192)   seven u64 section offsets S0 .. S6
//   [192, S0)    the module initialiser's code
//   [S0, S1)     method code
//   [S1, S2)     definition records, back to back
//   [S2, S3)     text records
//   [S3, end)    link records: 156 at S3, 164 at S4, 165 at S5, 163 at S6,
//                then 162 and 217

inline constexpr char kImageMagic[4] = {'M', 'B', '!', ' '};
inline constexpr uint64_t kImageHeaderSize = 136;          // the header; the section offsets follow it
inline constexpr uint32_t kImageSectionCount = 7;          // S0 .. S6
inline constexpr uint64_t kImageBodyStart = 192;           // the initialiser's first instruction
inline constexpr uint32_t kImageMinMajor = 5;              // the oldest language version read: 5.4
inline constexpr uint32_t kImageMinMinor = 4;
inline constexpr uint32_t kImageUnnamed10 = 4096;          // what writers put into the header word at 0x10

// Header flags.
enum : uint64_t {
    kImageCompressed = 0x1,   // the body is an LZMA "alone" stream after the icon block
    kImageLibrary = 0x2,      // a library module, not a program
};

// The header as it lies in the image (unaligned fields).
struct __attribute__((packed)) ImageHeader {
    char magic[4];                 // kImageMagic
    uint32_t producerVersion;      // not checked
    uint64_t appVersion;
    uint32_t unnamed10;            // kept, not interpreted
    uint32_t minorVersion;
    uint32_t majorVersion;
    uint64_t flags;                // kImageCompressed | kImageLibrary
    uint64_t buildTime;            // ms since 1970
    uint64_t totalSize;            // header plus decoded body
    uint32_t unnamed34;            // kept, not interpreted
    uint32_t crcA;                 // [136, total size)
    uint32_t crcB;                 // [192, S0)
    uint32_t crcC;                 // [S0, S1)
    uint32_t crcD;                 // [S1, total size)
    uint64_t iconLength;           // compressed images: the icon block's length
    uint32_t applicationLanguage;
    uint8_t reserved[52];
};
static_assert(sizeof(ImageHeader) == kImageHeaderSize);
static_assert(offsetof(ImageHeader, flags) == 0x1C && offsetof(ImageHeader, crcA) == 0x38 &&
              offsetof(ImageHeader, iconLength) == 0x48 && offsetof(ImageHeader, applicationLanguage) == 0x50);

// Indices of the section offsets.
enum ImageSection : uint32_t {
    kSectionMethodCode = 0,        // S0: method code; the initialiser ends here
    kSectionDefinitions = 1,       // S1: definition records
    kSectionTexts = 2,             // S2: text records
    kSectionLinks = 3,             // S3: link records, native libraries first
    kSectionClassReferences = 4,   // S4: record 164
    kSectionImports = 5,           // S5: record 165
    kSectionTextPool = 6,          // S6: record 163
};

// ---------------------------------------------------------------------------
// Record kinds: the u32 every definition and link record starts with

enum RecordKind : uint32_t {
    kRecordNativeCall = 2,            // native-call record (28 bytes)
    kRecordSkipped20 = 20,            // kSkippedRecordSize bytes, skipped
    kRecordSkipped25 = 25,            // the same
    kRecordSkipped26 = 26,            // the same
    kRecordNativeCallAlt = 79,        // native-call record, as kind 2
    kRecordDescriptorTable = 99,      // member descriptor table
    kRecordClassDefinition = 154,     // class definition
    kRecordText = 155,                // text (constant) record
    kRecordNativeLibraries = 156,     // native libraries and their imports
    kRecordDebugTables = 162,         // source files, lines, global names, method descriptors
    kRecordTextPool = 163,            // texts reached through other records; skipped
    kRecordClassReferences = 164,     // classes named by path and stamp
    kRecordImportedModules = 165,     // library modules the image imports
    kRecordTypeRecords = 217,         // type records of members, parameters and results
};

// ---------------------------------------------------------------------------
// Operands
//
// Operand i of an instruction lies at 4 + 12 i: a u32 descriptor whose low
// byte, read as a signed byte, is the operand kind, then the u64 payload.
// Kinds that name a member of an object take the payload as {index: low
// half, level: high half}. Kinds 19, 30 and 37 address bytes by an offset
// (in code: from the end of the instruction). A kind the operand readers do
// not know leaves the caller's value alone.

enum AddressingKind : int8_t {
    kOperandEmpty = 0,
    kOperandByte = 1,              // unsigned byte
    kOperandChar = 2,              // u16
    kOperandShort = 3,             // i16
    kOperandInt = 4,               // i32; the plain immediate of records
    kOperandLong = 5,              // 64 bits
    kOperandFloat = 6,             // 32-bit float
    kOperandDouble = 7,            // 64-bit double
    kOperandBool = 8,              // true when the 64-bit payload is not 0
    kOperandLocal = 9,             // local i32 of the current frame
    kOperandClosureCell = 11,      // receiver's closure cell (level, index)
    kOperandThis = 12,             // the receiver, or the object `level` levels out
    kOperandAuxField = 13,         // receiver's auxiliary member cell (level, index)
    kOperandField = 14,            // receiver's field (level, index)
    kOperandStaticField = 15,      // static field (level, index) of the receiver's class
    kOperandMethod = 16,           // instance method (level, index), as a long
    kOperandCodeValue = 19,        // a value cell at an offset; in records, any relative address
    kOperandPendingException = 20,
    kOperandRegister = 21,         // register number
    kOperandMarker = 23,           // operand-stack marker (tag 10) holding the i32
    kOperandCodeConstant = 30,     // a constant (text) record at an offset
    kOperandClass = 31,            // the classTable cell of a class id
    kOperandStaticMethod = 34,     // static method (level, index), as a long
    kOperandNone = 35,             // records: no value (a class head's inherited finalizer)
    kOperandCodeLong = 37,         // the 8 bytes 32 bytes into a record stored in the code
    kOperandClassReference = 39,   // records: a class-reference cell, resolved after linking
};

inline constexpr uint64_t kFirstOperandOffset = 4;   // operand 0, after the instruction word
inline constexpr uint64_t kOperandSize = 12;         // descriptor and payload
inline constexpr uint64_t kOperandPayloadOffset = 4; // the payload, inside an operand
inline constexpr uint64_t kCodeLongOffset = 32;      // kind 37 reads its long this far into the record

// Full operand tags as the compiler writes them in records.
inline constexpr uint32_t kImmediateTag = 0x04000004;    // an immediate (kind 4) of debug tables and class heads
inline constexpr uint32_t kNativeKeyTag = 0x05000013;    // the native key of a native-call record
inline constexpr uint32_t kRelativeTag = 0x13;           // a method descriptor's code operand
inline constexpr uint32_t kSignatureTag = 0x1E;          // the signature text of a native-call record

// ---------------------------------------------------------------------------
// Constant records: text records (kind 155) and the in-code constants of
// operand kind 30 share one layout.
//   0   u32   record kind (155)
//   4   u64   the cached /Array of a byte-array constant, 0 until first use
//   16  u32   0x05000000 | constant kind (low 12 bits)
//   20  u64   byte length of the text or array
//   28  ...   the bytes and one zero, or the language table: i32 count d,
//             d pairs {i32 language id, i32 text offset} sorted by id, the
//             last pair an end mark, then the zero-terminated texts; text k
//             starts at 32 + 8 d + offset k.

enum ConstantKind : uint32_t {
    kConstantString = 0,           // UTF-8 text
    kConstantByteArray = 1,        // any kind but 0 and 4 reads as a byte array
    kConstantLanguageTable = 4,    // texts by language id
};

inline constexpr uint64_t kConstantCacheOffset = 4;      // the cached array
inline constexpr uint64_t kConstantKindOffset = 16;      // the tag word holding the constant kind
inline constexpr uint64_t kConstantLengthOffset = 20;    // the byte length
inline constexpr uint64_t kConstantBytesOffset = 28;     // the bytes
inline constexpr uint64_t kLanguageCountOffset = 28;     // a language table's pair count
inline constexpr uint64_t kLanguagePairsOffset = 32;     // its first pair
inline constexpr uint64_t kLanguagePairSize = 8;         // one {id, text offset} pair
inline constexpr uint32_t kConstantKindMask = 0xFFF;     // the constant kind's bits of the tag word
inline constexpr uint32_t kConstantTag = 0x05000000;     // the tag word without the kind
inline constexpr uint64_t kTextRecordHead = kConstantBytesOffset;  // where a text record's text starts

// ---------------------------------------------------------------------------
// Definition records

// Native-call record (2, 79): u32 kind, u32 kNativeKeyTag, u64 native key,
// u32 kSignatureTag, u64 offset (from the record's end) of the signature's
// text record.
inline constexpr uint64_t kNativeCallRecordSize = 28;
inline constexpr uint64_t kNativeCallKeyOffset = 8;          // the key; the bound handler once linked
inline constexpr uint64_t kNativeCallSignatureOffset = 20;   // the signature's text record offset

// Records 20, 25 and 26.
inline constexpr uint64_t kSkippedRecordSize = 16;

// Member descriptor table (99): u32 kind, u8 n, 3 bytes, n bytes, i32 count,
// then the entries.
inline constexpr uint64_t kDescriptorEntrySize = 64;   // a cell entry
inline constexpr uint64_t kDescriptorMethodSize = 96;  // a method entry (kind 23)
inline constexpr uint64_t kDescriptorLongMethodSize = 128;  // a method entry with a 64-byte descriptor

// Class definition (154): a 116-byte head of operands, then five sections.
inline constexpr uint64_t kClassHeadSize = 116;

// Table kinds of a member or method section header.
enum TableKind : uint32_t {
    kTableNested = 13,             // nested classes
    kTableInstanceMembers = 14,    // fields
    kTableStaticMembers = 15,      // static fields
    kTableInstanceMethods = 16,    // methods
    kTableStaticMethods = 34,      // static methods
};

// Member kinds of a section record or a descriptor-table entry.
enum MemberKind : uint16_t {
    kMemberField = 18,             // in a descriptor table: a global cell
    kMemberMethod = 23,            // a method; in a descriptor table, a method entry
    kMemberClass = 31,             // a class, by its image cell
    kMemberClassReference = 34,    // a class, by a class-reference cell
};

// Code kinds of a method descriptor.
enum CodeKind : uint32_t {
    kCodeNative = 2,             // operand: the handler, relative to descriptor + 28 once bound
    kCodeNativeFunction = 3,     // a plain native function called through libffi; 64-byte descriptor
    kCodeBytecode = 78,          // operand locates the code
    kCodeUnimplemented = 79,     // becomes kCodeNative bound to methodNotImplemented
    kCodeAbstract = 169,         // no code: the slot is filled from the super class
};

// Sections: header u32 table kind, i32 count; member records of 64 bytes;
// method records of a 32-byte member head, a descriptor and a 32-byte trailer.
inline constexpr uint64_t kSectionHeaderSize = 8;
inline constexpr uint64_t kMemberRecordSize = 64;
inline constexpr uint64_t kMethodRecordHead = 32;           // the member head of a method record
inline constexpr uint64_t kMethodDescriptorSize = 32;
inline constexpr uint64_t kLongMethodDescriptorSize = 64;   // code kind 3
inline constexpr uint64_t kMethodTrailerSize = 32;          // led by the link slot

// ---------------------------------------------------------------------------
// Link records

// Class references (164): u32 kind, u32, u64 count, 16 bytes, then entries.
inline constexpr uint64_t kClassRefsHeader = 32;       // where the entries start
inline constexpr uint64_t kClassRefEntrySize = 64;
inline constexpr uint64_t kClassRefPathBase = 56;      // the path text: entry + 56 + the u64 at 8
inline constexpr uint64_t kClassRefCellOffset = 32;    // the value cell that receives the class

// Imported modules (165): u32 kind, u32, u64 count, then entries whose
// second u64 locates the module name's text record from its own end.
inline constexpr uint64_t kImportsHeader = 16;
inline constexpr uint64_t kImportEntrySize = 16;

// Kind words of a native library entry (156), low 24 bits.
enum : uint32_t {
    kLibraryAtLink = 28,           // loaded when the image is linked
    kLibraryOnDemand = 29,         // loaded later, by Library.loadLibrary
};
inline constexpr uint64_t kNativeImportSize = 128;       // one import of a native library entry
inline constexpr uint32_t kNativeImportTag = 0x17;       // the tag an import starts with
inline constexpr uint64_t kCallDescriptionSize = 52;     // an import's call description

// Debug tables (162): u32 kind, four counts as operands, then the tables.
inline constexpr uint64_t kDebugTablesHead = 52;      // where the source files start
inline constexpr uint64_t kLineEntrySize = 24;        // code offset, position word, method offset

// Type records (217: u32 kind, u32, u64 length L, L bytes of entries). An
// entry whose u16 at 2 is the keyed mark carries its key as the u64 at 8 and
// its type record 16 bytes later. A type record is a 16-byte head {u16
// dimensions, u16, u16 flags, u16 nested count, u64 class reference}, the
// nested records, then with kTypeHasExtra an i32 count and as many extra
// records, with kTypeHasData an i32 length and the data bytes.
inline constexpr uint64_t kTypeRecordsHead = 16;      // where record 217's entries start
inline constexpr uint64_t kTypeHeadSize = 16;         // a type record's head, and an entry's key head
inline constexpr uint16_t kTypeKeyedMark = 95;        // '_': the entry carries a key
inline constexpr uint16_t kTypeByClassId = 0x1;       // flag: the class reference is a class id
inline constexpr uint16_t kTypeHasExtra = 0x80;       // flag: extra records follow the nested ones
inline constexpr uint16_t kTypeHasData = 0x100;       // flag: data bytes follow

} // namespace mrvm
