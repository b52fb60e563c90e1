// /Cipher: the transformation grammar, digests and HMAC, AES modes against
// published vectors, `openssl enc` and python3-cryptography, RSA against
// `openssl pkeyutl`, the registry, and the refusals of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/crypto/crypto_keys.h"
#include "natives/crypto/key_access.h"
#include "tests/natives/crypto/crypto_natives_fixture.h"
#include "tests/natives/crypto/sslv23_peer.h"

namespace mrvm::test {
namespace {

// The mode argument of init. AesRefusals also passes 3, which is neither of these, with a good key
// and IV, and expects init to answer "false" without raising.
constexpr int kEncrypt = 1, kDecrypt = 2;

// The helpers fold an answer and a raised exception into one string, so a single EXPECT_EQ checks
// both the result and that nothing was thrown. oneShot chains getInstance, init and data for a
// whole run, while tests of call order use the steps themselves. The checks rely on raised()
// clearing what it reports, since several tests go on using a cipher after an expected exception.
class CipherNatives : public CryptoNatives {
protected:
    // A /Key object holding a record of the algorithm, kind, bytes and format.
    Value& keyObject(int32_t algorithm, int32_t kind, const std::string& data, const char* format = "DER") {
        auto* record = new KeyRecord(algorithm, kind);
        // The length is passed along with the pointer, so DER and random keys may hold zero bytes.
        record->setBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        record->format = format;
        Value& key = cell();
        newKeyObject(context, record, key);  // the object owns the record
        return key;
    }

    Value& getInstance(const Arg& name) { return callStatic(cipherNatives, "Cipher.getInstance", {name}); }
    // Puts "Cipher." before the native's name and leaves any exception pending. A caller that
    // expects one must read raised() itself, or the exception turns up in the next helper's
    // answer.
    Value& on(Value& cipher, const char* native, std::initializer_list<Arg> arguments = {}) {
        return call(cipherNatives, (std::string("Cipher.") + native).c_str(), cipher, arguments);
    }

    // init's answer ("true"/"false") or what it raised.
    std::string init(Value& cipher, int mode, Value& key, const Arg& iv = Arg()) {
        // The boolean is read only when nothing was raised, because the answer of a call that
        // threw carries no result.
        Value& answer = on(cipher, "init", {mode, key, iv});
        std::string thrown = raised();
        return thrown.empty() ? (answer.payload.boolean ? "true" : "false") : thrown;
    }
    // A data call's bytes in hex ("<null>" for null), or what it raised.
    std::string data(Value& cipher, const char* native, const std::string& input) {
        // The arguments are the array, an offset and a length, here always the whole input.
        Value& out = on(cipher, native, {bytes(input), 0, int(input.size())});
        std::string thrown = raised();
        if (!thrown.empty())
            return thrown;
        // An int answer is written in decimal, so the "16" that comes back from updating AES-CBC
        // with 20 bytes is a byte count and not one byte in hex.
        if (out.tag == kTagInt)
            return std::to_string(out.payload.i32);
        return isNull(out) ? "<null>" : hexOf(bytesOf(out));
    }

    // One whole run: getInstance, init, doFinal of the input.
    std::string oneShot(const char* transformation, int mode, const std::string& key, const std::string& iv,
                        const std::string& input) {
        // Each run takes a new cipher, since an object that has been through init refuses a second
        // one.
        Value& cipher = getInstance(transformation);
        if (isNull(cipher))
            return "<no cipher>";
        Value& ivArray = bytes(iv);
        // An empty iv is passed as null and not as an array of length 0. The ECB and wrap cases
        // use this to run without an IV.
        std::string started = init(cipher, mode, keyObject(kAlgorithmAes, kKeySecret, key),
                                   iv.empty() ? Arg() : Arg(ivArray));
        if (started != "true")
            return started;
        return data(cipher, "doFinal", input);
    }

    // Runs code through the shell inside single quotes, so the code must not contain a single
    // quote itself; the scripts below quote with double ones. The newline that print adds is cut
    // off, which lets the result be compared directly with hexOf.
    static std::string python(const std::string& code) {
        std::string out = run("python3 -c '" + code + "'");
        while (!out.empty() && (out.back() == '\n'))
            out.pop_back();
        return out;
    }

};

// An unknown transformation gives null and raises nothing; only a null name raises. AES names
// match in any case, but "md5" misses where "MD5" is found. A name that is accepted need not work:
// AES/PKCS5Padding gives a cipher here, and AesRefusals shows its init failing.
TEST_F(CipherNatives, TransformationGrammar) {
    struct Case {
        const char* name;
        const char* algorithm;  // null: no cipher
    } cases[] = {
        {"AES", "AES"},
        {"AES/PKCS5Padding", "AES"},
        {"aes/CBC/pkcs7padding", "AES"},
        {"AES/CBC/PKCS5Padding", nullptr},
        {"AES/CBC/NoPadding", nullptr},
        {"AES/ECB/PKCS5Padding", "AES"},
        {"AES/CTR", nullptr},
        {"AES/GCM/NoPadding/128", "AES"},
        {"AES/GCM/NoPadding/-128", nullptr},  // a negative tag length
        {"AES/XYZ/NoPadding", nullptr},
        {"AES/wrap_pad/NoPadding", "AES"},
        {"RSA", "RSA"},
        {"RSA/PKCS1Padding", "RSA"},
        {"RSA/Foo", nullptr},
        {"RSA/ECB/PKCS1Padding", nullptr},
        {"RSA/ECB/OAEPWithSHA-256AndMGF1Padding", "RSA"},
        {"RSA/ECB/OAEPWithSHA256AndMGF1Padding", nullptr},
        {"RSA/ECB/OAEPWithSHA-256AndMGF1PaddingAndX", nullptr},
        {"MD5", "MD5"},
        {"md5", nullptr},
        {"HmacSHA256", "HmacSHA256"},
        {"SHA256", "SHA256"},
        {"SHA-1", "SHA-1"},
        {"SM3", "SM3"},
        {"", nullptr},
        {"DES/CBC/PKCS5Padding", nullptr},
    };
    for (const Case& c : cases) {
        Value& cipher = getInstance(c.name);
        EXPECT_EQ(raised(), "") << c.name;
        if (!c.algorithm) {
            EXPECT_TRUE(isNull(cipher)) << c.name;
            continue;
        }
        ASSERT_FALSE(isNull(cipher)) << c.name;
        EXPECT_EQ(textOf(on(cipher, "getAlgorithm")), c.algorithm) << c.name;
        // The conditional covers the whole comparison: 8192 for AES and RSA, 0 for digests and
        // HMAC. The answer is therefore not AES's 16-byte block.
        EXPECT_EQ(intOf(on(cipher, "getBlockSize")), std::string(c.algorithm) == "AES" || std::string(c.algorithm) == "RSA" ? 8192 : 0);
    }
    getInstance(Arg());
    EXPECT_EQ(raised(), "/NullPointerException");
    Value& names = callStatic(cipherNatives, "Cipher.getSupportAlgorithms");
    auto* array = static_cast<Array*>(asObject(names.payload.object));
    // This must stop the test on a mismatch, because cell 6 is read below.
    ASSERT_EQ(array->size(), 7);
    EXPECT_EQ(textOf(array->cells()[0]), "RSA");
    EXPECT_EQ(textOf(array->cells()[6]), "SM3");
}

// Tag lengths from the fourth part: bits / 8, octal with a leading 0; GCM
// without one writes a 16-byte tag (no tag could not be checked).
TEST_F(CipherNatives, GcmTagLengthFromTransformation) {
    // "hello" is 5 bytes. A length of 100 gives 100 / 8 = 12 tag bytes, rounded down, so 17 in
    // all. 0200 is octal for 128, which gives 16 and so 21. A fifth part such as "/x" changes
    // nothing.
    const std::string key(16, 'k'), iv(12, 'i');
    struct Case {
        const char* name;
        size_t outputBytes;  // 5 bytes of ciphertext plus the tag
    } cases[] = {{"AES/GCM/NoPadding/128", 21}, {"AES/GCM/NoPadding/0200", 21}, {"AES/GCM/NoPadding/100", 17},
                 {"AES/GCM/NoPadding", 21}, {"AES/GCM/NoPadding/128/x", 21}};
    // oneShot answers in hex with two digits a byte, so 21 bytes show as 42 characters.
    for (const Case& c : cases)
        EXPECT_EQ(oneShot(c.name, kEncrypt, key, iv, "hello").size(), c.outputBytes * 2) << c.name;
}

TEST_F(CipherNatives, DigestsAndHmac) {
    struct Case {
        const char* algorithm;
        std::string key;
        std::string message;
        const char* hex;
    } cases[] = {
        {"MD5", "", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA-1", "", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA256", "", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SM3", "", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        // RFC 4231 cases 1 and 2
        {"HmacSHA256", std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"HmacSHA256", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"HmacSHA256", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases) {
        Value& cipher = getInstance(c.algorithm);
        // Every case gets a key record marked as HMAC. The plain digests ignore it, and HMAC takes
        // it even when it holds no bytes, as in the last case.
        EXPECT_EQ(init(cipher, kEncrypt, keyObject(kAlgorithmHmacSha256, kKeySecret, c.key)), "true");
        // Split the message over update, transform and doFinal.
        std::string m = c.message;
        // The last piece takes the remainder: the 8 bytes of "Hi There" give a third of 2 and
        // split into "Hi", " T" and "here". An empty message makes all three pieces empty, and the
        // answers must stay the same.
        size_t third = m.size() / 3;
        // For a digest, update answers 1 whatever the length of the piece and transform answers
        // null, since no output exists before doFinal.
        EXPECT_EQ(data(cipher, "update", m.substr(0, third)), "1");
        EXPECT_EQ(data(cipher, "transform", m.substr(third, third)), "<null>");
        EXPECT_EQ(data(cipher, "doFinal", m.substr(2 * third)), c.hex) << c.algorithm << " " << c.message;
        // doFinal ends the object's life: further data is refused, even an empty piece, and the
        // digest is not given a second time.
        EXPECT_EQ(data(cipher, "doFinal", ""), "/IllegalArgumentException cipher already final");
        EXPECT_EQ(data(cipher, "update", "x"), "/IllegalArgumentException cipher already final");
    }
    Value& md5 = getInstance("MD5");
    EXPECT_EQ(data(md5, "update", "abc"), "/IllegalArgumentException cipher not init");
    // Offset 2 plus length 5 reaches 7 in an array of 3 bytes. The cipher has not been through
    // init yet, so this also pins that the range is checked before the state.
    on(md5, "update", {bytes("abc"), 2, 5});
    EXPECT_NE(raised().find("IndexOutOfBounds"), std::string::npos);
    // An object that is not a /Key at all. The digest accepts it, while HMAC below refuses it
    // because it needs the key's bytes.
    Value& notAKey = instanceOf("/Cipher");
    EXPECT_EQ(init(md5, kEncrypt, notAKey), "true");  // digests do not look at the key
    EXPECT_EQ(intOf(on(md5, "getOutputSize", {0})), 16);
    EXPECT_EQ(init(md5, kEncrypt, notAKey), "/IllegalArgumentException cipher already inited!");
    Value& hmac = getInstance("HmacSHA256");
    EXPECT_EQ(init(hmac, kEncrypt, notAKey), "/IllegalArgumentException invalid key");
}

// Random messages against openssl dgst, digests and HMAC.
TEST_F(CipherNatives, DigestsMatchOpenssl) {
    struct Case {
        const char* algorithm;
        const char* dgst;
    } cases[] = {{"MD5", "-md5"}, {"SHA-1", "-sha1"}, {"SHA256", "-sha256"}, {"SM3", "-sm3"},
                 {"HmacSHA256", "-sha256 -hmac secretkey"}};
    // The seed moves on with each message, so the inputs differ from one another but are the same
    // on every run.
    uint32_t seed = 40;
    for (const Case& c : cases)
        for (size_t size : {0u, 63u, 64u, 200u, 3001u}) {
            // The sizes sit around the 64-byte block these hashes share: an empty message, one
            // byte short of a block, exactly one block, and longer ones that end inside a block.
            std::string message = pseudoRandomBytes(size, seed++);
            ScratchFile file(message);
            std::string expected = run(std::string("openssl dgst ") + c.dgst + " -r " + file.path);
            // With -r, openssl prints the digest, a space and then the file name; only the part
            // before the space is kept.
            expected = expected.substr(0, expected.find(' '));
            Value& cipher = getInstance(c.algorithm);
            // The answer is not checked here. If init failed, doFinal would return the exception's
            // text and the comparison below would show it.
            init(cipher, kEncrypt, keyObject(kAlgorithmHmacSha256, kKeySecret, "secretkey"));
            EXPECT_EQ(data(cipher, "doFinal", message), expected) << c.algorithm << " " << size;
        }
}

// Published vectors: SP 800-38A, the GCM paper's test case 4, RFC 3394 and 5649.
TEST_F(CipherNatives, AesPublishedVectors) {
    const std::string key128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string block = unhex("6bc1bee22e409f96e93d7e117393172a");
    // Padding adds a whole block to an input that already fills one, so 16 bytes become 32, or 64
    // hex digits. The first 32 digits are the published block; the rest is encrypted padding.
    EXPECT_EQ(oneShot("AES/ECB/PKCS5Padding", kEncrypt, key128, "", block).substr(0, 32),
              "3ad77bb40d7a3660a89ecaf32466ef97");
    EXPECT_EQ(oneShot("AES/CBC/PKCS7Padding", kEncrypt, key128, iv, block).substr(0, 32),
              "7649abac8119b246cee98e9b12e9197d");
    // CFB128 and OFB share their first block, since both XOR the plaintext with the encrypted IV.
    // One block cannot tell them apart, so AesMatchesPeers runs both over several blocks.
    EXPECT_EQ(oneShot("AES/CFB128/NoPadding", kEncrypt, key128, iv, block), "3b3fd92eb72dad20333449f8e83cfb4a");
    EXPECT_EQ(oneShot("AES/OFB/NoPadding", kEncrypt, key128, iv, block), "3b3fd92eb72dad20333449f8e83cfb4a");
    EXPECT_EQ(oneShot("AES/CTR/NoPadding", kEncrypt, key128, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), block),
              "874d6191b620e3261bef6864990db6ce");

    const std::string gcmKey = unhex("feffe9928665731c6d6a8f9467308308");
    const std::string gcmIv = unhex("cafebabefacedbaddecaf888");
    const std::string gcmPlain = unhex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
        "7ba637b391aafd255");
    // No additional data is passed. The expected hex is 64 bytes of ciphertext followed directly
    // by the 16-byte tag, which is how doFinal returns AEAD output.
    EXPECT_EQ(oneShot("AES/GCM/NoPadding/128", kEncrypt, gcmKey, gcmIv, gcmPlain),
              "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
              "ac973d58e091473f5985"
              "4d5c2af327cd64a62cf35abd2ba6fab4");

    // IEEE 1619 vector 2; RFC 7253's first OCB sample (empty text: the tag alone).
    EXPECT_EQ(oneShot("AES/XTS/NoPadding", kEncrypt, std::string(16, '\x11') + std::string(16, '\x22'),
                      unhex("33333333330000000000000000000000"), std::string(32, '\x44')),
              "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0");
    EXPECT_EQ(oneShot("AES/OCB/NoPadding/128", kEncrypt, unhex("000102030405060708090a0b0c0d0e0f"),
                      unhex("bbaa99887766554433221100"), ""),
              "785407bfffc8ad9edcc5520ac9111ee6");

    const std::string kek = unhex("000102030405060708090a0b0c0d0e0f");
    // Key wrap adds 8 bytes: 16 bytes of key data come out as 24. It takes no IV here, so the
    // built-in default applies.
    EXPECT_EQ(oneShot("AES/wrap/NoPadding", kEncrypt, kek, "", unhex("00112233445566778899aabbccddeeff")),
              "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    // The padded variant takes any length from one byte up. These 7 bytes are filled to 8 and gain
    // 8 more, which gives 16.
    EXPECT_EQ(oneShot("AES/wrap_pad/NoPadding", kEncrypt, unhex("5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8"), "",
                      unhex("466f7250617369")),
              "afbeb0f07dfbf5419200f2ccb50bb24f");
}

// Random data against openssl enc (block and stream modes) and
// python3-cryptography (GCM, CCM, OCB, XTS), both directions.
TEST_F(CipherNatives, AesMatchesPeers) {
    uint32_t seed = 900;
    struct EncCase {
        const char* transformation;
        const char* enc;  // openssl enc cipher without the key size
        bool pads;
    } encCases[] = {{"AES/CBC/PKCS7Padding", "cbc", true}, {"AES/ECB/PKCS5Padding", "ecb", true},
                    {"AES/CFB1/NoPadding", "cfb1", false}, {"AES/CFB8/NoPadding", "cfb8", false},
                    {"AES/CFB128/NoPadding", "cfb", false}, {"AES/OFB/NoPadding", "ofb", false},
                    {"AES/CTR/NoPadding", "ctr", false}};
    for (size_t keySize : {16u, 24u, 32u})
        for (const EncCase& c : encCases) {
            std::string key = pseudoRandomBytes(keySize, seed++);
            std::string iv = pseudoRandomBytes(16, seed++);
            // The lengths are 53, 61 and 69 bytes, none a multiple of 16, so the padding modes
            // have a block to fill and the stream modes stop inside one.
            std::string plain = pseudoRandomBytes(37 + keySize, seed++);
            ScratchFile file(plain);
            // openssl enc pads CBC and ECB by default in the same way as the two transformations
            // that name a padding. Its output is raw bytes, hence the hexOf in the comparison.
            std::string expected = run("openssl enc -aes-" + std::to_string(keySize * 8) + "-" + c.enc + " -K " +
                                       hexOf(key) + (std::string(c.enc) == "ecb" ? "" : " -iv " + hexOf(iv)) +
                                       " -in " + file.path);
            std::string ivUsed = std::string(c.enc) == "ecb" ? "" : iv;
            EXPECT_EQ(oneShot(c.transformation, kEncrypt, key, ivUsed, plain), hexOf(expected)) << c.transformation;
            // Decryption starts from openssl's output and not from our own, so a mistake shared by
            // both directions cannot cancel itself out.
            EXPECT_EQ(oneShot(c.transformation, kDecrypt, key, ivUsed, expected), hexOf(plain)) << c.transformation;
        }

    struct AeadCase {
        const char* transformation;
        const char* pythonClass;
        size_t ivSize;
    } aeadCases[] = {{"AES/GCM/NoPadding/128", "AESGCM", 12},
                     {"AES/CCM/NoPadding/128", "AESCCM", 12},
                     {"AES/OCB/NoPadding/128", "AESOCB3", 12}};
    for (const AeadCase& c : aeadCases)
        for (size_t keySize : {16u, 32u}) {
            std::string key = pseudoRandomBytes(keySize, seed++);
            std::string iv = pseudoRandomBytes(c.ivSize, seed++);
            std::string plain = pseudoRandomBytes(45, seed++);
            // The python classes append the tag to the ciphertext just as doFinal does, so the 45
            // bytes compare as 61. None means no additional data, which matches oneShot, as it
            // never calls updateAAD.
            std::string expected = python(
                std::string("from cryptography.hazmat.primitives.ciphers.aead import ") + c.pythonClass + "; print(" +
                c.pythonClass + "(bytes.fromhex(\"" + hexOf(key) + "\")).encrypt(bytes.fromhex(\"" + hexOf(iv) +
                "\"), bytes.fromhex(\"" + hexOf(plain) + "\"), None).hex())");
            EXPECT_EQ(oneShot(c.transformation, kEncrypt, key, iv, plain), expected) << c.transformation;
            EXPECT_EQ(oneShot(c.transformation, kDecrypt, key, iv, unhex(expected)), hexOf(plain)) << c.transformation;
        }

    // 32 and 64 bytes are a pair of AES-128 keys and a pair of AES-256 keys. The 50 bytes of text
    // are three blocks and 2 bytes, so the last step must steal ciphertext to keep the output at
    // 50.
    for (size_t keySize : {32u, 64u}) {
        std::string key = pseudoRandomBytes(keySize, seed++);
        std::string tweak = pseudoRandomBytes(16, seed++);
        std::string plain = pseudoRandomBytes(50, seed++);
        std::string expected = python(
            "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes; e = Cipher(algorithms.AES("
            "bytes.fromhex(\"" + hexOf(key) + "\")), modes.XTS(bytes.fromhex(\"" + hexOf(tweak) +
            "\"))).encryptor(); print((e.update(bytes.fromhex(\"" + hexOf(plain) + "\")) + e.finalize()).hex())");
        EXPECT_EQ(oneShot("AES/XTS/NoPadding", kEncrypt, key, tweak, plain), expected) << keySize;
        EXPECT_EQ(oneShot("AES/XTS/NoPadding", kDecrypt, key, tweak, unhex(expected)), hexOf(plain)) << keySize;
    }
}

// Every AES mode fed in pieces split at random points, through update or
// transform, with additional data in pieces too: the same bytes as
// python3-cryptography (CFB-1: openssl enc) in both directions. AEAD tags,
// CCM's whole message and the whole input of the wrap and XTS modes are
// held back until doFinal.
TEST_F(CipherNatives, AesInPiecesMatchesPeers) {
    struct Mode {
        const char* transformation;
        const char* peerMode;  // aes_peer.py's name; "cfb1" goes to openssl enc
        // In bytes, while the transformation counts bits: 96 there is 12 here. 0 marks a mode
        // without a tag.
        size_t tag;
        std::vector<size_t> keySizes;
        size_t ivSize;  // 0: no IV
        // Only lengths the mode can take: multiples of 8 from 16 up for wrap, at least one 16-byte
        // block for XTS.
        std::vector<size_t> lengths;
        // Modes without additional data list a single 0. An empty list would run the innermost
        // loop below zero times and drop the mode from the test unnoticed.
        std::vector<size_t> aadLengths;
    };
    const std::vector<size_t> aeadLengths = {0, 1, 16, 45, 100};
    const std::vector<size_t> streamLengths = {0, 1, 31, 77};
    const Mode modes[] = {
        {"AES/GCM/NoPadding/128", "gcm", 16, {16, 24, 32}, 12, aeadLengths, {0, 5, 40}},
        {"AES/GCM/NoPadding/96", "gcm", 12, {16}, 12, aeadLengths, {0, 7}},
        {"AES/GCM/NoPadding", "gcm", 16, {32}, 12, aeadLengths, {0, 3}},  // no tag length: 16 bytes
        {"AES/CCM/NoPadding/128", "ccm", 16, {16, 24, 32}, 12, aeadLengths, {0, 5, 40}},
        {"AES/CCM/NoPadding/64", "ccm", 8, {16}, 13, aeadLengths, {0, 9}},
        {"AES/OCB/NoPadding/128", "ocb", 16, {16, 32}, 12, aeadLengths, {0, 5, 40}},
        {"AES/WRAP/NoPadding", "wrap", 0, {16, 24, 32}, 0, {16, 24, 40}, {0}},
        {"AES/WRAP_PAD/NoPadding", "wrap_pad", 0, {16, 24, 32}, 0, {1, 9, 20, 40}, {0}},
        {"AES/XTS/NoPadding", "xts", 0, {32, 64}, 16, {16, 17, 50, 100}, {0}},
        {"AES/CBC/PKCS7Padding", "cbc", 0, {16, 32}, 16, streamLengths, {0}},
        {"AES/ECB/PKCS5Padding", "ecb", 0, {16}, 0, streamLengths, {0}},
        {"AES/CFB1/NoPadding", "cfb1", 0, {16, 32}, 16, streamLengths, {0}},
        {"AES/CFB8/NoPadding", "cfb8", 0, {24}, 16, streamLengths, {0}},
        {"AES/CFB128/NoPadding", "cfb128", 0, {16}, 16, streamLengths, {0}},
        {"AES/OFB/NoPadding", "ofb", 0, {16}, 16, streamLengths, {0}},
        {"AES/CTR/NoPadding", "ctr", 0, {32}, 16, streamLengths, {0}},
    };
    struct Case {
        // Points into modes above, which outlives the cases. The loop below takes each mode by
        // reference, so the address is that of the array element and not of a copy.
        const Mode* mode;
        std::string key, iv, aad, plain, sealed;
    };
    std::vector<Case> cases;
    uint32_t seed = 4500;
    std::string peerInput;
    for (const Mode& mode : modes)
        for (size_t keySize : mode.keySizes)
            for (size_t length : mode.lengths)
                for (size_t aadLength : mode.aadLengths) {
                    // A braced list is evaluated from left to right, so the key, IV, additional
                    // data and plaintext take consecutive seeds in a fixed order. The sealed text
                    // stays empty until a peer supplies it.
                    Case c{&mode, pseudoRandomBytes(keySize, seed++), pseudoRandomBytes(mode.ivSize, seed++),
                           pseudoRandomBytes(aadLength, seed++), pseudoRandomBytes(length, seed++), ""};
                    // One side is made a std::string because == on two char pointers would compare
                    // addresses.
                    if (mode.peerMode == std::string("cfb1")) {
                        ScratchFile file(c.plain);
                        c.sealed = run("openssl enc -aes-" + std::to_string(keySize * 8) + "-cfb1 -K " + hexOf(c.key) +
                                       " -iv " + hexOf(c.iv) + " -in " + file.path);
                    } else {
                        // An empty field is sent as "-", since otherwise nothing would stand
                        // between two blanks and the fields after it would seem to move up.
                        auto hexOrDash = [](const std::string& bytes) { return bytes.empty() ? "-" : hexOf(bytes); };
                        peerInput += std::string(mode.peerMode) + " " + std::to_string(mode.tag) + " " +
                                     hexOrDash(c.key) + " " + hexOrDash(c.iv) + " " + hexOrDash(c.aad) + " " +
                                     hexOrDash(c.plain) + "\n";
                    }
                    cases.push_back(std::move(c));
                }
    ScratchFile input(peerInput);
    // The macro must expand to a string literal, because it is joined to its neighbours at compile
    // time. All cases go to one python process, one line each.
    std::string peerOutput = run("python3 " MRVM_CRYPTO_TESTS "/aes_peer.py < " + input.path);
    size_t at = 0;
    // Answers are matched to cases by order alone. The cases skipped here must be exactly those
    // that wrote no line above, or every later case would get another one's answer.
    for (Case& c : cases) {
        if (c.mode->peerMode == std::string("cfb1"))
            continue;
        size_t end = peerOutput.find('\n', at);
        // Stops when the peer printed too few lines. Without it, npos + 1 would wrap to 0 and the
        // reading would start again at the first answer.
        ASSERT_NE(end, std::string::npos);
        c.sealed = unhex(peerOutput.substr(at, end - at));
        at = end + 1;
    }

    // One run: additional data and input in random pieces; the last piece
    // goes through doFinal. The answer in hex, or what was raised.
    auto pieces = [&](const Case& c, int mode, const std::string& input, uint32_t split) {
        Value& cipher = getInstance(c.mode->transformation);
        if (isNull(cipher))
            return std::string("<no cipher>");
        std::string started = init(cipher, mode, keyObject(kAlgorithmAes, kKeySecret, c.key),
                                   c.iv.empty() ? Arg() : Arg(bytes(c.iv)));
        if (started != "true")
            return started;
        // Cuts a text into 1 + split % 4 pieces, some of which may be empty. It captures split by
        // reference and moves it on, so the next cut falls elsewhere. With split 7 and 40 bytes
        // there are four pieces: 7 >> 8 is 0, so the first is empty; the next split gives point
        // 40, so the second holds everything and the last two are empty.
        auto cut = [&](const std::string& text) {
            std::vector<std::string> parts;
            size_t count = 1 + split % 4, start = 0;
            for (size_t i = 1; i < count; i++, split = split * 1103515245u + 12345u) {
                // The + 1 lets a point fall on the very end of the text. Once nothing is left, the
                // point stays at start and the piece is empty.
                size_t point = start + (text.size() - start ? (split >> 8) % (text.size() - start + 1) : 0);
                parts.push_back(text.substr(start, point - start));
                start = point;
            }
            parts.push_back(text.substr(start));
            return parts;
        };
        for (const std::string& part : cut(c.aad)) {
            // Additional data must go in before any input. The call is made in every mode, CBC
            // included, with empty pieces where there is none, and a range of length 0 must
            // neither raise nor change the output.
            on(cipher, "updateAAD", {bytes(part), 0, int(part.size())});
            if (std::string thrown = raised(); !thrown.empty())
                return thrown;
        }
        const bool transform = split & 1;
        std::string out;
        std::vector<std::string> parts = cut(input);
        // Stops before the last piece, which is kept for doFinal. cut returns at least one piece,
        // so parts.back() below exists even for an empty input.
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            Value& produced = on(cipher, transform ? "transform" : "update", {bytes(parts[i]), 0, int(parts[i].size())});
            if (std::string thrown = raised(); !thrown.empty())
                return thrown;
            if (transform && !isNull(produced))
                out += bytesOf(produced);
        }
        // update answers only a count; the bytes it produced come back from doFinal together with
        // the rest, so nothing is collected from it in the loop.
        Value& last = on(cipher, "doFinal", {bytes(parts.back()), 0, int(parts.back().size())});
        if (std::string thrown = raised(); !thrown.empty())
            return thrown;
        return hexOf(out + (isNull(last) ? "" : bytesOf(last)));
    };
    for (const Case& c : cases)
        for (uint32_t split : {0u, 7u, 22u, 1001u, 90127u, 3000001u}) {
            std::string what = std::string(c.mode->transformation) + " key " + std::to_string(c.key.size()) +
                               " aad " + std::to_string(c.aad.size()) + " length " + std::to_string(c.plain.size()) +
                               " split " + std::to_string(split);
            EXPECT_EQ(pieces(c, kEncrypt, c.plain, split), hexOf(c.sealed)) << what;
            // split + 1 cuts the sealed text at other points than the encryption used, and in the
            // AEAD modes a cut may fall inside the tag.
            EXPECT_EQ(pieces(c, kDecrypt, c.sealed, split + 1), hexOf(c.plain)) << what;
        }
}

TEST_F(CipherNatives, AesRefusals) {
    const std::string key(16, 'k');
    struct Case {
        const char* transformation;
        std::string key;
        std::string iv;
        int mode;
        // Compared whole with what init gives. The wording about 32 does not depend on the mode: a
        // 20-byte key for CBC and a 16-byte key for XTS get the same text.
        const char* outcome;
    } cases[] = {
        {"AES/CBC/PKCS7Padding", std::string(20, 'k'), std::string(16, 'i'), kEncrypt,
         "/IllegalArgumentException invalid key length,  must == 32"},
        {"AES/XTS/NoPadding", std::string(16, 'k'), std::string(16, 'i'), kEncrypt,
         "/IllegalArgumentException invalid key length,  must == 32"},
        {"AES/XTS/NoPadding", std::string(32, 'k'), std::string(16, 'i'), kEncrypt,
         "/IllegalArgumentException Failed to initialize encryption"},  // equal halves
        {"AES/CBC-HMAC-SHA1/PKCS5Padding", std::string(16, 'k'), std::string(16, 'i'), kEncrypt,
         "/IllegalArgumentException invalid key length,  must == 32"},
        {"AES/PKCS5Padding", key, std::string(16, 'i'), kEncrypt,
         "/IllegalArgumentException Failed to initialize encryption"},  // no mode
        {"AES/CBC/PKCS7Padding", key, std::string(8, 'i'), kEncrypt,
         "/IllegalArgumentException Failed to initialize encryption"},  // short IV
        {"AES/CBC/PKCS7Padding", key, std::string(16, 'i'), 3, "false"},
        {"AES/GCM/NoPadding/256", key, std::string(12, 'i'), kEncrypt,
         "/IllegalArgumentException Failed to initialize encryption"},  // a tag longer than a block
    };
    for (const Case& c : cases) {
        Value& cipher = getInstance(c.transformation);
        Value& iv = bytes(c.iv);
        EXPECT_EQ(init(cipher, c.mode, keyObject(kAlgorithmAes, kKeySecret, c.key), iv), c.outcome)
            << c.transformation;
    }
    // One object goes through all the steps from here on, so their order matters: two refused
    // inits, a good one, data, the end, and then an init that must be refused.
    Value& cipher = getInstance("AES/CBC/PKCS7Padding");
    EXPECT_EQ(init(cipher, kEncrypt, keyObject(kAlgorithmAes, kKeySecret, key), "a string iv"),
              "/IllegalArgumentException need iv data byte[]");
    Value& notAKey = instanceOf("/Cipher");
    EXPECT_EQ(init(cipher, kEncrypt, notAKey, bytes(std::string(16, 'i'))), "/IllegalArgumentException invalid key");
    // A failed init leaves the object uninitialised: it may be tried again.
    EXPECT_EQ(init(cipher, kEncrypt, keyObject(kAlgorithmAes, kKeySecret, key), bytes(std::string(16, 'i'))), "true");
    // Of the 20 bytes, 16 make a full block; the other 4 wait for more input or for the padding.
    EXPECT_EQ(data(cipher, "update", std::string(20, 'x')), "16");
    EXPECT_EQ(intOf(on(cipher, "getOutputSize", {0})), 16);
    // 20 bytes are padded to 32, which is 64 hex digits. The block that update counted is among
    // them, since only doFinal hands the bytes over.
    EXPECT_EQ(data(cipher, "doFinal", "").size(), 64u);
    EXPECT_EQ(init(cipher, kEncrypt, keyObject(kAlgorithmAes, kKeySecret, key)),
              "/IllegalArgumentException cipher already inited!");
    // Null even though this object was given an IV.
    EXPECT_TRUE(isNull(on(cipher, "getIV")));
}

// AEAD: a tampered tag fails and leaves no plaintext; a range shorter than
// the tag; GCM without an IV refuses data instead of choosing one silently.
TEST_F(CipherNatives, AeadFailures) {
    const std::string key(16, 'k'), iv(12, 'i');
    std::string sealed = unhex(oneShot("AES/GCM/NoPadding/128", kEncrypt, key, iv, "attack at dawn"));
    // 14 bytes of text and 16 of tag. The test must stop on a mismatch, because back() below needs
    // a string that is not empty.
    ASSERT_EQ(sealed.size(), 30u);
    std::string tampered = sealed;
    // The last byte belongs to the tag, so the ciphertext itself is intact and only the tag check
    // can fail.
    tampered.back() ^= 1;
    EXPECT_EQ(oneShot("AES/GCM/NoPadding/128", kDecrypt, key, iv, tampered),
              "/IllegalArgumentException Encryption / Decryption Failed");
    EXPECT_EQ(oneShot("AES/GCM/NoPadding/128", kDecrypt, key, iv, "short"),
              "/IllegalArgumentException Set Tag Failed");

    Value& cipher = getInstance("AES/GCM/NoPadding/128");
    Value& ivArray = bytes(iv);
    EXPECT_EQ(init(cipher, kDecrypt, keyObject(kAlgorithmAes, kKeySecret, key), ivArray), "true");
    // 14 of the 30 bytes are decrypted. The last 16 are held back, because until doFinal they may
    // turn out to be the tag.
    EXPECT_EQ(data(cipher, "update", sealed), "14");
    // A null array raises but does not spoil the run: the doFinal below still accepts the tag and
    // returns the whole text.
    on(cipher, "updateAAD", {Arg(), 0, 0});
    EXPECT_EQ(raised(), "/NullPointerException");
    EXPECT_EQ(data(cipher, "doFinal", ""), hexOf("attack at dawn"));

    for (const char* mode : {"AES/GCM/NoPadding/128", "AES/CCM/NoPadding/128", "AES/OCB/NoPadding/128"}) {
        Value& noIv = getInstance(mode);
        // init accepts the missing IV; the refusal comes only with doFinal.
        EXPECT_EQ(init(noIv, kEncrypt, keyObject(kAlgorithmAes, kKeySecret, key)), "true");
        EXPECT_EQ(data(noIv, "doFinal", "data"), "/IllegalArgumentException Encryption / Decryption Failed") << mode;
    }
}

// RSA through /Cipher against openssl pkeyutl: PKCS#1 and OAEP, DER and PEM keys.
TEST_F(CipherNatives, RsaMatchesPkeyutl) {
    std::string pem = run("openssl genrsa 1024 2>/dev/null");
    ScratchFile pemFile(pem);
    std::string privateDer = run("openssl rsa -in " + pemFile.path + " -traditional -outform DER 2>/dev/null");
    std::string publicPem = run("openssl rsa -in " + pemFile.path + " -pubout 2>/dev/null");
    const std::string pkeyutl = "openssl pkeyutl -inkey " + pemFile.path;
    const std::string message = "a secret message";

    // Public encryption with a PEM public key, opened by openssl.
    Value& sealer = getInstance("RSA/ECB/OAEPWithSHA-256AndMGF1Padding");
    // OAEP padding is random, so two ciphertexts of one message differ and cannot be compared.
    // Each side opens what the other has sealed instead.
    EXPECT_EQ(init(sealer, kEncrypt, keyObject(kAlgorithmRsa, kKeyPublic, publicPem, "PEM")), "true");
    ScratchFile sealed(unhex(data(sealer, "doFinal", message)));
    EXPECT_EQ(run(pkeyutl + " -decrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -in " + sealed.path),
              message);
    // openssl's OAEP opened with the DER private key.
    ScratchFile messageFile(message);
    std::string theirs =
        run(pkeyutl + " -encrypt -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -in " + messageFile.path);
    Value& opener = getInstance("RSA/ECB/OAEPWithSHA-256AndMGF1Padding");
    EXPECT_EQ(init(opener, kDecrypt, keyObject(kAlgorithmRsa, kKeyPrivate, privateDer)), "true");
    EXPECT_EQ(data(opener, "doFinal", theirs), hexOf(message));

    // PKCS#1 v1.5 private encryption equals openssl's signature of the raw data.
    Value& signer = getInstance("RSA/PKCS1Padding");
    // The padding for a private key operation is fixed, which makes the output repeatable and lets
    // it be compared byte for byte. The format is given in lower case here and must be accepted as
    // "DER" is.
    EXPECT_EQ(init(signer, kEncrypt, keyObject(kAlgorithmRsa, kKeyPrivate, privateDer, "der")), "true");
    EXPECT_EQ(data(signer, "doFinal", message),
              hexOf(run(pkeyutl + " -sign -pkeyopt rsa_padding_mode:pkcs1 -in " + messageFile.path)));

    // Raw X9.31, which EVP refuses without a digest: private encryption
    // opened by the public key.
    Value& x931Signer = getInstance("RSA/X931Padding");
    EXPECT_EQ(init(x931Signer, kEncrypt, keyObject(kAlgorithmRsa, kKeyPrivate, privateDer)), "true");
    std::string x931 = data(x931Signer, "doFinal", message);
    // A 1024-bit key gives a block of 128 bytes, or 256 hex digits.
    EXPECT_EQ(x931.size(), 256u);
    Value& x931Opener = getInstance("RSA/X931Padding");
    EXPECT_EQ(init(x931Opener, kDecrypt, keyObject(kAlgorithmRsa, kKeyPublic, publicPem, "PEM")), "true");
    EXPECT_EQ(data(x931Opener, "doFinal", unhex(x931)), hexOf(message));

    // Refusals.
    Value& wrongAlgorithm = getInstance("RSA");
    // The PEM data is a good RSA key, so only the algorithm in the record can cause this refusal.
    // The same cipher serves all the refusals below, and none of them may leave it initialised.
    EXPECT_EQ(init(wrongAlgorithm, kEncrypt, keyObject(kAlgorithmAes, kKeyPublic, publicPem, "PEM")),
              "/IllegalArgumentException key dont match Cipher Algorithm");
    // A record without bytes has its own message, different from that for bytes that do not parse.
    EXPECT_EQ(init(wrongAlgorithm, kEncrypt, keyObject(kAlgorithmRsa, kKeyPublic, "")),
              "/IllegalArgumentException do not support");
    EXPECT_EQ(init(wrongAlgorithm, kEncrypt, keyObject(kAlgorithmRsa, kKeyPublic, "garbage", "PEM")),
              "/IllegalArgumentException invalid key!");
    // A key under a passphrase must be refused, since init has no way to take one.
    std::string encrypted = run("openssl rsa -in " + pemFile.path + " -aes128 -passout pass:x 2>/dev/null");
    EXPECT_EQ(init(wrongAlgorithm, kDecrypt, keyObject(kAlgorithmRsa, kKeyPrivate, encrypted, "PEM")),
              "/IllegalArgumentException invalid key!");
    // A well-formed private key of another kind: the record says RSA, but the PEM holds DSA.
    std::string dsa = run("openssl dsaparam -noout -genkey 1024 2>/dev/null");
    EXPECT_EQ(init(wrongAlgorithm, kDecrypt, keyObject(kAlgorithmRsa, kKeyPrivate, dsa, "PEM")),
              "/IllegalArgumentException invalid key!");
    Value& notAKey = instanceOf("/Cipher");
    EXPECT_EQ(init(wrongAlgorithm, kEncrypt, notAKey), "/IllegalArgumentException invalid key");
}

// RSA/SSLV23Padding against raw RSA in python: public encryption makes the
// marked type-2 block, private decryption opens python's unmarked block and
// refuses a marked one; the other two directions are refused.
TEST_F(CipherNatives, RsaSslv23PaddingMatchesRawRsa) {
    Sslv23Key key = makeSslv23Key();
    Sslv23Peer peer(key.pem);
    const std::string message = "a secret message";
    // Failed decryptions give this text too, although it speaks of encrypting.
    constexpr const char* kFailed = "/IllegalArgumentException Error: Failed to encrypt data.";
    // Makes one run with a new cipher, taking the public key as PEM and the private key as DER.
    // init must succeed in every direction, so each refusal below comes from doFinal.
    auto through = [&](int mode, int kind, const std::string& input) {
        Value& cipher = getInstance("RSA/SSLV23Padding");
        const std::string& keyBytes = kind == kKeyPublic ? key.publicPem : key.privateDer;
        EXPECT_EQ(init(cipher, mode, keyObject(kAlgorithmRsa, kind, keyBytes, kind == kKeyPublic ? "PEM" : "DER")),
                  "true");
        return data(cipher, "doFinal", input);
    };

    std::string sealed = unhex(through(kEncrypt, kKeyPublic, message));
    EXPECT_EQ(peer.open({sealed}), std::vector<std::string>{"sslv23 " + hexOf(message)});
    std::vector<std::string> theirs = peer.seal({{"plain", message}, {"marks:8", message}});
    // Both answers are indexed below, so a short reply has to end the test here.
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(through(kDecrypt, kKeyPrivate, theirs[0]), hexOf(message));
    EXPECT_EQ(through(kDecrypt, kKeyPrivate, theirs[1]), kFailed);
    // Our own public encryption writes the mark that private decryption refuses, so the two do not
    // undo each other; that is why the peer has to open sealed above.
    EXPECT_EQ(through(kDecrypt, kKeyPrivate, sealed), kFailed);
    EXPECT_EQ(through(kEncrypt, kKeyPrivate, message), kFailed);
    EXPECT_EQ(through(kDecrypt, kKeyPublic, theirs[0]), kFailed);
    // A type-2 block spends at least 11 bytes on its frame and padding, so kSize - 10 is one byte
    // more than fits.
    EXPECT_EQ(through(kEncrypt, kKeyPublic, std::string(Sslv23Key::kSize - 10, 'x')), kFailed);
}

// A registered implementation answers for its exact name only; a null one
// makes the name miss; a second registration replaces the first.
TEST_F(CipherNatives, Registry) {
    // The two digests serve as markers: getAlgorithm then tells whether a lookup found a
    // registered object or the built-in AES.
    Value& md5 = getInstance("MD5");
    Value& sha = getInstance("SHA-1");
    auto registry = [&](const char* name, const Arg& object) {
        return callStatic(cipherNatives, "Cipher.registryCipher", {name, object}).payload.boolean;
    };
    EXPECT_TRUE(registry("AES/CBC/PKCS7Padding", md5));
    EXPECT_EQ(textOf(on(getInstance("AES/CBC/PKCS7Padding"), "getAlgorithm")), "MD5");
    EXPECT_EQ(raised(), "");
    // The registry misses in lower case, but the built-in grammar ignores case for AES and answers
    // instead.
    EXPECT_EQ(textOf(on(getInstance("aes/cbc/pkcs7padding"), "getAlgorithm")), "AES");
    EXPECT_TRUE(registry("AES/CBC/PKCS7Padding", sha));
    EXPECT_EQ(textOf(on(getInstance("AES/CBC/PKCS7Padding"), "getAlgorithm")), "SHA-1");
    // Registering null also answers true, and the lookup then falls back to the built-in cipher.
    EXPECT_TRUE(registry("AES/CBC/PKCS7Padding", Arg()));
    EXPECT_EQ(textOf(on(getInstance("AES/CBC/PKCS7Padding"), "getAlgorithm")), "AES");
}

} // namespace
} // namespace mrvm::test
