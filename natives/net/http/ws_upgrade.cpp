// The server's side of WebSocket upgrades: the test the access handler
// makes, the 101 answer, the upgrade handler that hands the socket to the
// server's hub, the hub's start and stop with the daemon, and the listener
// that carries a connection's events into its servlet.
#include "natives/net/http/ws_upgrade.h"

#include <microhttpd.h>

#include "natives/net/http/http_engine.h"
#include "natives/net/http/ws_codec.h"
#include "platform/net.h"

namespace mrvm {

namespace {

// Hands each event to the servlet that took the upgrade.
class ServletSocketEvents : public WebSocketListener {
public:
    void onOpen(WebSocketConnection* connection) override { call(connection, kOpen, nullptr, false); }
    void onMessage(WebSocketConnection* connection, std::string_view data, bool binary) override {
        call(connection, binary ? kBinary : kMessage, &data, binary);
    }
    void onClose(WebSocketConnection* connection) override { call(connection, kClose, nullptr, false); }
    void onError(WebSocketConnection* connection) override { call(connection, kError, nullptr, false); }
    // The context the servlet calls ran on stays with the worker otherwise,
    // holding its stacks (and, past the runtime's end, memory nobody frees).
    void onPollEnd() override { dropServletCallContext(); }

private:
    // The servlet's merle methods.
    static constexpr uint64_t kOpen = 4, kClose = 5, kError = 6, kMessage = 7, kBinary = 8;

    static void call(WebSocketConnection* connection, uint64_t method, const std::string_view* data, bool binary) {
        HttpRequestContext* request = connection->request;
        if (request && request->servlet)
            request->servlet->onSocketEvent(connection, method, data, binary);
    }
};

ServletSocketEvents servletSocketEvents;

const char* headerOf(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// libmicrohttpd's upgrade handler: the request's socket becomes a hub
// connection. `cls` is the request record, whose count passes to the
// connection.
void onUpgraded(void* cls, MHD_Connection*, void*, const char* extraIn, size_t extraInSize, MHD_socket socket,
                MHD_UpgradeResponseHandle* handle) {
    auto* request = static_cast<HttpRequestContext*>(cls);
    // Sends wait for room with poll; a read never blocks the hub.
    if (!platform::makeNonblocking(socket)) {
        MHD_upgrade_action(handle, MHD_UPGRADE_ACTION_CLOSE);
        request->release();
        return;
    }
    auto* connection = new WebSocketConnection(socket, handle, request);
    if (extraIn && extraInSize)
        connection->extraIn.assign(extraIn, extraInSize);
    WebSocketHub* hub = request->server ? request->server->hub.load() : nullptr;
    if (!hub) {
        connection->release();
        return;
    }
    // Sends made during the open event can already wake the hub.
    connection->hub.store(hub);
    servletSocketEvents.onOpen(connection);
    hub->add(connection);
}

} // namespace

const char* webSocketKey(MHD_Connection* connection, const char* version, const char* key) {
    if (!key)
        return nullptr;
    auto text = [](const char* value) { return std::string_view(value ? value : ""); };
    WsUpgradeRequest request{text(version), text(headerOf(connection, "Connection")),
                             text(headerOf(connection, "Upgrade")), text(headerOf(connection, "Sec-WebSocket-Version"))};
    return wsIsUpgradeRequest(request) ? key : nullptr;
}

MHD_Result answerWebSocketUpgrade(roHttpServer* server, MHD_Connection* connection, XWebsite* site,
                                  XHttpServlet* servlet, const std::string& host, const std::string& url,
                                  const std::string& method, const std::string& target, const char* key) {
    auto* request = new HttpRequestContext;
    request->connection.store(connection);
    request->server = server;
    request->site = site;
    request->servlet = servlet;
    request->host = host;
    request->url = url;
    request->method = method;
    request->target = target;
    request->requestTime = static_cast<uint64_t>(wallClockMs());
    request->valuesCollected = 1;
    request->collectValues(connection);
    MHD_Response* response = MHD_create_response_for_upgrade(onUpgraded, request);
    if (!response) {
        request->release();
        return MHD_NO;
    }
    const std::string accept = wsAcceptValue(key);
    MHD_add_response_header(response, "Upgrade", "websocket");
    MHD_add_response_header(response, "Sec-WebSocket-Accept", accept.c_str());
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_SWITCHING_PROTOCOLS, response);
    MHD_destroy_response(response);
    if (queued != MHD_YES)
        request->release();
    return queued;
}

void startWebSocketHub(roHttpServer& server) {
    auto* hub = new WebSocketHub(&servletSocketEvents);
    if (!hub->start()) {
        delete hub;
        return;
    }
    server.hub.store(hub);
}

} // namespace mrvm
