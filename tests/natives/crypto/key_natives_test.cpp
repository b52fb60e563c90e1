// /Key and /KeyFactory: key records, RSA generation and derivation against
// the openssl command line, loading, parameters and the factory registry.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "natives/crypto/crypto_keys.h"
#include "natives/crypto/implementation_registry.h"
#include "runtime/core/held_value.h"
#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

using KeyNatives = CryptoNatives;

// One block of OpenSSL's heap watched until it is freed: whether its bytes
// were all zero then (-1 not freed yet).
struct FreeWatch {
    const unsigned char* block = nullptr;
    size_t size = 0;
    int freedZero = -1;
};
// The allocation hooks carry no pointer to caller data, so the watched block has to be a global. A
// test arms it by assigning a block, its size and -1, then reads freedZero after the step that
// should release the block.
FreeWatch watch;

void* watchedMalloc(size_t n, const char*, int) { return std::malloc(n); }
// A block that realloc moves is released inside std::realloc and never reaches watchedFree. For
// such a block freedZero would stay at -1, so a result of 1 also shows that the block was given
// back through a plain free.
void* watchedRealloc(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void watchedFree(void* p, const char*, int) {
    // After a match the block is null while size keeps its old value. Without the test of p, a
    // later free of null would then match and scan size bytes from address zero.
    if (p && p == watch.block) {
        // The scan has to come before std::free, since the bytes may not be read afterwards. The
        // bool is stored as 1 for all zero and 0 for anything left over.
        watch.freedZero = std::all_of(watch.block, watch.block + watch.size, [](unsigned char b) { return b == 0; });
        // Disarms the watch: the allocator may hand out the same address again, and freeing that
        // later block must not overwrite the result.
        watch.block = nullptr;
    }
    std::free(p);
}
// OpenSSL takes the hooks only before its first allocation: at start-up.
const bool heapHooked = CRYPTO_set_mem_functions(watchedMalloc, watchedRealloc, watchedFree) == 1;

// Runs every name through both the key constructor and the factory lookup, which must agree on
// what they accept. "RSA-2048" and "AESX" pass on their first letters, while "SHA256", "md5" and
// "rsa" show that the other names must match whole and that case counts.
TEST_F(KeyNatives, FactoryNamesPickTheAlgorithmByPrefixOrExactName) {
    struct Case {
        const char* name;
        int algorithm;  // 0: no key, no factory
        const char* algorithmName;
    };
    const Case cases[] = {
        {"RSA", 2, "RSA"},        {"RSA-2048", 2, "RSA"},       {"AESX", 1, "AES"},   {"AES", 1, "AES"},
        {"MD5", 3, "MD5"},        {"HmacSHA256", 4, "HmacSHA256"}, {"SHA-1", 5, "SHA-1"}, {"md5", 0, nullptr},
        {"SHA256", 0, nullptr},   {"rsa", 0, nullptr},          {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value& key = newKey(c.name, 3);
        Value& factory = callStatic(keyFactoryNatives, "KeyFactory.getInstance", {c.name});
        EXPECT_EQ(raised(), "");
        // An unknown name is answered with null and no exception, as the check of raised() just
        // above requires. There is no key to question then, so the loop moves on.
        if (c.algorithm == 0) {
            EXPECT_TRUE(isNull(key));
            EXPECT_TRUE(isNull(factory));
            continue;
        }
        EXPECT_TRUE(isObject(factory));
        EXPECT_EQ(intOf(call(keyNatives, "Key.keyType", key)), c.algorithm);
        EXPECT_EQ(textOf(call(keyNatives, "Key.getAlgorithm", key)), c.algorithmName);
        // Naming an algorithm creates no key material: the record stays empty until create or load
        // fills it.
        EXPECT_EQ(intOf(call(keyNatives, "Key.length", key)), 0);
        EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", key)), "");
    }
    // A null name raises, unlike the unknown and empty names in the table, which only give null.
    callStatic(keyFactoryNatives, "KeyFactory.getInstance", {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    newKey(nullptr, 1);
    EXPECT_EQ(raised(), "/NullPointerException");
}

// create makes PKCS#1 DER that openssl reads back unchanged, of the size
// asked for; the factory derives the public key openssl derives.
TEST_F(KeyNatives, CreateAndDeriveMatchOpenssl) {
    Value& key = newKey("RSA", 2);
    call(keyNatives, "Key.setParam", key, {"RSA_bitsLength", 1024});
    // Asserted rather than expected, because all later steps work on the DER this call produces.
    ASSERT_TRUE(boolOf(call(keyNatives, "Key.create", key)));
    std::string der = bytesOf(call(keyNatives, "Key.getData", key));
    EXPECT_EQ(intOf(call(keyNatives, "Key.length", key)), static_cast<int>(der.size()));
    writeFile("private.der", der);
    EXPECT_NE(openssl("rsa -inform DER -in private.der -noout -text").find("Private-Key: (1024 bit"),
              std::string::npos);
    // The -traditional option makes openssl write PKCS#1 instead of PKCS#8. Equal bytes show that
    // the stored key is already in exactly that form, with nothing before or after it.
    EXPECT_EQ(openssl("rsa -inform DER -in private.der -traditional -outform DER"), der);
    // RSA_e was not set on this key, so 65537 is the exponent create falls back to.
    EXPECT_NE(openssl("rsa -inform DER -in private.der -noout -text").find("publicExponent: 65537"),
              std::string::npos);

    Value& factory = instanceOf("/KeyFactory");
    // The second argument is the kind of key wanted. Here 1 asks for the public key, and the same
    // 1 is found in the new record's kind below.
    Value& publicKey = call(keyFactoryNatives, "KeyFactory.generateKey(/Key,/*)", factory, {key, 1});
    ASSERT_TRUE(isObject(publicKey));
    EXPECT_EQ(intOf(call(keyNatives, "Key.keyType", publicKey)), 2);
    // -RSAPublicKey_out writes the bare PKCS#1 public key, while -pubout would wrap it in a
    // structure that names the algorithm. The derived key must hold the bare form.
    EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", publicKey)),
              openssl("rsa -inform DER -in private.der -RSAPublicKey_out -outform DER"));
    EXPECT_EQ(peerOf<KeyRecord>(context, publicKey)->kind, 1);
    EXPECT_EQ(peerOf<KeyRecord>(context, publicKey)->format, "DER");

    // Derivation goes only from private to public. Asking for kind 2, or starting from a key that
    // is already public, gives null.
    EXPECT_TRUE(isNull(call(keyFactoryNatives, "KeyFactory.generateKey(/Key,/*)", factory, {key, 2})));
    EXPECT_TRUE(isNull(call(keyFactoryNatives, "KeyFactory.generateKey(/Key,/*)", factory, {publicKey, 1})));
}

TEST_F(KeyNatives, CreateReadsTheExponentAndRefusesOtherKeys) {
    Value& key = newKey("RSA", 2);
    call(keyNatives, "Key.setParam", key, {"RSA_bitsLength", 512});
    call(keyNatives, "Key.setParam", key, {"RSA_e", 3});
    ASSERT_TRUE(boolOf(call(keyNatives, "Key.create", key)));
    writeFile("e3.der", bytesOf(call(keyNatives, "Key.getData", key)));
    // The space after the 3 matters: openssl prints the value followed by its hex form, and
    // without the space an exponent such as 35 or 37 would match too.
    EXPECT_NE(openssl("rsa -inform DER -in e3.der -noout -text").find("publicExponent: 3 "), std::string::npos);

    call(keyNatives, "Key.setParam", key, {"RSA_bitsLength", 100});  // below OpenSSL's minimum
    // The key still holds the 512-bit DER from the successful create above, so the length of 0
    // checked next shows that a failed create also loses the earlier key.
    EXPECT_FALSE(boolOf(call(keyNatives, "Key.create", key)));
    EXPECT_EQ(intOf(call(keyNatives, "Key.length", key)), 0);  // cleared before the attempt

    // create needs the name RSA and kind 2 together. Each of these keys breaks one of the two
    // conditions: the first has the wrong algorithm, the others have kinds 1 and 3.
    for (Value* other : {&newKey("AES", 2), &newKey("RSA", 1), &newKey("RSA", 3)}) {
        EXPECT_FALSE(boolOf(call(keyNatives, "Key.create", *other)));
        EXPECT_EQ(intOf(call(keyNatives, "Key.length", *other)), 0);
    }
}

TEST_F(KeyNatives, LoadStoresBytesWithTheirFormat) {
    struct Case {
        std::string bytes;
        Arg format;
        const char* stored;
    };
    // With a null or empty format the bytes decide: a PEM header gives "PEM", and anything else,
    // even no bytes at all, gives "DER". A format that is named is stored as written, so "der"
    // stays in lower case and wins over bytes that look like PEM.
    const Case cases[] = {
        {"-----BEGIN PUBLIC KEY-----\n", Arg(), "PEM"},
        {"----not pem", Arg(), "DER"},
        {"\x30\x82\x01", Arg(), "DER"},
        {"-----BEGIN", Arg("der"), "der"},
        {"", Arg(""), "DER"},
    };
    for (const Case& c : cases) {
        Value& key = newKey("RSA", 1);
        // The two filler bytes make the offset count. For "----not pem" the array has 13 bytes and
        // the call passes offset 2 and length 11, so a load that ignored the offset would store
        // "xx" at the front.
        Value& data = bytes("xx" + c.bytes);
        EXPECT_TRUE(boolOf(call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key,
                                {data, 2, static_cast<int>(c.bytes.size()), c.format})));
        EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", key)), c.bytes);
        EXPECT_EQ(peerOf<KeyRecord>(context, key)->format, c.stored);
        // getFormat answers null even though a format is stored, which is why the line above reads
        // it from the native record.
        EXPECT_TRUE(isNull(call(keyNatives, "Key.getFormat", key)));
    }

    Value& key = newKey("RSA", 1);
    Value& data = bytes("abc");
    // Offset 2 plus length 2 ends at 4, one past the 3 bytes of the array.
    call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key, {data, 2, 2, Arg()});
    EXPECT_TRUE(raised().starts_with("/IndexOutOfBoundsException "));
    // A null array raises even when the length is 0 and there would be nothing to copy.
    call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key, {Arg(), 0, 0, Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");

    // The bytes i * 7, cut to 8 bits, run through all 256 values. The first is already zero, so a
    // file load that treated the content as text and stopped at a zero byte would store nothing.
    std::string content(300, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 7);
    writeFile("key.bin", content);
    EXPECT_TRUE(boolOf(call(keyNatives, "Key.load(/String,/String)", key, {path("key.bin"), Arg()})));
    EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", key)), content);
    EXPECT_EQ(peerOf<KeyRecord>(context, key)->format, "DER");
    // A load that cannot read its file leaves the earlier bytes in place, unlike create, which
    // clears the key before it tries.
    EXPECT_FALSE(boolOf(call(keyNatives, "Key.load(/String,/String)", key, {path("missing"), "PEM"})));
    EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", key)), content);
}

// Key bytes are wiped before their block goes back: when a longer load
// moves them and when the key is freed.
TEST_F(KeyNatives, KeyBytesAreWipedBeforeTheirMemoryIsFreed) {
    // Without the hooks watchedFree never runs and freedZero would stay at -1, so the checks below
    // would say nothing about wiping.
    ASSERT_TRUE(heapHooked);
    Value& key = newKey("RSA", 2);
    // No byte of this key is zero, so an all-zero block at the time of its release can only come
    // from a wipe.
    std::string first(64, 'S');
    call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key, {bytes(first), 0, 64, Arg()});
    KeyRecord* record = peerOf<KeyRecord>(context, key);
    // The address must be taken after the load, because it is the record's current buffer that is
    // watched. The 1000-byte load then replaces this 64-byte block, and watchedFree looks at it on
    // its way out.
    watch = {record->bytes.data(), record->bytes.size(), -1};
    std::string longer(1000, 'T');
    call(keyNatives, "Key.load(/byte[],/int,/int,/String)", key, {bytes(longer), 0, 1000, "DER"});
    EXPECT_EQ(watch.freedZero, 1);
    EXPECT_EQ(bytesOf(call(keyNatives, "Key.getData", key)), longer);

    // The watch has to be armed again: the first match cleared it, and the record's bytes now live
    // in another block. This is also the last use of record, which must not be touched once
    // finalize has run.
    watch = {record->bytes.data(), record->bytes.size(), -1};
    call(keyNatives, "Key.finalize", key);
    EXPECT_EQ(watch.freedZero, 1);
    // A finalized key has lost its native record, and a call on it raises instead of reaching
    // freed memory.
    call(keyNatives, "Key.length", key);
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
}

TEST_F(KeyNatives, ParametersAreKeptByExactName) {
    Value& key = newKey("AES", 3);
    // A parameter that was never set reads as null and raises nothing.
    EXPECT_TRUE(isNull(call(keyNatives, "Key.getParam", key, {"never"})));
    call(keyNatives, "Key.setParam", key, {"name", "first"});
    call(keyNatives, "Key.setParam", key, {"name", "second"});
    // "Name" and "name" are two separate entries, so this call leaves "second" in place. Integers
    // and strings can be stored side by side.
    call(keyNatives, "Key.setParam", key, {"Name", 7});
    EXPECT_EQ(textOf(call(keyNatives, "Key.getParam", key, {"name"})), "second");
    EXPECT_EQ(intOf(call(keyNatives, "Key.getParam", key, {"Name"})), 7);
    call(keyNatives, "Key.setParam", key, {Arg(), 1});
    EXPECT_EQ(raised(), "/NullPointerException");
    call(keyNatives, "Key.getParam", key, {Arg()});
    EXPECT_EQ(raised(), "/NullPointerException");
    EXPECT_TRUE(isNull(call(keyNatives, "Key.translateKey", key, {key, Arg()})));
}

TEST_F(KeyNatives, PeerlessKeysAndUnknownAlgorithmsRaise) {
    // instanceOf makes an object with no native record behind it, so every call that needs the
    // record must raise.
    Value& bare = instanceOf("/Key");
    for (const char* name : {"Key.create", "Key.getAlgorithm", "Key.getData", "Key.length", "Key.keyType"}) {
        call(keyNatives, name, bare);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr") << name;
    }
    Value& factory = instanceOf("/KeyFactory");
    // The factory comes from instanceOf as well, yet the same kind of factory derives a key in
    // CreateAndDeriveMatchOpenssl. The exception is therefore about the key passed in.
    call(keyFactoryNatives, "KeyFactory.generateKey(/Key,/*)", factory, {bare, 1});
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");

    Value& key = newKey("MD5", 3);
    // The names accepted above lead only to algorithms 1 to 5, so the value 6 has to be written
    // into the record by hand to reach this error.
    peerOf<KeyRecord>(context, key)->algorithm = 6;
    call(keyNatives, "Key.getAlgorithm", key);
    EXPECT_EQ(raised(), "/IllegalArgumentException invalid cipher");
}

TEST_F(KeyNatives, RegisteredFactoriesAreFoundByExactName) {
    Value& mine = instanceOf("/KeyFactory");
    Value& other = instanceOf("/KeyFactory");
    EXPECT_TRUE(boolOf(callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {"Custom", mine})));
    // The registered object itself comes back, as the equal object pointers show.
    // Signature.getInstance differs: it asks the registered object for a new instance.
    EXPECT_EQ(callStatic(keyFactoryNatives, "KeyFactory.getInstance", {"Custom"}).payload.object, mine.payload.object);
    EXPECT_TRUE(isNull(callStatic(keyFactoryNatives, "KeyFactory.getInstance", {"custom"})));

    callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {"RSA", mine});
    // A registered factory takes precedence over the built-in one for "RSA", and a second
    // registration under the same name replaces the first.
    callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {"RSA", other});
    EXPECT_EQ(callStatic(keyFactoryNatives, "KeyFactory.getInstance", {"RSA"}).payload.object, other.payload.object);

    // A null object registers nothing to find: the built-in path answers.
    callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {"RSA", Arg()});
    Value& builtIn = callStatic(keyFactoryNatives, "KeyFactory.getInstance", {"RSA"});
    EXPECT_TRUE(isObject(builtIn));
    EXPECT_NE(builtIn.payload.object, other.payload.object);
    // A null name is accepted and filed under the empty string, so the lookup of "" now finds a
    // factory where an unregistered "" gives null.
    EXPECT_TRUE(boolOf(callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {Arg(), mine})));
    EXPECT_EQ(callStatic(keyFactoryNatives, "KeyFactory.getInstance", {""}).payload.object, mine.payload.object);
}

// The run's shutdown empties the registries of all three classes.
TEST_F(KeyNatives, ShutdownEmptiesEveryRegistry) {
    Value& factory = instanceOf("/KeyFactory");
    Value& cipher = instanceOf("/Cipher");
    Value& signature = instanceOf("/Signature");
    callStatic(keyFactoryNatives, "KeyFactory.registryKeyFactory", {"Mine", factory});
    callStatic(cipherNatives, "Cipher.registryCipher", {"Mine", cipher});
    callStatic(signatureNatives, "Signature.registrySignature", {"Mine", signature});
    HeldValue found;
    for (ImplementationRegistry* registry : {&keyFactoryRegistry, &cipherRegistry, &signatureRegistry}) {
        // Finding all three entries first gives the later misses their meaning: they cannot be due
        // to a registration that never arrived.
        EXPECT_TRUE(registry->find(context->runtime, "Mine", found.v));
        found.v.clear();
    }
    releaseCryptoState();
    for (ImplementationRegistry* registry : {&keyFactoryRegistry, &cipherRegistry, &signatureRegistry})
        EXPECT_FALSE(registry->find(context->runtime, "Mine", found.v));
}

// Each runtime sees only its own registrations, and the shutdown empties them.
TEST(ImplementationRegistry, EntriesBelongToOneRuntimeUntilCleared) {
    ImplementationRegistry registry;
    // No Runtime exists at these addresses. The registry may use the pointer only to tell entries
    // apart, and must not read through it in add, find or clear.
    auto* first = reinterpret_cast<const Runtime*>(uintptr_t{0x1000});
    auto* second = reinterpret_cast<const Runtime*>(uintptr_t{0x2000});
    Value number;
    number.initEmpty();
    number.setInt(5);
    registry.add(first, "name", number);
    Value found;
    found.initEmpty();
    EXPECT_TRUE(registry.find(first, "name", found));
    EXPECT_EQ(found.payload.i32, 5);
    EXPECT_FALSE(registry.find(second, "name", found));
    EXPECT_FALSE(registry.find(first, "Name", found));
    registry.clear();
    EXPECT_FALSE(registry.find(first, "name", found));
}

} // namespace
} // namespace mrvm::test
