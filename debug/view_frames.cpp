/*
 * Answers questions about threads that stand still: where each frame is, what its receiver and
 * locals hold, and what a watch name means there. A code address is first matched to the module
 * whose memory contains it; that module's sorted maps then give its line entry and method record.
 * Watches and locals reach the thread through StoppedThread, which pins the context and try-locks
 * its runLock, so pointers it hands out are for use only while it lives. Results are appended as
 * JSON to the caller's string. evaluateWatch chains the lookups and stops at the first that
 * succeeds.
 */
#include "debug/view_frames.h"

#include <cstring>

#include "debug/view_support.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/global_stripes.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"
#include "runtime/core/stack_trace.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {

// ---------------------------------------------------------------------------
// Method records

namespace {

// A length-prefixed text (i32 length with its terminator, bytes, zero) at *at, below end.
bool readCounted(const uint8_t*& at, const uint8_t* end, std::string& out) {
    // The length counts the terminator: 4 followed by "abc" and a zero yields "abc" and moves `at`
    // on by 8, while length 1 is an empty text. When the bytes turn out too few, `at` has already
    // passed the length, so a caller must stop after a false.
    int32_t length;
    if (end - at < 4)
        return false;
    // Copied rather than read through a pointer, since texts of varying length leave the next
    // length unaligned.
    std::memcpy(&length, at, 4);
    at += 4;
    // Compared as a remaining distance, so a huge length never forms a pointer beyond `end`.
    if (length < 1 || end - at < length)
        return false;
    out.assign(reinterpret_cast<const char*>(at), size_t(length - 1));
    at += length;
    return true;
}

// The nearest key at or below `address`, or end().
template <class Map>
typename Map::const_iterator floorEntry(const Map& map, uintptr_t address) {
    // upper_bound gives the first key above the address, so the entry before it is the wanted one:
    // with keys 0x100 and 0x140, 0x13F gives 0x100 and 0xFF gives end(). An empty map takes the
    // end() branch too.
    auto it = map.upper_bound(address);
    return it == map.begin() ? map.end() : std::prev(it);
}

} // namespace

// Does not set out.start; methodAt takes that from the map key. On false, `out` may be partly
// overwritten.
bool parseMethodRecord(const uint8_t* record, MethodRecord& out) {
    int32_t total;
    std::memcpy(&total, record + 8, 4);
    // The total counts from the record's first byte, 12-byte header included. It is the only bound
    // on the reads below.
    if (total < 12)
        return false;
    const uint8_t* at = record + 12;
    const uint8_t* end = record + total;
    if (!readCounted(at, end, out.name) || !readCounted(at, end, out.signature))
        return false;
    out.locals.clear();
    // A malformed local ends the list but not the parse: the locals before it are kept and the
    // record still counts as good.
    for (std::string local; at < end && readCounted(at, end, local);)
        out.locals.push_back(local);
    return true;
}

namespace {

// The loaded module whose memory holds `address`, once its maps are complete.
ModuleRef moduleHolding(const void* address) {
    ModuleRegistry* registry = installedModuleRegistry();
    auto at = reinterpret_cast<uintptr_t>(address);
    // The scan ends at the first index without a module. A missing registry or a null address
    // skips the loop and gives an empty reference.
    for (uint64_t i = 0; registry && address; i++) {
        ModuleRef module = registry->at(i);
        if (!module)
            break;
        auto memory = reinterpret_cast<uintptr_t>(module->memory);
        // Testing at >= memory first keeps the unsigned subtraction from wrapping. The range is
        // half open: with memory 0x1000 and length 0x200, 0x11FF is inside and 0x1200 is not.
        if (module->mapsReady.load(std::memory_order_acquire) && at >= memory && at - memory < module->length)
            return module;
    }
    return {};
}

// The record of the method holding `at` in `module`: the nearest method
// start at or below it.
bool methodAt(const Module& module, uintptr_t at, MethodRecord& out) {
    auto method = floorEntry(module.debugEntries, at);
    if (method == module.debugEntries.end() || !parseMethodRecord(method->second, out))
        return false;
    out.start = method->first;
    return true;
}

constexpr uint64_t kLineMask = 0xFFFFFF;

// Each part can be missing on its own: an address in no module and no known native function yields
// an object with "ip" alone.
void appendFrameRecord(std::string& out, Runtime* runtime, const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    out += '{';
    appendNumberMember(out, "ip", int64_t(at));
    ModuleRef module = moduleHolding(address);
    // The line entry must match the address exactly, unlike the method lookup, which takes the
    // nearest start below. Without a module the iterator is only a placeholder, and the `module
    // &&` in the test keeps it from being compared.
    auto line = module ? module->lineEntries.find(at) : decltype(module->lineEntries)::const_iterator{};
    if (module && line != module->lineEntries.end()) {
        uint64_t word = line->second;
        uint64_t file = word >> 48;
        appendTextMember(out, "source",
                         file < module->sourcePaths.size() ? module->sourcePaths[file] : "<sources not found>");
        appendNumberMember(out, "line", int64_t((word >> 24) & kLineMask));
        appendNumberMember(out, "column", int64_t(word & kLineMask));
    } else {
        // Without a line entry the source becomes "entry@library", a part without text staying
        // empty, and line and column are 0.
        ByteString entry{}, library{};
        if (traceSources().findNativeFunction(runtime, address, entry, library)) {
            std::string source(entry.data ? entry.data : "");
            source += '@';
            source += library.data ? library.data : "";
            appendTextMember(out, "source", source);
            appendNumberMember(out, "line", 0);
            appendNumberMember(out, "column", 0);
        }
        // Released whether or not the lookup succeeded; `source` holds its own copy of the text.
        entry.destroy();
        library.destroy();
    }
    MethodRecord method;
    if (module && methodAt(*module.get(), at, method)) {
        appendTextMember(out, "method", method.name);
        appendTextMember(out, "path", method.signature);
        // The distance from the method's start, sent as decimal text: start 0x1000 and address
        // 0x1040 give "64".
        appendTextMember(out, "moffset", std::to_string(static_cast<long long>(at - method.start)));
    }
    out += '}';
}

// Whether call frame `index` borrows its frame object from a frameObjects entry.
bool frameBorrows(const Context& context, uint64_t index) {
    // Borrowing frames form a chain of one-based numbers from the newest down, 0 ending it. With
    // topBorrower 5 and items[4].lowerBorrower 2, index 1 (number 2) is reached and borrows, while
    // index 2 (number 3) is stepped over and does not. Each link must be lower than the one
    // before, or the loop would not end.
    uint64_t listed = context.topBorrower;
    while (listed > index + 1)
        listed = context.callFrames.items[listed - 1].lowerBorrower;
    return listed == index + 1;
}

} // namespace

bool findMethodRecord(const void* address, MethodRecord& out) {
    ModuleRef module = moduleHolding(address);
    auto at = reinterpret_cast<uintptr_t>(address);
    // Stricter than methodAt alone: code lying before the module's first line entry gets no
    // record, even if a method start precedes it.
    if (!module || floorEntry(module->lineEntries, at) == module->lineEntries.end())
        return false;
    return methodAt(*module.get(), at, out);
}

// ---------------------------------------------------------------------------
// Frames

const InstructionWord* frameCode(const Context& context, uint64_t frame) {
    if (frame == 0)
        return context.ip;
    if (frame > context.callFrames.count)
        return nullptr;
    // The newest call is last in the array: with 3 calls, frame 1 is items[2], frame 3 is items[0]
    // and frame 4 was refused above.
    return context.callFrames.items[context.callFrames.count - frame].returnIp;
}

// The result points into the context's own storage, so it is good only while the thread cannot
// run.
const Value* frameReceiver(Context& context, uint64_t frame) {
    if (frame == 0)
        return &context.receiver;
    if (frame > context.callFrames.count)
        return nullptr;
    uint64_t index = context.callFrames.count - frame;
    const CallFrame& call = context.callFrames.items[index];
    if (!frameBorrows(context, index))
        return &call.frameObject;
    // A borrowed entry lends the object of the entry below it: the first
    // entry that is not borrowed holds the counted cell.
    uint64_t entry = call.objectsTop - 1;
    // An objectsTop of 0 wraps to a huge index in the subtraction and so also falls back to the
    // call's own frameObject.
    if (entry >= context.frameObjects.top)
        return &call.frameObject;
    // With entries 2 and 1 borrowed and 0 not, a frame on entry 2 gets the cell of entry 0. Entry
    // 0 ends the walk without being tested.
    while (entry > 0 && isBorrowedEntry(context.frameObjects.cell(entry)))
        entry--;
    return &context.frameObjects.cell(entry);
}

void appendStackRecords(std::string& out, Context& context) {
    std::string stack = "[";
    for (uint64_t frame = 0; frame <= context.callFrames.count; frame++) {
        // A frame without a code position is left out, so a record's place in the array can be
        // lower than its frame number. The comma therefore depends on the text so far, not on the
        // frame number.
        const InstructionWord* code = frameCode(context, frame);
        if (!code)
            continue;
        if (stack.back() != '[')
            stack += ',';
        appendFrameRecord(stack, context.runtime, code);
    }
    stack += ']';
    appendRawMember(out, "stack", stack);
}

// ---------------------------------------------------------------------------
// Stopped threads

StoppedThread::StoppedThread(uint64_t threadId) {
    // Thread id 0 means no thread. The pin and the lock are separate: a running thread leaves
    // context_ set and held_ false, and the pin must still be dropped.
    context_ = threadId ? findContextPinned(threadId) : nullptr;
    held_ = context_ && context_->runLock.tryLockExclusive();
}

StoppedThread::~StoppedThread() {
    // The lock lives inside the context, so it is released before the pin that keeps the context
    // is given up.
    if (held_)
        context_->runLock.unlockExclusive();
    if (context_)
        context_->dropExternal();
}

const InstructionWord* StoppedThread::codeOf(int64_t frame) const {
    return held_ && frame >= 0 ? frameCode(*context_, uint64_t(frame)) : nullptr;
}

const Value* StoppedThread::receiverOf(int64_t frame) const {
    return held_ && frame >= 0 ? frameReceiver(*context_, uint64_t(frame)) : nullptr;
}

Value* StoppedThread::localOf(int64_t frame, uint64_t index) const {
    // The sign is tested before the cast, which would turn -1 into the largest frame number.
    if (!held_ || frame < 0 || !context_->stack)
        return nullptr;
    return context_->stack->localAt(index, uint64_t(frame));
}

// ---------------------------------------------------------------------------
// Watch lookups

namespace {

// Needs a list that already starts with '[', as back() on an empty string is undefined. The caller
// closes the brace.
void openEntry(std::string& list) {
    if (list.back() != '[')
        list += ',';
    list += '{';
}

void appendFoundEntry(std::string& list, const RenderScope& render, const std::string& name, const Value& cell,
                      const CellHolder& holder) {
    openEntry(list);
    appendTextMember(list, "name", name);
    appendNumberMember(list, "error", 0);
    appendValueMembers(list, render, cell, holder);
    list += '}';
}

// For a name that is known but has no cell to show; the entry still reports error 0.
void appendMissingCellEntry(std::string& list, const std::string& name, const char* value) {
    openEntry(list);
    appendTextMember(list, "name", name);
    appendNumberMember(list, "error", 0);
    appendTextMember(list, "type", "/");
    appendTextMember(list, "value", value);
    list += '}';
}

// A cell on the stack or in the context belongs to no object, so its holder names the thread and
// the stop instead.
CellHolder stackHolder(const WatchScope& scope) { return CellHolder{nullptr, scope.threadId, scope.stopSerial}; }

// The first field of the table named `name`, appended; true when one was.
bool findInTable(const RenderScope& render, const MemberTable* table, Object& holder, const std::string& name,
                 std::string& list) {
    if (!table || !table->infos)
        return false;
    for (uint32_t i = 0; i < table->infoCount; i++) {
        const MemberInfo& info = table->infos[i];
        // Lengths are compared first, so memcmp stays within both texts and "ab" does not match
        // "abc".
        if (!info.plainName || info.plainNameLength != name.size() ||
            std::memcmp(info.plainName, name.data(), name.size()) != 0)
            continue;
        // The cell is found by the field's position, not by its index in infos. A match without a
        // cell does not end the search; a later field of that name may have one.
        const Value* cell = table->cellAt(info.position);
        if (!cell)
            continue;
        appendFoundEntry(list, render, name, *cell, CellHolder{&holder, 0, 0});
        return true;
    }
    return false;
}

} // namespace

bool findWatchInFrame(const WatchScope& scope, const std::string& name, std::string& list) {
    StoppedThread thread(scope.threadId);
    MethodRecord method;
    if (!thread.held() || !findMethodRecord(thread.codeOf(scope.frame), method))
        return false;
    // The index in the record is also the slot number on the stack. If two locals share a name,
    // the first slot wins.
    for (uint64_t i = 0; i < method.locals.size(); i++) {
        if (method.locals[i] != name)
            continue;
        // A local without a cell still counts as found, so evaluateWatch does not go on to a
        // member or global of the same name.
        if (Value* cell = thread.localOf(scope.frame, i))
            appendFoundEntry(list, scope.render, name, *cell, stackHolder(scope));
        else
            appendMissingCellEntry(list, name, "unknow");
        return true;
    }
    return false;
}

bool findWatchInMembers(const RenderScope& scope, const Value& value, const std::string& name, std::string& list) {
    Object* object = value.tag == kTagObject ? asObject(value.payload.object) : nullptr;
    bool found = false;
    // The cap of 64 steps, each bridge unwrapped being one, ends the walk even if the links form a
    // circle.
    for (int depth = 0; object && depth < 64; depth++) {
        if (object->isBridge()) {
            object = static_cast<Instance*>(object)->wrappedObject();
            continue;
        }
        if (object->kind != kKindClass || object->isArray())
            break;
        auto* classObject = static_cast<Class*>(object);
        // A class that is not an instance has only its statics searched, and that ends the walk.
        // The search stands before `|| found`, so it runs even after an earlier hit.
        if (!classObject->isInstance())
            return findInTable(scope, classObject->statics, *classObject, name, list) || found;
        // Both tables are searched whatever the first gives, so a name in each appends two
        // entries.
        found |= findInTable(scope, classObject->members, *classObject, name, list);
        found |= findInTable(scope, classObject->statics, *classObject, name, list);
        // Made through a bridge: the walk goes on with the object it binds to.
        Object* link = classObject->parent;
        if (!link || !link->isBridge())
            break;
        object = static_cast<Instance*>(link)->outerObject();
    }
    return found;
}

bool findWatchInThis(const WatchScope& scope, const std::string& name, std::string& list) {
    static const char* const kRegisters[] = {"eax", "ebx", "ecx", "edx", "exf"};
    StoppedThread thread(scope.threadId);
    if (!thread.held())
        return false;
    Context& context = *thread.context();
    // Register names, "cf" and "ef" are tried before the receiver, so they hide members of the
    // same name and work even in a frame without a receiver object.
    for (int r = 0; r < 5; r++) {
        if (name == kRegisters[r]) {
            appendFoundEntry(list, scope.render, name, context.registers[r], stackHolder(scope));
            return true;
        }
    }
    if (name == "cf") {
        // This value is built here and not a cell of the thread, hence the empty holder.
        Value flag{};
        flag.tag = kTagByte;
        flag.payload.u8 = uint8_t(context.finallyCode);
        appendFoundEntry(list, scope.render, name, flag, CellHolder{});
        return true;
    }
    if (name == "ef") {
        appendFoundEntry(list, scope.render, name, context.pendingException, stackHolder(scope));
        return true;
    }
    const Value* receiver = thread.receiverOf(scope.frame);
    if (!receiver || receiver->tag != kTagObject || !receiver->payload.object)
        return false;
    if (name == "this") {
        appendFoundEntry(list, scope.render, name, *receiver, stackHolder(scope));
        return true;
    }
    Object* object = asObject(receiver->payload.object);
    // An array can be shown as "this", but its members are not searched.
    if (!object || object->isArray())
        return false;
    return findWatchInMembers(scope.render, *receiver, name, list);
}

void appendGlobalValueMembers(std::string& out, const RenderScope& scope, const Value* cell) {
    // The spin lock covers only the counted copy; rendering runs after its release. The copy owns
    // a count, which clear() gives back.
    Value copy{};
    {
        platform::SpinGuard guard(globalStripeOf(cell));
        copy.assign(*cell);
    }
    CellHolder holder;
    holder.global = true;
    // What is rendered is the temporary copy, so the holder carries the address of the real cell.
    holder.shownFor = cell;
    appendValueMembers(out, scope, copy, holder);
    copy.clear();
}

bool isGlobalCell(const Value* cell) {
    ModuleRegistry* registry = installedModuleRegistry();
    if (!registry)
        return false;
    for (uint64_t i = 0, n = registry->count(); i < n; i++) {
        ModuleRef module = registry->at(i);
        // The address serves only as a lookup key and is never read through, so any pointer value
        // may be asked about.
        if (module && module->mapsReady.load(std::memory_order_acquire) &&
            module->globalNames.count(reinterpret_cast<uintptr_t>(cell)))
            return true;
    }
    return false;
}

bool findWatchGlobal(const WatchScope& scope, const std::string& name, std::string& list) {
    ModuleRegistry* registry = installedModuleRegistry();
    // The thread has only to be registered, not stopped, because globals are read under their own
    // stripes.
    if (!registry || !findContext(scope.threadId))
        return false;
    // Same-named globals of several modules are all collected, and each gets its own entry.
    std::vector<const Value*> cells;
    for (uint64_t i = 0, n = registry->count(); i < n; i++) {
        ModuleRef module = registry->at(i);
        if (!module || !module->mapsReady.load(std::memory_order_acquire))
            continue;
        for (const auto& [address, text] : module->globalNames)
            if (text.data && text.length == name.size() && std::memcmp(text.data, name.data(), name.size()) == 0)
                cells.push_back(reinterpret_cast<const Value*>(address));
    }
    for (const Value* cell : cells) {
        openEntry(list);
        appendTextMember(list, "name", name);
        appendNumberMember(list, "error", 0);
        appendGlobalValueMembers(list, scope.render, cell);
        list += '}';
    }
    return !cells.empty();
}

void evaluateWatch(const WatchScope& scope, const std::string* name, bool frameFirst, std::string& list) {
    bool found = false;
    if (name) {
        // Each lookup makes its own StoppedThread and lets it go on return, so the second can take
        // the runLock again.
        if (frameFirst)
            found = findWatchInFrame(scope, *name, list) || findWatchInThis(scope, *name, list);
        else
            found = findWatchInThis(scope, *name, list) || findWatchInFrame(scope, *name, list);
        found = found || findWatchGlobal(scope, *name, list);
    }
    if (found)
        return;
    openEntry(list);
    if (name)
        appendTextMember(list, "name", *name);
    else
        appendNullMember(list, "name");
    appendNumberMember(list, "error", -2);
    list += '}';
}

int32_t appendFrameLocals(const WatchScope& scope, std::string& out) {
    StoppedThread thread(scope.threadId);
    MethodRecord method;
    // Null when the thread is not held; the test below then ends the call before it is used.
    const Value* receiver = thread.receiverOf(scope.frame);
    if (!thread.held() || !findMethodRecord(thread.codeOf(scope.frame), method)) {
        appendNumberMember(out, "error", -1);
        return -1;
    }
    // Counts the locals only: with a count of 2 the stack array has 3 entries, "this" coming
    // first.
    appendNumberMember(out, "count", int64_t(method.locals.size()));
    std::string stack = "[";
    Value none{};
    none.tag = kTagObject;
    openEntry(stack);
    appendTextMember(stack, "name", "this");
    appendValueMembers(stack, scope.render, receiver ? *receiver : none, stackHolder(scope));
    stack += '}';
    for (uint64_t i = 0; i < method.locals.size(); i++) {
        openEntry(stack);
        appendTextMember(stack, "name", method.locals[i]);
        if (Value* cell = thread.localOf(scope.frame, i)) {
            appendValueMembers(stack, scope.render, *cell, stackHolder(scope));
        } else {
            // Keeps the entry in place for a local without a cell, so entry i + 1 stays local i.
            appendTextMember(stack, "type", "/");
            appendTextMember(stack, "value", "");
        }
        stack += '}';
    }
    stack += ']';
    appendRawMember(out, "stack", stack);
    appendNumberMember(out, "error", 0);
    return 0;
}

} // namespace mrvm
