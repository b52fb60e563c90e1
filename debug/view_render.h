// Debugger value rendering: the type text and JSON form of a value cell, and
// the table of cells handed out as object ids.
//
// A rendering is a type text T and the members of an object R ("value",
// "valuetype", "length", "address", "object_id", "thumb"), written without
// the enclosing braces so that listings can merge them into their entries.
// Every text is written with its length and as valid UTF-8 (see
// appendJsonText), so a reply is valid JSON whatever the program holds.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mrvm {

class Runtime;
class gcObject;
struct Value;

// Who keeps a rendered cell alive: an object (field, element and static
// cells), a stopped thread (locals and registers) in one stop, or a module
// (global cells, rendered from a counted copy).
struct CellHolder {
    gcObject* object = nullptr;
    uint64_t threadId = 0;
    uint64_t stopSerial = 0;
    bool global = false;              // a module's global cell: lives with its module
    const Value* shownFor = nullptr;  // the cell the id names when a copy of it is rendered
};

// The cells handed out as "object_id"s. A held cell keeps a counted
// reference on its holder object; a stack cell names its thread and the
// stop it was rendered in. At most kCapacity entries: the oldest go first.
class ObjectIdTable {
public:
    static constexpr size_t kCapacity = 65536;

    ~ObjectIdTable() { clear(); }
    // Records the cell under its holder; a holder without object or thread
    // records nothing (the id is then refused).
    void registerCell(const Value* cell, const CellHolder& holder);
    // The holder recorded for the id; false for an id never handed out.
    bool find(uint64_t id, CellHolder& out);
    // Drops every entry and its counted references (a session's end).
    void clear();

    // Stop serials: a thread's serial moves on whenever it reports itself,
    // so a stack cell of an earlier stop is refused.
    void threadReported(uint64_t threadId);
    uint64_t stopSerial(uint64_t threadId);

private:
    std::mutex lock_;
    std::unordered_map<uintptr_t, CellHolder> entries_;
    std::deque<uintptr_t> order_;  // oldest first
    std::unordered_map<uint64_t, uint64_t> serials_;
};

// What a rendering needs: the id table (null: ids are written, not recorded)
// and the runtime the values live in. Native classes are shown through their
// classes' views (runtime/core/peer_view.h).
struct RenderScope {
    Runtime* runtime = nullptr;
    ObjectIdTable* ids = nullptr;
};

// The full rendering (formatDebugValue): members of R into `members`, T into
// `type`. `brief` leaves out member and element lists; start and end pick a
// window of elements (-1: none).
void renderValueFull(const RenderScope& scope, const Value& cell, const CellHolder& holder, std::string& type,
                     std::string& members, bool brief, int64_t start, int64_t end);
// The listing form (describeValueBrief): objects and long strings reduced
// to their ids, a 64-byte thumb of a long string.
void renderValueBrief(const RenderScope& scope, const Value& cell, const CellHolder& holder, std::string& type,
                      std::string& members);
// Appends ,"type":T,"value":"<R as JSON text>" for the cell (putValue).
void appendValueMembers(std::string& out, const RenderScope& scope, const Value& cell, const CellHolder& holder);

// Whether `cell` is still one of the holder object's cells (an element of
// an array, a field or static of a class object or instance, the bound
// object or wrapped class of a bridge).
bool cellBelongsTo(gcObject* holder, const Value* cell);
// A counted copy of `cell` into `copy` (an empty cell) while the holder
// still has it: the cells above, and the element, key and value cells of a
// container (a /Vector, /List or /Map, or a class derived from one), looked
// up and copied under the container's lock by its class's view. False,
// copying nothing, when the holder no longer has the cell.
bool copyHeldCell(gcObject* holder, const Value* cell, Value& copy);

} // namespace mrvm
