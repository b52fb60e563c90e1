// The server context: which certificate and key texts make one.
#include <openssl/err.h>

#include "server-tls/tls_context.h"
#include "tests/server-tls/tls_test_support.h"

namespace mrvm::test {
namespace {

// Checks what tls::makeServerContext builds from PEM texts, and that it leaves the OpenSSL error
// queue empty. One set of certificates is generated per process before the first test and shared
// through the static pointer, so tests must only read it. One test runs this same binary again as
// a child, which generates a set of its own.
class TlsContext : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    static TestCertificates* certificates;
};

TestCertificates* TlsContext::certificates = nullptr;

TEST_F(TlsContext, ServesTheFirstCertificateWithTheRestAsItsChain) {
    tls::ServerContext context = tls::makeServerContext(certificates->chain(), certificates->key());
    ASSERT_TRUE(context);
    // The get0 calls lend pointers that the context owns, so nothing here is freed.
    X509* served = SSL_CTX_get0_certificate(context.get());
    ASSERT_NE(served, nullptr);
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(served), name, sizeof name);
    EXPECT_STREQ(name, "/CN=localhost");
    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(SSL_CTX_get0_chain_certs(context.get(), &chain), 1);
    // chain.pem holds two certificates; the leaf is served separately, which leaves one.
    ASSERT_EQ(sk_X509_num(chain), 1);
    X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, 0)), name, sizeof name);
    EXPECT_STREQ(name, "/CN=mrvm-test-intermediate");
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
    EXPECT_EQ(ERR_peek_error(), 0u) << "the end of the PEM text leaves no error behind";
}

// Each misfit makes no context; none of them prompts for a pass phrase.
TEST_F(TlsContext, UnusableTextsMakeNoContext) {
    std::string leaf = certificates->text("leaf.pem");
    std::string truncated = certificates->chain();
    // The PEM end line takes 26 of these 40 bytes with its newline, so the intermediate also loses
    // base64 data while the leaf stays whole.
    truncated.resize(truncated.size() - 40);
    struct Case {
        const char* what;
        std::string certificate;
        std::string key;
    } cases[] = {
        {"an RSA certificate with an EC key", certificates->text("rsa.pem"), certificates->key()},
        {"a key of another certificate", leaf, certificates->text("ca.key")},
        {"an encrypted key", leaf, certificates->text("encrypted.key")},
        {"no certificate in the text", certificates->key(), certificates->key()},
        {"an empty certificate text", "", certificates->key()},
        {"no key", leaf, ""},
        {"a chain cut short", truncated, certificates->key()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(tls::makeServerContext(c.certificate, c.key)) << c.what;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what << ": errors left for the next caller";
    }
    // A matching RSA pair is accepted, so the first case fails for its mismatch, not for its key
    // type.
    EXPECT_TRUE(tls::makeServerContext(certificates->text("rsa.pem"), certificates->text("rsa.key")));
}

// OpenSSL's own pass-phrase prompt reads the terminal: run on a terminal of
// its own (script), loading the encrypted key shows no prompt and does not wait.
TEST_F(TlsContext, AnEncryptedKeyNeverPrompts) {
    // The variable marks the child; without this branch each run would start another.
    if (std::getenv("MRVM_TLS_PROMPT_CHILD")) {
        EXPECT_FALSE(tls::makeServerContext(certificates->text("leaf.pem"), certificates->text("encrypted.key")));
        return;
    }
    // The parent's pid is spelled out because /proc/self would name whichever process resolves it.
    // A prompt that waits is ended by timeout and gives a nonzero status.
    CommandResult run = runCommand(
        "MRVM_TLS_PROMPT_CHILD=1 timeout 20 script -qec "
        "\"/proc/" + std::to_string(::getpid()) + "/exe --gtest_color=no --gtest_filter=TlsContext.AnEncryptedKeyNeverPrompts\" "
        "/dev/null < /dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("pass phrase"), std::string::npos) << run.output;
    // A filter that matches no test can also exit with 0, so the count proves the child ran this
    // one.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

} // namespace
} // namespace mrvm::test
