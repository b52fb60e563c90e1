/*
 * Builds one log record from a tag, a level and a text, and hands it to up to two receivers: a
 * JSON frame for a connected debugger and a line for the system log. Script calls and native
 * libraries both end in writeLogRecord, the latter through a hook installed during static
 * initialisation. The debugger frame goes out without the lock; the sink, its name and its open
 * flag are shared by all threads and touched only under it. The system log gets nothing until a
 * source has been set up.
 */
#include "natives/system/system_log.h"

#include <syslog.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>

#include "natives/data/json/json_items.h"
#include "natives/data/json/json_text.h"
#include "runtime/core/context.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/mnl_environment.h"

namespace mrvm {

namespace {

// The system-log source. `name` is the ident syslog keeps a pointer to, so
// it changes only after the sink is closed, and every write and change holds
// the lock.
struct LogSource {
    std::mutex lock;
    // Not owned: the sink set here must outlive its use.
    platform::EventLogSink* sink = &platform::systemEventLog();
    std::string name;
    bool open = false;
};

// Built on the first call; C++ makes that initialisation thread-safe.
LogSource& logSource() {
    static LogSource source;
    return source;
}

// The caller holds the lock. The sink closes before the name is cleared, because syslog may still
// point at its characters.
void closeSource(LogSource& source) {
    if (source.open)
        source.sink->close();
    source.open = false;
    source.name.clear();
}

// The record's text for a null or empty argument.
std::string_view orNilptr(std::string_view text) {
    return text.empty() ? kNullText : text;
}

// Appends the JSON string form of `text`.
void appendQuoted(std::string& out, std::string_view text) {
    // The copy supplies the terminating NUL that a string_view lacks.
    char* quoted = jsonPrintString(std::string(text).c_str());
    if (quoted) {
        out += quoted;
        jsonFreeBlock(quoted);
    } else {
        // An empty JSON string keeps the record well formed when printing fails.
        out += "\"\"";
    }
}

// Levels 0-7 are syslog's priorities; anything else is an informational record.
int priorityOf(int32_t level) {
    // Level 3 stays 3, while 8 or -1 becomes LOG_INFO.
    return level >= LOG_EMERG && level <= LOG_DEBUG ? level : LOG_INFO;
}

// A cell that is no string, or a null one, gives an empty view, which writeLogRecord later turns
// into the null text.
std::string_view argumentText(const ArgumentWindow& args, uint64_t i) {
    const Value& cell = argumentOrEmpty(args, i);
    if (cell.tag != kTagString || !cell.payload.text)
        return {};
    return printableText(args, i);
}

} // namespace

void writeLogRecord(Context* context, std::string_view tag, int32_t level, std::string_view content,
                    bool toEventLog) {
    content = orNilptr(content);
    tag = orNilptr(tag);
    DebuggerPort& debugger = context->runtime->debugger();
    if (debugger.connected()) {
        char thread[32];
        std::string_view threadText(context->threadName.data ? context->threadName.data : "",
                                    context->threadName.data ? context->threadName.length : 0);
        // An unnamed thread is shown by its numeric id; the buffer outlives the view that points
        // into it.
        if (threadText.empty()) {
            std::snprintf(thread, sizeof thread, "%lld", static_cast<long long>(context->threadId));
            threadText = thread;
        }
        char when[32] = "";
        time_t now = time(nullptr);
        tm local{};
        if (localtime_r(&now, &local))
            strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        std::string body = "{\"content\":";
        appendQuoted(body, content);
        body += ",\"tag\":";
        appendQuoted(body, tag);
        body += ",\"time\":";
        appendQuoted(body, when);
        body += ",\"thread\":";
        appendQuoted(body, threadText);
        // The level travels as a single bit: 3 is sent as 8, 6 as 64. The mask keeps the shift
        // below 32, so -1 gives bit 31 instead of undefined behaviour.
        body += ",\"level\":" + std::to_string(uint32_t{1} << (static_cast<uint32_t>(level) & 31)) + "}";
        debugger.sendDebugFrame(kLogRecordCommand, UINT64_MAX, body.data(), static_cast<uint32_t>(body.size()));
    }
    if (!toEventLog)
        return;
    LogSource& source = logSource();
    std::lock_guard<std::mutex> guard(source.lock);
    if (source.open)
        source.sink->write(priorityOf(level), std::string(content).c_str());
}

// Native libraries log through the same record.
[[maybe_unused]] const bool nativeLibrariesLogHere = (installLogRecordWriter(writeLogRecord), true);

// Closing comes first so that the old sink, not the new one, receives the close.
void setEventLogSink(platform::EventLogSink* sink) {
    LogSource& source = logSource();
    std::lock_guard<std::mutex> guard(source.lock);
    closeSource(source);
    source.sink = sink ? sink : &platform::systemEventLog();
}

MRVM_NATIVE(systemLog) {
    int32_t level = 0;
    valueToInt(argumentOrEmpty(args, 1), level);
    int32_t toEventLog = 0;
    valueToInt(argumentOrEmpty(args, 3), toEventLog);
    writeLogRecord(context, argumentText(args, 0), level, argumentText(args, 2), toEventLog != 0);
}

MRVM_NATIVE(systemSetupLogSource) {
    std::string_view name = argumentText(args, 0);
    LogSource& source = logSource();
    std::lock_guard<std::mutex> guard(source.lock);
    closeSource(source);
    if (!name.empty()) {
        source.name.assign(name);
        // The pointer passed is to the stored name, not the argument, since it must stay valid
        // while the source is open.
        source.sink->open(source.name.c_str());
        source.open = true;
    }
    result.setBool(1);
}

MRVM_NATIVE(systemOutput) {
    std::string text(printableText(args, 0));
    context->runtime->debugger().postMessage(text.c_str());
}

} // namespace mrvm
