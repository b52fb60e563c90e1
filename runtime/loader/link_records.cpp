/*
 * Turns the records that follow an image's linked part into tables for the rest of the runtime.
 * linkModuleRecords reads the kind at each position and passes the record to the parser for that
 * kind; a parser checks it against the room left and answers the bytes it used, with 0 meaning
 * corrupt. The tables keep pointers into the module memory instead of copies, so that memory must
 * outlive them. buildLookupMaps works on what a walk has collected: it sorts the debug tables and
 * derives two more from them. State beyond one module is the debug base counter and the runtime's
 * queue of class references, which is pushed under a lock.
 */
#include "runtime/loader/link_records.h"
#include "runtime/core/byte_io.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/core/rb_tree.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/definition_records.h"

namespace mrvm {

namespace {

// Type records nest; deeper images are taken as corrupt rather than followed.
constexpr uint32_t kMaxTypeDepth = 64;

// The next free base for source-file numbers, shared by the modules of the process. It only grows,
// so ranges handed out do not overlap.
std::atomic<uint64_t> debugBaseCounter{0};

// A bounded cursor over one record: every read checks the room left first.
struct Cursor {
    // The next unread byte. It moves together with `room`, so `at + room` stays the end of the
    // record.
    const uint8_t* at;
    uint64_t room;

    // A refused take moves nothing.
    bool take(uint64_t n) {
        if (n > room)
            return false;
        at += n;
        room -= n;
        return true;
    }
    bool u32(uint32_t& out) {
        if (room < 4)
            return false;
        out = readAt<uint32_t>(at);
        return take(4);
    }
    bool u64(uint64_t& out) {
        if (room < 8)
            return false;
        out = readAt<uint64_t>(at);
        return take(8);
    }
    // An i32 length, then that many bytes.
    bool counted(const uint8_t*& text, int32_t& length) {
        // The length is read unsigned and tested signed: 0xFFFFFFFF becomes -1 and is refused. On
        // failure the four length bytes may already be used up and `text` set, so callers give up
        // the whole record.
        uint32_t n;
        if (!u32(n))
            return false;
        length = int32_t(n);
        text = at;
        return length >= 0 && take(n);
    }
};

uint64_t nativeLibraries(LinkedRecords& linked, uint8_t* record, uint64_t room) {
    Cursor cursor{record, room};
    uint32_t count;
    if (!cursor.take(4) || !cursor.u32(count) || int32_t(count) < 0)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The fields are read through a copy, while the outer cursor moves by the size the entry
        // declares. Bytes between the last import and that size are skipped.
        Cursor entry = cursor;
        uint64_t size;
        const uint8_t* name;
        int32_t nameLength;
        uint32_t kindWord, importCount;
        if (!entry.u64(size) || !entry.counted(name, nameLength) || !entry.u32(kindWord) || !entry.u32(importCount))
            return 0;
        // Both cursors share one end, so the difference in room is what was parsed. A 7-byte name
        // gives 8 + 4 + 7 + 4 + 4 = 27.
        uint64_t used = cursor.room - entry.room;
        // The count is tested by division first, so a huge one cannot slip through. The declared
        // size must then cover the fields and the imports, and still fit in the record.
        if (int32_t(importCount) < 0 || importCount > entry.room / kNativeImportSize ||
            size < used + uint64_t(importCount) * kNativeImportSize || !cursor.take(size))
            return 0;
        // After the four reads `entry.at` stands on the first import.
        linked.libraries.push(NativeLibraryEntry{reinterpret_cast<const char*>(name), uint32_t(nameLength),
                                                 kindWord & 0xFFFFFF, const_cast<uint8_t*>(entry.at),
                                                 importCount});
    }
    return room - cursor.room;
}

// The entries of a class-references record are resolved later without
// bounds: each path must be a terminated text inside the module memory, and
// each cell (written as a value) aligned.
bool classReferencesFit(const uint8_t* record, uint64_t count, const uint8_t* base, const uint8_t* end) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = record + kClassRefsHeader + i * kClassRefEntrySize;
        if (reinterpret_cast<uintptr_t>(entry + kClassRefCellOffset) % alignof(Value) != 0)
            return false;
        // The stored offset counts from a point inside its own entry and may be negative. With
        // that point at 1040, an offset of -40 gives 1000; a result before the base becomes a huge
        // number, which the next test refuses.
        uint64_t at = uint64_t(entry - base) + kClassRefPathBase + readAt<uint64_t>(entry + 8);   // wraps when negative
        uint64_t length = uint64_t(end - base);
        // The start is tested first because `length - at` would wrap for a start past the end.
        if (at >= length || !std::memchr(base + at, 0, length - at))
            return false;
    }
    return true;
}

// Reads four counts from the head, then four tables in fixed order: files, lines, names, methods.
// A failure part-way leaves the entries already pushed and the flag set; release clears both.
uint64_t debugTables(LinkedRecords& linked, uint8_t* base, uint8_t* record, uint64_t room) {
    if (room < kDebugTablesHead)
        return 0;
    uint64_t files = readAt<uint64_t>(record + 8);
    uint64_t lines = readAt<uint64_t>(record + 20);
    uint64_t names = readAt<uint64_t>(record + 32);
    uint64_t methods = readAt<uint64_t>(record + 44);
    Cursor cursor{record + kDebugTablesHead, room - kDebugTablesHead};
    // Every entry takes at least 4 bytes: counts beyond the room are corrupt before any allocation.
    if (files > cursor.room / 4 || lines > cursor.room / kLineEntrySize || names > cursor.room / 12 || methods > cursor.room / 12)
        return 0;
    linked.hasDebugTables = true;
    // The larger of the two counts is reserved, so 3 files and 5 methods advance the counter by 5.
    // This follows the count check, so a corrupt count does not move it.
    linked.globalBase = nextDebugBase(std::max(files, methods));
    // Keys are absolute addresses: the initialiser's start plus the code offset.
    uint64_t code = reinterpret_cast<uint64_t>(base) + kImageBodyStart;
    for (uint64_t i = 0; i < files; ++i) {
        const uint8_t* text;
        int32_t length;
        if (!cursor.counted(text, length))
            return 0;
        linked.files.push(SourceFileEntry{reinterpret_cast<const char*>(text), length, nullptr});
    }
    for (uint64_t i = 0; i < lines; ++i) {
        const uint8_t* entry = cursor.at;
        if (!cursor.take(kLineEntrySize))
            return 0;
        // The whole entry is kept beside its address, since buildLookupMaps reads the file and
        // line from it later.
        linked.lines.push(AddressEntry{code + readAt<uint64_t>(entry), entry});
    }
    for (uint64_t i = 0; i < names; ++i) {
        const uint8_t* entry = cursor.at;
        uint64_t offset;
        const uint8_t* text;
        int32_t length;
        if (!cursor.u64(offset) || !cursor.counted(text, length))
            return 0;
        linked.globals.push(AddressEntry{code + offset, entry});
    }
    for (uint64_t i = 0; i < methods; ++i) {
        const uint8_t* entry = cursor.at;
        // A descriptor's total includes its own 12 leading bytes. A smaller total, negative ones
        // included, would step back or into the same descriptor.
        if (cursor.room < 12)
            return 0;
        uint64_t offset = readAt<uint64_t>(entry);
        int32_t total = readAt<int32_t>(entry + 8);
        if (total < 12 || !cursor.take(uint64_t(total)))
            return 0;
        linked.methods.push(AddressEntry{code + offset, entry});
    }
    return room - cursor.room;
}

// One type-record entry (and its nested entries); answers its length, or 0.
uint64_t typeEntry(LinkedRecords& linked, ModuleTypes& types, const uint8_t* entries, uint64_t at, uint64_t end,
                   uint32_t depth) {
    // Callers keep `at` no greater than `end`, so the subtraction does not wrap. Top-level entries
    // have depth 0.
    if (depth > kMaxTypeDepth || end - at < kTypeHeadSize)
        return 0;
    const uint8_t* entry = entries + at;
    uint64_t key = 0;
    uint64_t record = at;
    // A keyed entry has an extra head in front that carries the key; the real record starts behind
    // it. The answered length still counts from `at`, so it covers both heads.
    if (readAt<uint16_t>(entry + 2) == kTypeKeyedMark) {
        key = readAt<uint64_t>(entry + 8);
        record += kTypeHeadSize;
        if (end - record < kTypeHeadSize)
            return 0;
    }
    uint16_t flags = readAt<uint16_t>(entries + record + 4);
    uint32_t nested = readAt<uint16_t>(entries + record + 6);
    uint64_t position = record + kTypeHeadSize;
    // Moves `position` past each nested entry. Nested entries are registered inside this call, so
    // they come before their parent in the tables.
    auto walkNested = [&](uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t size = typeEntry(linked, types, entries, position, end, depth + 1);
            if (!size)
                return false;
            position += size;
        }
        return true;
    };
    if (!walkNested(nested))
        return 0;
    if (flags & kTypeHasExtra) {
        if (end - position < 4)
            return 0;
        // The count is signed in the image; a negative one is refused before the conversion would
        // make it huge.
        int32_t extra = readAt<int32_t>(entries + position);
        position += 4;
        if (extra < 0 || !walkNested(uint64_t(extra)))
            return 0;
    }
    if (flags & kTypeHasData) {
        if (end - position < 4)
            return 0;
        int32_t data = readAt<int32_t>(entries + position);
        position += 4;
        if (data < 0 || uint64_t(data) > end - position)
            return 0;
        position += uint64_t(data);
    }
    // A key of 0 counts as no key, even behind the mark. Keyed entries are stored by address past
    // the extra head, the others by offset from the first entry.
    if (key)
        types.insertKeyed(key, entries + record);
    else
        linked.typeEntryOffsets.push(at);
    return position - at;
}

uint64_t typeRecords(LinkedRecords& linked, ModuleTypes& types, uint8_t* record, uint64_t room) {
    if (room < kTypeRecordsHead)
        return 0;
    uint64_t length = readAt<uint64_t>(record + 8);
    if (length > room - kTypeRecordsHead)
        return 0;
    const uint8_t* entries = record + kTypeRecordsHead;
    // Set before the walk; the offsets in typeEntryOffsets count from this address.
    types.records = entries;
    types.recordsLength = length;
    // Entries lie back to back and must fill the length exactly: a tail shorter than a head makes
    // typeEntry answer 0.
    for (uint64_t at = 0; at < length;) {
        uint64_t size = typeEntry(linked, types, entries, at, length, 0);
        if (!size)
            return 0;
        at += size;
    }
    return kTypeRecordsHead + length;
}

template <class T, class Less>
void sortItems(SupportVector<T>& vector, Less less) {
    // std::sort does not keep the order of equal items, so a comparison must break ties itself
    // where their order matters.
    std::sort(vector.items, vector.items + vector.count, less);
}

// Sorts by address and keeps one entry per address: the one written last.
void keepLatestPerAddress(SupportVector<AddressEntry>& entries) {
    sortItems(entries, [](const AddressEntry& a, const AddressEntry& b) {
        return a.address != b.address ? a.address < b.address : a.entry < b.entry;
    });
    // The later entry overwrites the kept one. Addresses 10, 10, 20 with entries a, b, c leave b
    // and c.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < entries.count; ++i) {
        if (kept && entries.items[kept - 1].address == entries.items[i].address)
            entries.items[kept - 1] = entries.items[i];
        else
            entries.items[kept++] = entries.items[i];
    }
    entries.count = kept;
}

} // namespace

uint64_t nextDebugBase(uint64_t advance) {
    // Answers the value before the addition: from 0, an advance of 5 answers 0 and the next call
    // 5. Relaxed order is enough because only the numbers must differ; no other data is published
    // through the counter.
    return debugBaseCounter.fetch_add(advance, std::memory_order_relaxed);
}

void LinkedRecords::release() {
    libraries.destroy();
    imports.destroy();
    files.destroy();
    lines.destroy();
    globals.destroy();
    methods.destroy();
    positions.destroy();
    globalNames.destroy();
    typeEntryOffsets.destroy();
    hasDebugTables = false;
}

bool linkModuleRecords(LinkedRecords& linked, ModuleTypes& types, Runtime* runtime, Context* context,
                       uint8_t* base, uint64_t begin, uint64_t end, const LinkHooks& hooks, bool& corrupt,
                       char* message, uint64_t capacity) {
    // Set first, so that every early return reports corruption; only a failed import and a
    // finished walk clear it.
    corrupt = true;
    if (begin > end)
        return false;
    for (uint64_t at = begin; at < end;) {
        uint8_t* record = base + at;
        uint64_t room = end - at;
        uint64_t size = 0;
        uint32_t kind = room >= 4 ? readAt<uint32_t>(record) : 0;
        switch (kind) {
        case kRecordNativeLibraries:
            size = nativeLibraries(linked, record, room);
            break;
        case kRecordDebugTables:
            size = debugTables(linked, base, record, room);
            break;
        case kRecordTextPool:
            if (room >= 12) {
                uint64_t length = readAt<uint64_t>(record + 4);
                // The length includes the 12 header bytes: 40 means 28 bytes of text. Anything
                // below 12 is refused, as 0 would never advance.
                size = length >= 12 && length <= room ? length : 0;
            }
            break;
        case kRecordClassReferences:
            if (room >= kClassRefsHeader) {
                uint64_t count = readAt<uint64_t>(record + 8);
                if (count <= (room - kClassRefsHeader) / kClassRefEntrySize &&
                    classReferencesFit(record, count, base, types.imageEnd)) {
                    size = kClassRefsHeader + kClassRefEntrySize * count;
                    // The queue belongs to the runtime, not to this module, so the push needs its
                    // lock. The record's address is queued, so the module memory must stay in
                    // place until the references are resolved.
                    platform::SrwLockGuard guard(runtime->classRefLock);
                    runtime->pendingClassRefs.push(record);
                }
            }
            break;
        case kRecordImportedModules: {
            if (room < kImportsHeader)
                break;
            uint64_t count = readAt<uint64_t>(record + 8);
            if (count > (room - kImportsHeader) / kImportEntrySize)
                break;
            bool ok = true;
            for (uint64_t i = 0; ok && i < count; ++i) {
                uint8_t* field = record + kImportsHeader + kImportEntrySize * i + 8;
                // The offset counts from the end of its own 8-byte field. For a record at 1000 the
                // first field is at 1024, and an offset of 200 leads to 1232.
                uint64_t textAt = uint64_t(field + 8 - base) + readAt<uint64_t>(field);
                uint64_t length = uint64_t(types.imageEnd - base);
                // The order matters: the head must fit before the kind and length are read, and
                // before the last subtraction.
                ok = textAt <= length && length - textAt >= kTextRecordHead &&
                     readAt<uint32_t>(base + textAt) == kRecordText &&
                     readAt<uint64_t>(base + textAt + kConstantLengthOffset) <= length - textAt - kTextRecordHead;
                if (!ok)
                    break;
                const char* name = reinterpret_cast<const char*>(base + textAt + kTextRecordHead);
                uint64_t nameLength = readAt<uint64_t>(base + textAt + kConstantLengthOffset);
                linked.imports.push(ImportedModuleName{name, nameLength});
                // The hook runs in the middle of the walk, after the name is recorded but before
                // this module's later records are read.
                if (hooks.loadImport &&
                    !hooks.loadImport(hooks.owner, context, name, nameLength, message, capacity)) {
                    corrupt = false;
                    return false;
                }
            }
            size = ok ? kImportsHeader + kImportEntrySize * count : 0;
            break;
        }
        case kRecordTypeRecords:
            size = typeRecords(linked, types, record, room);
            break;
        default:
            break;
        }
        // Unknown kinds and records that do not advance or do not fit end the walk.
        if (!size)
            return false;
        at += size;
    }
    corrupt = false;
    return true;
}

// The address maps are reduced first, so the derived maps see only the winning entries. Both
// derived counts restart at 0, which lets the function run again.
void buildLookupMaps(LinkedRecords& linked, const uint8_t* base) {
    keepLatestPerAddress(linked.lines);
    keepLatestPerAddress(linked.globals);
    keepLatestPerAddress(linked.methods);

    linked.positions.count = 0;
    for (uint64_t i = 0; i < linked.lines.count; ++i) {
        uint64_t word = readAt<uint64_t>(linked.lines.items[i].entry + 8);
        uint64_t file = (word >> 48) + linked.globalBase;
        uint64_t line = (word >> 24) & 0xFFFFFF;
        linked.positions.push(PositionEntry{file << 24 | line, linked.lines.items[i].address});
    }
    sortItems(linked.positions, [](const PositionEntry& a, const PositionEntry& b) {
        return a.fileAndLine != b.fileAndLine ? a.fileAndLine < b.fileAndLine : a.address < b.address;
    });
    // Keeps the first of each group, which after the sort is the lowest code address for that
    // line.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < linked.positions.count; ++i)
        if (!kept || linked.positions.items[kept - 1].fileAndLine != linked.positions.items[i].fileAndLine)
            linked.positions.items[kept++] = linked.positions.items[i];
    linked.positions.count = kept;

    linked.globalNames.count = 0;
    for (uint64_t i = 0; i < linked.globals.count; ++i) {
        const uint8_t* entry = linked.globals.items[i].entry;
        int32_t length = readAt<int32_t>(entry + 8);
        const char* name = reinterpret_cast<const char*>(entry + 12);
        // A closing NUL is left out of the length, so six bytes ending in one give 5. An empty
        // name is tested first, because it has no last byte.
        uint64_t textLength = length > 0 && name[length - 1] == '\0' ? uint64_t(length - 1) : uint64_t(length);
        linked.globalNames.push(GlobalNameEntry{name, textLength, linked.globals.items[i].address});
    }
    // Only names are compared; cells that share a name all stay, in no fixed order among
    // themselves.
    sortItems(linked.globalNames, [](const GlobalNameEntry& a, const GlobalNameEntry& b) {
        return compareNameKeys(a.name, a.length, b.name, b.length) < 0;
    });
    (void)base;
}

} // namespace mrvm
