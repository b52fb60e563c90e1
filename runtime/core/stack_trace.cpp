// Stack traces with source excerpts, the source-text cache they read, and
// the runtime-error report.
#include "runtime/core/stack_trace.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/string_map.h"

namespace mrvm {

namespace {

// ---------------------------------------------------------------------------
// Text helpers: traces are built by appending to a ByteString.

void appendRange(ByteString& out, const char* bytes, uint64_t n) {
    if (n == 0)
        return;
    uint64_t at = out.length;
    out.insertBytes(at, bytes, n);
    out.length = at + n;
    if (out.length >= out.size)
        out.terminate();
}

void appendView(ByteString& out, std::string_view text) {
    appendRange(out, text.data(), text.size());
}

void appendFormat(ByteString& out, const char* pattern, ...) __attribute__((format(printf, 2, 3)));
void appendFormat(ByteString& out, const char* pattern, ...) {
    ByteString formatted{};
    va_list args;
    va_start(args, pattern);
    int count = formatted.formatArgs(pattern, args);
    va_end(args);
    if (count > 0)
        appendRange(out, formatted.data, formatted.length);
    formatted.destroy();
}

void appendByteString(ByteString& out, const ByteString& text) {
    if (text.data)
        appendRange(out, text.data, text.length);
}

inline uint32_t highHalf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
inline uint32_t lowHalf(uint64_t word) { return static_cast<uint32_t>(word); }
inline uint64_t addressWord(const void* address) { return reinterpret_cast<uintptr_t>(address); }

// ---------------------------------------------------------------------------
// What the two programs' reports differ in

// Quillon's header always says "Exception", whatever was raised.
constexpr bool kHeaderNamesKind = !kQuillon;
// The message box's title. Quillon's is "MRVM 运行时错误" in the GBK code
// page, shown as bytes.
constexpr std::string_view kReportTitle =
    kQuillon ? std::string_view("MRVM \xD4\xCB\xD0\xD0\xCA\xB1\xB4\xED\xCE\xF3") : "MRVM Runtime Error";
// Tessar's debug mode 2 keeps a connected debugger out of the report;
// Quillon holds the thread for any connected debugger.
constexpr bool kDebugModeReleasesDebugger = !kQuillon;
// Tessar writes the report to the console and the box only while
// "proc.crash.show_dialog" is set; Quillon always does.
constexpr bool kReportAsksShowDialog = !kQuillon;

constexpr char kSeparator[] = "\n----------------------------- *** ----------------------------\n";
static_assert(sizeof kSeparator - 1 == 64);

// The excerpt between two separator lines; nothing for an empty one.
void appendFramedExcerpt(ByteString& out, const ByteString& excerpt) {
    if (!excerpt.data || excerpt.length == 0)
        return;
    appendRange(out, kSeparator, sizeof kSeparator - 1);
    appendByteString(out, excerpt);
    appendRange(out, kSeparator, sizeof kSeparator - 1);
}

// ---------------------------------------------------------------------------
// Reading source files

// Paths keep their Windows form in the image: '\' separators and an
// optional drive prefix, which names nothing here.
void toHostPath(const char* path, ByteString& out) {
    if (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':')
        path += 2;
    out.assignText(path);
    for (uint64_t i = 0; i < out.length; i++) {
        if (out.data[i] == '\\')
            out.data[i] = '/';
    }
}

// The whole file, zero-terminated, in a block of the caller's (std::free).
// False when the path cannot be opened or read; a directory cannot be read.
bool readWholeFile(const char* path, char*& text, uint64_t& length) {
    ByteString hostPath{};
    toHostPath(path, hostPath);
    std::FILE* file = std::fopen(hostPath.data, "rb");
    hostPath.destroy();
    if (!file)
        return false;
    uint64_t capacity = 4096;
    length = 0;
    text = static_cast<char*>(checkedAlloc(capacity + 1));
    for (;;) {
        length += std::fread(text + length, 1, capacity - length, file);
        if (length < capacity)
            break;
        capacity *= 2;
        text = static_cast<char*>(checkedRealloc(text, capacity + 1));
    }
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        std::free(text);
        return false;
    }
    text[length] = 0;
    return true;
}

// Whether the bytes look like UTF-8 made of one-, two- and three-byte
// sequences. The scan stops three bytes before the end.
bool looksLikeUtf8(const uint8_t* bytes, uint64_t length) {
    uint64_t i = 0;
    while (i + 3 < length) {
        uint8_t lead = bytes[i];
        int follow = lead < 0x80 ? 0 : lead >= 0xC0 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : -1;
        if (follow < 0)
            return false;
        for (int j = 1; j <= follow; j++) {
            if (bytes[i + j] < 0x80 || bytes[i + j] > 0xBF)
                return false;
        }
        i += 1 + follow;
    }
    return true;
}

// Console text of a UTF-8 file: without its byte-order mark, converted to the
// system code page. Files that are not UTF-8, and tiny ones, stay as they are.
void makeConsoleText(char*& text, uint64_t& length) {
    if (length <= 2)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    uint64_t skip = 0;
    if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        skip = 3;
    else if (!looksLikeUtf8(bytes, length))
        return;
    uint64_t rest = length - skip;
    if (rest > uint64_t{INT_MAX})
        return;
    int converted = 0;
    char* buffer = rest ? utf8ToAnsiBuffer(text + skip, static_cast<int>(rest), converted) : nullptr;
    if (rest && converted <= 0) {
        std::free(buffer);
        return;
    }
    char* fresh = static_cast<char*>(checkedAlloc(uint64_t(converted) + 1));
    if (converted)
        std::memcpy(fresh, buffer, uint64_t(converted));
    fresh[converted] = 0;
    std::free(buffer);
    std::free(text);
    text = fresh;
    length = uint64_t(converted);
}

// Splits a file into lines at every line feed.
SourceLines* splitLines(char* text, uint64_t length) {
    auto* lines = static_cast<SourceLines*>(checkedZeroAlloc(1, sizeof(SourceLines)));
    lines->text = text;
    lines->length = length;
    lines->starts.push(0);
    for (uint64_t i = 0; i < length; i++) {
        if (text[i] == '\n')
            lines->starts.push(i + 1);
    }
    return lines;
}

void freeLines(SourceLines* lines) {
    if (!lines)
        return;
    std::free(lines->text);
    lines->starts.destroy();
    std::free(lines);
}

// ---------------------------------------------------------------------------
// The lookups before the module registry installs its own

bool noNativeFunction(Runtime*, const void*, ByteString&, ByteString&) { return false; }
bool noDebugRecord(Runtime*, const void*, uint64_t*, uint32_t*) { return false; }
bool noModule(Runtime*, const void*, ByteString&, uint64_t*) { return false; }
bool noSourceFile(Runtime*, uint32_t, uint32_t, SourceFileRef*) { return false; }

// The debug position of an address and the path of its source file.
bool findPosition(Runtime* runtime, const void* address, SourcePosition& position, const char*& path) {
    TraceSources& sources = traceSources();
    uint64_t word = 0;
    uint32_t fileBase = 0;
    if (!sources.findDebugRecord(runtime, address, &word, &fileBase))
        return false;
    position = decodeSourcePosition(word, fileBase);
    SourceFileRef file{};
    if (!sources.findSourceFile(runtime, position.file, 0, &file) || !file.path)
        return false;
    path = file.path;
    return true;
}

// Ten lines around the position, five before it and four after; the
// position's line is marked at its column when the column lies inside it.
void appendExcerptLines(ByteString& out, const SourceLines& lines, const SourcePosition& position) {
    appendRange(out, "...\n", 4);
    int64_t line = position.line;
    for (int64_t k = line - 5; k <= line + 4; k++) {
        if (k < 0 || uint64_t(k) >= lines.count())
            continue;
        std::string_view text = lines.line(uint64_t(k));
        int n = static_cast<int>(k + 1);
        if (k == line && position.column < text.size()) {
            appendFormat(out, "%04d :===> ", n);
            appendView(out, text.substr(0, position.column));
            appendRange(out, " ->> ", 5);
            appendView(out, text.substr(position.column));
        } else {
            appendFormat(out, "%04d :     ", n);
            appendView(out, text);
        }
        appendRange(out, "\n", 1);
    }
    appendRange(out, "...\n", 4);
}

// The exception object of a pending value, or null.
Object* pendingObject(const Value& pending) {
    if (pending.tag != kTagObject || !pending.payload.object)
        return nullptr;
    return asObject(pending.payload.object);
}

} // namespace

// ---------------------------------------------------------------------------
// Source lines and their cache

std::string_view SourceLines::line(uint64_t k) const {
    uint64_t start = starts.items[k];
    uint64_t end = k + 1 < starts.count ? starts.items[k + 1] - 1 : length;
    return std::string_view(text + start, end - start);
}

SourceTextCache::SourceTextCache(uint32_t fileCount)
    : slots_(new std::atomic<SourceLines*>[fileCount ? fileCount : 1]()), count_(fileCount) {}

SourceTextCache::~SourceTextCache() {
    for (uint32_t i = 0; i < count_; i++)
        freeLines(slots_[i].load(std::memory_order_relaxed));
    delete[] slots_;
}

const SourceLines* SourceTextCache::load(uint32_t index, const char* path, bool consoleText) {
    if (index >= count_)
        return nullptr;
    if (SourceLines* lines = slots_[index].load(std::memory_order_acquire))
        return lines;
    // One reader per cache: the others wait here and find the slot filled.
    platform::SrwLockGuard guard(fillLock_);
    if (SourceLines* lines = slots_[index].load(std::memory_order_acquire))
        return lines;
    char* text = nullptr;
    uint64_t length = 0;
    if (!path || !readWholeFile(path, text, length))
        return nullptr;
    if (consoleText)
        makeConsoleText(text, length);
    SourceLines* lines = splitLines(text, length);
    slots_[index].store(lines, std::memory_order_release);
    return lines;
}

TraceSources& traceSources() {
    static TraceSources sources{noNativeFunction, noDebugRecord, noModule, noSourceFile};
    return sources;
}

// ---------------------------------------------------------------------------
// The trace

bool Context::printSourceExcerpt(ByteString& out, const void* address, const char** sourceName, bool consoleText) {
    *sourceName = nullptr;
    SourcePosition position{};
    const char* path = nullptr;
    if (!findPosition(runtime, address, position, path))
        return false;
    *sourceName = path;
    out.format("%s line:%d column:%d\n", path, static_cast<int>(position.line + 1),
               static_cast<int>(position.column + 1));

    // The first module whose cache yields the lines; a module whose slot is
    // still empty reads the file, and one that cannot passes to the next.
    TraceSources& sources = traceSources();
    const SourceLines* lines = nullptr;
    SourceFileRef file{};
    for (uint32_t n = 0; !lines && sources.findSourceFile(runtime, position.file, n, &file); n++) {
        if (file.cache)
            lines = file.cache->load(file.index, path, consoleText);
    }
    if (!lines) {
        out.append("Cannot Load Source File");
        return true;
    }
    appendExcerptLines(out, *lines, position);
    return true;
}

void Context::formatStackTrace(ByteString& out, bool consoleText, bool isError) {
    TraceSources& sources = traceSources();
    const char* kindWord = isError && kHeaderNamesKind ? "Error" : "Exception";
    const char* classPath = kindWord;
    const Value* message = nullptr;
    if (Object* exception = pendingObject(pendingException)) {
        if (const char* path = exception->getQualifiedName())
            classPath = path;
        message = exception->getFieldCell(0, 0);
    }
    auto threadNumber = static_cast<long long>(threadId);

    ByteString excerpt{};
    ByteString entry{};
    ByteString library{};
    ByteString moduleName{};
    uint64_t offset = 0;
    const char* sourceName = nullptr;
    SourcePosition position{};
    const char* path = nullptr;
    uint64_t at = addressWord(ip);

    if (sources.findNativeFunction(runtime, ip, entry, library)) {
        out.format("\nThread %lld %s:%s \n%s@%s \n", threadNumber, kindWord, classPath, entry.data ? entry.data : "",
                   library.data ? library.data : "");
    } else if (findPosition(runtime, ip, position, path) &&
               printSourceExcerpt(excerpt, ip, &sourceName, consoleText)) {
        out.format("\nThread %lld %s:%s \n%s \nline:%d column:%d\n", threadNumber, kindWord, classPath, sourceName,
                   static_cast<int>(position.line + 1), static_cast<int>(position.column + 1));
    } else if (sources.findModule(runtime, ip, moduleName, &offset)) {
        out.format("\nThread %lld %s:%s \n0x%08X-%08X[0x%08X-%08X@%s]\n", threadNumber, kindWord, classPath,
                   highHalf(at), lowHalf(at), highHalf(offset), lowHalf(offset),
                   moduleName.data ? moduleName.data : "");
    } else {
        out.format("\nThread %lld %s:%s \n0x%08X-%08X[?]\n", threadNumber, kindWord, classPath, highHalf(at),
                   lowHalf(at));
    }
    if (message && message->tag == kTagString && message->payload.text)
        appendFormat(out, "Message:%.*s\n", static_cast<int>(message->length), message->payload.text);
    appendFramedExcerpt(out, excerpt);
    appendRange(out, "stack:\n", 7);

    // Frames of a recursion share one excerpt per position.
    StringMap excerpts;
    excerpts.init();
    for (uint64_t i = callFrames.count, number = 0; i > 0; i--, number++) {
        const InstructionWord* address = callFrames.items[i - 1].returnIp;
        uint64_t word = addressWord(address);
        int frame = static_cast<int>(number);
        if (sources.findNativeFunction(runtime, address, entry, library)) {
            appendFormat(out, "\tframe #%d : %s@%s 0x%08X-%08X\n\n", frame, entry.data ? entry.data : "",
                         library.data ? library.data : "", highHalf(word), lowHalf(word));
        } else if (findPosition(runtime, address, position, path)) {
            appendFormat(out, "\tframe #%d : 0x%08X-%08X[0x%08X-%08X]\n", frame, highHalf(word), lowHalf(word),
                         highHalf(word), lowHalf(word));
            appendFormat(out, "\t\t%s line:%d column:%d\n", path, static_cast<int>(position.line + 1),
                         static_cast<int>(position.column + 1));
            ByteString key{};
            key.format("%p-%d-%s", static_cast<const void*>(address), 10, path);
            if (StringMapNode* known = excerpts.find(key.data, key.length)) {
                excerpt.assign(known->value.data, known->value.length);
            } else {
                excerpt.assign("", 0);
                printSourceExcerpt(excerpt, address, &sourceName, consoleText);
                excerpts.insert(key, excerpt);
            }
            key.destroy();
            appendFramedExcerpt(out, excerpt);
        } else if (sources.findModule(runtime, address, moduleName, &offset)) {
            appendFormat(out, "\tframe #%d : 0x%08X-%08X[0x%08X-%08X@%s]\n", frame, highHalf(word), lowHalf(word),
                         highHalf(offset), lowHalf(offset), moduleName.data ? moduleName.data : "");
        } else {
            appendFormat(out, "\tframe #%d : 0x%08X-%08X[?]\n", frame, highHalf(word), lowHalf(word));
        }
    }
    excerpts.clear();
    excerpt.destroy();
    entry.destroy();
    library.destroy();
    moduleName.destroy();
}

// ---------------------------------------------------------------------------
// The report

void Context::reportRuntimeError(bool isError) {
    if (runtime->debugger().connected() && !(kDebugModeReleasesDebugger && runtime->debugMode == 2)) {
        // Held for the debugger, which ends the process.
        runLock.unlockExclusive();
        waitLock.lockExclusive();
        waitingForDebugger.store(1);
        for (;;) {
            stopRequested.store(1);
            contextHooks().sendThreadsEvent(this, &pendingException, kThreadsEventException);
            while (stopRequested.load()) {
                waitingForDebugger.store(1);
                resumeCondition.wait(waitLock, false);
            }
        }
    }

    ByteString text{};
    text.initEmpty();
    formatStackTrace(text, true, isError);
    runtime->callErrorHandlers(this, text);
    bool showDialog = !kReportAsksShowDialog || crashShowDialog.load(std::memory_order_relaxed);
    if (runtime->errorHandlers.size() == 0 && showDialog) {
        std::fwrite(text.data, 1, text.length, stdout);
        std::fflush(stdout);
        std::string_view whole(text.data, text.length);
        if (whole.size() > kReportBoxLimit) {
            // The box shows the head and the tail; the console has it all.
            ByteString shown{};
            appendView(shown, whole.substr(0, kReportBoxPart));
            appendView(shown, "\r\n......<more info>\r\n");
            appendView(shown, whole.substr(whole.size() - kReportBoxPart));
            platform::showError(kReportTitle, std::string_view(shown.data, shown.length));
            shown.destroy();
        } else {
            platform::showError(kReportTitle, whole);
        }
    }
    text.destroy();
}

} // namespace mrvm
