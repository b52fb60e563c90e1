// Frames, locals and watches of stopped threads: the watch-name set, the
// frames of a thread held still by its runLock, the method records of the
// debug tables, and the lookups of a watch name in registers, the receiver,
// the frame's locals and the modules' globals.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "debug/view_render.h"
#include "runtime/core/interpreter_seam.h"

namespace mrvm {

class Context;
struct Value;

// Watch names: shorter names first, names of equal length by bytes; an
// inserted name equal to a member replaces it.
struct ShorterNameFirst {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};
using StringSet = std::set<std::string, ShorterNameFirst>;

// A method's debug record: where its code starts, its name, signature and
// local names in slot order.
struct MethodRecord {
    uintptr_t start = 0;
    std::string name;
    std::string signature;
    std::vector<std::string> locals;
};

// The record of the method that holds code address `address` (the nearest
// method start at or below it in the module whose code holds it), when the
// address has a line entry at or below it in that method's module.
bool findMethodRecord(const void* address, MethodRecord& out);
// Parses a method record of the debug tables (offset, total, counted name,
// signature and local names); false when it is malformed.
bool parseMethodRecord(const uint8_t* record, MethodRecord& out);

// Code position of frame n of a thread that cannot run meanwhile: the
// current instruction for 0, the return address of the n-th newest call for
// n >= 1; null when the frame does not exist.
const InstructionWord* frameCode(const Context& context, uint64_t frame);
// Receiver of frame n of such a thread: the current receiver for 0, the
// object the n-th newest caller runs on (the frame object its call keeps)
// for n >= 1; null when the frame does not exist.
const Value* frameReceiver(Context& context, uint64_t frame);
// Appends ,"stack":[...] of such a thread: one record per frame, the current
// instruction first, {"ip"; "source", "line", "column" from the line entry
// (or the native function bound there); "method", "path", "moffset" of the
// method holding the address}.
void appendStackRecords(std::string& out, Context& context);

// A registered thread held still: pinned, with its runLock taken by a
// try-lock (a running thread holds it, so a running thread is refused).
class StoppedThread {
public:
    explicit StoppedThread(uint64_t threadId);
    ~StoppedThread();
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;

    bool held() const { return held_; }
    Context* context() const { return context_; }
    // Code position of frame n: the current instruction for 0, the return
    // address of the n-th newest call for n >= 1; null when it does not exist.
    const InstructionWord* codeOf(int64_t frame) const;
    // Receiver of frame n; null when the frame does not exist.
    const Value* receiverOf(int64_t frame) const;
    // The cell of local `index` in frame n, or null.
    Value* localOf(int64_t frame, uint64_t index) const;

private:
    Context* context_ = nullptr;
    bool held_ = false;
};

// What a watch lookup needs besides the name.
struct WatchScope {
    RenderScope render;
    uint64_t threadId = 0;
    uint64_t stopSerial = 0;
    int64_t frame = 0;
};

// The lookups; each appends its entries to the JSON array `list` (opened
// with '[') and answers whether it found the name.
bool findWatchInFrame(const WatchScope& scope, const std::string& name, std::string& list);
bool findWatchInThis(const WatchScope& scope, const std::string& name, std::string& list);
bool findWatchInMembers(const RenderScope& scope, const Value& object, const std::string& name, std::string& list);
bool findWatchGlobal(const WatchScope& scope, const std::string& name, std::string& list);
// Appends a name's entries in the order of commands 18 and 23 (receiver,
// frame, globals) or of command 29 (frame, receiver, globals); a name found
// nowhere appends {"name", "error": -2}.
void evaluateWatch(const WatchScope& scope, const std::string* name, bool frameFirst, std::string& list);

// Reply 18's members for a frame: "count", "stack" and "error": 0, or
// "error": -1 alone; answers the error.
int32_t appendFrameLocals(const WatchScope& scope, std::string& out);

// A global cell rendered from a counted copy taken under its stripe.
void appendGlobalValueMembers(std::string& out, const RenderScope& scope, const Value* cell);
// Whether `cell` is a named global cell of a loaded module.
bool isGlobalCell(const Value* cell);

} // namespace mrvm
