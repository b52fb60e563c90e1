// WebSocket upgrades of the HTTP server: the access handler's test and
// answer, and the hub each started server runs.
#pragma once

#include <microhttpd.h>

#include <string>

#include "natives/net/http/ws_hub.h"

namespace mrvm {

struct roHttpServer;
struct XWebsite;
struct XHttpServlet;

inline constexpr const char* kWebSocketKeyHeader = "Sec-WebSocket-Key";

// `key`, the request's first kWebSocketKeyHeader (null: none), when the
// request asks for an upgrade we serve; null otherwise (the request is then
// an ordinary one).
const char* webSocketKey(MHD_Connection* connection, const char* version, const char* key);
// Answers 101 for `servlet`; the socket reaches the server's hub once the
// daemon hands it over.
MHD_Result answerWebSocketUpgrade(roHttpServer* server, MHD_Connection* connection, XWebsite* site,
                                  XHttpServlet* servlet, const std::string& host, const std::string& url,
                                  const std::string& method, const std::string& target, const char* key);
// Gives a server its hub before its daemon starts; without one upgrades are
// refused.
void startWebSocketHub(roHttpServer& server);

} // namespace mrvm
