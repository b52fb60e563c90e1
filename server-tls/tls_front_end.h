// HTTPS for the HTTP daemon over OpenSSL. Debian's libmicrohttpd speaks TLS
// only through GnuTLS, so the daemon runs without a listening socket: this
// front end listens on the port, makes each TLS handshake on its own epoll
// threads and hands the daemon one end of a socket pair per finished
// connection (with the client's address), then pumps bytes between that
// pair and the TLS session in both directions.
#pragma once

#include <memory>

#include "natives/net/http/https_front_end.h"

namespace mrvm::tls {

// A front end listening on the settings' port; null when the certificate
// and key are unusable or the port cannot be had.
std::unique_ptr<HttpsFrontEnd> makeTlsFrontEnd(const HttpsSettings& settings);

// Gives /HttpServer this front end: a program's main calls it once before
// running its image.
void installHttpsFrontEnd();

} // namespace mrvm::tls
