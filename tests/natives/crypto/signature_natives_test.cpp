// /Signature: RSA signatures byte-equal to `openssl dgst -sign`, DSA both
// ways with `openssl dgst -verify`, digest-only names, name parsing, keys
// refused and the states that need a fresh init.
#include <gtest/gtest.h>

#include <string>

#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

// Drives /Signature the way a program would: getInstance by name, an init with a key, update with
// the data, then sign or verify. The results are checked against the openssl command line working
// on the same key and message files. started() carries an object up to the point where its data is
// in, and sign() or verify() finishes it. Since sign uses up the init, each check begins with a
// new started() call, and only the test of the call order reuses an object.
class SignatureNatives : public CryptoNatives {
protected:
    Value& signature(const char* name) { return callStatic(signatureNatives, "Signature.getInstance", {name}); }
    void update(Value& signer, const std::string& message) {
        call(signatureNatives, "Signature.update", signer, {bytes(message), 0, static_cast<int>(message.size())});
    }
    std::string sign(Value& signer) { return bytesOf(call(signatureNatives, "Signature.sign()", signer)); }
    bool verify(Value& verifier, const std::string& signatureBytes) {
        return boolOf(call(signatureNatives, "Signature.verify", verifier,
                           {bytes(signatureBytes), 0, static_cast<int>(signatureBytes.size())}));
    }
    // A signature of the name initialised with the key, fed `message` in two pieces.
    Value& started(const char* name, Value& key, const std::string& message, const char* init = "Signature.initSign(/Key)") {
        Value& signer = signature(name);
        EXPECT_TRUE(isObject(signer)) << name;
        // The init is chosen by its full native name, so the same steps serve signing, verifying
        // and both overloads of initSign.
        call(signatureNatives, init, signer, {key});
        EXPECT_EQ(raised(), "");
        // The cut falls at a third of the length: 1000 bytes go in as 333 and 667, "abc" as 1 and
        // 2. The result must not depend on where the data is split.
        update(signer, message.substr(0, message.size() / 3));
        update(signer, message.substr(message.size() / 3));
        return signer;
    }
};

TEST_F(SignatureNatives, RsaSignaturesEqualOpensslAndVerify) {
    openssl("genrsa -out rsa.pem 1024");
    openssl("rsa -in rsa.pem -pubout -out rsa_pub.pem");
    // The same key written as PKCS#1 PEM. Both files must lead to the same signatures, which is
    // why the comparison below signs with rsa.pem in either round.
    openssl("rsa -in rsa.pem -traditional -out rsa_traditional.pem");
    std::string message = "the quick brown fox jumps over the lazy dog, signed in pieces";
    writeFile("message", message);
    const char* digests[][2] = {{"MD5", "md5"}, {"SHA1", "sha1"}, {"SHA256", "sha256"}, {"SHA384", "sha384"},
                                {"SHA512", "sha512"}};
    for (const char* privateFile : {"rsa.pem", "rsa_traditional.pem"}) {
        Value& privateKey = keyFromFile("RSA", 2, privateFile);
        Value& publicKey = keyFromFile("RSA", 1, "rsa_pub.pem");
        for (auto& digest : digests) {
            std::string name = std::string(digest[0]) + "withRSA";
            SCOPED_TRACE(name + " " + privateFile);
            std::string signatureBytes = sign(started(name.c_str(), privateKey, message));
            // Bytes can be compared directly because PKCS#1 v1.5 signatures contain nothing
            // random: the same key, digest and message give the same result each time.
            EXPECT_EQ(signatureBytes, openssl(std::string("dgst -") + digest[1] + " -sign rsa.pem message"));
            // An RSA signature is as long as the modulus: 1024 bits are 128 bytes, whatever the
            // digest.
            EXPECT_EQ(signatureBytes.size(), 128u);
            EXPECT_TRUE(verify(started(name.c_str(), publicKey, message, "Signature.initVerify"), signatureBytes));
            std::string changed = signatureBytes;
            // Flips a single bit and keeps the length, so the refusal comes from the content and
            // not from the size.
            changed[5] ^= 1;
            EXPECT_FALSE(verify(started(name.c_str(), publicKey, message, "Signature.initVerify"), changed));
            EXPECT_FALSE(verify(started(name.c_str(), publicKey, message + ".", "Signature.initVerify"), signatureBytes));
        }
    }
}

TEST_F(SignatureNatives, DsaSignaturesVerifyBothWays) {
    openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out params.pem");
    openssl("genpkey -paramfile params.pem -out dsa.pem");
    openssl("pkey -in dsa.pem -pubout -out dsa_pub.pem");
    std::string message(1000, 'm');
    writeFile("message", message);
    // The /Key is named RSA although its file holds a DSA key. What counts for the signature is
    // the key inside the PEM, as the refusal of rsa.pem under SHA256withDSA shows in a later test.
    Value& privateKey = keyFromFile("RSA", 2, "dsa.pem");
    Value& publicKey = keyFromFile("RSA", 1, "dsa_pub.pem");
    const char* digests[][2] = {{"SHA1", "sha1"}, {"SHA256", "sha256"}};
    for (auto& digest : digests) {
        std::string name = std::string(digest[0]) + "withDSA";
        SCOPED_TRACE(name);
        std::string ours = sign(started(name.c_str(), privateKey, message, "Signature.initSign(/Key,/*)"));
        ASSERT_FALSE(ours.empty());
        writeFile("ours.sig", ours);
        // DSA uses a fresh random number for each signature, so two signatures of one message
        // differ and cannot be compared byte by byte. Each side verifies the other's instead.
        EXPECT_EQ(openssl(std::string("dgst -") + digest[1] + " -verify dsa_pub.pem -signature ours.sig message"),
                  "Verified OK\n");
        std::string theirs = openssl(std::string("dgst -") + digest[1] + " -sign dsa.pem message");
        EXPECT_TRUE(verify(started(name.c_str(), publicKey, message, "Signature.initVerify"), theirs));
        EXPECT_TRUE(verify(started(name.c_str(), publicKey, message, "Signature.initVerify"), ours));
        EXPECT_FALSE(verify(started(name.c_str(), publicKey, message + "x", "Signature.initVerify"), theirs));
    }
}

TEST_F(SignatureNatives, DigestOnlyNamesAnswerTheDigest) {
    writeFile("message", "abc");
    // This key has the wrong algorithm for signing and holds no bytes, and init still accepts it:
    // a name with only a digest makes no use of the key.
    Value& anyKey = newKey("AES", 3);
    std::string digest = sign(started("SHA256", anyKey, "abc"));
    // With -r openssl prints the digest first and the file name after it. The first 64 hex digits
    // are the 32 bytes of SHA-256.
    EXPECT_EQ(unhex(openssl("dgst -sha256 -r message").substr(0, 64)), digest);
    // verify works here although started() ran initSign, its default. For a name with only a
    // digest it compares the given bytes with the digest of the data.
    EXPECT_TRUE(verify(started("SHA256", anyKey, "abc"), digest));
    // 31 of the 32 bytes are right, so a comparison limited to the length of the given bytes would
    // wrongly accept them.
    EXPECT_FALSE(verify(started("SHA256", anyKey, "abc"), digest.substr(0, 31)));
    EXPECT_FALSE(verify(started("SHA256", anyKey, "abd"), digest));
}

TEST_F(SignatureNatives, NamesParseAtEveryWithAndAnswerCanonically) {
    struct Case {
        const char* name;
        const char* algorithm;  // null: refused
    };
    // The two parts may come in either order, and the answer puts the digest first:
    // "RSAwithSHA256" becomes "SHA256withRSA". Case and spelling must be exact, so "WithRSA",
    // "sha256" and "SHA-256" are refused. The name with two digests is accepted but answers just
    // "RSA".
    const Case cases[] = {
        {"SHA256withRSA", "SHA256withRSA"}, {"RSAwithSHA256", "SHA256withRSA"}, {"SHA1withDSA", "SHA1withDSA"},
        {"SHA256", "SHA256"},               {"RSA", "RSA"},                     {"MD5withECDSA", "MD5withECDSA"},
        {"SHA1withSHA256withRSA", "RSA"},   {"SHA256WithRSA", nullptr},         {"sha256withRSA", nullptr},
        {"SHA-256withRSA", nullptr},        {"SHA256withRSA2", nullptr},        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value& made = signature(c.name);
        if (!c.algorithm) {
            EXPECT_EQ(raised(), std::string("/IllegalArgumentException unknow algorithm : ") + c.name);
            continue;
        }
        EXPECT_EQ(textOf(call(signatureNatives, "Signature.getAlgorithm", made)), c.algorithm);
    }
    callStatic(signatureNatives, "Signature.getInstance", {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    Value& receiver = signature("RSA");
    // The two entry points treat a null name differently: getInstance raises a
    // NullPointerException, while newInstance reports an unknown algorithm and writes the name as
    // "nilptr".
    call(signatureNatives, "Signature.newInstance", receiver, {Arg()});
    EXPECT_EQ(raised(), "/IllegalArgumentException unknow algorithm : nilptr");
}

// Keys that are not PEM of the named type, an encrypted PEM block (no
// passphrase is asked for) and ECDSA raise "Invalid Key".
TEST_F(SignatureNatives, KeysThatCannotSignRaiseInvalidKey) {
    openssl("genrsa -out rsa.pem 1024");
    openssl("rsa -in rsa.pem -outform DER -traditional -out rsa.der");
    openssl("genrsa -aes128 -passout pass:secret -out encrypted.pem 1024");
    openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem");
    struct Case {
        const char* name;
        const char* file;
        int kind;
    };
    // Most rows pair a signature name with a file it cannot use. rsa.der holds a suitable key in
    // the wrong encoding, and the ECDSA row fails although getInstance accepts such names. In the
    // last row the file would fit, but the key was loaded as kind 1, and signing needs kind 2.
    const Case cases[] = {
        {"SHA256withRSA", "rsa.der", 2},       {"SHA256withRSA", "encrypted.pem", 2},
        {"SHA256withECDSA", "ec.pem", 2},      {"SHA256withDSA", "rsa.pem", 2},
        {"SHA256withRSA", "ec.pem", 2},        {"SHA256withRSA", "rsa.pem", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.file);
        Value& signer = signature(c.name);
        // The refusal comes from init itself, before any data is fed in.
        call(signatureNatives, "Signature.initSign(/Key)", signer, {keyFromFile("RSA", c.kind, c.file)});
        EXPECT_EQ(raised(), "/IllegalArgumentException Invalid Key");
    }
    Value& signer = signature("SHA256withRSA");
    // A key without a native record fails earlier and with another message than a key whose bytes
    // are unsuitable.
    call(signatureNatives, "Signature.initSign(/Key)", signer, {instanceOf("/Key")});
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
}

TEST_F(SignatureNatives, DataCallsNeedAFreshInit) {
    openssl("genrsa -out rsa.pem 1024");
    Value& key = keyFromFile("RSA", 2, "rsa.pem");
    Value& fresh = signature("SHA256withRSA");
    // Before any init, update, sign and verify raise the same message.
    update(fresh, "x");
    EXPECT_EQ(raised(), "/IllegalArgumentException signature not init");
    call(signatureNatives, "Signature.sign()", fresh);
    EXPECT_EQ(raised(), "/IllegalArgumentException signature not init");
    verify(fresh, "x");
    EXPECT_EQ(raised(), "/IllegalArgumentException signature not init");

    Value& signer = started("SHA256withRSA", key, "message");
    std::string first = sign(signer);
    // The first sign ended the operation, so neither a second sign nor more data is accepted until
    // the next init.
    call(signatureNatives, "Signature.sign()", signer);
    EXPECT_EQ(raised(), "/IllegalArgumentException signature not init");
    update(signer, "message");
    EXPECT_EQ(raised(), "/IllegalArgumentException signature not init");
    // A new init starts over.
    call(signatureNatives, "Signature.initSign(/Key)", signer, {key});
    update(signer, "message");
    // Equality with the first signature shows that the new init kept nothing of the earlier data;
    // leftover bytes would have changed the digest.
    EXPECT_EQ(sign(signer), first);

    // The object was used up by the sign above, yet the message is not "signature not init": this
    // overload is refused whatever the state.
    call(signatureNatives, "Signature.sign(/byte[],/int,/int)", signer, {bytes("abc"), 0, 3});
    EXPECT_EQ(raised(), "/IllegalArgumentException use update and sign!");
    call(signatureNatives, "Signature.initSign(/Key)", signer, {key});
    // A null array is ignored by update, even with a length of 5, whereas verify raises for a null
    // array a few lines below.
    call(signatureNatives, "Signature.update", signer, {Arg(), 0, 5});
    EXPECT_EQ(raised(), "");
    // Offset 2 plus length 2 ends at 4, beyond the 3 bytes of the array.
    call(signatureNatives, "Signature.update", signer, {bytes("abc"), 2, 2});
    EXPECT_TRUE(raised().starts_with("/IndexOutOfBoundsException "));
    call(signatureNatives, "Signature.verify", signer, {Arg(), 0, 0});
    EXPECT_EQ(raised(), "/NullPointerException");
}

// getInstance of a registered name calls newInstance(name) of the registered
// object: here the built-in one, which makes a fresh object of the name.
TEST_F(SignatureNatives, RegisteredImplementationsAnswerTheirNewInstance) {
    Value& registered = signature("SHA1withRSA");
    // The object is filed under a name other than its own on purpose. The result must report
    // SHA256withRSA, which shows that the requested name is passed on and not that of the
    // registered object.
    EXPECT_TRUE(boolOf(callStatic(signatureNatives, "Signature.registrySignature", {"SHA256withRSA", registered})));
    Value& made = signature("SHA256withRSA");
    ASSERT_TRUE(isObject(made));
    EXPECT_NE(made.payload.object, registered.payload.object);
    EXPECT_EQ(textOf(call(signatureNatives, "Signature.getAlgorithm", made)), "SHA256withRSA");

    // What the implementation raises reaches the caller.
    callStatic(signatureNatives, "Signature.registrySignature", {"Mine", registered});
    // The registry does find "Mine", but the built-in newInstance cannot parse that name, and its
    // exception passes through getInstance.
    EXPECT_FALSE(isObject(signature("Mine")));
    EXPECT_EQ(raised(), "/IllegalArgumentException unknow algorithm : Mine");
}

} // namespace
} // namespace mrvm::test
