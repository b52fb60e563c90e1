/*
 * Builds a complete image file from code, definition and link records that the caller has queued.
 * Instructions and definition records go straight into the areas of a shared ImageWriter as they
 * are requested, with labels standing for positions not yet known. build() then appends the link
 * records, fixes the start of each area, lets the writer resolve the labels, and adds section
 * offsets, checksums and header before the optional compression. Methods that write definition
 * records switch the writer's area and put the earlier one back, so they can be called in the
 * middle of emitting code. Call build() once and last, since it adds to the same areas.
 */
#include "tools/image_builder/image_assembler.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace mrvm::image {

namespace {

using Area = ImageWriter::Area;

constexpr uint32_t kJumpOpcode = 78;

// Rounds up to a multiple of n, which must not be zero: 202 with n = 32 gives 224, and 224 stays
// 224.
uint64_t alignUp(uint64_t value, uint64_t n) {
    return (value + n - 1) / n * n;
}

// Overwrites bytes in place and never grows the vector, so the range at .. at + n must already
// exist.
void putAt(std::vector<uint8_t>& bytes, size_t at, const void* value, size_t n) {
    std::memcpy(bytes.data() + at, value, n);
}

} // namespace

// An empty range gives 0, the value zlib starts from.
uint32_t imageCrc32(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, which may be narrower than size_t, so long ranges are
        // fed in steps of at most 1 GiB with the running checksum carried over. 2.5 GiB takes
        // three steps: 1, 1 and 0.5.
        uInt chunk = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// The whole input is handed over at once, and the output buffer grows until the encoder reports
// the end of the stream.
std::vector<uint8_t> lzmaAloneEncode(const uint8_t* data, size_t size) {
    lzma_options_lzma options;
    // lzma_lzma_preset returns true on failure, the reverse of the usual reading.
    if (lzma_lzma_preset(&options, 6))
        throw std::runtime_error("lzma: no preset");
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        throw std::runtime_error("lzma: encoder failed to start");
    // A first guess with headroom for input that doesn't compress: 1000 bytes of input get a
    // 2524-byte buffer. The 1024 keeps the buffer from being empty when size is 0.
    std::vector<uint8_t> out(size + size / 2 + 1024);
    stream.next_in = data;
    stream.avail_in = size;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    lzma_ret ret;
    // LZMA_FINISH is right from the first call because no more input will follow. LZMA_OK means
    // the stream isn't finished yet, so the loop makes room and calls again; any other result, the
    // end of the stream or an error, leaves the loop.
    while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
        // Taken before the resize: the vector may move when it grows, so next_out has to be
        // rebuilt from this count instead of being kept as a pointer.
        size_t used = out.size() - stream.avail_out;
        out.resize(out.size() * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = out.size() - used;
    }
    size_t produced = out.size() - stream.avail_out;
    // Frees the encoder's memory before the result is checked, so the throw below doesn't leak it.
    // `produced` is read first because it depends on the stream's counters.
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END)
        throw std::runtime_error("lzma: encoding failed");
    out.resize(produced);
    return out;
}

// ---------------------------------------------------------------------------
// Code

Label ImageAssembler::instruction(uint32_t opcode, std::initializer_list<Operand> operands, size_t spare) {
    return instruction(opcode, std::vector<Operand>(operands), spare);
}

// The length is known from the operand count, so the end label can be made before any operand is
// written. With two operands and no spare bytes the instruction is 4 + 2 * 12 = 28 bytes long.
// Spare bytes count towards the length, so ordinary relative targets are measured from behind
// them.
Label ImageAssembler::instruction(uint32_t opcode, const std::vector<Operand>& operands, size_t spare) {
    ImageWriter& w = writer();
    Label start = w.here();
    const int64_t length = static_cast<int64_t>(kFirstOperandOffset + kOperandSize * operands.size() + spare);
    Label end = w.offsetLabel(start, length);
    w.u32(opcode);
    for (size_t i = 0; i < operands.size(); i++) {
        const Operand& operand = operands[i];
        w.u32(operand.tag);
        // Without a target the payload is the plain value; with one, `value` becomes an addend to
        // the displacement.
        if (!operand.target.valid()) {
            w.u64(operand.value);
            continue;
        }
        // For operand i this origin is start + 4 + 12 * (i + 1): 16 for operand 0, whatever
        // follows it.
        Label origin = operand.fromOperandEnd ? w.offsetLabel(start, static_cast<int64_t>(kFirstOperandOffset + kOperandSize * (i + 1))) : end;
        // distance64 subtracts its third argument, so the value is negated to come out as target -
        // origin + value.
        w.distance64(operand.target, origin, -static_cast<int64_t>(operand.value));
    }
    w.zeros(spare);
    return start;
}

// The instruction is 4 + 12 + 4 = 20 bytes long, but its target counts from byte 16, ahead of the
// four spare bytes. Without `fromOperandEnd` the displacement would be 4 too small.
Label ImageAssembler::exitRoutine(Label routine) {
    return instruction(kOpExitRoutine, {Operand{kOperandCodeValue, 0, routine, true}}, 4);
}

// Each case record reads like a two-operand instruction: a zero word, the
// key as a long immediate, the displacement from the record's end.
Label ImageAssembler::compiledSwitch(const Operand& selector, std::vector<SwitchCase> cases, Label defaultTarget) {
    // Sorting also puts equal keys side by side, so comparing neighbours is enough to find every
    // duplicate.
    std::stable_sort(cases.begin(), cases.end(), [](const SwitchCase& a, const SwitchCase& b) { return a.key < b.key; });
    for (size_t i = 1; i < cases.size(); i++) {
        if (cases[i].key == cases[i - 1].key)
            throw std::runtime_error("switch case given twice: " + std::to_string(cases[i].key));
    }
    // The default counts from the end of the three operands, not of the table.
    Label start = instruction(kOpCompiledSwitch, {selector, Operand::integer(static_cast<int32_t>(cases.size())),
                                                  Operand{kOperandCodeValue, 0, defaultTarget, true}});
    ImageWriter& w = writer();
    // The case records must follow the instruction directly, with nothing emitted in between. The
    // instruction takes 40 bytes, so the first record spans 40 to 68 and the second 68 to 96, and
    // each target counts from the end of its own record.
    for (const SwitchCase& entry : cases) {
        // 4 bytes for the zero word, 12 for the key operand and 12 for the target operand.
        Label end = w.offsetLabel(w.here(), 28);
        w.u32(0);
        w.u32(kOperandLong);
        w.i64(entry.key);
        w.u32(kOperandCodeValue);
        w.distance64(entry.target, end);
    }
    return start;
}

// Until the first run builds the table, the jump falls through to the pushes;
// the interpreter then patches it to lead straight to instruction 170.
// The table at offset 28 of the record: i32 count d, d pairs {i32 id, i32
// text offset} (the last an end mark whose offset ends the last text), then
// the texts, each with its terminating zero. The record's length field holds
// the table's size.
Label ImageAssembler::languageTable(std::vector<LanguageText> texts) {
    if (texts.empty())
        throw std::runtime_error("a language table needs a text");
    // After sorting, the text with the lowest language id comes first, which makes it the fallback
    // for languages not listed.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const LanguageText& a, const LanguageText& b) { return a.language < b.language; });
    for (size_t i = 1; i < texts.size(); i++) {
        if (texts[i].language == texts[i - 1].language)
            throw std::runtime_error("language given twice: " + std::to_string(texts[i].language));
    }
    std::string table;
    auto putI32 = [&](int32_t value) { table.append(reinterpret_cast<const char*>(&value), 4); };
    // The count includes the end mark, so it is one more than the number of texts.
    putI32(static_cast<int32_t>(texts.size() + 1));
    // Offsets count from the first text byte, not from the start of the table. Texts "ab" and "c"
    // get offsets 0 and 3, and the end mark gets 5, because each terminating zero is counted.
    uint64_t offset = 0;
    for (const LanguageText& entry : texts) {
        putI32(entry.language);
        putI32(static_cast<int32_t>(offset));
        offset += entry.text.size() + 1;
        // Checked after adding the text, so the end mark's offset, the largest of all, is covered
        // too.
        if (offset > INT32_MAX)
            throw std::runtime_error("language table texts too long");
    }
    putI32(INT32_MAX);  // the end mark: never matched, it bounds the last text
    putI32(static_cast<int32_t>(offset));
    // Must run in the same sorted order as the loop above, or the offsets would point at the wrong
    // texts.
    for (const LanguageText& entry : texts) {
        table += entry.text;
        table += '\0';
    }
    return writer().constantRecord(kConstantLanguageTable, table);
}

// Checks the keys on a sorted copy, then emits the sequence in the caller's order. The result is
// the label of the jump, which is the entry point of the whole switch. An empty case list is
// accepted and is treated as an integer switch with count 0.
Label ImageAssembler::runtimeSwitch(const Operand& selector, const std::vector<RuntimeSwitchCase>& cases,
                                    Label defaultTarget, bool dense) {
    const bool text = !cases.empty() && cases.front().isText;
    std::vector<RuntimeSwitchCase> sorted(cases);
    // Runs before the sort because the comparison below looks only at a.isText; with mixed keys it
    // would not be a consistent order.
    for (const RuntimeSwitchCase& entry : cases) {
        if (entry.isText != text)
            throw std::runtime_error("switch mixes text and integer keys");
    }
    std::sort(sorted.begin(), sorted.end(), [](const RuntimeSwitchCase& a, const RuntimeSwitchCase& b) {
        return a.isText ? a.text < b.text : a.key < b.key;
    });
    for (size_t i = 1; i < sorted.size(); i++) {
        bool same = text ? sorted[i].text == sorted[i - 1].text : sorted[i].key == sorted[i - 1].key;
        if (same)
            throw std::runtime_error("switch case given twice: " +
                                     (text ? sorted[i].text : std::to_string(sorted[i].key)));
        // The duplicate check above has already thrown for equal keys, so the previous integer key
        // is smaller than this one and adding 1 can't overflow. Keys 3, 4, 5 pass; 3, 5 throw.
        if (dense && sorted[i].key != sorted[i - 1].key + 1)
            throw std::runtime_error("dense switch keys leave a gap");
    }
    if (dense && text)
        throw std::runtime_error("a dense switch takes integer keys");

    // A displacement of 0 counts from the end of the jump, so it leads to the next instruction,
    // the first push.
    Label jump = instruction(kOpJump, {Operand::immediate(kOperandCodeValue, 0)});
    // Gives the run-time switch the address of the jump it has to patch.
    instruction(kOpPushCodeAddress, {Operand::relative(jump)});
    // The number of pairs pushed here must equal the count operand of the run-time switch below.
    for (const RuntimeSwitchCase& entry : cases) {
        if (text)
            instruction(kOpPush, {Operand::literal(stringLiteral(entry.text))});
        else
            instruction(kOpPush, {Operand::immediate(kOperandLong, static_cast<uint64_t>(entry.key))});
        instruction(kOpPushCodeAddress, {Operand::relative(entry.target)});
    }
    const uint32_t flags = (dense ? uint32_t{kSwitchDense} : 0u) | (text ? uint32_t{kSwitchText} : 0u);
    instruction(kOpRuntimeSwitch, {Operand::immediate(kOperandLong, ~uint64_t{0}), selector,
                                   Operand::integer(static_cast<int32_t>(cases.size())),
                                   Operand::relative(defaultTarget), Operand::integer(static_cast<int32_t>(flags))});
    return jump;
}

// ---------------------------------------------------------------------------
// Definition records

Label ImageAssembler::nativeCall(uint64_t key, std::string_view signature) {
    ImageWriter& w = writer();
    Area previous = w.selected();
    w.select(Area::records);
    Label start = w.here();
    // kNativeCallRecordSize has to match the fields written below, 4 + 4 + 8 + 4 + 8 = 28 bytes,
    // because the signature's displacement counts from this label.
    Label end = w.offsetLabel(start, kNativeCallRecordSize);
    w.u32(kRecordNativeCall);
    w.u32(kNativeKeyTag);
    w.u64(key);
    w.u32(kSignatureTag);
    w.distance64(w.textRecord(signature), end);
    w.select(previous);
    return start;
}

// The head's n-byte field pads the entries onto a 32-byte boundary; the
// records area starts on one (S1 is a multiple of 32).
Label ImageAssembler::descriptorTable(const std::vector<DescriptorSpec>& entries, std::vector<Label>* cells) {
    ImageWriter& w = writer();
    Area previous = w.selected();
    w.select(Area::records);
    Label start = w.here();
    // The fixed part of the head is 12 bytes before the padding and 4 for the count after it. If
    // the area holds 40 bytes, 40 + 16 = 56 leaves 24 over, so 8 bytes of padding put the first
    // entry at 64.
    size_t pad = (32 - (w.size() + 12 + 4) % 32) % 32;
    // The number of bytes between this head's fixed 12 bytes and the entries: the padding plus the
    // 4-byte count. It is at most 4 + 31 = 35, so it fits the byte.
    uint8_t skipped = static_cast<uint8_t>(4 + pad);
    w.u32(kRecordDescriptorTable);
    w.u8(skipped);
    w.zeros(3);
    w.u32(10);
    w.zeros(pad);
    w.i32(static_cast<int32_t>(entries.size()));
    for (const DescriptorSpec& entry : entries) {
        Label head = w.here();
        w.u32(entry.kind);
        w.relative64(w.zeroTerminated(entry.name));
        w.u16(static_cast<uint16_t>(entry.name.size()));
        w.u16(0);
        w.relative64(w.zeroTerminated(entry.signature));
        w.u16(static_cast<uint16_t>(entry.signature.size()));
        w.zeros(6);
        // A cell label supplied by the caller is bound here, so code emitted earlier may already
        // refer to it; otherwise a new one is made for `cells`.
        Label cell = entry.cell.valid() ? entry.cell : w.newLabel();
        w.bind(cell);
        if (cells)
            cells->push_back(cell);
        // Method entries have a different size and layout: their link word lies at offset 64 of
        // the entry, where the other kinds have it at 40.
        if (entry.kind == kMemberMethod) {
            // The head is a jump to the method's code, as in method sections.
            w.u32(kJumpOpcode);
            w.u32(kRelativeTag);
            if (entry.code.valid())
                w.distance64(entry.code, cell, 16);
            else
                w.u64(0);
            w.zeros(16);
            w.u64(entry.linkWord);
            // 72 bytes are written up to here: 32 before the cell, 16 of jump, 16 of zeros and the
            // link word. The rest fills the entry up to its fixed size.
            w.zeros(kDescriptorMethodSize - 72);
            continue;
        }
        if ((entry.kind == kMemberClass || entry.kind == kMemberClassReference) && entry.code.valid())
            w.distance64(entry.code, cell);  // relocated: the cell's first word points at the target
        else
            w.u64(entry.cellWord0);
        w.u64(entry.linkWord);
        w.zeros(kDescriptorEntrySize - 48);
        (void)head;
    }
    w.select(previous);
    return start;
}

// The class builder writes into whichever area is selected, so the records area is chosen around
// the call.
Label ImageAssembler::defineClass(const ClassSpec& spec) {
    ImageWriter& w = writer();
    Area previous = w.selected();
    w.select(Area::records);
    Label start = classes_.defineClass(spec);
    w.select(previous);
    return start;
}

// ---------------------------------------------------------------------------
// Link records

Label ImageAssembler::classReferenceCell(size_t index) {
    // Labels are made for all lower indices as well, so an index keeps the same label whether code
    // or writeLinkRecords asks for it first.
    while (referenceCells_.size() <= index)
        referenceCells_.push_back(writer().newLabel());
    return referenceCells_[index];
}

// Appends the link records in their fixed order and leaves the position of each of the first four
// in `sections`. It also sets linkShift_, which build() needs to place the area, and adds names
// and signatures to other areas, so it must run before area sizes are measured.
void ImageAssembler::writeLinkRecords(Label sections[4]) {
    ImageWriter& w = writer();
    w.select(Area::links);
    // Module memory offset 192: the first byte of the initialiser code.
    Label origin = w.offsetLabel(w.here(Area::init), -static_cast<int64_t>(w.size(Area::init)));

    // 156: each import's call descriptor is an instruction, which must lie
    // on a 4-byte boundary, so the links area starts `linkShift_` bytes past
    // a 16-byte boundary and every entry is padded up to where the next
    // entry's imports land on one; the last is padded so that the records
    // after keep their cells on 8-byte boundaries. `at` follows the
    // address modulo 8.
    sections[0] = w.here();
    w.u32(kRecordNativeLibraries);
    w.i32(static_cast<int32_t>(nativeLibraries.size()));
    auto importsFrom = [](const NativeLibrarySpec& library) { return 8 + 4 + library.name.size() + 8; };
    // The first imports start 8 bytes of record head plus importsFrom bytes into the area. With a
    // 5-letter library name that is 8 + 25 = 33, so a shift of 3 brings them to 36.
    linkShift_ = nativeLibraries.empty() ? 0 : (4 - (8 + importsFrom(nativeLibraries[0])) % 4) % 4;
    uint64_t at = linkShift_ + 8;
    for (size_t k = 0; k < nativeLibraries.size(); k++) {
        const NativeLibrarySpec& library = nativeLibraries[k];
        uint64_t size = importsFrom(library) + kNativeImportSize * library.imports.size();
        uint64_t end = at + size;
        // Padding is added behind an entry, where it moves the next one. Continuing the 5-letter
        // example with one 128-byte import: the entry is 153 bytes long, starts at 11 and ends at
        // 164, so as the last entry it gets 4 bytes of padding to reach 168.
        uint64_t padded = k + 1 < nativeLibraries.size()
                              ? size + (4 - (end + importsFrom(nativeLibraries[k + 1])) % 4) % 4
                              : size + (8 - end % 8) % 8;
        at = (at + padded) % 8;
        if (library.entry.valid())
            w.bind(library.entry);
        // The stored size includes the padding, so adding it to the entry's start gives the start
        // of the next entry.
        w.u64(padded);
        w.i32(static_cast<int32_t>(library.name.size()));
        w.bytes(library.name.data(), library.name.size());
        w.u32(library.kind);
        w.i32(static_cast<int32_t>(library.imports.size()));
        // Each pass must write exactly kNativeImportSize bytes, since `size` was computed from it.
        // The call descriptor begins 32 bytes into the import, so it is 4-aligned whenever the
        // import is.
        for (const NativeImportSpec& import : library.imports) {
            if (import.callDescription.size() > kCallDescriptionSize)
                throw std::runtime_error("call description longer than 52 bytes");
            w.u32(kNativeImportTag);
            w.relative64(w.zeroTerminated(import.exportName));
            w.u32(static_cast<uint32_t>(import.exportName.size()));
            w.relative64(w.zeroTerminated(import.signature));
            w.u32(static_cast<uint32_t>(import.signature.size()));
            w.u32(0);
            if (import.call.valid())
                w.bind(import.call);
            w.u32(3);
            w.u32(0);
            w.u64(0);
            w.bytes(import.callDescription.data(), import.callDescription.size());
            w.zeros(kCallDescriptionSize - import.callDescription.size());
            w.u32(0);
            w.zeros(24);
        }
        w.zeros(padded - size);
    }

    // 164: entries of 64 bytes; the path text at entry + 56 + the u64 at 8.
    sections[1] = w.here();
    w.u32(kRecordClassReferences);
    w.u32(0);
    // The head is 32 bytes and the value cell lies 32 bytes into each 64-byte entry, so the cells
    // are 8-aligned as long as the record itself starts on such a boundary.
    w.u64(classReferences.size());
    w.zeros(16);
    for (size_t i = 0; i < classReferences.size(); i++) {
        Label entry = w.here();
        w.u32(0);
        w.u32(0);
        w.distance64(w.zeroTerminated(classReferences[i].path), entry, 56);
        w.u32(0);
        w.i32(classReferences[i].stamp);
        w.u64(0);
        w.bind(classReferenceCell(i));
        w.zeros(32);
    }
    // The loop above needs one label per reference; more than that means classReferenceCell was
    // asked for an index that has no entry, and its label would stay unbound.
    if (referenceCells_.size() > classReferences.size())
        throw std::runtime_error("a class reference cell names no class reference");

    // 165: the second u64 of an entry locates the name's text record from its own end.
    sections[2] = w.here();
    w.u32(kRecordImportedModules);
    w.u32(0);
    w.u64(imports.size());
    for (const std::string& name : imports) {
        w.u64(0);
        Label end = w.offsetLabel(w.here(), 8);
        w.distance64(w.textRecord(name), end);
    }

    // 163: an empty text pool.
    sections[3] = w.here();
    w.u32(kRecordTextPool);
    w.u64(16);
    w.u32(0);

    // The record is optional: any one filled table, or debugTables, brings in all four counts,
    // with zeros for the empty tables.
    if (debugTables || !sourceFiles.empty() || !lines.empty() || !globalNames.empty() || !methodDebug.empty()) {
        w.u32(kRecordDebugTables);
        w.operand(kImmediateTag, sourceFiles.size());
        w.operand(kImmediateTag, lines.size());
        w.operand(kImmediateTag, globalNames.size());
        w.operand(kImmediateTag, methodDebug.size());
        auto counted = [&](const std::string& text) {
            // The length counts the terminating zero: "ab" is stored as 3 followed by three bytes.
            w.i32(static_cast<int32_t>(text.size() + 1));
            w.bytes(text.data(), text.size());
            w.u8(0);
        };
        for (const std::string& file : sourceFiles)
            counted(file);
        for (const LineEntrySpec& line : lines) {
            w.distance64(line.code, origin);
            w.u64(uint64_t{line.column & 0xFFFFFF} | uint64_t{line.line & 0xFFFFFF} << 24 |
                  uint64_t{line.file & 0xFFFF} << 48);
            if (line.method.valid())
                w.distance64(line.method, origin);
            else
                w.u64(~uint64_t{0});
        }
        for (const GlobalNameSpec& global : globalNames) {
            w.distance64(global.cell, origin);
            counted(global.name);
        }
        for (const MethodDebugSpec& method : methodDebug) {
            w.distance64(method.code, origin);
            // The size covers the whole entry, including the 8-byte code position and this 4-byte
            // field itself (the 12). Name "f" and a two-letter signature without parameters give
            // 12 + 6 + 7 = 25.
            size_t total = 12 + 4 + method.name.size() + 1 + 4 + method.signature.size() + 1;
            for (const std::string& parameter : method.parameters)
                total += 4 + parameter.size() + 1;
            w.i32(static_cast<int32_t>(total));
            counted(method.name);
            counted(method.signature);
            for (const std::string& parameter : method.parameters)
                counted(parameter);
        }
    }

    if (!typeRecords.empty() || !types.empty()) {
        // Keys count from the start of module memory, header included, while the debug positions
        // above count from the initialiser code.
        Label memoryStart = w.offsetLabel(origin, -static_cast<int64_t>(kImageBodyStart));
        // Binding this label gives the class builder's link slots their zero point, so slots that
        // name a type record need this record to be written.
        Label entries = classes_.typeEntries();
        Label end = w.newLabel();
        w.u32(kRecordTypeRecords);
        w.u32(0);
        w.distance64(end, entries);
        w.bind(entries);
        w.bytes(typeRecords.data(), typeRecords.size());
        for (const TypeEntrySpec& entry : types) {
            // A keyed entry has a 16-byte prefix ahead of the type record. `record` is bound after
            // the prefix, so a label always names the record's head.
            if (entry.key.valid()) {
                w.u16(0);
                w.u16(kTypeKeyedMark);
                w.u32(0);
                w.distance64(entry.key, memoryStart);
            }
            if (entry.record.valid())
                w.bind(entry.record);
            typeRecord(entry.type, entry.base.valid() ? entry.base : entry.key);
        }
        w.bind(end);
    }
}

// Writes one record and, by recursion, those inside it. The same base is passed down, so every
// class cell in the tree counts from the entry's base and not from the record that names it.
void ImageAssembler::typeRecord(const TypeRecordSpec& type, Label base) {
    ImageWriter& w = writer();
    uint16_t flags = type.flags;
    // byClassId alone decides this bit, whatever the caller put in flags. The extra and data bits
    // are only ever added: a caller who sets one with an empty list gets a count of 0 written.
    flags = static_cast<uint16_t>((flags & ~kTypeByClassId) | (type.byClassId ? kTypeByClassId : 0));
    if (!type.extra.empty())
        flags |= kTypeHasExtra;
    if (!type.data.empty())
        flags |= kTypeHasData;
    // The count is stored in 16 bits and would wrap silently beyond this.
    if (type.nested.size() > UINT16_MAX)
        throw std::runtime_error("a type record nests at most 65535 records");
    w.u16(type.dimensions);
    w.u16(0);
    w.u16(flags);
    w.u16(static_cast<uint16_t>(type.nested.size()));
    // Exactly one 8-byte word is written in every case, which keeps the head at 16 bytes. 0 stands
    // for no class.
    if (type.byClassId) {
        w.u64(type.classId);
    } else if (type.classCell.valid()) {
        if (!base.valid())
            throw std::runtime_error("a type record names a class cell but has no base");
        w.distance64(type.classCell, base);
    } else {
        w.u64(0);
    }
    for (const TypeRecordSpec& nested : type.nested)
        typeRecord(nested, base);
    if (flags & kTypeHasExtra) {
        w.i32(static_cast<int32_t>(type.extra.size()));
        for (const TypeRecordSpec& extra : type.extra)
            typeRecord(extra, base);
    }
    if (flags & kTypeHasData) {
        w.i32(static_cast<int32_t>(type.data.size()));
        w.bytes(type.data.data(), type.data.size());
    }
}

// ---------------------------------------------------------------------------
// The image

AssembledImage ImageAssembler::build() {
    ImageWriter& w = writer();
    if (options.compressed == false && !options.icon.empty())
        throw std::runtime_error("an icon block needs a compressed body");
    Area previous = w.selected();
    // The link records come first because they still add to the data and links areas; every offset
    // below depends on the final sizes.
    Label linkSections[4];
    writeLinkRecords(linkSections);
    w.select(previous);

    uint64_t starts[ImageWriter::kAreaCount] = {};
    auto start = [&](Area area) -> uint64_t& { return starts[static_cast<size_t>(area)]; };
    start(Area::init) = kImageBodyStart;
    // With 10 bytes of initialiser code, 192 + 10 = 202 is rounded up to 224.
    const uint64_t s0 = alignUp(kImageBodyStart + w.size(Area::init), 32);
    start(Area::code) = s0;
    const uint64_t s1 = alignUp(s0 + w.size(Area::code), 32);
    start(Area::records) = s1;
    // Left unaligned: S2 marks the exact end of the definition records, and only the data area's
    // own start is rounded up.
    const uint64_t s2 = s1 + w.size(Area::records);
    start(Area::data) = alignUp(s2, 16);
    // Must add the same shift that writeLinkRecords assumed, or the imports would lose their
    // alignment.
    const uint64_t s3 = alignUp(start(Area::data) + w.size(Area::data), 16) + linkShift_;
    start(Area::links) = s3;
    const uint64_t total = s3 + w.size(Area::links);

    AssembledImage image;
    image.memory = w.place(starts, total, &image.positions);
    std::vector<uint8_t>& m = image.memory;
    // The last three offsets aren't known from area sizes; they are filled in from the label
    // positions that place() has just resolved.
    uint64_t sections[kImageSectionCount] = {s0, s1, s2, s3, 0, 0, 0};
    for (int i = 0; i < 3; i++)
        sections[kSectionClassReferences + i] = image.positions.at(linkSections[1 + i].id);
    std::memcpy(image.sections, sections, sizeof sections);
    putAt(m, kImageHeaderSize, sections, sizeof sections);

    ImageHeader header{};
    std::memcpy(header.magic, kImageMagic, sizeof header.magic);
    header.producerVersion = options.producerVersion;
    header.appVersion = options.appVersion;
    header.unnamed10 = kImageUnnamed10;
    header.minorVersion = options.minorVersion;
    header.majorVersion = options.majorVersion;
    header.flags = (options.compressed ? uint64_t{kImageCompressed} : 0) | (options.library ? uint64_t{kImageLibrary} : 0);
    header.buildTime = options.buildTime;
    header.totalSize = total;
    header.iconLength = options.icon.size();
    header.applicationLanguage = options.language;
    // Taken over the finished memory, so the section offsets must already be in place. The header
    // lies outside all four ranges and can be written afterwards. The checksums describe the
    // uncompressed bytes even when the file is compressed.
    header.crcA = imageCrc32(m.data() + kImageHeaderSize, total - kImageHeaderSize);
    header.crcB = imageCrc32(m.data() + kImageBodyStart, s0 - kImageBodyStart);
    header.crcC = imageCrc32(m.data() + s0, s1 - s0);
    header.crcD = imageCrc32(m.data() + s1, total - s1);
    putAt(m, 0, &header, sizeof header);

    if (!options.compressed) {
        image.file = m;
        return image;
    }
    // The header stays uncompressed at the front of the file, followed by the icon block and then
    // this stream, which starts with the section offsets. iconLength in the header tells where the
    // stream begins.
    std::vector<uint8_t> body = lzmaAloneEncode(m.data() + kImageHeaderSize, total - kImageHeaderSize);
    image.file.reserve(kImageHeaderSize + options.icon.size() + body.size());
    image.file.insert(image.file.end(), m.begin(), m.begin() + kImageHeaderSize);
    image.file.insert(image.file.end(), options.icon.begin(), options.icon.end());
    image.file.insert(image.file.end(), body.begin(), body.end());
    return image;
}

} // namespace mrvm::image
