// The HTTP server engine under /HttpServer, /Website, /HttpServlet and the
// servlet request and response classes: the server record that owns one
// libmicrohttpd daemon, the sites it maps host names to, their servlets and
// session tables, the records of one request and its answer, and the bridge
// that carries a request into a servlet's merle methods.
//
// Records shared with merle objects (servlets, requests, responses) begin
// with a 32-bit atomic count: the make-object-with-peer operation raises it
// for the object's hold. The server's daemon threads read sites and servlet
// lists without locks: both are frozen once a site is attached to a server.
#pragma once

#include <pcre.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "natives/net/http/https_front_end.h"
#include "natives/text/streams.h"
#include "runtime/core/build_profile.h"
#include "runtime/core/value.h"

struct MHD_Connection;
struct MHD_Daemon;
struct MHD_PostProcessor;
struct MHD_Response;

namespace mrvm {

class Class;
class ConnectionRoom;
class Context;
class Runtime;
class WebSocketHub;
struct WebSocketConnection;
namespace platform {
struct Ipv4Endpoint;
}

// Ordered as the server lists names: shorter first, equal lengths bytewise.
struct LengthFirst {
    bool operator()(const std::string& a, const std::string& b) const {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// A PCRE pattern that must match a whole text. Matching runs under a match
// and recursion limit: a limit hit counts as no match, so a crafted URL
// cannot pin a daemon thread.
struct UrlPattern {
    pcre* code = nullptr;
    pcre_extra* extra = nullptr;
    // A pattern without metacharacters matches a whole text only when the
    // two are equal: such a text is compared here instead of run by PCRE.
    std::string literal;
    bool isLiteral = false;

    // Compiles `text`; on failure `error` is PCRE's text, or empty with
    // `tooManyGroups` set when the pattern has more than 20 capturing groups.
    bool compile(const std::string& text, std::string& error, bool& tooManyGroups);
    // Whether the first match starts at 0 and covers all n bytes.
    bool matchesWhole(const char* text, size_t n) const;
    void free();
};

// ---------------------------------------------------------------------------
// Sessions

// One session attribute: the merle value it holds.
struct XSessionObject {
    Value value;
    XSessionObject() { value.initEmpty(); }
    ~XSessionObject() { value.clear(); }
};

// A session. The table's entry holds one count and every user one more, so
// clearing or replacing sessions never frees one a request still uses.
struct Session {
    std::atomic<int32_t> refcount{1};
    int64_t lastAccess = 0;  // milliseconds since 1970; guarded by the table lock
    std::map<std::string, XSessionObject*, LengthFirst> attributes;  // guarded by `lock`
    std::mutex lock;

    // Drops every attribute, under the session's lock.
    void clear();
    // Assigns the attribute's value to `result`; leaves `result` as it is
    // when there is none.
    void getAttribute(const std::string& name, Value& result);
    // Stores a copy of `value`; the replaced one is released outside the lock.
    void setAttribute(const std::string& name, const Value& value);
    void retain() { refcount.fetch_add(1); }
    // The last release clears and frees the session.
    void release();
};

// Tessar's table expires each session on its own and is off until given a
// maximum. Quillon's keeps two generations (`sessions` the current one,
// `olderSessions` the one before) and holds half the configured time-out and
// half the maximum (0: none); it always makes a session.
struct SessionTable {
    std::atomic<int32_t> timeout{kQuillon ? 150000 : 1800000};  // milliseconds
    std::atomic<int32_t> maxSessions{0};    // Tessar: 0 means sessions are off
    std::map<std::string, Session*, LengthFirst> sessions;  // guarded by `lock`
    std::map<std::string, Session*, LengthFirst> olderSessions;  // guarded by `lock`; Quillon only
    int64_t lastTurnOver = -1;  // Quillon: when the generations last turned; -1 not yet
    std::mutex lock;

    ~SessionTable();
    // The session named by `id` (counted for the caller), made when it names
    // none and the table has room: a fresh generated id then replaces `id`
    // and `isNew` is set (a client's id that names no session is never
    // adopted). An expired session is emptied and lives on. Null, with `id`
    // emptied, when sessions are off or the table is full.
    Session* findOrCreate(std::string& id, int64_t nowMs, uint8_t& isNew);
    // A record for a new session; the first expired one (map order) leaves
    // the table, emptied.
    Session* takeSession(int64_t nowMs);
    // Renames the session of `current` (or a new one) to `id`; see
    // HttpServletRequest.setSessionId.
    bool rename(std::string& current, const std::string& id, int64_t nowMs);
    // Quillon's lookup: a known id's session moves into the current
    // generation; any other request gets a new session under a fresh id.
    // The generations turn first when half the time-out has passed since
    // the last turn or the current one holds more than half the maximum.
    // Never null.
    Session* findOrCreateGenerational(std::string& id, int64_t nowMs, uint8_t& isNew);
    // Every session leaves the table and is released outside the lock.
    void clearAll();
    int32_t count();
};

// 32 upper-case hexadecimal digits of 16 random bytes.
std::string newSessionId();
// Quillon's id: 16 characters of "0123456789abcdefghigklmnopqrstuvwxyz"
// (its alphabet repeats the g), drawn from the system's random source.
std::string newShortSessionId();

// ---------------------------------------------------------------------------
// Sites and servlets

struct XHttpServlet;
struct FileCacheEntry;
struct ServletThread;

// One response header or footer rule of a site.
struct HeaderRule {
    UrlPattern pattern;  // no code: every URL
    std::string name;
    std::string value;
    bool isHeader = true;
};

struct XWebsite {
    std::atomic<int32_t> refcount{1};  // the merle object's one, and one per server entry
    std::vector<XHttpServlet*> servlets;  // registration order; each holds one site hold on its servlet
    std::vector<std::string> defaultPages;
    std::map<std::string, std::string> mimeTypes;
    std::string rootDirectory;
    std::string tempDirectory;
    std::string sessionCookieName = kQuillon ? "msessionid" : "MSESSIONID";  // guarded by textLock
    std::string sessionCookieParams = "Path=/; HttpOnly";  // guarded by textLock
    std::mutex textLock;
    SessionTable sessions;
    std::atomic<uint8_t> enabled{1};
    std::atomic<uint8_t> cacheEnabled{0};
    std::atomic<int64_t> cacheTotalMax{0x3200000};
    std::atomic<int64_t> cacheFileMax{0x100000};
    // The file cache, keyed by the mapped path text. A response that sends
    // from an entry holds a count of it, so removing or clearing never frees
    // bytes still being sent. Both fields are guarded by cacheLock.
    std::map<std::string, std::shared_ptr<const FileCacheEntry>> fileCache;
    int64_t cacheTotalUsed = 0;  // the sum of the cached contents' sizes
    std::mutex cacheLock;
    uint8_t attached = 0;  // set by HttpServer.addWebsite, never cleared
    // The merle /Website object, held while a server entry names the site:
    // a site no server uses can be collected. Guarded by objectLock.
    Value websiteObject;
    std::mutex objectLock;
    std::vector<HeaderRule> headerRules;

    XWebsite();
    ~XWebsite();
    // A server entry starts naming the site; the first holds the merle object.
    void retainForServer(const Value& object);
    // A server entry goes; the last lets the merle object go.
    void releaseFromServer();
    std::string cookieName();
    std::string cookieParams();
    // False when the pattern is empty or the site attached; raises PCRE's
    // text or "need pattern simple" for a bad pattern.
    bool addHeaderRule(Context* context, const std::string& pattern, const std::string& name,
                       const std::string& value, bool isHeader);
    void decorateResponse(MHD_Response* response, const std::string& url) const;
};

// The servlet flags.
inline constexpr uint32_t kFlagPostStream = 1;
inline constexpr uint32_t kFlagLogError = 2;
inline constexpr uint32_t kFlagServlet = 4;
inline constexpr uint32_t kFlagWebSocketlet = 8;
// Quillon's servlets take items of a parsed body through merle method 4 when
// the program's flags have bit value 1 (its FLAG_LOGERROR).
inline constexpr bool kServletItemCallback = kQuillon;

struct HttpRequestContext;
struct HttpResponseContext;

// The peer of a /HttpServlet, owned by its merle object. While sites list
// it (`siteHolds` > 0) it holds that object.
struct XHttpServlet {
    // The classes of the objects a servlet call passes.
    enum ArgumentClass { kRequestClass, kResponseClass, kSessionClass, kArgumentClassCount };

    std::atomic<int32_t> refcount{1};
    Runtime* runtime = nullptr;
    // Looked up at a call's first need: a registered class stays for the runtime's life.
    std::atomic<Class*> argumentClasses[kArgumentClassCount] = {};
    Value servletObject;  // written under objectLock; daemon threads read it (see servletTarget)
    std::mutex objectLock;
    int32_t siteHolds = 0;  // guarded by objectLock
    uint32_t flags = kFlagServlet;
    uint32_t programFlags = 0;  // Quillon: the flags as the program numbered them
    UrlPattern pattern;
    uint32_t statusCode = 0;

    XHttpServlet() { servletObject.initEmpty(); }
    ~XHttpServlet();
    void retainForSite(const Value& object);
    void releaseFromSite();
    bool matches(const char* url, size_t n, uint32_t kind) const;
    bool isStatusHandler(uint32_t code) const { return statusCode != 0 && statusCode == code; }
    // Whether parsed items go to merle method 4 instead of the request.
    bool takesItems() const { return kServletItemCallback && (programFlags & 1); }
    // doGet or doPost with new request and response objects.
    void onGet(HttpRequestContext* request, HttpResponseContext* response) { serve(request, response, 2); }
    void onPost(HttpRequestContext* request, HttpResponseContext* response) { serve(request, response, 3); }
    // A WebSocket event: merle method `method` with a new /WebSocketSession
    // of the connection and, for messages, the data as a string or bytes.
    void onSocketEvent(WebSocketConnection* connection, uint64_t method, const std::string_view* data, bool binary);
    // One chunk of an item of a streamed form body, nested inside the
    // parsePostedData call that fed it: onItemParsed of the request's parse
    // listener (nothing without one). An exception the listener leaves is
    // kept with the request; the caller's merle code goes on.
    void onPostItem(HttpRequestContext* request, const char* key, const char* fileName, const char* contentType,
                    const char* transferEncoding, const char* data, uint64_t offset, size_t size);

    // One chunk of an item of a parsed body, for a servlet that takes items:
    // merle method 4 with a new request object, the item's texts, the chunk
    // and its offset. Its answer is not used and an exception it leaves is
    // dropped: parsing goes on.
    void onItem(HttpRequestContext* request, const char* key, const char* fileName, const char* contentType,
                const char* transferEncoding, const char* data, uint64_t offset, size_t size);

private:
    void serve(HttpRequestContext* request, HttpResponseContext* response, uint64_t method);
    Class* argumentClass(ArgumentClass which);
    // The servlet's merle object for a call; null once the object is gone.
    const Value* servletTarget() const;
};

// Lets go of the context the calling thread keeps between servlet calls: a
// thread that ends while the runtime may be going away drops it first.
void dropServletCallContext();

// The per-request record of the bridge: the user value and a kept report.
struct ReqData {
    Value userValue;
    std::string storedReport;  // the raw trace text; empty: none
    ReqData() { userValue.initEmpty(); }
    ~ReqData() { userValue.clear(); }
};

// The exception report page of a servlet built with FLAG_LOGERROR: the
// trace split into lines, every line HTML-escaped once.
std::string exceptionReportPage(const std::string& trace);
// Quillon's report: a grey banner, the trace with "<" and ">" escaped, tabs
// and blanks as "&nbsp;" and line ends as "<br />", and a footer.
std::string plainExceptionReport(const std::string& trace);
// Writes the report for the trace. Tessar, with FLAG_LOGERROR only: posted
// to the debugger, then the page becomes the response's body (status 500,
// the output stream dropped). Quillon: the plain report is appended to the
// body whatever the flags.
void writeExceptionReport(Runtime* runtime, uint32_t flags, const std::string& trace,
                          HttpResponseContext* response);

// ---------------------------------------------------------------------------
// Requests and responses

struct roHttpServer;
class ServletThreadPool;

// One plain field of a parsed POST body.
struct PostItem {
    std::string name;
    std::string contentType;
    std::string content;
    std::string fileName;
    std::string localPath;  // empty unless the upload's file was made
    int fd = -1;  // the upload's file while the body arrives
    bool upload = false;  // a file part (its file name may be empty)
};

struct HttpRequestContext {
    std::atomic<int32_t> refcount{1};
    std::atomic<MHD_Connection*> connection{nullptr};  // null once the request is closed
    MHD_PostProcessor* postProcessor = nullptr;
    XHttpServlet* servlet = nullptr;
    std::map<std::string, std::vector<PostItem>, LengthFirst> postItems;
    std::vector<std::string> uploadFiles;  // the files this request made; removed at close
    std::map<std::string, std::string, LengthFirst> cookies;
    std::map<std::string, std::vector<std::string>, LengthFirst> args;
    uint64_t requestTime = 0;  // milliseconds since 1970
    roHttpServer* server = nullptr;
    XWebsite* site = nullptr;
    std::string sessionId;
    std::string host;
    std::string url;
    std::string method;
    std::string target;  // the request target as sent, query included
    ReqData* userData = nullptr;
    ServletThread* postThread = nullptr;  // a streamed POST's hand-over; counted by the request
    Value parseListener;
    // Set while parsePostedData feeds the post processor: items reach the
    // listener only then, and a nested or second feed is refused.
    std::atomic<bool> parsingBody{false};
    uint8_t valuesCollected = 0;
    uint8_t newSession = 0;

    HttpRequestContext() { parseListener.initEmpty(); }
    ~HttpRequestContext();
    void close();
    // Frees the post processor, user data, items and upload files.
    void releaseBodyState();
    void release() {
        if (refcount.fetch_sub(1) == 1)
            delete this;
    }
    // The site's session cookie sets the session id; others go to `cookies`.
    void putCookie(const std::string& name, const std::string& value);
    // Reads the query arguments and cookies of the connection's request.
    void collectValues(MHD_Connection* connection);
    // The values of query argument `name`; null when it has none.
    const std::vector<std::string>* argValues(const std::string& name) const;
    // The client's IPv4 address and port; false once the request is closed
    // or for a client of another family.
    bool clientEndpoint(platform::Ipv4Endpoint& endpoint) const;
    ReqData* reqData();
    // The request's session, found or made (counted for the caller); null when the site gives none.
    Session* session();
};

// A servlet's answer while it is built. The daemon's response is made
// when the servlet returns: from the body in memory, or through the content
// reader when an output stream follows the body.
struct HttpResponseContext {
    std::atomic<int32_t> refcount{1};  // one for the daemon's use of the answer
    rostl::roistream* outputStream = nullptr;
    std::string body;
    uint32_t status = 200;
    std::string cookieParams;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order added
    std::atomic<bool> open{true};  // false once the daemon is done with the answer
    HttpRequestContext* request = nullptr;

    ~HttpResponseContext();
    void release() {
        if (refcount.fetch_sub(1) == 1)
            delete this;
    }
    // Replaces the output stream; the earlier one is closed and released at once.
    void setOutputStream(rostl::roistream* stream);
    // The Set-Cookie values, one per cookie. Quillon writes the session
    // cookie bare on every answer to a request with a session id, and
    // other cookies without expiry.
    std::vector<std::string> setCookieValues() const;
    // The daemon's response with every header and Set-Cookie; null when
    // none can be made. With a stream the response holds a count of its own.
    MHD_Response* build();
    // Builds the response and queues it with `status`; false when neither
    // could be done. A plain answer is closed here, a streamed one when the
    // daemon frees its response.
    bool queueOn(MHD_Connection* connection);
};

// Whether the daemon takes the header (tried on a response of the calling
// thread's own, which keeps no header).
bool daemonAcceptsHeader(const std::string& name, const std::string& value);

// The content reader of a servlet answer: the body, then the output stream.
int64_t readResponseBody(HttpResponseContext* response, uint64_t pos, char* buffer, size_t max);

// Whether the text may be a cookie name (an HTTP token) or value.
bool isCookieName(std::string_view text);
bool isCookieValue(std::string_view text);

// ---------------------------------------------------------------------------
// The server

struct roHttpServer {
    // What a daemon of its own listening gets when the program set nothing:
    // one address holds at most this many connections, and a connection
    // silent this many seconds is closed. The daemon's clock runs on the
    // connection's traffic only: a servlet at work holds the daemon's call
    // and an answer that goes out is traffic, so neither is cut.
    static constexpr int32_t kDefaultIpConnectionLimit = 128;
    static constexpr int32_t kDefaultConnectionTimeout = 30;

    std::atomic<MHD_Daemon*> daemon{nullptr};
    std::map<std::string, XWebsite*> sites;
    int32_t maxConnections = -1;
    int32_t listenBacklog = kQuillon ? 0 : 4096;  // 0: the system's default (Quillon sets none)
    int32_t connectionTimeout = -1;
    int32_t ipConnectionLimit = -1;
    int32_t threadPoolSize = -1;
    uint8_t httpsEnabled = 0;
    std::string httpsCertificate;
    std::string httpsKey;
    XWebsite* defaultSite = nullptr;
    std::atomic<uint16_t> port{0};
    int quiescedSocket = -1;  // the listening socket a quiesce handed back
    // The running daemon's WebSocket hub; stopped and freed with the daemon.
    std::atomic<WebSocketHub*> hub{nullptr};
    // The running daemon's HTTPS front end, when the program installed one
    // and HTTPS is on; it holds the port instead of the daemon.
    std::atomic<HttpsFrontEnd*> https{nullptr};
    // The running daemon's connections, of which the longest head readers
    // make room near its limit; freed once the daemon has stopped.
    std::atomic<ConnectionRoom*> room{nullptr};
    // Orders start's stores of what it made against stop, retire and quiesce:
    // a servlet of the first connection may stop the server before start has
    // stored its daemon. Never held while a daemon stops (its threads may wait for it).
    std::mutex lifecycle;

    // Daemons stopped on detached threads (a servlet stopping its own
    // server): shared with those threads, which may outlive the record.
    struct PendingStops {
        std::mutex lock;
        std::condition_variable done;
        int32_t count = 0;  // guarded by lock
    };
    std::shared_ptr<PendingStops> pendingStops = std::make_shared<PendingStops>();
    // The threads of streamed-POST servlets; they end with the record.
    std::unique_ptr<ServletThreadPool> servletThreads;

    roHttpServer();
    ~roHttpServer();
    bool start(uint32_t flags, uint16_t port);
    bool stop();
    void close();
    void quiesce();
    // Waits until daemons stopped on detached threads are gone; at once on a daemon thread.
    void waitForStops();
    // Frees the record from a daemon thread: the daemon stops on a thread of
    // its own, which then closes and frees the record.
    void retire();
};

// The host text without its port; 0 for none or a one-character text.
size_t hostLength(std::string_view host);
// Milliseconds since 1970.
int64_t wallClockMs();
// The error page for the URL and client address at `nowMs`.
std::string errorPageText(std::string_view url, int64_t nowMs, std::string_view clientIp);
// Whether the calling thread runs a daemon callback.
bool onDaemonThread();
// Counts the calling thread as running a daemon callback while it lives (a
// streamed POST's servlet thread too, which a daemon thread waits for).
struct DaemonScope {
    DaemonScope();
    ~DaemonScope();
};

} // namespace mrvm
