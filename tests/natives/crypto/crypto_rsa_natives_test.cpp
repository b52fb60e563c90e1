// /Crypto's RSA handles against `openssl pkeyutl` and `openssl rsa`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/natives/crypto/crypto_natives_fixture.h"
#include "tests/natives/crypto/sslv23_peer.h"

namespace mrvm::test {
namespace {

constexpr const char* kArgsError = "/IllegalArgumentException args error";
constexpr int kSslv23 = 3;

class CryptoRsaNatives : public CryptoNatives {
protected:
    // A handle holding the key of the DER bytes.
    int64_t loadedHandle(const char* native, const std::string& der) {
        int64_t handle = newHandle();
        EXPECT_TRUE(rsa(native, {handle, bytes(der), 0, int(der.size())}).payload.boolean);
        return handle;
    }
    Value& rsa(const char* native, std::initializer_list<Arg> arguments) {
        return callStatic(cryptoNatives, (std::string("Crypto.rsa_") + native).c_str(), arguments);
    }
    int64_t newHandle() { return longOf(rsa("init", {})); }

    // An operation's output, or what it raised.
    std::string operate(const char* native, int64_t handle, const std::string& data, int padding) {
        Value& out = rsa(native, {handle, bytes(data), 0, int(data.size()), padding});
        std::string thrown = raised();
        if (!thrown.empty())
            return thrown;
        return isNull(out) ? "<null>" : bytesOf(out);
    }
};

TEST_F(CryptoRsaNatives, CreateSizes) {
    struct Case {
        int bits;
        std::string outcome;  // "true", "false" or the exception
    } cases[] = {
        {4104, "/IllegalArgumentException size too long"},
        {1025, "false"},
        {504, "false"},  // below OpenSSL's 512-bit minimum
        {2048, "true"},
    };
    for (const Case& c : cases) {
        int64_t handle = newHandle();
        Value& answer = rsa("create", {handle, c.bits});
        std::string thrown = raised();
        std::string got = thrown.empty() ? (answer.payload.boolean ? "true" : "false") : thrown;
        EXPECT_EQ(got, c.outcome) << c.bits;
        if (c.bits == 2048) {
            EXPECT_EQ(intOf(rsa("decryptoMaxSize", {handle})), 256);
            EXPECT_EQ(intOf(rsa("encryptoMaxSize", {handle})), 245);
        }
        rsa("close", {handle});
    }
}

// A handle without a key: sizes 0, no key bytes, operations null.
TEST_F(CryptoRsaNatives, HandleWithoutKey) {
    int64_t handle = newHandle();
    EXPECT_EQ(intOf(rsa("decryptoMaxSize", {handle})), 0);
    EXPECT_EQ(intOf(rsa("encryptoMaxSize", {handle})), 0);
    EXPECT_TRUE(isNull(rsa("getPublicKey", {handle})));
    EXPECT_EQ(operate("publicEncrypto", handle, "abc", 1), "<null>");
    EXPECT_FALSE(rsa("loadFromPublicKey", {handle, bytes("not der"), 0, 7}).payload.boolean);
    rsa("loadFromPrivateKey", {handle, Arg(), 0, 0});
    EXPECT_EQ(raised(), "/NullPointerException");
    rsa("close", {handle});
    rsa("close", {handle});
    EXPECT_EQ(raised(), "");
    rsa("create", {handle, 512});
    EXPECT_EQ(raised(), "/NullPointerException");
}

// Keys, signatures and both directions of encryption agree with openssl.
TEST_F(CryptoRsaNatives, MatchesOpensslPkeyutl) {
    std::string pem = run("openssl genrsa 1024 2>/dev/null");
    ScratchFile pemFile(pem);
    std::string privateDer = run("openssl rsa -in " + pemFile.path + " -traditional -outform DER 2>/dev/null");
    std::string publicDer = run("openssl rsa -in " + pemFile.path + " -RSAPublicKey_out -outform DER 2>/dev/null");
    ASSERT_FALSE(privateDer.empty());

    int64_t handle = newHandle();
    ASSERT_TRUE(rsa("loadFromPrivateKey", {handle, bytes(privateDer), 0, int(privateDer.size())}).payload.boolean);
    EXPECT_EQ(bytesOf(rsa("getPrivateKey", {handle})), privateDer);
    EXPECT_EQ(bytesOf(rsa("getPublicKey", {handle})), publicDer);
    EXPECT_EQ(intOf(rsa("decryptoMaxSize", {handle})), 128);

    int64_t publicOnly = newHandle();
    ASSERT_TRUE(rsa("loadFromPublicKey", {publicOnly, bytes(publicDer), 0, int(publicDer.size())}).payload.boolean);

    const std::string message = "the quick brown fox";
    ScratchFile messageFile(message);
    const std::string pkeyutl = "openssl pkeyutl -inkey " + pemFile.path;
    // PKCS#1 v1.5 signing is deterministic: byte-equal.
    EXPECT_EQ(hexOf(operate("privateEncrypto", handle, message, 1)),
              hexOf(run(pkeyutl + " -sign -pkeyopt rsa_padding_mode:pkcs1 -in " + messageFile.path)));
    // Ours recovered by openssl, openssl's recovered by ours.
    ScratchFile signature(operate("privateEncrypto", handle, message, 1));
    EXPECT_EQ(run(pkeyutl + " -verifyrecover -pkeyopt rsa_padding_mode:pkcs1 -in " + signature.path), message);
    std::string theirSignature = run(pkeyutl + " -sign -pkeyopt rsa_padding_mode:pkcs1 -in " + messageFile.path);
    EXPECT_EQ(operate("publicDecrypto", publicOnly, theirSignature, 1), message);
    // Encryption is randomised: check by decrypting on the other side.
    ScratchFile sealed(operate("publicEncrypto", publicOnly, message, 1));
    EXPECT_EQ(run(pkeyutl + " -decrypt -pkeyopt rsa_padding_mode:pkcs1 -in " + sealed.path), message);
    std::string theirs = run(pkeyutl + " -encrypt -pkeyopt rsa_padding_mode:pkcs1 -in " + messageFile.path);
    EXPECT_EQ(operate("privateDecrypto", handle, theirs, 1), message);
    // No padding: a block of the modulus size, below the modulus.
    std::string block = "\x01" + pseudoRandomBytes(127, 3);
    ScratchFile blockFile(block);
    EXPECT_EQ(hexOf(operate("privateEncrypto", handle, block, 0)),
              hexOf(run(pkeyutl + " -decrypt -pkeyopt rsa_padding_mode:none -in " + blockFile.path)));  // both m^d
    EXPECT_EQ(operate("privateDecrypto", handle, operate("publicEncrypto", publicOnly, block, 4), 0), block);

    // Refusals: no padding with a short block, a private operation on a public key.
    EXPECT_EQ(operate("publicEncrypto", publicOnly, "short", 0), "/IllegalArgumentException args error");
    EXPECT_EQ(operate("privateEncrypto", publicOnly, message, 1), "/IllegalArgumentException args error");
    EXPECT_EQ(operate("publicEncrypto", publicOnly, "", 1), "<null>");
}

// The SSLv23 padding against raw RSA in python. Our blocks have its shape
// (type 2, nonzero padding whose last eight bytes are 0x03); python's type-2
// blocks open unless eight 0x03 bytes stand just before the separator;
// every malformed block is refused alike.
TEST_F(CryptoRsaNatives, Sslv23PaddingMatchesRawRsa) {
    Sslv23Key key = makeSslv23Key();
    Sslv23Peer peer(key.pem);
    int64_t privateKey = loadedHandle("loadFromPrivateKey", key.privateDer);
    int64_t publicKey = loadedHandle("loadFromPublicKey", key.publicDer);
    const size_t longest = Sslv23Key::kSize - 11;

    // Sealed here, opened raw by python.
    const std::vector<std::string> messages = {"a", "the quick brown fox", std::string("\0\0x", 3),
                                               pseudoRandomBytes(longest, 7)};
    std::vector<std::string> sealed, expected;
    for (const std::string& message : messages) {
        sealed.push_back(operate("publicEncrypto", publicKey, message, kSslv23));
        EXPECT_EQ(sealed.back().size(), Sslv23Key::kSize);
        expected.push_back("sslv23 " + hexOf(message));
    }
    EXPECT_EQ(peer.open(sealed), expected);
    EXPECT_NE(operate("publicEncrypto", publicKey, "a", kSslv23), sealed[0]);  // random padding
    // The block is sound PKCS #1, but its marks make the SSLv23 check refuse it.
    EXPECT_EQ(operate("privateDecrypto", privateKey, sealed[1], 1), messages[1]);
    EXPECT_EQ(operate("privateDecrypto", privateKey, sealed[1], kSslv23), kArgsError);

    // Built by python, opened here: the message, or the refusal.
    const std::string hello = "hello", fits = pseudoRandomBytes(longest, 8);
    struct Case {
        std::string shape, message;
        bool opens;
    } cases[] = {
        {"plain", hello, true},
        {"plain", std::string("\0\0ab", 4), true},  // the first zero separates
        {"plain", fits, true},                     // eight padding bytes
        {"plain", fits + "x", false},              // seven
        {"marks:7", hello, true},
        {"early", hello, true},  // eight 0x03 bytes away from the separator
        {"marks:8", hello, false},
        {"marks:9", hello, false},
        {"marks:8", fits, false},  // all eight padding bytes are 0x03
        {"type1", hello, false},
        {"lead", hello, false},
        {"nozero", "", false},
        {"plain", "", false},  // nothing after the separator answers no bytes
    };
    std::vector<Sslv23Peer::Seal> blocks;
    for (const Case& c : cases)
        blocks.push_back({c.shape, c.message});
    std::vector<std::string> theirs = peer.seal(blocks);
    ASSERT_EQ(theirs.size(), std::size(cases));
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(operate("privateDecrypto", privateKey, theirs[i], kSslv23),
                  cases[i].opens ? cases[i].message : kArgsError)
            << cases[i].shape << " " << hexOf(cases[i].message);

    // Refusals: data too long for the key, a block above the modulus or
    // longer than the key, the two operations the padding has no form for,
    // a private operation on a public key.
    EXPECT_EQ(operate("publicEncrypto", publicKey, fits + "x", kSslv23), kArgsError);
    EXPECT_EQ(operate("privateDecrypto", privateKey, std::string(Sslv23Key::kSize, '\xff'), kSslv23), kArgsError);
    EXPECT_EQ(operate("privateDecrypto", privateKey, sealed[0] + "x", kSslv23), kArgsError);
    EXPECT_EQ(operate("privateEncrypto", privateKey, hello, kSslv23), kArgsError);
    EXPECT_EQ(operate("publicDecrypto", publicKey, sealed[0], kSslv23), kArgsError);
    EXPECT_EQ(operate("privateDecrypto", publicKey, theirs[0], kSslv23), kArgsError);
}

// Spec example: 11 bytes under a 512-bit key round-trip; keys of one handle load into another.
TEST_F(CryptoRsaNatives, RoundTripThroughExportedKeys) {
    int64_t handle = newHandle();
    ASSERT_TRUE(rsa("create", {handle, 512}).payload.boolean);
    std::string sealed = operate("publicEncrypto", handle, "hello world", 1);
    EXPECT_EQ(sealed.size(), 64u);
    EXPECT_EQ(operate("privateDecrypto", handle, sealed, 1), "hello world");

    std::string publicDer = bytesOf(rsa("getPublicKey", {handle}));
    int64_t other = newHandle();
    ASSERT_TRUE(rsa("loadFromPublicKey", {other, bytes(publicDer), 0, int(publicDer.size())}).payload.boolean);
    EXPECT_EQ(operate("privateDecrypto", handle, operate("publicEncrypto", other, "abc", 1), 1), "abc");
}

} // namespace
} // namespace mrvm::test
