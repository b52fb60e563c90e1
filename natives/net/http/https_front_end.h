// The seam through which a program gives /HttpServer its HTTPS: a front end
// that listens on the server's port itself, makes the TLS handshakes and
// hands each finished connection to the daemon as a plain socket. A program
// that installs no maker serves plain HTTP whatever configHttps said.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct MHD_Daemon;

namespace mrvm {

// What a front end is made from: the server's HTTPS texts and the limits it
// shares with the daemon (-1: unset).
struct HttpsSettings {
    std::string_view certificate;  // PEM: the served certificate, then its chain
    std::string_view key;          // PEM private key, never encrypted
    uint16_t port = 0;
    int32_t listenBacklog = 0;  // 0: the system's default
    int32_t maxConnections = -1;
    int32_t ipConnectionLimit = -1;
    int32_t connectionTimeout = -1;  // seconds
};

// One started server's front end. The server calls serve once its daemon
// runs; to stop, detach, then the daemon's stop, then the destructor.
class HttpsFrontEnd {
public:
    virtual ~HttpsFrontEnd() = default;
    // Starts accepting; finished handshakes go to `daemon` (which was started
    // without a listening socket and with its inter-thread channel).
    virtual void serve(MHD_Daemon* daemon) = 0;
    // Closes the listener: no new connection, the open ones go on.
    virtual void quiesce() = 0;
    // Closes the listener and ends the handshakes: nothing reaches the daemon
    // afterwards. The destructor then ends what the stopped daemon left.
    virtual void detach() = 0;
};

// Makes a front end listening on the settings' port; null when the texts
// give no usable certificate and key or the port cannot be had.
using HttpsFrontEndMaker = std::unique_ptr<HttpsFrontEnd> (*)(const HttpsSettings& settings);

// Set once by the program's start-up, before any server starts.
void setHttpsFrontEndMaker(HttpsFrontEndMaker maker);
HttpsFrontEndMaker httpsFrontEndMaker();

} // namespace mrvm
