// Sites, their header rules and servlets: URL patterns under PCRE with
// limits, the holds that keep merle objects alive while a server uses them,
// and the bridge that runs a servlet's doGet or doPost with the exception
// report of an uncaught exception.
#include <microhttpd.h>

#include <cstring>
#include <iterator>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/mime_table.h"
#include "natives/net/http/ws_hub.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/debugger_port.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "runtime/core/thread_registry.h"

namespace mrvm {

namespace {

constexpr int kMaxGroups = 20;
constexpr int kVectorInts = 64;
constexpr unsigned long kMatchLimit = 100000;
constexpr unsigned long kRecursionLimit = 2000;

} // namespace

// ---------------------------------------------------------------------------
// Patterns

bool UrlPattern::compile(const std::string& text, std::string& error, bool& tooManyGroups) {
    tooManyGroups = false;
    const char* message = nullptr;
    int offset = 0;
    pcre* made = pcre_compile(text.c_str(), 0, &message, &offset, nullptr);
    if (!made) {
        error = message ? message : "invalid pattern";
        return false;
    }
    int groups = 0;
    if (pcre_fullinfo(made, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0 || groups > kMaxGroups) {
        pcre_free(made);
        error.clear();
        tooManyGroups = true;
        return false;
    }
    const char* studyError = nullptr;
    pcre_extra* studied = pcre_study(made, 0, &studyError);
    if (!studied) {
        studied = static_cast<pcre_extra*>(pcre_malloc(sizeof(pcre_extra)));
        std::memset(studied, 0, sizeof(pcre_extra));
    }
    studied->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    studied->match_limit = kMatchLimit;
    studied->match_limit_recursion = kRecursionLimit;
    free();
    code = made;
    extra = studied;
    // PCRE reads the pattern up to its first NUL.
    literal.assign(text.c_str());
    isLiteral = literal.find_first_of("\\^$.[]|()?*+{}") == std::string::npos;
    return true;
}

bool UrlPattern::matchesWhole(const char* text, size_t n) const {
    if (!code || n > INT32_MAX)
        return false;
    if (isLiteral)
        return n == literal.size() && std::memcmp(text, literal.data(), n) == 0;
    int vector[kVectorInts];
    int found = pcre_exec(code, extra, text, static_cast<int>(n), 0, 0, vector, kVectorInts);
    // A limit hit (PCRE_ERROR_MATCHLIMIT, PCRE_ERROR_RECURSIONLIMIT) is no match.
    return found > 0 && vector[0] == 0 && static_cast<size_t>(vector[1]) == n;
}

void UrlPattern::free() {
    if (extra)
        pcre_free_study(extra);
    if (code)
        pcre_free(code);
    code = nullptr;
    extra = nullptr;
    literal.clear();
    isLiteral = false;
}

// ---------------------------------------------------------------------------
// Sites

XWebsite::XWebsite() {
    websiteObject.initEmpty();
    for (const MimeRow& row : builtinMimeTable())
        mimeTypes[row.extension] = row.type;
}

XWebsite::~XWebsite() {
    for (HeaderRule& rule : headerRules)
        rule.pattern.free();
    for (XHttpServlet* servlet : servlets)
        servlet->releaseFromSite();
    websiteObject.clear();
}

void XWebsite::retainForServer(const Value& object) {
    std::lock_guard<std::mutex> guard(objectLock);
    if (refcount.fetch_add(1) == 1)
        websiteObject.assign(object);
}

void XWebsite::releaseFromServer() {
    Value dropped;
    dropped.initEmpty();
    {
        std::lock_guard<std::mutex> guard(objectLock);
        if (refcount.fetch_sub(1) == 2) {
            dropped.assign(websiteObject);
            websiteObject.clear();
        }
    }
    // The merle object may go here, and with it this record: nothing follows.
    dropped.clear();
}

std::string XWebsite::cookieName() {
    std::lock_guard<std::mutex> guard(textLock);
    return sessionCookieName;
}

std::string XWebsite::cookieParams() {
    std::lock_guard<std::mutex> guard(textLock);
    return sessionCookieParams;
}

bool XWebsite::addHeaderRule(Context* context, const std::string& pattern, const std::string& name,
                             const std::string& value, bool isHeader) {
    if (pattern.empty() || attached)
        return false;
    HeaderRule rule;
    if (pattern != "*") {
        std::string error;
        bool tooManyGroups = false;
        if (!rule.pattern.compile(pattern, error, tooManyGroups)) {
            context->throwIllegalArgument(tooManyGroups ? "need pattern simple" : error.c_str());
            return false;
        }
    }
    rule.name = name;
    rule.value = value;
    rule.isHeader = isHeader;
    headerRules.push_back(std::move(rule));
    return true;
}

void XWebsite::decorateResponse(MHD_Response* response, const std::string& url) const {
    for (const HeaderRule& rule : headerRules) {
        if (rule.pattern.code && !rule.pattern.matchesWhole(url.data(), url.size()))
            continue;
        if (rule.isHeader)
            MHD_add_response_header(response, rule.name.c_str(), rule.value.c_str());
        else
            MHD_add_response_footer(response, rule.name.c_str(), rule.value.c_str());
    }
}

// ---------------------------------------------------------------------------
// Servlets

XHttpServlet::~XHttpServlet() {
    pattern.free();
    servletObject.clear();
}

void XHttpServlet::retainForSite(const Value& object) {
    std::lock_guard<std::mutex> guard(objectLock);
    refcount.fetch_add(1);
    if (siteHolds++ == 0)
        servletObject.assign(object);
}

void XHttpServlet::releaseFromSite() {
    Value dropped;
    dropped.initEmpty();
    {
        std::lock_guard<std::mutex> guard(objectLock);
        refcount.fetch_sub(1);
        if (--siteHolds == 0) {
            dropped.assign(servletObject);
            servletObject.clear();
        }
    }
    dropped.clear();
}

bool XHttpServlet::matches(const char* url, size_t n, uint32_t kind) const {
    if ((kind & ~flags) != 0)
        return false;
    return pattern.matchesWhole(url, n);
}

namespace {

// A daemon thread's context between servlet calls: detached, so that the
// thread does not count as a running merle thread, and kept alive by one
// reference of its own. Making a context for every request costs several
// times what the request itself does.
struct CachedContext {
    Context* context = nullptr;
    ~CachedContext() {
        if (context)
            context->dropExternal();
    }
};

thread_local CachedContext cachedContext;

} // namespace

void dropServletCallContext() {
    if (Context* context = cachedContext.context) {
        cachedContext.context = nullptr;
        context->dropExternal();
    }
}

namespace {

// The calling thread's context for one servlet call: the one it runs when
// it is attached already, else its cached context attached for the call.
class ServletCallContext {
public:
    explicit ServletCallContext(Runtime* runtime) {
        Context*& cached = cachedContext.context;
        if (cached && cached->runtime == runtime) {
            // The usual call: one registry hold finds the thread's context or attaches the cached one.
            context = attachThreadUnlessRegistered(cached, attachedHere);
            return;
        }
        context = findContext(platform::currentThreadId());
        if (context || !runtime)
            return;
        if (cached)
            cached->dropExternal();
        // The thread keeps an alternate signal stack of its own (freed at
        // its end): an attach would otherwise make and free one per call.
        platform::ensureAlternateStack();
        cached = runtime->newContext();
        if (!cached || !attachThread(cached)) {
            if (cached)
                cached->pendingException.clear();
            return;
        }
        context = cached;
        attachedHere = true;
    }
    ~ServletCallContext() {
        if (!attachedHere)
            return;
        // Nothing of this call stays reachable from the kept context.
        for (Value& r : context->registers)
            r.clear();
        context->pendingException.clear();
        context->addExternal();  // the cache's own, as the detach drops one
        detachThread(context);
    }
    ServletCallContext(const ServletCallContext&) = delete;
    ServletCallContext& operator=(const ServletCallContext&) = delete;

    Context* context = nullptr;

private:
    bool attachedHere = false;
};

// The argument objects of one servlet call, held until the call's outcome
// is taken. An exception the servlet leaves unwinds its frames while the
// context refuses every call, finalizers included: an argument whose last
// reference went there would never run its finalizer and would keep its
// record for good. Declared after the call's context, so that the last
// references go while the thread is still attached.
class HeldArguments {
public:
    HeldArguments() {
        for (Value& v : held_)
            v.initEmpty();
    }
    ~HeldArguments() {
        for (Value& v : held_)
            v.clear();
    }
    HeldArguments(const HeldArguments&) = delete;
    HeldArguments& operator=(const HeldArguments&) = delete;

    // Pushes a new object of `type` holding `peer`, an argument of the
    // coming servlet call: null (with the failure dropped) when none is made.
    void pushObjectWithPeer(Context* context, Class* type, void* peer) {
        Value& object = held_[used_++];
        newObjectWithPeer(context, type, peer, object);
        context->pendingException.clear();
        context->stack->pushValue(object);
    }

private:
    Value held_[2];
    size_t used_ = 0;
};

// Calls `method` of `target` with the `arguments` already pushed. True
// with the trace of an exception the call left; the exception itself is
// dropped.
bool callCapturingTrace(Context* context, const Value& target, uint64_t method, uint64_t arguments,
                        std::string& trace) {
    context->armTraceCapture();
    Value answer;
    answer.initEmpty();
    if (context->callMethod(target, method, arguments, answer) != 0)
        context->pendingException.clear();
    answer.clear();
    // Most calls leave no trace: there is nothing to take then.
    if (!context->traceDelivered)
        return false;
    ByteString captured{};
    captured.initEmpty();
    bool taken = context->takeCapturedTrace(captured);
    if (taken)
        trace.assign(captured.data ? captured.data : "", captured.length);
    captured.destroy();
    return taken;
}

} // namespace

Class* XHttpServlet::argumentClass(ArgumentClass which) {
    static constexpr const char* kPaths[] = {"/HttpServletRequest", "/HttpServletResponse", "/WebSocketSession"};
    static_assert(std::size(kPaths) == kArgumentClassCount);
    Class* found = argumentClasses[which].load(std::memory_order_acquire);
    if (!found) {
        found = runtime->findClassByName(kPaths[which], std::strlen(kPaths[which]));
        if (found)
            argumentClasses[which].store(found, std::memory_order_release);
    }
    return found;
}

// Read without objectLock and without a count of its own: the caller serves
// a request of a site that lists this servlet. That site's hold keeps
// servletObject as it is (it changes only with the first and the last
// hold), and a site lets its servlets go only once its server's daemon, with
// the threads that serve for it, has stopped.
const Value* XHttpServlet::servletTarget() const {
    if (servletObject.tag == kTagObject && servletObject.payload.object)
        return &servletObject;
    return nullptr;
}

void XHttpServlet::serve(HttpRequestContext* request, HttpResponseContext* response, uint64_t method) {
    if (request->userData && !request->userData->storedReport.empty()) {
        writeExceptionReport(runtime, flags, request->userData->storedReport, response);
        return;
    }
    ServletCallContext call(runtime);
    Context* context = call.context;
    if (!context)
        return;
    const Value* target = servletTarget();
    if (!target)
        return;
    HeldArguments arguments;
    arguments.pushObjectWithPeer(context, argumentClass(kRequestClass), request);
    arguments.pushObjectWithPeer(context, argumentClass(kResponseClass), response);
    std::string trace;
    if (callCapturingTrace(context, *target, method, 2, trace))
        writeExceptionReport(runtime, flags, trace, response);
}

namespace {

// The servlet's WebSocket methods.
constexpr uint64_t kSocketClose = 5, kSocketError = 6;

// A report for the client of a WebSocket servlet built with FLAG_LOGERROR:
// posted to the debugger, the text itself sent as a message.
void reportToSocket(Runtime* runtime, uint32_t flags, const std::string& report, WebSocketConnection* connection) {
    writeExceptionReport(runtime, flags, report, nullptr);
    if (flags & kFlagLogError)
        connection->send(report.data(), report.size(), false);
}

// Keeps the trace with the request, in the form the next call reports:
// line ends as "<br />", tabs and blanks as "&nbsp;".
void keepExceptionReport(Runtime* runtime, const std::string& trace, HttpRequestContext* request) {
    runtime->debugger().postMessage(trace.c_str());
    std::string kept;
    for (char c : trace) {
        if (c == '\n')
            kept += "<br&nbsp;/>";
        else if (c == '\t' || c == ' ')
            kept += "&nbsp;";
        else
            kept += c;
    }
    request->reqData()->storedReport = kept;
}

} // namespace

void XHttpServlet::onSocketEvent(WebSocketConnection* connection, uint64_t method, const std::string_view* data,
                                 bool binary) {
    HttpRequestContext* request = connection->request;
    // A report kept from an earlier close or error is written instead of the call.
    if (method != kSocketError && request && request->userData && !request->userData->storedReport.empty()) {
        reportToSocket(runtime, flags, request->userData->storedReport, connection);
        return;
    }
    ServletCallContext call(runtime);
    Context* context = call.context;
    if (!context)
        return;
    const Value* target = servletTarget();
    if (!target)
        return;
    HeldArguments held;
    held.pushObjectWithPeer(context, argumentClass(kSessionClass), connection);
    uint64_t arguments = 1;
    // Close passes a null reason; messages pass a string or bytes (null when empty).
    if (method == kSocketClose || data) {
        Value second;
        second.initEmpty();
        if (data && binary && !data->empty())
            context->newArray(kTagByte, data->data(), data->size(), second);
        else if (data && !binary)
            second.setString(data->empty() ? "" : data->data(), data->size());
        context->stack->pushValue(second);
        second.clear();
        arguments = 2;
    }
    std::string trace;
    if (callCapturingTrace(context, *target, method, arguments, trace)) {
        if (method == kSocketClose || method == kSocketError) {
            if (request)
                keepExceptionReport(runtime, trace, request);
        } else {
            reportToSocket(runtime, flags, trace, connection);
        }
    }
}

namespace {

// Key, file name, content type and transfer encoding (null texts as null
// strings), the chunk (null when empty) and its offset.
void pushItemArguments(Context* context, const char* key, const char* fileName, const char* contentType,
                       const char* transferEncoding, const char* data, uint64_t offset, size_t size) {
    for (const char* text : {key, fileName, contentType, transferEncoding}) {
        Value argument;
        argument.initEmpty();
        if (text)
            argument.setString(text, std::strlen(text));
        context->stack->pushValue(argument);
        argument.clear();
    }
    Value chunk;
    chunk.initEmpty();
    if (data && size > 0)
        context->newArray(kTagByte, data, size, chunk);
    context->stack->pushValue(chunk);
    chunk.clear();
    chunk.setLong(static_cast<int64_t>(offset));
    context->stack->pushValue(chunk);
}

} // namespace

void XHttpServlet::onItem(HttpRequestContext* request, const char* key, const char* fileName,
                          const char* contentType, const char* transferEncoding, const char* data, uint64_t offset,
                          size_t size) {
    ServletCallContext call(runtime);
    Context* context = call.context;
    if (!context)
        return;
    const Value* target = servletTarget();
    if (!target)
        return;
    HeldArguments held;
    held.pushObjectWithPeer(context, argumentClass(kRequestClass), request);
    pushItemArguments(context, key, fileName, contentType, transferEncoding, data, offset, size);
    std::string trace;
    callCapturingTrace(context, *target, 4, 7, trace);
}

void XHttpServlet::onPostItem(HttpRequestContext* request, const char* key, const char* fileName,
                              const char* contentType, const char* transferEncoding, const char* data,
                              uint64_t offset, size_t size) {
    if (request->parseListener.tag != kTagObject || !request->parseListener.payload.object)
        return;
    ServletCallContext call(runtime);
    Context* context = call.context;
    if (!context)
        return;
    Value listener;
    listener.initEmpty();
    listener.assign(request->parseListener);
    context->pendingException.clear();
    pushItemArguments(context, key, fileName, contentType, transferEncoding, data, offset, size);
    // The listener runs nested inside the servlet's own merle code: the
    // newest try frame of that code is a barrier, so that an exception the
    // listener leaves is captured here instead of unwinding the caller.
    TryFrame* newest = context->tryFrames.first ? context->tryFrames.first->frame : nullptr;
    if (newest)
        newest->barrier++;
    InstructionWord* resumeIp = context->ip;
    int32_t resumeLength = context->pendingLength;
    context->armTraceCapture();
    Value answer;
    answer.initEmpty();
    if (context->callMethod(listener, 0, 6, answer) != 0)
        context->pendingException.clear();
    if (newest)
        newest->barrier--;
    answer.clear();
    listener.clear();
    ByteString trace{};
    trace.initEmpty();
    if (context->takeCapturedTrace(trace)) {
        context->ip = resumeIp;
        context->pendingLength = resumeLength;
        keepExceptionReport(runtime, std::string(trace.data ? trace.data : "", trace.length), request);
    }
    trace.destroy();
}

// ---------------------------------------------------------------------------
// The exception report

namespace {

// One report line as the page shows it: tabs as blanks, markup characters
// escaped, blanks kept visible, marked lines in bold.
std::string reportLine(std::string line) {
    bool marked = line.find("===>") != std::string::npos;
    for (char& c : line)
        if (c == '\t')
            c = ' ';
    std::string escaped;
    for (char c : line) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        case ' ': escaped += "&nbsp;"; break;
        default: escaped += c;
        }
    }
    auto wrap = [&escaped](const char* open) {
        escaped.insert(0, open);
        escaped.insert(escaped.size() - 1, "</b>");
    };
    if (!escaped.empty() && (marked || escaped.rfind("Message:", 0) == 0))
        wrap("<b style=\"color:#BB1D0C;\">");
    if (escaped.rfind("Thread&nbsp;", 0) == 0)
        wrap("<b style=\"color:#293956;\">");
    return escaped;
}

} // namespace

std::string exceptionReportPage(const std::string& trace) {
    std::string page =
        "<html><head><meta name='viewport' content='width=device-width, initial-scale=1.0, maximum-scale=1.0, "
        "minimum-scale=1.0'/></head>"
        "<body><div style=\"background-color: #293956; color: #fff; padding: 4px; text-align: left;\"> <b "
        "style=\"font-size: 26px;color:#fff\">Internal Server Error</b></div><hr/>"
        "<div style=\"font-size:14px; color: #000000;padding:8px;word-wrap:anywhere;\">"
        "<b style=\"background-color: #293956; font-size:14px; color: #fff;padding:8px;word-wrap:anywhere;\">merle "
        "Exception report</b><br />";
    size_t start = 0;
    while (true) {
        size_t end = trace.find('\n', start);
        page += reportLine(trace.substr(start, end == std::string::npos ? std::string::npos : end - start));
        page += "<br/>";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    page +=
        "</div><hr/><div style=\"height:24px; padding: 4px;line-height:24px; background-color: #293956; color: "
        "#fff; \"><a style=\"float:left;\"> MERLE Version: 5.4</a> <a style=\"float:right;font-size: 14px;color: "
        "#a6e22e;\" href=\"https://merle-lang.org\">https://merle-lang.org</a></div>";
    return page;
}

std::string plainExceptionReport(const std::string& trace) {
    std::string report =
        "<div style=\"background-color: #888888; color: #fff; padding: 4px; text-align: left;\"> <b "
        "style=\"font-size: 26px;color:#fff\">Exception report</b></div><hr/>"
        "<div style=\"font-size:12px; color: #955;\">";
    // Markup in the trace is shown, never run: escaping comes before the
    // blanks and line ends become markup themselves.
    for (char c : trace) {
        switch (c) {
        case '<': report += "&lt;"; break;
        case '>': report += "&gt;"; break;
        case '\t':
        case ' ': report += "&nbsp;"; break;
        case '\n': report += "<br />"; break;
        default: report += c;
        }
    }
    report +=
        "<div /><hr/><div style=\"background-color: #888888; color: #fff; text-align: right;\"> merle "
        "<a style=\"font-size: 12px;color: #a6e22e;\" href=\"https://merle-lang.org\">https://merle-lang.org</a>"
        "</div>";
    return report;
}

namespace {

// Tessar: only with FLAG_LOGERROR; posted to the debugger, then the page
// replaces the answer with status 500.
void replaceWithReportPage(Runtime* runtime, uint32_t flags, const std::string& trace,
                           HttpResponseContext* response) {
    if (!(flags & kFlagLogError))
        return;
    runtime->debugger().postMessage(trace.c_str());
    if (!response)
        return;
    response->body = exceptionReportPage(trace);
    response->status = 500;
    response->setOutputStream(nullptr);
}

// Quillon: whatever the flags, the plain report follows what the servlet
// wrote; the status stays.
void appendPlainReport(Runtime*, uint32_t, const std::string& trace, HttpResponseContext* response) {
    if (response)
        response->body += plainExceptionReport(trace);
}

constexpr auto kWriteExceptionReport = kQuillon ? appendPlainReport : replaceWithReportPage;

} // namespace

void writeExceptionReport(Runtime* runtime, uint32_t flags, const std::string& trace,
                          HttpResponseContext* response) {
    kWriteExceptionReport(runtime, flags, trace, response);
}

} // namespace mrvm
