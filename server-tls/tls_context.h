// The OpenSSL server context of an HTTPS daemon: one certificate with its
// chain and the matching private key, TLS 1.2 and newer.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

namespace mrvm::tls {

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ServerContext = std::unique_ptr<SSL_CTX, ContextFree>;

// The context serving the first certificate of `certificatePem` with the
// ones after it as its chain, in their order, and the key of `keyPem`. Null
// when the text holds no certificate, a block cannot be read, the key is
// encrypted (nothing ever asks for a pass phrase) or does not match.
ServerContext makeServerContext(std::string_view certificatePem, std::string_view keyPem);

} // namespace mrvm::tls
