// The agent's inspection commands: frame locals and watches (18, 23, 29),
// values by object id (27), heap statistics (19, 20), census (28), object
// graph (47), memory lookups (31, 32) and the profile report (45).
#include <string>
#include <vector>

#include "debug/debuggee_client.h"
#include "debug/view_frames.h"
#include "debug/view_heap.h"
#include "debug/view_profile.h"
#include "debug/view_render.h"
#include "debug/view_support.h"
#include "natives/data/json/json_items.h"
#include "natives/system/async_runner.h"
#include "natives/text/number_parsers.h"
#include "runtime/core/collector.h"
#include "runtime/core/context.h"
#include "runtime/core/global_stripes.h"
#include "runtime/core/runtime.h"

namespace mrvm {

namespace {

// Command 23 refuses more names than this, or a longer name.
constexpr size_t kMaxWatchNames = 1024;
constexpr size_t kMaxWatchNameBytes = 256;

void appendEchoedText(std::string& out, const JsonEntry* request, const char* key) {
    std::string text;
    if (requestText(request, key, text))
        appendTextMember(out, key, text);
    else
        appendNullMember(out, key);
}

} // namespace

// ---------------------------------------------------------------------------
// Locals, watches and values

WatchScope MDebuggeeClient::watchScope(uint64_t threadId, int64_t frame) {
    WatchScope scope;
    scope.render = RenderScope{runtime_, &objectIds_};
    scope.threadId = threadId;
    scope.stopSerial = objectIds_.stopSerial(threadId);
    scope.frame = frame;
    return scope;
}

// Receiver first, then the frame's locals, then globals; under watchLock_.
void MDebuggeeClient::appendWatches(std::string& out, uint64_t threadId, int64_t frame) {
    WatchScope scope = watchScope(threadId, frame);
    std::string list = "[";
    {
        std::lock_guard lock(watchLock_);
        for (const std::string& name : watchNames_)
            evaluateWatch(scope, &name, false, list);
    }
    list += ']';
    appendRawMember(out, "watch", list);
}

void MDebuggeeClient::commandLocals(uint64_t tag, JsonEntry* request) {
    int64_t frame = int32_t(requestInteger(request, "frame"));
    std::string body = "{";
    int32_t error = appendFrameLocals(watchScope(tag, frame), body);
    std::string watch = "{";
    appendWatches(watch, tag, frame);
    appendNumberMember(watch, "error", error);
    watch += '}';
    appendRawMember(body, "watch", watch);
    std::string address;
    int32_t size = 0;
    {
        std::lock_guard lock(memoryLock_);
        address = lookupAddress_;
        size = lookupSize_;
    }
    if (!address.empty())
        appendRawMember(body, "memlookup", "{" + memoryLookupMembers(&address, size) + "}");
    body += '}';
    sendDebugFrame(kDebugLocals, tag, body.data(), uint32_t(body.size()));
}

// Names that are not strings are skipped; a list too long, or a name too
// long, leaves the set as it was and answers "error": -1.
void MDebuggeeClient::commandWatchNames(uint64_t tag, JsonEntry* request) {
    bool remove = requestInteger(request, "delete") != 0;
    int64_t frame = int32_t(requestInteger(request, "frame"));
    std::vector<std::string> names;
    bool refused = false;
    const JsonItem* list = requestMember(request, "names");
    if (list && jsonKind(list) == kJsonArray) {
        for (const JsonEntry* entry = list->child; entry && !refused; entry = entry->next) {
            if (!entry->item || jsonKind(entry->item) != kJsonString)
                continue;
            names.emplace_back(entry->item->valueString ? entry->item->valueString : "");
            refused = names.size() > kMaxWatchNames || names.back().size() > kMaxWatchNameBytes;
        }
    }
    if (remove) {
        if (refused)
            return;
        std::lock_guard lock(watchLock_);
        for (const std::string& name : names)
            watchNames_.erase(name);
        return;
    }
    if (!refused) {
        std::lock_guard lock(watchLock_);
        watchNames_.clear();
        watchNames_.insert(names.begin(), names.end());
    }
    std::string body = "{";
    appendWatches(body, tag, frame);
    appendNumberMember(body, "error", refused ? -1 : 0);
    body += '}';
    sendDebugFrame(kDebugWatchNames, tag, body.data(), uint32_t(body.size()));
}

void MDebuggeeClient::commandEvaluateWatch(uint64_t, JsonEntry* request) {
    uint64_t threadId = uint64_t(requestInteger(request, "tid"));
    int64_t frame = int32_t(requestInteger(request, "frame"));
    std::string name;
    bool hasName = requestText(request, "name", name);
    std::string list = "[";
    evaluateWatch(watchScope(threadId, frame), hasName ? &name : nullptr, true, list);
    list += ']';
    std::string body = "{";
    appendRawMember(body, "watch", list);
    appendEchoedText(body, request, "queryid");
    appendEchoedText(body, request, "param");
    body += '}';
    sendDebugFrame(kDebugEvaluateWatch, 0, body.data(), uint32_t(body.size()));
}

// Only a cell this session handed out, whose holder still has it, is read:
// an element or field cell of its (counted) holder object, a global cell
// of a loaded module (both through a counted copy), or a stack cell of a
// thread still in the same stop. Anything else gets the reply without
// "type" and "value".
void MDebuggeeClient::commandRenderValue(uint64_t, JsonEntry* request) {
    std::string text;
    uint64_t id = requestText(request, "id", text) ? uint64_t(parseIntegerText(text.c_str())) : 0;
    int64_t start = -1, end = -1;
    if (requestText(request, "offset", text))
        start = parseIntText(text.c_str());
    if (requestText(request, "end", text))
        end = parseIntText(text.c_str());
    std::string body = "{";
    appendNumberMember(body, "error", 0);
    CellHolder holder;
    if (id != 0 && objectIds_.find(id, holder)) {
        RenderScope scope{runtime_, &objectIds_};
        auto* cell = reinterpret_cast<const Value*>(id);
        std::string type, members;
        bool rendered = false;
        if (holder.object) {
            Value copy{};
            if (copyHeldCell(holder.object, cell, copy)) {
                holder.shownFor = cell;
                renderValueFull(scope, copy, holder, type, members, false, start, end);
                copy.clear();
                rendered = true;
            }
        } else if (holder.global) {
            if (isGlobalCell(cell)) {
                Value copy{};
                {
                    platform::SpinGuard guard(globalStripeOf(cell));
                    copy.assign(*cell);
                }
                holder.shownFor = cell;
                renderValueFull(scope, copy, holder, type, members, false, start, end);
                copy.clear();
                rendered = true;
            }
        } else {
            StoppedThread thread(holder.threadId);
            if (thread.held() && thread.context()->waitingForDebugger.load() &&
                objectIds_.stopSerial(holder.threadId) == holder.stopSerial) {
                renderValueFull(scope, *cell, holder, type, members, false, start, end);
                rendered = true;
            }
        }
        if (rendered) {
            appendTextMember(body, "type", type);
            appendTextMember(body, "value", "{" + members + "}");
        }
    }
    appendEchoedText(body, request, "queryid");
    appendEchoedText(body, request, "param");
    appendTextMember(body, "id", std::to_string(id));
    body += '}';
    sendDebugFrame(kDebugRenderValue, 0, body.data(), uint32_t(body.size()));
}

// ---------------------------------------------------------------------------
// Heap views

void MDebuggeeClient::sendHeapStatistics() {
    if (!runtime_)
        return;
    std::string body = heapStatisticsBody(*runtime_);
    sendDebugFrame(kDebugHeapStatistics, 0, body.data(), uint32_t(body.size()));
}

void MDebuggeeClient::commandHeapStatistics(uint64_t, JsonEntry*) { sendHeapStatistics(); }

// A full collection on a worker of the shared pool, then reply 19 from
// there. The client counts the task until it is deleted (done or
// cancelled), and shutdown waits for that, so no collection runs on into a
// runtime being torn down.
class RequestGcTask final : public rostl::StandardTask {
public:
    RequestGcTask(const rostl::EventHolder& event, MDebuggeeClient* client) : StandardTask(event, client) {
        std::lock_guard lock(client->gcTaskLock_);
        client->gcTasks_++;
    }
    ~RequestGcTask() override {
        MDebuggeeClient* client = static_cast<MDebuggeeClient*>(subject_);
        std::lock_guard lock(client->gcTaskLock_);
        if (--client->gcTasks_ == 0)
            client->gcTaskDone_.notify_all();
    }
    void run() override {
        MDebuggeeClient* client = static_cast<MDebuggeeClient*>(subject_);
        client->runtime()->collector.majorGC();
        client->sendHeapStatistics();
    }
};

void MDebuggeeClient::commandCollect(uint64_t, JsonEntry*) {
    if (!runtime_ || stopping_.load())
        return;
    rostl::AsyncRunner runner;
    runner.bind(new RequestGcTask(runner.event(), this));
    runner.start();
    runner.release();
}

void MDebuggeeClient::waitForCollectTasks() {
    std::unique_lock lock(gcTaskLock_);
    gcTaskDone_.wait(lock, [&] { return gcTasks_ == 0; });
}

void MDebuggeeClient::commandClassCensus(uint64_t, JsonEntry*) {
    if (!runtime_)
        return;
    std::string body = classCensusBody(*runtime_);
    sendDebugFrame(kDebugClassCensus, kNoThreadTag, body.data(), uint32_t(body.size()));
}

// Frame 49 announces the length of the whole frame 47, header included.
void MDebuggeeClient::commandObjectGraph(uint64_t, JsonEntry*) {
    if (!runtime_)
        return;
    std::string body = objectGraphBody(*runtime_);
    std::string announce = "{\"length\":" + std::to_string(body.size() + kDebugFrameHeader) + "}";
    sendDebugFrame(kDebugObjectGraphLength, kNoThreadTag, announce.data(), uint32_t(announce.size()));
    sendDebugFrame(kDebugObjectGraph, kNoThreadTag, body.data(), uint32_t(body.size()));
}

void MDebuggeeClient::commandProfile(uint64_t, JsonEntry*) {
    std::string body = profileReportBody(runtime_);
    sendDebugFrame(kDebugProfileReport, 0, body.data(), uint32_t(body.size()));
}

// ---------------------------------------------------------------------------
// Memory lookups

// An address of 0 or one that is no number, a negative size, a size above
// kMaxMemoryRead or a range not wholly readable gives an empty content and
// disarms the lookup; a size of 0 at a valid address reads nothing.
std::string MDebuggeeClient::memoryLookupMembers(const std::string* addressText, int32_t size) {
    uint64_t address = addressText ? uint64_t(parseIntegerText(addressText->c_str())) : 0;
    std::string out;
    std::string content;
    bool readable = false;
    {
        std::lock_guard lock(memoryLock_);
        if (address != 0 && size >= 0 && uint64_t(size) <= kMaxMemoryRead) {
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            readable = copyOwnMemory(address, bytes.data(), bytes.size());
            if (readable)
                appendBase64(content, bytes.data(), bytes.size());
        }
        if (!readable)
            lookupAddress_.clear();
    }
    appendTextMember(out, "content", content);
    if (addressText)
        appendTextMember(out, "address", *addressText);
    else
        appendNullMember(out, "address");
    appendNumberMember(out, "request", size);
    appendNumberMember(out, "response", readable ? size : 0);
    return out;
}

void MDebuggeeClient::commandArmMemoryLookup(uint64_t, JsonEntry* request) {
    std::string address;
    bool hasAddress = requestText(request, "address", address);
    int32_t size = int32_t(requestInteger(request, "size"));
    {
        std::lock_guard lock(memoryLock_);
        lookupAddress_ = hasAddress ? address : std::string();
        lookupSize_ = size;
    }
    std::string body = "{" + memoryLookupMembers(hasAddress ? &address : nullptr, size) + "}";
    sendDebugFrame(kDebugArmMemoryLookup, 0, body.data(), uint32_t(body.size()));
}

void MDebuggeeClient::commandReadMemory(uint64_t, JsonEntry* request) {
    std::string address, param;
    bool hasAddress = requestText(request, "address", address);
    int32_t size = int32_t(requestInteger(request, "size"));
    std::string body = "{" + memoryLookupMembers(hasAddress ? &address : nullptr, size);
    if (requestText(request, "param", param))
        appendTextMember(body, "param", param);
    else
        appendNullMember(body, "param");
    body += '}';
    sendDebugFrame(kDebugReadMemory, 0, body.data(), uint32_t(body.size()));
}

} // namespace mrvm
