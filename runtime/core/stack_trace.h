// What a stack trace needs of the loaded modules and the native libraries,
// and the source-text cache through which it quotes source files.
//
// The trace itself and the runtime-error report are members of Context
// (formatStackTrace, printSourceExcerpt, reportRuntimeError); their bodies
// live in stack_trace.cpp. They reach the module registry and the native
// function map through traceSources(), which the registry installs; until
// then no address has a position, a module or a native name, and every
// address prints in its question-mark form.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/locks.h"
#include "runtime/core/strings.h"
#include "runtime/core/support_vector.h"

namespace mrvm {

class Runtime;

// A debug record's position word: column in bits 0-23, line in bits 24-47,
// the module's own source-file number in bits 48-63, all counted from 0.
struct SourcePosition {
    uint32_t line;
    uint32_t column;
    uint32_t file;  // the word's file number plus the module's global base index
};

inline SourcePosition decodeSourcePosition(uint64_t word, uint32_t fileBase) {
    return {static_cast<uint32_t>((word >> 24) & 0xFFFFFF), static_cast<uint32_t>(word & 0xFFFFFF),
            static_cast<uint32_t>(word >> 48) + fileBase};
}

// Whether a module's code [base, base + size) holds `address` for the trace:
// strictly inside, so the base itself and the end do not count.
inline bool codeRangeHolds(const void* base, uint64_t size, const void* address) {
    auto start = reinterpret_cast<uintptr_t>(base);
    auto at = reinterpret_cast<uintptr_t>(address);
    return at > start && at - start < size;
}

// The lines of one source file: the text split at every line feed, the line
// feeds removed. A file that ends in a line feed has an empty last line.
struct SourceLines {
    char* text;         // the decoded file, zero-terminated
    uint64_t length;
    WordVector starts;  // offset of each line in `text`

    uint64_t count() const { return starts.count; }
    std::string_view line(uint64_t k) const;
};

// The source files of one module, read at most once each and kept for the
// life of the module. A slot is filled on first use by whichever thread gets
// there first; threads that trace at the same time (servlet threads capture
// traces) wait for that one read and then share its lines. Filled slots are
// read without a lock.
class SourceTextCache {
public:
    explicit SourceTextCache(uint32_t fileCount);
    ~SourceTextCache();
    SourceTextCache(const SourceTextCache&) = delete;
    SourceTextCache& operator=(const SourceTextCache&) = delete;

    uint32_t fileCount() const { return count_; }

    // The lines of file `index`, reading `path` (UTF-8, '\' or '/'
    // separated) when the slot is empty. With consoleText a UTF-8 file is
    // made console text: its byte-order mark is dropped. Null when the index
    // is out of range or the path names a directory or cannot be read; the
    // slot then stays empty and a later call tries again.
    const SourceLines* load(uint32_t index, const char* path, bool consoleText);

private:
    std::atomic<SourceLines*>* slots_;  // null: not read yet
    uint32_t count_;
    platform::SrwLock fillLock_;        // held exclusively while a slot is filled
};

// One module's view of a source file: its path and the module's cache slot.
struct SourceFileRef {
    const char* path;  // UTF-8, zero-terminated, owned by the module
    SourceTextCache* cache;
    uint32_t index;    // the file's slot in `cache`
};

// The lookups a trace makes. The module registry and the native-library map
// install theirs; each guards its own tables.
struct TraceSources {
    // The native-library function bound at exactly `address`: its entry and
    // library names (copied under the map's lock).
    bool (*findNativeFunction)(Runtime* runtime, const void* address, ByteString& entry, ByteString& library);
    // The debug record of exactly `address` in the first module whose address
    // table has it: its position word and that module's global file base.
    bool (*findDebugRecord)(Runtime* runtime, const void* address, uint64_t* position, uint32_t* fileBase);
    // The module whose code range holds `address` (codeRangeHolds): its name
    // in UTF-8 and the address's offset from its code base, taken under the
    // registry's lock.
    bool (*findModule)(Runtime* runtime, const void* address, ByteString& name, uint64_t* offset);
    // The n-th module, in registry order, whose source-name table covers the
    // global file number `file`: the path it records and its cache slot.
    bool (*findSourceFile)(Runtime* runtime, uint32_t file, uint32_t n, SourceFileRef* out);
};

// The installed lookups; every member is callable (the defaults find nothing).
TraceSources& traceSources();

// The message box shows a report longer than this as its head and tail.
inline constexpr uint64_t kReportBoxLimit = 4096;
inline constexpr uint64_t kReportBoxPart = 1024;

} // namespace mrvm
