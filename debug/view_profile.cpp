// The profile report of command 45: each module's per-word hit counts and
// milliseconds, by source file and line, and the methods whose first word ran.
#include "debug/view_profile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "debug/view_frames.h"
#include "debug/view_support.h"
#include "runtime/core/image_format.h"
#include "runtime/core/stack_trace.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {

namespace {

// Only the 26 ASCII letters are folded; other bytes must match exactly, so two UTF-8 names that
// differ in the case of an accented letter stay separate keys.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// An object of the report: members in the order they are first met, found
// by key without regard to ASCII case.
template <class T>
struct Members {
    std::vector<std::pair<std::string, T>> items;
    // A linear search, so the first spelling met is the one reported. The returned reference
    // points into the vector and holds only until the next key is added here, since growth moves
    // the items.
    T& findOrAdd(const std::string& key, bool* added = nullptr) {
        for (auto& item : items)
            if (sameIgnoringCase(item.first, key)) {
                if (added)
                    *added = false;
                return item.second;
            }
        if (added)
            *added = true;
        items.emplace_back(key, T{});
        return items.back().second;
    }
};

// A line entry: the position word and the file base of its module.
struct LineHit {
    uint64_t position;
    uint32_t fileBase;
};

// Matches the exact address of a word, not the nearest earlier one. The acquire load of mapsReady
// comes before the map is touched, and a module whose maps are not ready is passed over. On false,
// out is left as it was.
bool findLineEntry(ModuleRegistry& registry, uintptr_t address, LineHit& out) {
    for (uint64_t i = 0, n = registry.count(); i < n; i++) {
        ModuleRef module = registry.at(i);
        if (!module || !module->mapsReady.load(std::memory_order_acquire))
            continue;
        auto it = module->lineEntries.find(address);
        if (it != module->lineEntries.end()) {
            out = LineHit{it->second, module->globalBase};
            return true;
        }
    }
    return false;
}

// An exact match again: a word inside a method finds nothing, which is how the report tells a
// method's entry from the rest of its body.
const uint8_t* findMethodAt(ModuleRegistry& registry, uintptr_t address) {
    for (uint64_t i = 0, n = registry.count(); i < n; i++) {
        ModuleRef module = registry.at(i);
        if (!module || !module->mapsReady.load(std::memory_order_acquire))
            continue;
        auto it = module->debugEntries.find(address);
        if (it != module->debugEntries.end())
            return it->second;
    }
    return nullptr;
}

// The source-file name of a global file number; false when no module's table covers it.
bool sourceFileName(Runtime* runtime, uint32_t file, std::string& out) {
    SourceFileRef ref{};
    if (!traceSources().findSourceFile(runtime, file, 0, &ref) || !ref.path)
        return false;
    out = ref.path;
    return true;
}

} // namespace

// Walks every module's profiler table once and gathers text under two ordered maps, which are
// joined into JSON at the end. Without an installed registry the loop count is 0 and the answer is
// {}.
std::string profileReportBody(Runtime* runtime) {
    ModuleRegistry* registry = installedModuleRegistry();
    bool hasFiles = false;
    Members<Members<std::string>> files;  // file -> line -> entries (JSON array items)
    Members<std::string> functions;       // key -> members of its object
    for (uint64_t m = 0, n = registry ? registry->count() : 0; m < n; m++) {
        ModuleRef module = registry->at(m);
        if (!module || !module->memory || !module->profilerTable)
            continue;
        // A slot takes 16 bytes: a 32-bit hit count at offset 0 and 64-bit milliseconds at offset
        // 8. The division drops a partial slot at the end.
        uint64_t slots = module->profilerLength / 16;
        for (uint64_t i = 0; i < slots; i++) {
            const uint8_t* slot = module->profilerTable + i * 16;
            // Relaxed atomic loads read each counter whole even if it is being updated, but hits
            // and millis may come from slightly different moments.
            uint32_t hits = __atomic_load_n(reinterpret_cast<const uint32_t*>(slot), __ATOMIC_RELAXED);
            if (hits == 0)
                continue;
            int64_t millis = __atomic_load_n(reinterpret_cast<const int64_t*>(slot + 8), __ATOMIC_RELAXED);
            // Slot i stands for the i-th 4-byte word of the image body, so slot 3 is the word 12
            // bytes after kImageBodyStart.
            uintptr_t address = reinterpret_cast<uintptr_t>(module->memory) + kImageBodyStart + 4 * i;
            // Set for any word that ran, before its line is looked up, so "files" is written even
            // when no hit resolves to a source line.
            hasFiles = true;

            std::string functionKey;
            MethodRecord method;
            if (const uint8_t* record = findMethodAt(*registry, address); record && parseMethodRecord(record, method)) {
                char tail[32];
                // The address is split into two padded halves: 0x7F1234567890 gives
                // "-0x00007F12-34567890". The 21 characters fit the 32-byte buffer.
                std::snprintf(tail, sizeof tail, "-0x%08X-%08X", unsigned(uint64_t(address) >> 32),
                              unsigned(address & 0xFFFFFFFF));
                functionKey = method.name + "[" + method.signature + "]" + tail;
                bool added;
                std::string& members = functions.findOrAdd(functionKey, &added);
                LineHit start;
                // The position is written only when the key is new, or its members would be
                // repeated. A method without a line entry keeps an empty object.
                if (added && findLineEntry(*registry, address, start)) {
                    SourcePosition at = decodeSourcePosition(start.position, start.fileBase);
                    std::string name;
                    if (sourceFileName(runtime, at.file, name))
                        appendTextMember(members, "file", name);
                    else
                        appendNullMember(members, "file");
                    // Decoded lines and columns count from 0 and are reported from 1 here; the "r"
                    // member of a line entry below keeps the column counted from 0.
                    appendNumberMember(members, "line", int64_t(at.line) + 1);
                    appendNumberMember(members, "row", int64_t(at.column) + 1);
                }
            }

            LineHit line;
            std::string fileName;
            // A word without a line entry or a known file is left out of "files" only; its method
            // has already been recorded above, so this check must stay after that step.
            if (!findLineEntry(*registry, address, line))
                continue;
            SourcePosition at = decodeSourcePosition(line.position, line.fileBase);
            if (!sourceFileName(runtime, at.file, fileName))
                continue;
            // Several words of one line share this string, each adding one object to it, so a
            // line's hits are listed per word and not summed.
            std::string& entries = files.findOrAdd(fileName).findOrAdd(std::to_string(int64_t(at.line) + 1));
            if (!entries.empty())
                entries += ',';
            entries += '{';
            appendNumberMember(entries, "r", at.column);
            appendNumberMember(entries, "h", hits);
            appendNumberMember(entries, "t", millis);
            // Present only on the entry of a method's first word, where it repeats the key used
            // under "functions".
            if (!functionKey.empty())
                appendTextMember(entries, "proc", functionKey);
            entries += '}';
        }
    }

    // {"key": {members}, ...} of an ordered member list.
    auto objectOf = [](auto& items, auto&& membersOf) {
        std::string object = "{";
        for (auto& [key, value] : items) {
            // A length above 1 means a member already follows the opening brace, so a comma is
            // due.
            if (object.size() > 1)
                object += ',';
            appendJsonText(object, key);
            object += ':';
            object += membersOf(value);
        }
        return object + "}";
    };
    std::string out = "{";
    if (hasFiles) {
        // Two levels of objectOf: the outer one writes the files, the inner one the lines of each,
        // whose joined entries become an array.
        appendRawMember(out, "files", objectOf(files.items, [&](Members<std::string>& lines) {
                            return objectOf(lines.items, [](std::string& entries) { return "[" + entries + "]"; });
                        }));
    }
    if (!functions.items.empty())
        appendRawMember(out, "functions",
                        objectOf(functions.items, [](std::string& members) { return "{" + members + "}"; }));
    out += '}';
    return out;
}

} // namespace mrvm
