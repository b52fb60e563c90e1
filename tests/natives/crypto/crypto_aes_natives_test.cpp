// /Crypto's AES stream: its key sizing and modes against `openssl enc` with
// the zero-extended key, and the framing's edge cases.
#include <gtest/gtest.h>

#include <string>

#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

// The values are the mode argument of Crypto.aes_open. OpenRefusals takes 5 and -1 as the nearest
// numbers outside this range.
constexpr int kCbc = 0, kCfb1 = 1, kCfb128 = 2, kCfb8 = 3, kEcb = 4;

class CryptoAesNatives : public CryptoNatives {
protected:
    // The IV is an Arg rather than a string so that a test can pass null with Arg(). A refused
    // mode shows up here as handle 0.
    int64_t open(const std::string& key, const Arg& iv, int mode, bool decrypt) {
        return longOf(callStatic(cryptoNatives, "Crypto.aes_open", {key, iv, mode, decrypt}));
    }
    // Runs `input` through the handle into an output of `outSize` bytes:
    // "<answer>:<output hex>", or what was raised.
    std::string process(int64_t handle, const std::string& input, size_t outSize, int padding = 0) {
        // The output starts as zeros, so bytes the native leaves unwritten read as 00 in the hex.
        Value& out = bytes(std::string(outSize, '\0'));
        Value& answer = callStatic(cryptoNatives, "Crypto.aes_encrypt",
                                   {handle, bytes(input), 0, int(input.size()), out, 0, int(outSize), padding});
        // Checked before the answer is read, because a call that raised has no count worth
        // reporting.
        std::string thrown = raised();
        return thrown.empty() ? std::to_string(intOf(answer)) + ":" + hexOf(bytesOf(out)) : thrown;
    }
    std::string oneShot(const std::string& key, const std::string& iv, int mode, bool decrypt,
                        const std::string& input) {
        int64_t handle = open(key, iv, mode, decrypt);
        // The output is exactly as long as the input and padding is 0, so for the block modes the
        // input must be a multiple of 16 bytes.
        std::string out = process(handle, input, input.size());
        callStatic(cryptoNatives, "Crypto.aes_close", {handle});
        return out;
    }
};

// Each key size and mode against openssl enc with the key zero-extended to
// the size the stream picks (a 16-byte key is AES-192).
TEST_F(CryptoAesNatives, ModesMatchOpensslEnc) {
    const std::string iv = pseudoRandomBytes(16, 99);
    const std::string input = pseudoRandomBytes(64, 5);
    ScratchFile inputFile(input);
    struct KeySize {
        size_t length;
        const char* cipher;
        // The extended size is the next AES key size strictly above the length: 10 gives 16, 16
        // gives 24 and 24 gives 32. Only 32, the largest, stays as it is.
        size_t extended;
    } sizes[] = {{10, "aes-128", 16}, {16, "aes-192", 24}, {23, "aes-192", 24}, {24, "aes-256", 32}, {32, "aes-256", 32}};
    struct Mode {
        int mode;
        const char* suffix;
    } modes[] = {{kCbc, "cbc"}, {kEcb, "ecb"}, {kCfb1, "cfb1"}, {kCfb8, "cfb8"}, {kCfb128, "cfb"}};
    for (const KeySize& size : sizes) {
        std::string key = pseudoRandomBytes(size.length, uint32_t(size.length));
        // A 23-byte key gains one zero byte, a 16-byte key eight and a 32-byte key none.
        std::string extended = key + std::string(size.extended - size.length, '\0');
        for (const Mode& mode : modes) {
            // With -nopad the 64 input bytes, four whole blocks, stay 64 in each mode. ECB has no
            // IV, so openssl gets none, while the handle is still given one that must not change
            // its result.
            std::string command = std::string("openssl enc -") + size.cipher + "-" + mode.suffix + " -nopad -K " +
                                  hexOf(extended) + (mode.mode == kEcb ? "" : " -iv " + hexOf(iv)) + " -in " +
                                  inputFile.path;
            std::string expected = run(command);
            EXPECT_EQ(oneShot(key, iv, mode.mode, false, input), "64:" + hexOf(expected)) << command;
            // Decrypting starts from openssl's ciphertext, not ours, so a mistake made alike in
            // both directions cannot cancel out.
            EXPECT_EQ(oneShot(key, iv, mode.mode, true, expected), "64:" + hexOf(input)) << command;
        }
    }
}

TEST_F(CryptoAesNatives, OpenRefusals) {
    // 33 bytes is one more than the longest AES key.
    callStatic(cryptoNatives, "Crypto.aes_open", {std::string(33, 'k'), "iv", kCbc, false});
    EXPECT_EQ(raised(), "/IllegalArgumentException Invalid AES key length");
    callStatic(cryptoNatives, "Crypto.aes_open", {Arg(), "iv", kCbc, false});
    EXPECT_EQ(raised(), "/NullPointerException");
    EXPECT_EQ(open("key", "iv", 5, false), 0);
    EXPECT_EQ(open("key", "iv", -1, false), 0);
    EXPECT_NE(open("", Arg(), kEcb, false), 0);  // an empty key and no IV are zeros
}

// The framing: padding of a short last block, the output checks, chaining
// across calls, and CFB-8 that needs no whole blocks.
TEST_F(CryptoAesNatives, FramingEdgeCases) {
    const std::string key = "0123456789abcdef";
    const std::string input = "twenty bytes of text";
    // Handles in this test are left open; the fixture's TearDown releases them.
    int64_t padded = open(key, "iv", kCbc, false);
    // 20 bytes are one whole block and 4 bytes over, so padding 2 fills the last block with 12
    // bytes of value 12 (0x0c).
    std::string withPadding = process(padded, input, 32, 2);
    int64_t plain = open(key, "iv", kCbc, false);
    std::string withZeros = process(plain, input, 32, 0);
    ASSERT_EQ(withPadding.substr(0, 3), "32:");
    int64_t back = open(key, "iv", kCbc, true);
    // Decrypting with padding 0 strips nothing, which leaves the filler visible for the
    // comparison.
    EXPECT_EQ(process(back, unhex(withPadding.substr(3)), 32), "32:" + hexOf(input + std::string(12, '\x0c')));
    int64_t backZeros = open(key, "iv", kCbc, true);
    EXPECT_EQ(process(backZeros, unhex(withZeros.substr(3)), 32), "32:" + hexOf(input + std::string(12, '\0')));

    EXPECT_EQ(process(plain, input, 20), "/IllegalArgumentException Length of output buffer must be a multiple of 16");
    int64_t cfb8 = open(key, "iv", kCfb8, false);
    EXPECT_EQ(process(cfb8, input, 20).substr(0, 3), "20:");
    EXPECT_EQ(process(cfb8, input, 10), "/IllegalArgumentException out_len  < in_len");
    // Empty input answers 0 and the 16 output bytes are still zeros, hence 32 hex digits.
    EXPECT_EQ(process(cfb8, "", 16), "0:" + std::string(32, '0'));

    // Two 16-byte calls chain like one 32-byte call.
    const std::string block32 = pseudoRandomBytes(32, 11);
    int64_t split = open(key, "iv", kCbc, false);
    std::string first = process(split, block32.substr(0, 16), 16);
    std::string second = process(split, block32.substr(16), 16);
    // A fresh handle is needed, since the split one has already moved its chaining value on.
    int64_t whole = open(key, "iv", kCbc, false);
    // substr(3) drops each "16:" prefix, and the joined hex then takes the "32:" of the single
    // call.
    EXPECT_EQ("32:" + first.substr(3) + second.substr(3), process(whole, block32, 32));
}

TEST_F(CryptoAesNatives, ClosedAndForgedHandles) {
    int64_t handle = open("key", "iv", kCbc, false);
    callStatic(cryptoNatives, "Crypto.aes_close", {handle});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(process(handle, "x", 16), "/IllegalArgumentException invalid AES Object");
    // The closed handle is in the list, so a second close raises here, unlike the digest handles'
    // close.
    for (int64_t bad : {int64_t(0), handle, int64_t(12345)}) {
        callStatic(cryptoNatives, "Crypto.aes_close", {bad});
        EXPECT_EQ(raised(), "/IllegalArgumentException invalid AES Object") << bad;
    }
    // A live handle of another kind is refused as well, so being open is not enough.
    int64_t digest = longOf(callStatic(cryptoNatives, "Crypto.md5_init", {}));
    EXPECT_EQ(process(digest, "x", 16), "/IllegalArgumentException invalid AES Object");
    int64_t live = open("key", "iv", kCbc, false);
    // Called directly because process() always passes an array. A null input raises even with
    // length 0.
    callStatic(cryptoNatives, "Crypto.aes_encrypt", {live, Arg(), 0, 0, bytes("0123456789abcdef"), 0, 16, 0});
    EXPECT_EQ(raised(), "/NullPointerException");
}

} // namespace
} // namespace mrvm::test
