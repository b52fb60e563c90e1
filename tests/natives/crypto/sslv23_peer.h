// The SSLv23 padding's peer for the RSA tests: sslv23_peer.py, raw RSA in
// python on the key's numbers. A key to share, the blocks python builds and
// the shapes it reads.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {

// A 1024-bit key made by openssl: the PEM file python reads and the
// PKCS #1 DER forms.
struct Sslv23Key {
    std::string pem, privateDer, publicDer, publicPem;
    static constexpr size_t kSize = 128;
};

inline Sslv23Key makeSslv23Key() {
    Sslv23Key key;
    EXPECT_TRUE(commandOutput("openssl genrsa 1024 2>/dev/null", key.pem));
    ScratchFile file(key.pem);
    EXPECT_TRUE(commandOutput("openssl rsa -in " + file.path + " -traditional -outform DER 2>/dev/null",
                              key.privateDer));
    EXPECT_TRUE(commandOutput("openssl rsa -in " + file.path + " -RSAPublicKey_out -outform DER 2>/dev/null",
                              key.publicDer));
    EXPECT_TRUE(commandOutput("openssl rsa -in " + file.path + " -pubout 2>/dev/null", key.publicPem));
    return key;
}

class Sslv23Peer {
public:
    explicit Sslv23Peer(const std::string& pem) : pemFile_(pem) {}

    // Each ciphertext decrypted raw: "sslv23 HEX", "pkcs1 HEX" or "bad".
    std::vector<std::string> open(const std::vector<std::string>& ciphertexts) const {
        std::string input;
        for (const std::string& c : ciphertexts)
            input += hexOf(c) + "\n";
        return ask("open", input);
    }
    // A block of each shape around its message, encrypted raw.
    struct Seal {
        std::string shape, message;
    };
    std::vector<std::string> seal(const std::vector<Seal>& blocks) const {
        std::string input;
        for (const Seal& b : blocks)
            input += b.shape + " " + hexOrDash(b.message) + "\n";
        std::vector<std::string> sealed;
        for (const std::string& line : ask("seal", input))
            sealed.push_back(unhex(line));
        return sealed;
    }
    static std::string hexOrDash(const std::string& bytes) { return bytes.empty() ? "-" : hexOf(bytes); }

private:
    std::vector<std::string> ask(const char* mode, const std::string& input) const {
        ScratchFile in(input);
        std::string out;
        EXPECT_TRUE(commandOutput(
            std::string("python3 " MRVM_CRYPTO_TESTS "/sslv23_peer.py ") + pemFile_.path + " " + mode + " < " + in.path,
            out));
        std::vector<std::string> lines;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }
    ScratchFile pemFile_;
};

} // namespace mrvm::test
