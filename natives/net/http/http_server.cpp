// The server record over one libmicrohttpd daemon: start, stop, quiesce and
// close; the access handler that picks a site and a servlet for every
// request; the error page of a request nobody serves.
#include <microhttpd.h>
#include <strings.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "natives/net/http/connection_room.h"
#include "natives/net/http/http_engine.h"
#include "natives/net/http/static_files.h"
#include "natives/net/http/streamed_post.h"
#include "natives/net/http/uploads.h"
#include "natives/net/http/ws_upgrade.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace mrvm {

namespace {

// Quillon answers every request as an ordinary one: no WebSocket upgrade, no hub.
constexpr bool kWebSocketUpgrade = !kQuillon;

// How deep the calling thread is in daemon callbacks.
thread_local int daemonDepth = 0;

// Opened when the request whose servlet stopped the server has ended, so
// that its answer goes out before the daemon closes the connections.
struct StopGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;

    void openUp() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        opened.notify_all();
    }
    // Waits for the request a while; a client that never reads its answer
    // must not hold the stop up.
    void awaitRequestEnd() {
        std::unique_lock<std::mutex> guard(lock);
        opened.wait_for(guard, std::chrono::seconds(2), [this] { return open; });
    }
};

// The request the calling daemon thread is serving, if any.
thread_local std::shared_ptr<StopGate>* servingGate = nullptr;

// The program's HTTPS front end maker; none in a program without HTTPS.
std::atomic<HttpsFrontEndMaker> frontEndMaker{nullptr};

} // namespace

void setHttpsFrontEndMaker(HttpsFrontEndMaker maker) { frontEndMaker.store(maker); }
HttpsFrontEndMaker httpsFrontEndMaker() { return frontEndMaker.load(); }

DaemonScope::DaemonScope() { daemonDepth++; }
DaemonScope::~DaemonScope() { daemonDepth--; }

bool onDaemonThread() { return daemonDepth > 0; }

int64_t wallClockMs() { return static_cast<int64_t>(platform::wallClockMilliseconds()); }

size_t hostLength(std::string_view host) {
    if (host.size() <= 1)
        return 0;
    if (!std::isdigit(static_cast<unsigned char>(host.back())))
        return host.size();
    size_t colon = host.rfind(':');
    return colon != std::string_view::npos && colon > 0 ? colon : host.size();
}

// ---------------------------------------------------------------------------
// The error page

namespace {

constexpr std::string_view kErrorTemplate =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>${CODE} ${MESSAGE}</title>\n</head>\n"
    "<body style=\"background-color: #282923; margin: 0;\">\n"
    "<div style=\"background-color: #1395E9; color: #fff; padding: 8px;\"><b style=\"font-size: "
    "1.5rem;\">${MESSAGE}</b></div>\n<hr/>\n"
    "<div style=\"color: #fff; padding-left: 15px;\">\n"
    "<div style=\"padding: 4px;\"><b>Url: </b>${URL}</div>\n"
    "<div style=\"padding: 4px;\"><b>date: </b>${TIMESTAMP}</div>\n"
    "<div style=\"padding: 4px;\"><b>IP: </b>${CLIENTIP}</div>\n</div>\n<hr/>\n"
    "<div style=\"color: #fff; text-align: center;\">Http Status : <b style=\"font-size: "
    "5rem;\">${CODE}</b></div>\n"
    "<div style=\"background-color: #1395E9; color: #fff; text-align: right; position: absolute; bottom: 0; "
    "width: 100%;\">merle</div>\n</body>\n</html>\n";

// Quillon's plainer page: a white document with a grey bar and footer.
constexpr std::string_view kPlainErrorTemplate =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>${CODE} ${MESSAGE}</title>\n</head>\n"
    "<body style=\"background-color: #fff; margin: 0;\">\n"
    "<div style=\"background-color: #888888; color: #fff; text-align: center; padding: 8px;\">"
    "<b style=\"font-size: 38px;\">${MESSAGE} - ${CODE}</b></div>\n"
    "<div style=\"font-size: 12px; padding: 4px;\">Requset Url: ${URL}</div>\n"
    "<div style=\"font-size: 12px; padding: 4px;\">Timestamp: ${TIMESTAMP}</div>\n"
    "<div style=\"font-size: 12px; padding: 4px;\">Client IP: ${CLIENTIP}</div>\n"
    "<div style=\"background-color: #888888; color: #fff; text-align: right;\">merle</div>\n</body>\n</html>\n";

constexpr std::string_view kErrorPage = kQuillon ? kPlainErrorTemplate : kErrorTemplate;

std::string escapedHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string errorPageText(std::string_view url, int64_t nowMs, std::string_view clientIp) {
    const std::pair<std::string_view, std::string> values[] = {
        {"${CODE}", "404"},
        {"${MESSAGE}", "NOT FOUND"},
        {"${URL}", escapedHtml(url)},
        {"${TIMESTAMP}", std::to_string(nowMs)},
        {"${CLIENTIP}", std::string(clientIp)},
    };
    // One pass: a value is never searched for placeholders again.
    std::string page;
    size_t at = 0;
    while (at < kErrorPage.size()) {
        bool replaced = false;
        if (kErrorPage[at] == '$') {
            for (const auto& [name, value] : values)
                if (kErrorPage.substr(at, name.size()) == name) {
                    page += value;
                    at += name.size();
                    replaced = true;
                    break;
                }
        }
        if (!replaced)
            page += kErrorPage[at++];
    }
    return page;
}

namespace {

std::string clientAddressText(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    platform::Ipv4Endpoint endpoint;
    if (!info || !info->client_addr || !platform::endpointOfAddress(info->client_addr, endpoint))
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&endpoint.address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

MHD_Result renderErrorPage(MHD_Connection* connection, const char* url) {
    std::string page = errorPageText(url ? url : "", wallClockMs(), clientAddressText(connection));
    MHD_Response* response = MHD_create_response_from_buffer(page.size(), page.data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, response);
    MHD_destroy_response(response);
    return queued;
}

// ---------------------------------------------------------------------------
// Requests

// What the daemon keeps per request (req_cls): the target as the client
// sent it, and the servlet's record once a servlet took the request.
struct RequestSlot {
    std::string target;
    HttpRequestContext* request = nullptr;
    std::shared_ptr<StopGate> stopGate;  // set when this request's servlet stopped the server
    bool fileDeferred = false;  // a static file is answered at the next call
    bool headSeen = false;  // the connection stopped giving way to new ones
};

void* logRequestTarget(void*, const char* uri, MHD_Connection*) {
    auto* slot = new RequestSlot;
    slot->target = uri ? uri : "";
    return slot;
}

ConnectionRoom::Entry* roomEntry(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionRoom::Entry*>(info->socket_context) : nullptr;
}

void noteConnection(void* cls, MHD_Connection* connection, void** socketContext,
                    MHD_ConnectionNotificationCode code) {
    auto* room = static_cast<ConnectionRoom*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = info ? room->started(info->connect_fd) : nullptr;
    } else if (auto* entry = static_cast<ConnectionRoom::Entry*>(*socketContext)) {
        *socketContext = nullptr;
        room->closed(entry);
    }
}

void shutDownConnection(int fd) { platform::shutdownSocket(fd, 2); }

void requestCompleted(void*, MHD_Connection* connection, void** reqCls, MHD_RequestTerminationCode) {
    if (ConnectionRoom::Entry* entry = roomEntry(connection))
        entry->room->requestEnded(entry);
    auto* slot = static_cast<RequestSlot*>(*reqCls);
    *reqCls = nullptr;
    if (!slot)
        return;
    if (HttpRequestContext* request = slot->request) {
        request->close();
        request->release();
    }
    if (slot->stopGate)
        slot->stopGate->openUp();
    delete slot;
}

MHD_Result serviceRequest(XHttpServlet* servlet, MHD_Connection* connection, std::string_view method,
                          HttpRequestContext* request) {
    auto* record = new HttpResponseContext;
    record->request = request;
    if (method == MHD_HTTP_METHOD_GET)
        servlet->onGet(request, record);
    else if (method == MHD_HTTP_METHOD_POST)
        servlet->onPost(request, record);
    MHD_Result queued = record->queueOn(connection) ? MHD_YES : MHD_NO;
    record->release();
    return queued;
}

XHttpServlet* servletFor(XWebsite* site, const char* url, size_t n, uint32_t kind) {
    for (XHttpServlet* servlet : site->servlets)
        if (servlet->matches(url, n, kind))
            return servlet;
    return nullptr;
}

// The servlet of a request no servlet and no static file took: the default
// pages of a directory URL, then the status servlets of 404.
XHttpServlet* chooseFallbackServlet(XWebsite* site, const std::string& url) {
    if (!url.empty() && url.back() == '/') {
        for (const std::string& page : site->defaultPages) {
            std::string candidate = url + page;
            if (XHttpServlet* servlet = servletFor(site, candidate.data(), candidate.size(), kFlagServlet))
                return servlet;
        }
    }
    for (XHttpServlet* servlet : site->servlets)
        if (servlet->isStatusHandler(MHD_HTTP_NOT_FOUND))
            return servlet;
    return nullptr;
}

MHD_Result answerStatus(MHD_Connection* connection, unsigned int status) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// The headers the access handler reads before it picks a servlet, found in
// one pass over them: each is the first of its name, as a lookup answers.
struct RequestHeaders {
    const char* host = nullptr;
    const char* webSocketKey = nullptr;
    const char* length = nullptr;  // the first Content-Length
    bool hostSeen = false;
    bool keySeen = false;
    bool lengthSeen = false;
    // Content-Length headers that disagree: the body's end would depend on
    // which one a reader believes.
    bool conflictingLengths = false;
    // The transfer codings of every Transfer-Encoding header, in order.
    std::vector<std::string> codings;
    bool codingSeen = false;
};

// Splits a Transfer-Encoding value into its codings, lower case, without
// blanks or parameters; an empty member of the list is kept as "".
void addCodings(std::vector<std::string>& codings, const char* value) {
    std::string_view text = value ? value : "";
    while (true) {
        size_t comma = text.find(',');
        std::string_view member = text.substr(0, comma);
        size_t semicolon = member.find(';');
        member = member.substr(0, semicolon);
        size_t first = member.find_first_not_of(" \t");
        size_t last = member.find_last_not_of(" \t");
        std::string coding;
        if (first != std::string_view::npos)
            for (char c : member.substr(first, last - first + 1))
                coding += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        codings.push_back(std::move(coding));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

MHD_Result noteRequestHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* seen = static_cast<RequestHeaders*>(cls);
    if (!key)
        return MHD_YES;
    // The first letter turns most headers away before a whole name is compared.
    switch (key[0] | 0x20) {
    case 'h':
        if (!seen->hostSeen && strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
            seen->hostSeen = true;
            seen->host = value;
        }
        break;
    case 's':
        if (!seen->keySeen && strcasecmp(key, kWebSocketKeyHeader) == 0) {
            seen->keySeen = true;
            seen->webSocketKey = value;
        }
        break;
    case 't':
        if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
            seen->codingSeen = true;
            addCodings(seen->codings, value);
        }
        break;
    case 'c':
        if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
            const char* text = value ? value : "";
            if (!seen->lengthSeen) {
                seen->lengthSeen = true;
                seen->length = text;
            } else if (std::strcmp(seen->length, text) != 0) {
                seen->conflictingLengths = true;
            }
        }
        break;
    default:
        break;
    }
    return MHD_YES;
}

RequestHeaders scanRequestHeaders(MHD_Connection* connection) {
    RequestHeaders headers;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, noteRequestHeader, &headers);
    return headers;
}

// The status that refuses the request's framing at once, or 0 when the
// body's end is plain. A body both chunked and counted, or whose last
// coding is not chunked, has no end a reader can trust: 400. Chunked last
// after a coding the server does not decode: 501.
unsigned int framingRefusal(const RequestHeaders& headers) {
    if (headers.conflictingLengths)
        return MHD_HTTP_BAD_REQUEST;
    if (!headers.codingSeen)
        return 0;
    if (headers.lengthSeen || headers.codings.back() != "chunked")
        return MHD_HTTP_BAD_REQUEST;
    for (size_t i = 0; i + 1 < headers.codings.size(); i++)
        if (headers.codings[i] == "chunked" || headers.codings[i].empty())
            return MHD_HTTP_BAD_REQUEST;
    return headers.codings.size() > 1 ? MHD_HTTP_NOT_IMPLEMENTED : 0;
}

MHD_Result handleHttpRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, size_t* uploadDataSize, void** reqCls) {
    DaemonScope scope;
    auto* server = static_cast<roHttpServer*>(cls);
    auto* slot = static_cast<RequestSlot*>(*reqCls);
    if (!slot) {
        slot = new RequestSlot;
        *reqCls = slot;
    }
    if (!slot->headSeen) {
        slot->headSeen = true;
        if (ConnectionRoom::Entry* entry = roomEntry(connection))
            entry->room->headComplete(entry);
    }
    RequestHeaders headers;
    if (!slot->request && !slot->fileDeferred) {
        headers = scanRequestHeaders(connection);
        if (unsigned int refusal = framingRefusal(headers))
            return answerStatus(connection, refusal);
    }
    std::shared_ptr<StopGate>* outerGate = servingGate;
    servingGate = &slot->stopGate;
    struct GateRestore {
        std::shared_ptr<StopGate>* outer;
        ~GateRestore() { servingGate = outer; }
    } restore{outerGate};
    std::string_view methodText = method ? method : "";
    HttpRequestContext* request = slot->request;
    if (!request) {
        // A body sent with a file request is read and dropped: the daemon
        // takes the answer only once the whole request is in.
        if (slot->fileDeferred && *uploadDataSize != 0) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // A deferred file's request has its headers read again at its second call.
        if (slot->fileDeferred)
            headers = scanRequestHeaders(connection);
        std::string_view hostText = headers.host ? headers.host : "";
        size_t length = hostLength(hostText);
        if (length == 0)
            return renderErrorPage(connection, url);
        std::string host(hostText.substr(0, length));
        auto found = server->sites.find(host);
        XWebsite* site = found != server->sites.end() ? found->second : server->defaultSite;
        if (!site || !site->enabled.load())
            return renderErrorPage(connection, url);
        std::string path = url ? url : "";
        if (const char* key = kWebSocketUpgrade ? webSocketKey(connection, version, headers.webSocketKey) : nullptr) {
            XHttpServlet* servlet = servletFor(site, path.data(), path.size(), kFlagWebSocketlet);
            if (!servlet || !server->hub.load())
                return renderErrorPage(connection, url);
            return answerWebSocketUpgrade(server, connection, site, servlet, host, path, std::string(methodText),
                                          slot->target, key);
        }
        XHttpServlet* servlet = servletFor(site, path.data(), path.size(), kFlagServlet);
        if (!servlet) {
            // The daemon closes a connection whose answer was queued at the
            // request's first call: a file asked for without a body is
            // answered at the next one, which keeps the connection alive.
            bool bodiless = methodText == MHD_HTTP_METHOD_GET || methodText == MHD_HTTP_METHOD_HEAD;
            if (bodiless && !slot->fileDeferred) {
                slot->fileDeferred = true;
                return MHD_YES;
            }
            int queued = MHD_NO;
            if (serveStaticFile(site, connection, path, queued))
                return static_cast<MHD_Result>(queued);
            servlet = chooseFallbackServlet(site, path);
        }
        if (!servlet)
            return renderErrorPage(connection, url);
        request = new HttpRequestContext;
        request->connection.store(connection);
        request->server = server;
        request->site = site;
        request->servlet = servlet;
        request->host = std::move(host);
        request->url = std::move(path);
        request->method = methodText;
        request->target = std::move(slot->target);
        request->requestTime = static_cast<uint64_t>(wallClockMs());
        slot->request = request;
        if (methodText == MHD_HTTP_METHOD_POST) {
            // Without a post processor (asked for, or a body that is no
            // form) the body is streamed to the servlet.
            if (!(servlet->flags & kFlagPostStream))
                request->postProcessor =
                    MHD_create_post_processor(connection, kPostBufferSize, postItemIterator, request);
        }
        return MHD_YES;
    }
    if (!request->valuesCollected) {
        request->valuesCollected = 1;
        request->collectValues(connection);
    }
    if (methodText != MHD_HTTP_METHOD_POST) {
        // Only a POST body reaches the servlet; any other is read and
        // dropped, and the answer follows once it is all in.
        if (*uploadDataSize != 0) {
            *uploadDataSize = 0;
            return MHD_YES;
        }
        return serviceRequest(request->servlet, connection, methodText, request);
    }
    if (request->postThread || !request->postProcessor)
        return feedStreamedPost(request, connection, uploadData, uploadDataSize);
    if (*uploadDataSize != 0) {
        MHD_post_process(request->postProcessor, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }
    closeUploadFiles(request);
    return serviceRequest(request->servlet, connection, methodText, request);
}

} // namespace

// ---------------------------------------------------------------------------
// The server

roHttpServer::roHttpServer() : servletThreads(std::make_unique<ServletThreadPool>()) {}

roHttpServer::~roHttpServer() {
    close();
    servletThreads->stop();
}

bool roHttpServer::start(uint32_t flags, uint16_t at) {
    if (daemon.load())
        stop();
    waitForStops();
    MHD_OptionItem options[8];
    int n = 0;
    auto option = [&](MHD_OPTION which, intptr_t value) { options[n++] = {which, value, nullptr}; };
    if (!(flags & MHD_USE_INTERNAL_POLLING_THREAD))
        flags |= MHD_USE_AUTO_INTERNAL_THREAD;
    // The daemon's connections stay below the descriptors the process has
    // (select sees none past its set's size), with room for the program's own.
    uint64_t descriptors = platform::descriptorLimits().soft;
    if (!(flags & (MHD_USE_POLL | MHD_USE_EPOLL | MHD_USE_AUTO)))
        descriptors = std::min<uint64_t>(descriptors, FD_SETSIZE);
    int64_t limit = connectionBudget(descriptors, maxConnections);
    if (limit >= 0)
        option(MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limit));
    // A daemon behind the HTTPS front end takes its connections from it:
    // the front end applies the program's limits to the clients.
    bool ownListening = !(httpsEnabled && httpsFrontEndMaker());
    int32_t timeout = connectionTimeout >= 0 ? connectionTimeout : ownListening ? kDefaultConnectionTimeout : -1;
    int32_t perAddress = ipConnectionLimit >= 0 ? ipConnectionLimit : ownListening ? kDefaultIpConnectionLimit : -1;
    if (timeout >= 0)
        option(MHD_OPTION_CONNECTION_TIMEOUT, timeout);
    if (perAddress >= 0)
        option(MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress);
    if (listenBacklog != 0)
        option(MHD_OPTION_LISTEN_BACKLOG_SIZE, listenBacklog);
    if (threadPoolSize >= 2)
        option(MHD_OPTION_THREAD_POOL_SIZE, threadPoolSize);
    option(MHD_OPTION_LISTENING_ADDRESS_REUSE, 1);
    option(MHD_OPTION_END, 0);
    // Quiescing and added connections need the daemon's inter-thread channel.
    flags |= MHD_USE_ITC;
    std::lock_guard<std::mutex> starting(lifecycle);
    std::unique_ptr<HttpsFrontEnd> front;
    if (httpsEnabled) {
        if (HttpsFrontEndMaker maker = httpsFrontEndMaker()) {
            HttpsSettings settings;
            settings.certificate = httpsCertificate;
            settings.key = httpsKey;
            settings.port = at;
            settings.listenBacklog = listenBacklog;
            settings.maxConnections = maxConnections;
            settings.ipConnectionLimit = ipConnectionLimit;
            settings.connectionTimeout = connectionTimeout;
            front = maker(settings);
            if (!front)
                return false;
            flags |= MHD_USE_NO_LISTEN_SOCKET;
        }
    }
    // The hub is ready before the daemon accepts: an upgrade that comes the
    // moment the port opens must find it.
    if (kWebSocketUpgrade)
        startWebSocketHub(*this);
    auto* madeRoom = new ConnectionRoom(limit, shutDownConnection);
    MHD_Daemon* made = MHD_start_daemon(
        flags, at, nullptr, nullptr, handleHttpRequest, this, MHD_OPTION_NOTIFY_COMPLETED, requestCompleted,
        nullptr, MHD_OPTION_URI_LOG_CALLBACK, logRequestTarget, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
        noteConnection, madeRoom, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!made) {
        delete madeRoom;
        if (WebSocketHub* unused = hub.exchange(nullptr)) {
            unused->stop();
            delete unused;
        }
        return false;
    }
    room.store(madeRoom);
    daemon.store(made);
    port.store(at);
    if (front) {
        // Stored first: a servlet of the first connection may already stop the server.
        HttpsFrontEnd* serving = front.release();
        https.store(serving);
        serving->serve(made);
    }
    return true;
}

bool roHttpServer::stop() {
    std::unique_lock<std::mutex> taking(lifecycle);
    MHD_Daemon* running = daemon.exchange(nullptr);
    if (!running)
        return false;
    int quiesced = quiescedSocket;
    quiescedSocket = -1;
    WebSocketHub* oldHub = hub.exchange(nullptr);
    HttpsFrontEnd* front = https.exchange(nullptr);
    ConnectionRoom* oldRoom = room.exchange(nullptr);
    ServletThreadPool* threads = servletThreads.get();
    taking.unlock();
    auto stopDaemon = [running, quiesced, oldHub, front, oldRoom, threads] {
        if (front)
            front->detach();
        // Upgraded connections end first; the daemon would close them itself.
        if (oldHub)
            oldHub->stop();
        MHD_stop_daemon(running);
        // Every request has ended: the streamed-POST threads end with the daemon.
        threads->stop();
        delete front;
        delete oldHub;
        delete oldRoom;
        if (quiesced >= 0)
            platform::closeSocketDescriptor(quiesced);
    };
    // Neither a daemon thread nor the hub's task can wait for itself.
    if (!onDaemonThread() && !onWebSocketHubThread()) {
        stopDaemon();
        return true;
    }
    // A daemon cannot join its own thread: it is stopped on a thread of its own.
    std::shared_ptr<PendingStops> stops = pendingStops;
    {
        std::lock_guard<std::mutex> guard(stops->lock);
        stops->count++;
    }
    // A servlet's own stop lets its answer go out first.
    std::shared_ptr<StopGate> gate;
    if (servingGate) {
        gate = std::make_shared<StopGate>();
        *servingGate = gate;
    }
    std::thread([stops, stopDaemon, gate] {
        if (gate)
            gate->awaitRequestEnd();
        stopDaemon();
        std::lock_guard<std::mutex> guard(stops->lock);
        stops->count--;
        stops->done.notify_all();
    }).detach();
    return true;
}

void roHttpServer::waitForStops() {
    if (onDaemonThread() || onWebSocketHubThread())
        return;
    std::unique_lock<std::mutex> guard(pendingStops->lock);
    pendingStops->done.wait(guard, [this] { return pendingStops->count == 0; });
}

void roHttpServer::retire() {
    std::unique_lock<std::mutex> taking(lifecycle);
    MHD_Daemon* running = daemon.exchange(nullptr);
    int quiesced = quiescedSocket;
    quiescedSocket = -1;
    WebSocketHub* oldHub = hub.exchange(nullptr);
    HttpsFrontEnd* front = https.exchange(nullptr);
    ConnectionRoom* oldRoom = room.exchange(nullptr);
    taking.unlock();
    std::thread([this, running, quiesced, oldHub, front, oldRoom] {
        if (front)
            front->detach();
        if (oldHub)
            oldHub->stop();
        if (running)
            MHD_stop_daemon(running);
        servletThreads->stop();
        delete front;
        delete oldHub;
        delete oldRoom;
        if (quiesced >= 0)
            platform::closeSocketDescriptor(quiesced);
        delete this;  // waits for earlier stops, then lets the sites go
    }).detach();
}

void roHttpServer::quiesce() {
    std::lock_guard<std::mutex> guard(lifecycle);
    MHD_Daemon* running = daemon.load();
    if (!running || quiescedSocket >= 0)
        return;
    // An HTTPS daemon has no listening socket of its own: the front end's goes.
    if (HttpsFrontEnd* front = https.load()) {
        front->quiesce();
        return;
    }
    MHD_socket listening = MHD_quiesce_daemon(running);
    if (listening != MHD_INVALID_SOCKET)
        quiescedSocket = listening;
}

void roHttpServer::close() {
    stop();
    if (onDaemonThread() || onWebSocketHubThread()) {
        // The stopping daemon may still serve this very request: its sites stay.
        return;
    }
    waitForStops();
    std::map<std::string, XWebsite*> old;
    old.swap(sites);
    XWebsite* oldDefault = defaultSite;
    defaultSite = nullptr;
    for (auto& [name, site] : old)
        site->releaseFromServer();
    if (oldDefault)
        oldDefault->releaseFromServer();
}

} // namespace mrvm
