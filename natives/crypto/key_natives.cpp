// /Key: key material for the object-style crypto classes (an algorithm
// number, a kind, the key bytes with their format name, a parsed key when a
// certificate gave one, free-form parameters), and /KeyFactory, which makes
// empty keys by algorithm name and derives an RSA public key from a private one.
//
// Key bytes and the buffers they pass through are wiped when replaced or freed.
#include "natives/crypto/crypto_classes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "natives/crypto/crypto_keys.h"
#include "natives/crypto/crypto_rsa.h"
#include "natives/crypto/implementation_registry.h"
#include "natives/crypto/key_access.h"
#include "natives/support/native.h"
#include "platform/paths.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/object.h"
#include "runtime/core/runtime.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr std::string_view kKeyPath = "/Key";
constexpr std::string_view kKeyFactoryPath = "/KeyFactory";
constexpr const char* kBitsParam = "RSA_bitsLength";
constexpr const char* kExponentParam = "RSA_e";
constexpr int32_t kDefaultRsaBits = 2048;
constexpr int32_t kDefaultRsaExponent = 65537;

Class* classAt(Context* context, std::string_view path) {
    return context->runtime->findClassByName(path.data(), path.size());
}

// The algorithm of a key factory name: "RSA…" 2, "AES…" 1, exactly "MD5" 3,
// "HmacSHA256" 4, "SHA-1" 5; 0 for anything else. Case-sensitive.
int32_t classifyKeyAlgorithm(std::string_view name) {
    if (name.starts_with("RSA"))
        return kAlgorithmRsa;
    if (name.starts_with("AES"))
        return kAlgorithmAes;
    if (name == "MD5")
        return kAlgorithmMd5;
    if (name == "HmacSHA256")
        return kAlgorithmHmacSha256;
    if (name == "SHA-1")
        return kAlgorithmSha1;
    return kAlgorithmNone;
}

// Stores the DER encoding an i2d function writes of `key` in the record;
// false when it cannot be encoded. The encoder's buffer is wiped.
template <class Encode>
bool storeDer(KeyRecord& record, EVP_PKEY* key, Encode encode) {
    unsigned char* der = nullptr;
    int size = encode(key, &der);
    if (size <= 0)
        return false;
    record.setData(der, static_cast<size_t>(size), "DER");
    OPENSSL_clear_free(der, static_cast<size_t>(size));
    return true;
}

// The parameter as an int, when it is set and converts.
void intParam(const KeyRecord& key, const char* name, int32_t& out) {
    const Value* entry = key.params.find(name);
    int32_t value;
    if (entry && entry->toInt(value))
        out = value;
}

// The name argument of setParam and getParam; null raises.
bool paramName(Context* context, const ArgumentWindow& args, std::string_view& name) {
    return checkString(context, args, 0, name);
}

// ---------------------------------------------------------------------------
// /Key

// Generates an RSA private key of the record's parameters (2048 bits and
// exponent 65537 by default); only RSA private keys are generated.
MRVM_NATIVE(keyCreate) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    if (!key)
        return;
    if (key->algorithm != kAlgorithmRsa || key->kind != kKeyPrivate) {
        result.setBool(0);
        return;
    }
    key->clearKey();
    int32_t bits = kDefaultRsaBits;
    int32_t exponent = kDefaultRsaExponent;
    intParam(*key, kBitsParam, bits);
    intParam(*key, kExponentParam, exponent);
    // The exponent goes to OpenSSL as its unsigned word, sign-extended from the int.
    EVP_PKEY* generated = rsaGenerate(bits, static_cast<uint64_t>(static_cast<int64_t>(exponent)));
    bool stored = generated && storeDer(*key, generated, i2d_PrivateKey);
    EVP_PKEY_free(generated);
    result.setBool(stored);
}

MRVM_NATIVE(keySetParam) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    std::string_view name;
    if (!key || !paramName(context, args, name))
        return;
    key->params.set(name, argumentOrEmpty(args, 1));
}

MRVM_NATIVE(keyGetParam) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    std::string_view name;
    if (!key || !paramName(context, args, name))
        return;
    if (const Value* entry = key->params.find(name))
        result.assign(*entry);
    else
        setNullObject(result);
}

// load(bytes, offset, length, format): the range becomes the key bytes.
MRVM_NATIVE(keyLoadBytes) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    if (!key)
        return;
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    int32_t offset;
    int32_t length;
    std::string_view format;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length) ||
        !nameOrEmpty(context, args, 3, format))
        return;
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(int64_t{offset}),
                                   static_cast<uint64_t>(int64_t{length}));
    if (!array)
        return;
    key->setData(static_cast<const unsigned char*>(array->storage) + offset, static_cast<size_t>(length), format);
    result.setBool(1);
}

// load(path, format): the whole file becomes the key bytes; false when it
// cannot be opened.
MRVM_NATIVE(keyLoadFile) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    std::string_view path;
    std::string_view format;
    if (!key || !checkString(context, args, 0, path) || !nameOrEmpty(context, args, 1, format))
        return;
    std::string onDisk;
    FILE* file = platform::systemPath(path, onDisk) ? std::fopen(onDisk.c_str(), "rb") : nullptr;
    if (!file) {
        result.setBool(0);
        return;
    }
    SecretBytes content;
    unsigned char piece[64];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, file)) > 0)
        content.insert(content.end(), piece, piece + n);
    OPENSSL_cleanse(piece, sizeof piece);
    std::fclose(file);
    key->setData(content.data(), content.size(), format);
    result.setBool(1);
}

MRVM_NATIVE(keyGetAlgorithm) {
    auto* key = peerOf<KeyRecord>(context, receiver);
    if (!key)
        return;
    // A key holds one of the first five algorithms only.
    if (key->algorithm < kAlgorithmAes || key->algorithm > kAlgorithmSha1) {
        context->throwIllegalArgument("invalid cipher");
        return;
    }
    const char* name = cryptoAlgorithmName(key->algorithm);
    result.setString(name, std::strlen(name));
}

// The format is kept for the classes that read keys but not reported.
MRVM_NATIVE(keyGetFormat) {
    if (peerOf<KeyRecord>(context, receiver))
        setNullObject(result);
}

MRVM_NATIVE(keyKeyType) {
    if (auto* key = peerOf<KeyRecord>(context, receiver))
        result.setInt(key->algorithm);
}

MRVM_NATIVE(keyGetData) {
    if (auto* key = peerOf<KeyRecord>(context, receiver))
        context->newArray(kTagByte, key->bytes.data(), key->bytes.size(), result);
}

MRVM_NATIVE(keyLength) {
    if (auto* key = peerOf<KeyRecord>(context, receiver))
        result.setInt(static_cast<int32_t>(key->bytes.size()));
}

MRVM_NATIVE(keyTranslateKey) {
    if (peerOf<KeyRecord>(context, receiver))
        setNullObject(result);
}

MRVM_NATIVE(keyFinalize) {
    KeyRecord* key;
    if (takePeer(context, receiver, key))
        delete key;
}

// ---------------------------------------------------------------------------
// /KeyFactory

// A registered factory, else a new factory for a supported name, else null.
MRVM_NATIVE(keyFactoryGetInstance) {
    std::string_view name;
    if (!checkString(context, args, 0, name))
        return;
    if (keyFactoryRegistry.find(context->runtime, name, result)) {
        if (!(result.tag == receiver.tag && result.payload.bits == receiver.payload.bits))
            return;
        result.clear();
    }
    Class* factoryClass = classAt(context, kKeyFactoryPath);
    if (classifyKeyAlgorithm(name) == 0 || !factoryClass) {
        setNullObject(result);
        return;
    }
    Value made;
    made.initEmpty();
    factoryClass->newInstance(context, made, false);
    result.assign(made);
    made.clear();
}

// generateKey(name, kind): an empty key of the named algorithm.
MRVM_NATIVE(keyFactoryGenerateKeyByName) {
    std::string_view name;
    int32_t kind;
    if (!checkString(context, args, 0, name) || !checkInt(context, args, 1, kind))
        return;
    int32_t algorithm = classifyKeyAlgorithm(name);
    if (algorithm == 0) {
        setNullObject(result);
        return;
    }
    newKeyObject(context, new KeyRecord(algorithm, kind), result);
}

// generateKey(key, PUBLIC_KEY): the public half of an RSA private key held
// as PKCS#1 DER, as a new DER key; null for anything else.
MRVM_NATIVE(keyFactoryGenerateKeyFromKey) {
    KeyRecord* source = keyArgument(context, args, 0);
    if (!source)
        return;
    int32_t kind = 0;
    valueToInt(argumentOrEmpty(args, 1), kind);
    setNullObject(result);
    if (source->algorithm != kAlgorithmRsa || source->kind != kKeyPrivate || kind != kKeyPublic)
        return;
    EVP_PKEY* privateKey = rsaFromDer(source->data(), source->size(), true);
    if (!privateKey)
        return;
    auto* publicKey = new KeyRecord(kAlgorithmRsa, kKeyPublic);
    bool encoded = storeDer(*publicKey, privateKey, i2d_PublicKey);
    EVP_PKEY_free(privateKey);
    if (!encoded) {
        delete publicKey;
        return;
    }
    newKeyObject(context, publicKey, result);
}

MRVM_NATIVE(keyFactoryRegistryKeyFactory) {
    registerImplementation(context, keyFactoryRegistry, args, result);
}

// Answers 0 for every passphrase asked for: an encrypted PEM block fails at
// once instead of waiting on the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Key
constexpr const char* kKeyFields[] = {"internalhandle"};
constexpr NativeMethodSpec kKeyEntries[] = {
    {"Key.create", keyCreate, 0},  // I0
    {"Key.setParam", keySetParam, 0},  // I1
    {"Key.getParam", keyGetParam, 0},  // I2
    {"Key.load(/byte[],/int,/int,/String)", keyLoadBytes, 0},  // I3
    {"Key.load(/String,/String)", keyLoadFile, 0},  // I4
    {"Key.getAlgorithm", keyGetAlgorithm, 0},  // I5
    {"Key.getFormat", keyGetFormat, 0},  // I6
    {"Key.keyType", keyKeyType, 0},  // I7
    {"Key.getData", keyGetData, 0},  // I8
    {"Key.length", keyLength, 0},  // I9
    {"Key.translateKey", keyTranslateKey, 0},  // I10
    {"Key.finalize", keyFinalize, kFinalizer},  // I11
};
constexpr NativeConstantSpec kKeyConstants[] = {
    intConstant("PUBLIC_KEY", 1),
    intConstant("PRIVATE_KEY", 2),
    intConstant("SECRET_KEY", 3),
    intConstant("RSA_E_3", 3),
    intConstant("RSA_E_17", 17),
    intConstant("RSA_E_F4", 65537),
    textConstant("RSA_BITS", "RSA_bitsLength"),
    textConstant("RSA_e", "RSA_e"),
};

// /KeyFactory
constexpr NativeMethodSpec kKeyFactoryEntries[] = {
    {"KeyFactory.getInstance", keyFactoryGetInstance, kStatic},  // S0
    {"KeyFactory.generateKey(/String,/int)", keyFactoryGenerateKeyByName, 0},  // I0
    {"KeyFactory.generateKey(/Key,/*)", keyFactoryGenerateKeyFromKey, 0},  // I1
    {"KeyFactory.registryKeyFactory", keyFactoryRegistryKeyFactory, kStatic},  // S1
};

} // namespace

KeyRecord* keyArgument(Context* context, const ArgumentWindow& args, uint64_t i) {
    return peerOf<KeyRecord>(context, argumentOrEmpty(args, i));
}

KeyRecord* keyInstanceArgument(Context* context, const ArgumentWindow& args, uint64_t i) {
    const Value& key = argumentOrEmpty(args, i);
    Class* keyClass = classAt(context, kKeyPath);
    if (key.tag != kTagObject || !key.payload.object || !keyClass ||
        !asObject(key.payload.object)->isInstanceOf(keyClass)) {
        context->throwIllegalArgument("invalid key");
        return nullptr;
    }
    return peerOf<KeyRecord>(context, key);
}

void newKeyObject(Context* context, KeyRecord* key, Value& result) {
    newObjectOwningPeer(context, classAt(context, kKeyPath), key, result);
    if (result.tag != kTagObject || !result.payload.object)
        delete key;  // no object took it
}

EVP_PKEY* readPemKey(const SecretBytes& bytes, bool publicKey) {
    BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    if (!in)
        return nullptr;
    EVP_PKEY* key = publicKey ? PEM_read_bio_PUBKEY(in, nullptr, noPassphrase, nullptr)
                              : PEM_read_bio_PrivateKey(in, nullptr, noPassphrase, nullptr);
    BIO_free(in);
    if (!key)
        ERR_clear_error();  // the reason is not reported; leave no stale entry for the next caller
    return key;
}

constinit const NativeClassEntries keyNatives = {
    .path = "/Key",
    .fields = kKeyFields,
    .entries = kKeyEntries,
    .constants = kKeyConstants,
    .peerType = &peerTypeOf<KeyRecord>,
};

constinit const NativeClassEntries keyFactoryNatives = {
    .path = "/KeyFactory",
    .entries = kKeyFactoryEntries,
};

} // namespace mrvm
