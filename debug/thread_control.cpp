#include "debug/thread_control.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/debuggee_client.h"
#include "natives/data/json/json_items.h"
#include "runtime/core/context.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/stack_trace.h"
#include "runtime/core/thread_registry.h"
#include "runtime/loader/module_registry.h"

namespace mrvm {

namespace {

constexpr uint64_t kLineMask = 0xFFFFFF;

// ---------------------------------------------------------------------------
// Request members: keys compared without regard to ASCII case, the first
// match wins; a missing request has no members.

JsonItem* requestMember(JsonEntry* request, const char* key) {
    if (!request || jsonKind(request->item) != kJsonObject)
        return nullptr;
    JsonEntry* member = jsonFindMember(request->item, key);
    return member ? member->item : nullptr;
}

// A number's integer part, 1 for true; 0 for anything else or nothing.
int64_t requestInteger(JsonEntry* request, const char* key) {
    JsonItem* item = requestMember(request, key);
    if (!item)
        return 0;
    uint32_t kind = jsonKind(item);
    return kind == kJsonNumber ? item->valueInt : kind == kJsonTrue ? 1 : 0;
}

// A string member's text; null when absent or not a string.
const char* requestText(JsonEntry* request, const char* key) {
    JsonItem* item = requestMember(request, key);
    return item && jsonKind(item) == kJsonString && item->valueString ? item->valueString : nullptr;
}

void sendErrorReply(MDebuggeeClient& client, uint16_t command, uint64_t tag, int error) {
    char body[16];
    int length = std::snprintf(body, sizeof body, "{\"error\":%d}", error);
    client.sendDebugFrame(command, tag, body, uint32_t(length));
}

// ---------------------------------------------------------------------------
// Frame records

// A counted text of a method descriptor at `at`, bounded by `end`; advances.
std::string_view countedText(const uint8_t*& at, const uint8_t* end) {
    int32_t length;
    if (end - at < 4)
        return {};
    std::memcpy(&length, at, 4);
    at += 4;
    if (length <= 0 || end - at < length)
        return {};
    std::string_view text(reinterpret_cast<const char*>(at), size_t(length));
    at += length;
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text;
}

// {"ip", then "source", "line", "column" from the module's line entry (or
// the native function bound there), then "method", "path", "moffset" of the
// method holding the address}.
void appendFrameRecord(std::string& out, ModuleRegistry* registry, Runtime* runtime, const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    char text[96];
    std::snprintf(text, sizeof text, "{\"ip\":%" PRIu64, uint64_t(at));
    out += text;
    ModuleRef holder;
    for (uint64_t i = 0; registry; i++) {
        ModuleRef ref = registry->at(i);
        if (!ref)
            break;
        auto start = reinterpret_cast<uintptr_t>(ref->memory);
        if (ref->mapsReady.load(std::memory_order_acquire) && at >= start && at < start + ref->length) {
            holder = std::move(ref);
            break;
        }
    }
    Module* module = holder.get();
    auto line = module ? module->lineEntries.find(at) : decltype(module->lineEntries)::const_iterator{};
    if (module && line != module->lineEntries.end()) {
        uint64_t word = line->second;
        uint64_t file = word >> 48;
        out += ",\"source\":";
        appendJsonString(out, file < module->sourcePaths.size() ? module->sourcePaths[file] : "<sources not found>");
        std::snprintf(text, sizeof text, ",\"line\":%u,\"column\":%u", unsigned((word >> 24) & kLineMask),
                      unsigned(word & kLineMask));
        out += text;
    } else {
        ByteString entry{}, library{};
        if (traceSources().findNativeFunction(runtime, address, entry, library)) {
            std::string source(entry.data ? entry.data : "");
            source += '@';
            source += library.data ? library.data : "";
            out += ",\"source\":";
            appendJsonString(out, source);
            out += ",\"line\":0,\"column\":0";
        }
        entry.destroy();
        library.destroy();
    }
    if (module && !module->debugEntries.empty()) {
        auto method = module->debugEntries.upper_bound(at);
        if (method != module->debugEntries.begin()) {
            --method;
            const uint8_t* record = method->second;
            int32_t size;
            std::memcpy(&size, record + 8, 4);
            const uint8_t* end = record + (size > 12 ? size : 12);
            const uint8_t* cursor = record + 12;
            std::string_view name = countedText(cursor, end);
            std::string_view path = countedText(cursor, end);
            out += ",\"method\":";
            appendJsonString(out, name);
            out += ",\"path\":";
            appendJsonString(out, path);
            std::snprintf(text, sizeof text, ",\"moffset\":\"%lld\"", static_cast<long long>(at - method->first));
            out += text;
        }
    }
    out += '}';
}

void appendStack(std::string& out, Context& context) {
    ModuleRegistry* registry = installedModuleRegistry();
    out += ",\"stack\":[";
    bool first = true;
    if (context.ip) {
        appendFrameRecord(out, registry, context.runtime, context.ip);
        first = false;
    }
    for (uint64_t i = context.callFrames.count; i > 0; i--) {
        const InstructionWord* returnIp = context.callFrames.items[i - 1].returnIp;
        if (!returnIp)
            continue;
        if (!first)
            out += ',';
        first = false;
        appendFrameRecord(out, registry, context.runtime, returnIp);
    }
    out += ']';
}

Object* exceptionObject(const Value& exception) {
    return exception.tag == kTagObject && exception.payload.object ? asObject(exception.payload.object) : nullptr;
}

const char* exceptionName(const Value& exception) {
    Object* object = exceptionObject(exception);
    const char* name = object ? object->getQualifiedName() : nullptr;
    return name ? name : "";
}

// The thread's instruction address as "0x" and 16 hexadecimal digits.
std::string instructionAddress(const Context& context) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%016" PRIX64, uint64_t(reinterpret_cast<uintptr_t>(context.ip)));
    return address;
}

// {"name": class path, "address": the thread's instruction, "msg": the
// exception's first field when it is a string}.
void appendException(std::string& out, Context& context, const Value& exception) {
    std::string_view message;
    if (Object* object = exceptionObject(exception)) {
        const Value* first = object->getFieldCell(0, 0);
        if (first && first->tag == kTagString && first->payload.text)
            message = std::string_view(first->payload.text, first->length);
    }
    out += ",\"exception\":{\"name\":";
    appendJsonString(out, exceptionName(exception));
    out += ",\"address\":";
    appendJsonString(out, instructionAddress(context));
    out += ",\"msg\":";
    appendJsonString(out, message);
    out += '}';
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
        appendStack(out, context);
        context.runLock.unlockExclusive();
    } else if (context.inNativeWait || context.blockedOnLock) {
        // Leaving the call or the lock clears the mark under waitLock, which
        // the caller holds: the stack stays as it is while it is read.
        appendStack(out, context);
    }
}

std::string exceptionMessage(Context& context, const Value& exception) {
    return std::string("Exception: ") + exceptionName(exception) + " at address:" + instructionAddress(context);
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
    const char* file = requestText(request, "file");
    if (!file)
        return;
    int64_t line = requestInteger(request, "line");
    bool set = requestInteger(request, "set") != 0;
    BreakpointPlacement placement;
    if (ModuleRegistry* registry = installedModuleRegistry())
        placement = placeBreakpoint(*registry, file, uint32_t(line), set);
    std::string body = placement.placed ? "{\"error\":0,\"file\":" : "{\"error\":-1,\"file\":";
    appendJsonString(body, file);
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
