// Builds the server context from PEM texts held in memory.
#include "server-tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace mrvm::tls {

namespace {

// The same for every context: sessions resume across restarts of a server.
constexpr unsigned char kSessionIdContext[16] = {'m', 'r', 'v', 'm', '-', 'h', 't', 't',
                                                 'p', 's', '-', 's', 'e', 's', 's', '1'};

// Answers every pass-phrase request with none: an encrypted key fails to
// load instead of OpenSSL prompting on the terminal.
int refusePassphrase(char*, int, int, void*) { return 0; }

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio memoryOf(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Whether the last error of a PEM read only says that no block was left.
bool endOfText() {
    unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// The served certificate, then each later one of the text as its chain.
bool useCertificates(SSL_CTX* context, std::string_view pem) {
    Bio in = memoryOf(pem);
    if (!in)
        return false;
    X509* first = PEM_read_bio_X509(in.get(), nullptr, refusePassphrase, nullptr);
    if (!first)
        return false;
    bool used = SSL_CTX_use_certificate(context, first) == 1;
    X509_free(first);
    if (!used)
        return false;
    while (X509* next = PEM_read_bio_X509(in.get(), nullptr, refusePassphrase, nullptr)) {
        if (SSL_CTX_add0_chain_cert(context, next) != 1) {
            X509_free(next);
            return false;
        }
    }
    if (!endOfText())
        return false;
    ERR_clear_error();
    return true;
}

bool useKey(SSL_CTX* context, std::string_view pem) {
    Bio in = memoryOf(pem);
    if (!in)
        return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, refusePassphrase, nullptr);
    if (!key)
        return false;
    bool used = SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    // OpenSSL takes a key that does not belong to the certificate; every
    // handshake would then fail.
    return used && SSL_CTX_check_private_key(context) == 1;
}

} // namespace

ServerContext makeServerContext(std::string_view certificatePem, std::string_view keyPem) {
    ERR_clear_error();
    ServerContext context(SSL_CTX_new(TLS_server_method()));
    bool made = context && SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
                SSL_CTX_set_session_id_context(context.get(), kSessionIdContext, sizeof kSessionIdContext) == 1;
    if (made) {
        SSL_CTX_set_default_passwd_cb(context.get(), refusePassphrase);
        SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A record, and whatever follows it on the socket, comes in with one
        // read instead of one for its header and one for its body.
        SSL_CTX_set_read_ahead(context.get(), 1);
        made = useCertificates(context.get(), certificatePem) && useKey(context.get(), keyPem);
    }
    ERR_clear_error();
    return made ? std::move(context) : nullptr;
}

} // namespace mrvm::tls
