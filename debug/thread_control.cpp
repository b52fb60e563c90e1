#include "debug/thread_control.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/debuggee_client.h"
#include "debug/view_frames.h"
#include "debug/view_render.h"
#include "debug/view_support.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {

namespace {

void sendErrorReply(MDebuggeeClient& client, uint16_t command, uint64_t tag, int error) {
    char body[16];
    int length = std::snprintf(body, sizeof body, "{\"error\":%d}", error);
    client.sendDebugFrame(command, tag, body, uint32_t(length));
}

// ---------------------------------------------------------------------------
// Exceptions

// The type text of the exception's brief rendering (the class name of an
// object), and the rendering's members into `members` when asked.
std::string exceptionType(Runtime* runtime, const Value& exception, std::string* members = nullptr) {
    std::string type, rendered;
    renderValueFull(RenderScope{runtime, nullptr}, exception, CellHolder{}, type, rendered, true, -1, -1);
    if (members)
        *members = std::move(rendered);
    return type;
}

// The thread's instruction address as "0x" and 16 hexadecimal digits.
std::string instructionAddress(const Context& context) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%016" PRIX64, uint64_t(reinterpret_cast<uintptr_t>(context.ip)));
    return address;
}

// {the exception's brief rendering, "name": its type text, "address": the
// thread's instruction, "msg": the exception's first field when it is a
// string}.
void appendException(std::string& out, Context& context, const Value& exception) {
    std::string_view message;
    if (exception.tag == kTagObject && exception.payload.object) {
        Object* object = asObject(exception.payload.object);
        const Value* first = object && !object->isArray() ? object->getFieldCell(0, 0) : nullptr;
        if (first && first->tag == kTagString && first->payload.text)
            message = std::string_view(first->payload.text, first->length);
    }
    std::string members;
    std::string type = exceptionType(context.runtime, exception, &members);
    std::string record = "{" + members;
    appendTextMember(record, "name", type);
    appendTextMember(record, "address", instructionAddress(context));
    appendTextMember(record, "msg", message);
    record += '}';
    appendRawMember(out, "exception", record);
}

} // namespace

// ---------------------------------------------------------------------------
// Breakpoints

std::string foldSourcePath(std::string_view path) {
    std::vector<std::string_view> parts;
    bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    size_t start = rooted ? 1 : 0;
    size_t kept = 0;  // components that a ".." may take away
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (kept > 0) {
                parts.pop_back();
                kept--;
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else if (part != "." && !(part.empty() && end == path.size() && !parts.empty())) {
            parts.push_back(part);
            kept++;
        }
        start = end + 1;
    }
    std::string folded = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            folded += '/';
        folded += parts[i];
    }
    return folded;
}

void placeBreakpointIn(Module& module, const std::string& foldedPath, uint32_t line, bool set,
                       BreakpointPlacement& placement) {
    if (!module.mapsReady.load(std::memory_order_acquire))
        return;
    size_t index = 0;
    while (index < module.sourcePaths.size() && foldedPath != module.sourcePaths[index])
        index++;
    if (index == module.sourcePaths.size() || module.positions.empty())
        return;
    uint64_t fileKey = uint64_t(module.globalBase) + index;
    uint64_t key = fileKey << 32 | line;
    // The line itself, else the nearest below, else the nearest above.
    auto chosen = module.positions.upper_bound(key);
    if (chosen != module.positions.begin())
        --chosen;
    if (chosen->first >> 32 != fileKey)
        return;
    std::atomic_ref<InstructionWord> word(*reinterpret_cast<InstructionWord*>(chosen->second));
    if (set)
        word.fetch_or(kBreakpointMark, std::memory_order_relaxed);
    else
        word.fetch_and(~kBreakpointMark, std::memory_order_relaxed);
    placement.placed = true;
    placement.line = uint32_t(chosen->first);
}

BreakpointPlacement placeBreakpoint(ModuleRegistry& registry, std::string_view path, uint32_t line, bool set) {
    BreakpointPlacement placement;
    std::string folded = foldSourcePath(path);
    for (uint64_t i = 0;; i++) {
        ModuleRef module = registry.at(i);
        if (!module)
            break;
        placeBreakpointIn(*module.get(), folded, line, set, placement);
    }
    return placement;
}

// ---------------------------------------------------------------------------
// Thread records

void appendThreadDetails(std::string& out, Context& context, const Value* exception, bool withStack) {
    if (exception)
        appendException(out, context, *exception);
    if (!withStack && !context.waitingForDebugger.load())
        return;
    if (context.runLock.tryLockExclusive()) {
        appendStackRecords(out, context);
        context.runLock.unlockExclusive();
    } else if (context.inNativeWait || context.blockedOnLock) {
        // Leaving the call or the lock clears the mark under waitLock, which
        // the caller holds: the stack stays as it is while it is read.
        appendStackRecords(out, context);
    }
}

std::string exceptionMessage(Context& context, const Value& exception) {
    return "Exception: " + exceptionType(context.runtime, exception) + " at address:" + instructionAddress(context);
}

// ---------------------------------------------------------------------------
// Commands

// Pause: the thread stops at its next instruction. A thread already stopped,
// or blocked in a native call or on a lock, is reported at once.
void MDebuggeeClient::commandPause(uint64_t tag, JsonEntry*) {
    Context* context = findContextPinned(tag);
    if (!context)
        return;
    context->waitLock.lockExclusive();
    bool report = context->waitingForDebugger.load() || context->inNativeWait || context->blockedOnLock;
    context->stopRequested.store(1);
    if (report)
        sendThreadsEvent(context, nullptr, kThreadsEventState, true);
    context->resumeCondition.wakeAll();
    context->waitLock.unlockExclusive();
    context->dropExternal();
}

void MDebuggeeClient::commandResume(uint64_t tag, JsonEntry*) {
    Context* context = findContextPinned(tag);
    if (!context) {
        sendErrorReply(*this, kDebugResume, tag, -1);
        return;
    }
    context->waitLock.lockExclusive();
    context->stepMode = 0;
    context->stopRequested.store(0);
    context->resumeCondition.wakeAll();
    context->waitLock.unlockExclusive();
    context->dropExternal();
    sendErrorReply(*this, kDebugResume, tag, 0);
}

void MDebuggeeClient::resumeHeldThreads() {
    std::vector<Context*> contexts;
    threadRegistry.forEachContext(
        [](Context* context, void* data) {
            context->addExternal();
            static_cast<std::vector<Context*>*>(data)->push_back(context);
        },
        &contexts);
    for (Context* context : contexts) {
        context->waitLock.lockExclusive();
        // A running thread reads its step fields without this lock: its
        // step is dropped when it stops (sendThreadsEvent).
        if (context->waitingForDebugger.load())
            context->stepMode = 0;
        context->stopRequested.store(0);
        context->resumeCondition.wakeAll();
        context->waitLock.unlockExclusive();
        context->dropExternal();
    }
}

// Steps 3 (into), 4 (over) and 5 (out): the step starts from the thread's
// current line and depth when it is stopped on an instruction with a line
// entry; otherwise the previous start stays.
void MDebuggeeClient::commandStep(uint32_t mode, uint64_t tag) {
    Context* context = findContextPinned(tag);
    if (!context) {
        sendErrorReply(*this, uint16_t(mode), 0, -1);
        return;
    }
    context->waitLock.lockExclusive();
    context->stepMode = int32_t(mode);
    if (context->runLock.tryLockExclusive()) {
        CodeMapEntry entry{};
        if (context->ip && contextHooks().findCodeEntry(context->runtime, context->ip, &entry)) {
            context->stepLine = entry.line;
            context->stepFile = entry.file;
            context->stepDepth = int32_t(context->callFrames.count);
        }
        context->runLock.unlockExclusive();
    }
    context->stopRequested.store(0);
    context->resumeCondition.wakeAll();
    context->waitLock.unlockExclusive();
    context->dropExternal();
    sendErrorReply(*this, uint16_t(mode), 0, 0);
}

void MDebuggeeClient::commandStepInto(uint64_t tag, JsonEntry*) { commandStep(kDebugStepInto, tag); }
void MDebuggeeClient::commandStepOver(uint64_t tag, JsonEntry*) { commandStep(kDebugStepOver, tag); }
void MDebuggeeClient::commandStepOut(uint64_t tag, JsonEntry*) { commandStep(kDebugStepOut, tag); }

// {"file", "line", "set"}: nothing without a file text; a missing "set"
// clears. Replies where the mark went.
void MDebuggeeClient::commandBreakpoint(uint64_t, JsonEntry* request) {
    std::string file;
    if (!requestText(request, "file", file))
        return;
    int64_t line = requestInteger(request, "line");
    bool set = requestInteger(request, "set") != 0;
    BreakpointPlacement placement;
    if (ModuleRegistry* registry = installedModuleRegistry())
        placement = placeBreakpoint(*registry, file, uint32_t(line), set);
    std::string body = placement.placed ? "{\"error\":0,\"file\":" : "{\"error\":-1,\"file\":";
    appendJsonText(body, file);
    char tail[96];
    std::snprintf(tail, sizeof tail, ",\"realine\":%u,\"reqline\":%lld,\"set\":%s}", placement.line,
                  static_cast<long long>(line), set ? "true" : "false");
    body += tail;
    sendDebugFrame(kDebugBreakpoint, 0, body.data(), uint32_t(body.size()));
}

// {"rt"}: 1 stops at every raised exception; at an unhandled one 2 lets the
// report end the process, anything else holds the thread.
void MDebuggeeClient::commandExceptionStop(uint64_t, JsonEntry* request) {
    if (runtime_)
        runtime_->debugMode = int32_t(requestInteger(request, "rt"));
}

} // namespace mrvm
