// /Crypto's digest handles: published vectors, random messages in random
// pieces against `openssl dgst`, and the handle table's refusals.
#include <gtest/gtest.h>

#include <string>

#include "natives/crypto/crypto_handles.h"
#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

struct Family {
    const char* prefix;     // "md5" -> Crypto.md5_init ...
    const char* dgstName;   // openssl dgst -<name>
    const NativeClassEntries* natives;
};
// The last one is the table whose SM3 is the program's own code.
constexpr Family kFamilies[] = {{"md5", "md5", &cryptoNatives},
                                {"sha1", "sha1", &cryptoNatives},
                                {"sm3", "sm3", &cryptoNatives},
                                {"sm3", "sm3", &cryptoOwnSm3Natives}};

class CryptoDigestNatives : public CryptoNatives {
protected:
    std::string name(const Family& family, const char* step) {
        return std::string("Crypto.") + family.prefix + "_" + step;
    }
    Value& callNamed(const Family& family, const char* step, std::initializer_list<Arg> arguments) {
        std::string full = name(family, step);
        return callStatic(*family.natives, full.c_str(), arguments);
    }

    // The digest of the pieces of `message` cut at `cuts`, in hex.
    std::string digest(const Family& family, const std::string& message, std::vector<size_t> cuts = {}) {
        int64_t handle = longOf(callNamed(family, "init", {}));
        EXPECT_NE(handle, 0);
        Value& array = bytes(message);
        size_t at = 0;
        cuts.push_back(message.size());
        for (size_t cut : cuts) {
            callNamed(family, "update", {handle, array, int(at), int(cut - at)});
            at = cut;
        }
        callNamed(family, "final", {handle});
        std::string out = hexOf(bytesOf(callNamed(family, "result", {handle})));
        callNamed(family, "close", {handle});
        EXPECT_EQ(raised(), "");
        return out;
    }
};

TEST_F(CryptoDigestNatives, PublishedVectors) {
    const std::string abcdX16 = [] {
        std::string s;
        for (int i = 0; i < 16; i++)
            s += "abcd";
        return s;
    }();
    const std::string fips = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        int family;
        std::string message;
        const char* hex;
    } cases[] = {
        {0, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {0, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {1, fips, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {2, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {2, abcdX16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {3, abcdX16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digest(kFamilies[c.family], c.message), c.hex) << kFamilies[c.family].prefix << " " << c.message.size();
}

// Random messages in random pieces (empty pieces included) agree with openssl dgst.
TEST_F(CryptoDigestNatives, RandomSplitsMatchOpenssl) {
    uint32_t seed = 7;
    for (const Family& family : kFamilies) {
        for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 1000u, 4099u}) {
            std::string message = pseudoRandomBytes(size, seed++);
            std::vector<size_t> cuts;
            for (size_t at = 0; at < size;) {
                seed = seed * 1103515245u + 12345u;
                at += (seed >> 16) % 70;
                if (at < size)
                    cuts.push_back(at);
            }
            ScratchFile file(message);
            std::string expected = run(std::string("openssl dgst -") + family.dgstName + " -r " + file.path);
            expected = expected.substr(0, expected.find(' '));
            EXPECT_EQ(digest(family, message, cuts), expected) << family.prefix << " " << size;
        }
    }
}

// A null array or an empty range feeds nothing; a range past the array raises.
TEST_F(CryptoDigestNatives, UpdateRangesAndNulls) {
    const Family& md5 = kFamilies[0];
    int64_t handle = longOf(callNamed(md5, "init", {}));
    callNamed(md5, "update", {handle, Arg(), 0, 5});
    EXPECT_EQ(raised(), "");
    callNamed(md5, "update", {handle, bytes("xyz"), 1, 0});
    callNamed(md5, "update", {handle, bytes("12345678"), 2, 10});
    EXPECT_NE(raised().find("IndexOutOfBounds"), std::string::npos);
    callNamed(md5, "update", {handle, bytes("zabcz"), 1, 3});
    callNamed(md5, "final", {handle});
    EXPECT_EQ(hexOf(bytesOf(callNamed(md5, "result", {handle}))), "900150983cd24fb0d6963f7d28e17f72");
    callNamed(md5, "close", {handle});
}

// Handles: 0, closed, forged and other families' handles are all null
// handles; closing twice is harmless; a finished digest refuses more data
// and a second final; a result before the final is null.
TEST_F(CryptoDigestNatives, HandleLifecycle) {
    const Family& md5 = kFamilies[0];
    const Family& sha1 = kFamilies[1];
    int64_t handle = longOf(callNamed(md5, "init", {}));
    int64_t other = longOf(callNamed(sha1, "init", {}));

    EXPECT_TRUE(isNull(callNamed(md5, "result", {handle})));
    EXPECT_EQ(raised(), "");

    for (int64_t bad : {int64_t(0), other, handle + 1, handle ^ (int64_t(1) << 40), int64_t(-1)}) {
        callNamed(md5, "update", {bad, bytes("a"), 0, 1});
        EXPECT_EQ(raised(), "/NullPointerException") << bad;
        callNamed(md5, "result", {bad});
        EXPECT_EQ(raised(), "/NullPointerException") << bad;
    }
    callNamed(md5, "update", {Arg(), bytes("a"), 0, 1});
    EXPECT_EQ(raised(), "/NullPointerException");

    callNamed(md5, "final", {handle});
    callNamed(md5, "update", {handle, bytes("a"), 0, 1});
    EXPECT_EQ(raised(), "/IllegalArgumentException digest already final");
    callNamed(md5, "final", {handle});
    EXPECT_EQ(raised(), "/IllegalArgumentException digest already final");
    EXPECT_EQ(hexOf(bytesOf(callNamed(md5, "result", {handle}))), "d41d8cd98f00b204e9800998ecf8427e");

    callNamed(md5, "close", {other});  // a SHA-1 handle is no MD5 handle: nothing happens
    EXPECT_EQ(raised(), "");
    callNamed(md5, "close", {handle});
    callNamed(md5, "close", {handle});
    EXPECT_EQ(raised(), "");
    callNamed(md5, "final", {handle});
    EXPECT_EQ(raised(), "/NullPointerException");

    // A new context reusing the slot does not answer to the old handle.
    int64_t reused = longOf(callNamed(md5, "init", {}));
    EXPECT_NE(reused, handle);
    callNamed(md5, "final", {handle});
    EXPECT_EQ(raised(), "/NullPointerException");
    callNamed(md5, "close", {0});
    EXPECT_EQ(raised(), "/NullPointerException");

    // The two SM3 tables keep their contexts apart.
    int64_t own = longOf(callNamed(kFamilies[3], "init", {}));
    callNamed(kFamilies[2], "final", {own});
    EXPECT_EQ(raised(), "/NullPointerException");
    callNamed(kFamilies[3], "close", {own});
}

// Contexts left open are freed at the end of the run.
TEST_F(CryptoDigestNatives, LeftoversFreedAtShutdown) {
    uint32_t before = openCryptoHandleCount();
    int64_t handle = longOf(callNamed(kFamilies[2], "init", {}));
    longOf(callStatic(cryptoNatives, "Crypto.rsa_init", {}));
    EXPECT_EQ(openCryptoHandleCount(), before + 2);
    releaseCryptoState();
    EXPECT_EQ(openCryptoHandleCount(), 0u);
    callNamed(kFamilies[2], "final", {handle});
    EXPECT_EQ(raised(), "/NullPointerException");
}

} // namespace
} // namespace mrvm::test
