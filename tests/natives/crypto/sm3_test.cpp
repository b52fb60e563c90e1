// The own SM3 against the standard's examples and OpenSSL's SM3, whole and in pieces.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "natives/crypto/sm3.h"
#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

// Checks the SM3 code against fixed digests and against OpenSSL, with both results turned into hex
// for comparison. Here the message goes through init, any number of updates and final, cut into
// the given pieces, and whatever they leave over goes in last. With no pieces that last update
// carries the whole message.
std::string ownSm3(const std::string& message, const std::vector<size_t>& pieces = {}) {
    Sm3Context context;
    sm3Init(context);
    const auto* data = reinterpret_cast<const uint8_t*>(message.data());
    size_t at = 0;
    for (size_t piece : pieces) {
        // Cuts a piece down to what is left. A 65-byte message in pieces of 64 is fed as 64 and 1,
        // and once the message is used up the pieces shrink to 0, which sm3Update must ignore.
        piece = std::min(piece, message.size() - at);
        sm3Update(context, data + at, int64_t(piece));
        at += piece;
    }
    sm3Update(context, data + at, int64_t(message.size() - at));
    uint8_t out[32];
    sm3Final(context, out);
    return hexOf(std::string(reinterpret_cast<char*>(out), 32));
}

std::string evpSm3(const std::string& message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out, &length, md, nullptr), 1);
    EVP_MD_free(md);
    return hexOf(std::string(reinterpret_cast<char*>(out), length));
}

TEST(Sm3, StandardExamples) {
    std::string abcd16;
    // Sixteen times four bytes fill one 64-byte block exactly, so the padding needs a second
    // block.
    for (int i = 0; i < 16; i++)
        abcd16 += "abcd";
    EXPECT_EQ(ownSm3("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(ownSm3(abcd16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

// Lengths around the padding boundary (55 bytes fit one block, 56 and 64
// need two) and longer messages, whole and in pieces of 1, 63, 64 and 65 bytes.
TEST(Sm3, MatchesOpensslWholeAndInPieces) {
    uint32_t seed = 1;
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string message = pseudoRandomBytes(size, seed++);
        std::string expected = evpSm3(message);
        EXPECT_EQ(ownSm3(message), expected) << size;
        for (size_t piece : {1u, 63u, 64u, 65u})
            EXPECT_EQ(ownSm3(message, std::vector<size_t>(size / piece + 1, piece)), expected) << size << "/" << piece;
    }
}

TEST(Sm3, NonPositiveLengthsDoNothing) {
    Sm3Context context;
    sm3Init(context);
    sm3Update(context, reinterpret_cast<const uint8_t*>("abc"), 0);
    // The length is signed, so a negative value does reach the function. Read as unsigned it would
    // be an enormous size; instead the state must stay as it was, and the digest is that of "abc"
    // alone.
    sm3Update(context, reinterpret_cast<const uint8_t*>("abc"), -5);
    sm3Update(context, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t out[32];
    sm3Final(context, out);
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<char*>(out), 32)),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

} // namespace
} // namespace mrvm::test
