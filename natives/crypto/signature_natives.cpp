// /Signature: RSA (PKCS#1 v1.5) and DSA signatures over MD5, SHA-1 and the
// SHA-2 digests. A name such as SHA256withRSA picks the digest and the key
// type; an init loads a PEM key and starts the digest, update feeds it, and
// one sign or verify finishes it. The key operation runs on the finished
// digest through OpenSSL's public-key interface.
//
// A name with a digest and no key type signs nothing: sign answers the
// digest itself and verify compares with it.
#include "natives/crypto/crypto_classes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "natives/crypto/implementation_registry.h"
#include "natives/crypto/key_access.h"
#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/closure.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr std::string_view kSignaturePath = "/Signature";
constexpr const char* kNotInitText = "signature not init";

constexpr int32_t kRsaBit = 0x100000;
constexpr int32_t kDsaBit = 0x200000;
constexpr int32_t kEcdsaBit = 0x400000;
constexpr int32_t kDigestBits = 0x1F00;
constexpr int32_t kKeyTypeBits = kRsaBit | kDsaBit | kEcdsaBit;

// The words of a name with their bits; a digest word also names its digest.
struct AlgorithmWord {
    std::string_view word;
    int32_t bit;
    const EVP_MD* (*digest)();
};
constexpr AlgorithmWord kWords[] = {
    {"MD5", 0x100, EVP_md5},
    {"SHA1", 0x200, EVP_sha1},
    {"SHA256", 0x400, EVP_sha256},
    {"SHA384", 0x800, EVP_sha384},
    {"SHA512", 0x1000, EVP_sha512},
    {"RSA", kRsaBit, nullptr},
    {"DSA", kDsaBit, nullptr},
    {"ECDSA", kEcdsaBit, nullptr},
};

// The one bit of `group` set in `bits`, or 0 when none or several are.
int32_t singleBit(int32_t bits, int32_t group) {
    int32_t set = bits & group;
    return std::popcount(static_cast<uint32_t>(set)) == 1 ? set : 0;
}

const AlgorithmWord* wordOfBit(int32_t bit) {
    for (const AlgorithmWord& entry : kWords)
        if (bit && entry.bit == bit)
            return &entry;
    return nullptr;
}

// The peer of a /Signature object, owned by it.
struct SignatureState {
    int32_t bits = 0;              // the words of the name
    EVP_MD_CTX* digest = nullptr;  // the running digest between an init and its sign or verify; null otherwise
    EVP_PKEY* key = nullptr;       // the key of the last init (none for a digest-only name)

    explicit SignatureState(int32_t bits) : bits(bits) {}
    SignatureState(const SignatureState&) = delete;
    SignatureState& operator=(const SignatureState&) = delete;
    ~SignatureState() {
        EVP_MD_CTX_free(digest);
        EVP_PKEY_free(key);
    }

    const EVP_MD* digestType() const {
        const AlgorithmWord* word = wordOfBit(singleBit(bits, kDigestBits));
        return word ? word->digest() : nullptr;
    }
    int32_t keyType() const { return singleBit(bits, kKeyTypeBits); }

    // Finishes the running digest into `out` (empty without a digest word);
    // the state needs a new init afterwards.
    void finishDigest(std::vector<unsigned char>& out) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (digestType() && EVP_DigestFinal_ex(digest, value, &length) != 1)
            length = 0;
        out.assign(value, value + length);
        EVP_MD_CTX_free(digest);
        digest = nullptr;
    }

    // A public-key context for the key, set up by `setUp` (sign or verify
    // init); RSA signs PKCS#1 v1.5 with the digest named in the DigestInfo.
    template <class SetUp>
    EVP_PKEY_CTX* keyContext(SetUp setUp) {
        EVP_PKEY_CTX* operation = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (!operation || setUp(operation) != 1 ||
            (keyType() == kRsaBit && (EVP_PKEY_CTX_set_rsa_padding(operation, RSA_PKCS1_PADDING) != 1 ||
                                      (digestType() && EVP_PKEY_CTX_set_signature_md(operation, digestType()) != 1)))) {
            EVP_PKEY_CTX_free(operation);
            return nullptr;
        }
        return operation;
    }
};

// The bits of a name split at every "with"; false when a piece names no word.
bool parseName(std::string_view name, int32_t& bits) {
    bits = 0;
    size_t start = 0;
    for (;;) {
        size_t at = name.find("with", start);
        std::string_view piece = name.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (at == std::string_view::npos && piece.empty() && start != 0)
            return true;  // nothing after the last "with"
        const AlgorithmWord* match = nullptr;
        for (const AlgorithmWord& entry : kWords)
            if (entry.word == piece)
                match = &entry;
        if (!match)
            return false;
        bits |= match->bit;
        if (at == std::string_view::npos)
            return true;
        start = at + 4;
    }
}

// A new /Signature for the name in argument 0 (null reads as empty).
void newSignature(Context* context, const ArgumentWindow& args, Value& result) {
    std::string_view name;
    if (!nameOrEmpty(context, args, 0, name))
        return;
    int32_t bits;
    if (!parseName(name, bits)) {
        std::string text = "unknow algorithm : " + std::string(isNullArgument(args, 0) ? kNullText : name);
        context->throwIllegalArgumentWithCode(ByteString::borrow(text.data(), text.size()), -1);
        return;
    }
    auto* state = new SignatureState(bits);
    newObjectOwningPeer(context, context->runtime->findClassByName(kSignaturePath.data(), kSignaturePath.size()),
                        state, result);
    if (result.tag != kTagObject || !result.payload.object)
        delete state;
}

void raiseWithCode(Context* context, std::string_view text) {
    context->throwIllegalArgumentWithCode(ByteString::borrow(text.data(), text.size()), -1);
}

// The key of a PEM /Key for the key type: a public key (kind 1) from a
// "PUBLIC KEY" block, any other kind from a private-key block; it must be
// of the type named.
EVP_PKEY* loadKey(const KeyRecord& record, int32_t keyType) {
    const char* typeName = keyType == kRsaBit ? "RSA" : keyType == kDsaBit ? "DSA" : nullptr;
    if (!typeName)
        return nullptr;
    EVP_PKEY* key = readPemKey(record.bytes, record.kind == kKeyPublic);
    if (key && !EVP_PKEY_is_a(key, typeName)) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

// A running state or null with "signature not init" raised.
SignatureState* initedState(Context* context, const Value& receiver) {
    auto* state = peerOf<SignatureState>(context, receiver);
    if (state && !state->digest) {
        context->throwIllegalArgument(kNotInitText);
        return nullptr;
    }
    return state;
}

// The array range of arguments 0-2; null with the exception raised (a null array: NullPointerException).
Array* rangeArgument(Context* context, const ArgumentWindow& args, int32_t& offset, int32_t& length) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return nullptr;
    }
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length))
        return nullptr;
    return checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(int64_t{offset}),
                           static_cast<uint64_t>(int64_t{length}));
}

// ---------------------------------------------------------------------------
// Handlers

MRVM_NATIVE(signatureRegistrySignature) {
    registerImplementation(context, signatureRegistry, args, result);
}

// A registered implementation's newInstance(name), else a built-in signature.
MRVM_NATIVE(signatureGetInstance) {
    std::string_view name;
    if (!checkString(context, args, 0, name))
        return;
    Value registered;
    registered.initEmpty();
    if (signatureRegistry.find(context->runtime, name, registered)) {
        context->stack->pushValue(argumentOrEmpty(args, 0));
        context->callMethod(registered, 0, 1, result);
        registered.clear();
        return;
    }
    newSignature(context, args, result);
}

MRVM_NATIVE(signatureNewInstance) {
    newSignature(context, args, result);
}

// initVerify(key), initSign(key) and initSign(key, random): loads the key
// and starts the digest, replacing what an earlier init left.
MRVM_NATIVE(signatureInit) {
    auto* state = peerOf<SignatureState>(context, receiver);
    if (!state)
        return;
    KeyRecord* record = keyArgument(context, args, 0);
    if (!record)
        return;
    EVP_PKEY* key = nullptr;
    if (state->keyType() != 0 && !(key = loadKey(*record, state->keyType()))) {
        raiseWithCode(context, "Invalid Key");
        return;
    }
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    if (!digest || (state->digestType() && EVP_DigestInit_ex(digest, state->digestType(), nullptr) != 1)) {
        EVP_MD_CTX_free(digest);
        EVP_PKEY_free(key);
        context->throwOutOfMemory();
        return;
    }
    EVP_MD_CTX_free(state->digest);
    EVP_PKEY_free(state->key);
    state->digest = digest;
    state->key = key;
}

MRVM_NATIVE(signatureSign) {
    SignatureState* state = initedState(context, receiver);
    if (!state)
        return;
    std::vector<unsigned char> digest;
    state->finishDigest(digest);
    int32_t keyType = state->keyType();
    if (keyType == 0) {
        context->newArray(kTagByte, digest.data(), digest.size(), result);
        return;
    }
    std::vector<unsigned char> signature;
    if (keyType != kEcdsaBit && state->key) {
        EVP_PKEY_CTX* operation = state->keyContext(EVP_PKEY_sign_init);
        size_t length = 0;
        if (operation && EVP_PKEY_sign(operation, nullptr, &length, digest.data(), digest.size()) == 1) {
            signature.resize(length);
            if (EVP_PKEY_sign(operation, signature.data(), &length, digest.data(), digest.size()) != 1)
                length = 0;
            signature.resize(length);
        }
        EVP_PKEY_CTX_free(operation);
    }
    context->newArray(kTagByte, signature.data(), signature.size(), result);
}

MRVM_NATIVE(signatureSignInto) {
    raiseWithCode(context, "use update and sign!");
}

MRVM_NATIVE(signatureVerify) {
    SignatureState* state = initedState(context, receiver);
    if (!state)
        return;
    int32_t offset;
    int32_t length;
    Array* array = rangeArgument(context, args, offset, length);
    if (!array)
        return;
    const auto* signature = static_cast<const unsigned char*>(array->storage) + offset;
    std::vector<unsigned char> digest;
    state->finishDigest(digest);
    int32_t keyType = state->keyType();
    bool valid = false;
    if (keyType == 0) {
        valid = digest.size() == static_cast<size_t>(length) &&
                (digest.empty() || std::memcmp(digest.data(), signature, digest.size()) == 0);
    } else if (keyType != kEcdsaBit && state->key) {
        EVP_PKEY_CTX* operation = state->keyContext(EVP_PKEY_verify_init);
        valid = operation && EVP_PKEY_verify(operation, signature, static_cast<size_t>(length), digest.data(),
                                             digest.size()) == 1;
        EVP_PKEY_CTX_free(operation);
    }
    result.setBool(valid);
}

MRVM_NATIVE(signatureUpdate) {
    SignatureState* state = initedState(context, receiver);
    if (!state || isNullArgument(args, 0))
        return;
    int32_t offset;
    int32_t length;
    Array* array = rangeArgument(context, args, offset, length);
    if (!array || length == 0 || !state->digestType())
        return;
    EVP_DigestUpdate(state->digest, static_cast<const unsigned char*>(array->storage) + offset,
                     static_cast<size_t>(length));
}

// The digest word, then "with" and the key word when the name has one of each.
MRVM_NATIVE(signatureGetAlgorithm) {
    auto* state = peerOf<SignatureState>(context, receiver);
    if (!state)
        return;
    std::string name;
    if (const AlgorithmWord* digest = wordOfBit(singleBit(state->bits, kDigestBits)))
        name = digest->word;
    if (const AlgorithmWord* keyType = wordOfBit(state->keyType()))
        name += (name.empty() ? "" : "with") + std::string(keyType->word);
    result.setString(name.data(), name.size());
}

MRVM_NATIVE(signatureSetParameter) {
    peerOf<SignatureState>(context, receiver);
}

MRVM_NATIVE(signatureGetParameter) {
    if (peerOf<SignatureState>(context, receiver))
        setNullObject(result);
}

MRVM_NATIVE(signatureFinalize) {
    SignatureState* state;
    if (takePeer(context, receiver, state))
        delete state;
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Signature
constexpr const char* kSignatureFields[] = {"state", "internalhandle"};
constexpr NativeMethodSpec kSignatureEntries[] = {
    {"Signature.registrySignature", signatureRegistrySignature, kStatic},  // S0
    {"Signature.getInstance", signatureGetInstance, kStatic},  // S1
    {"Signature.newInstance", signatureNewInstance, 0},  // I0
    {"Signature.initVerify", signatureInit, 0},  // I1
    {"Signature.initSign(/Key)", signatureInit, 0},  // I2
    {"Signature.initSign(/Key,/*)", signatureInit, 0},  // I3
    {"Signature.sign()", signatureSign, 0},  // I4
    {"Signature.sign(/byte[],/int,/int)", signatureSignInto, 0},  // I5
    {"Signature.verify", signatureVerify, 0},  // I6
    {"Signature.update", signatureUpdate, 0},  // I7
    {"Signature.getAlgorithm", signatureGetAlgorithm, 0},  // I8
    {"Signature.setParameter", signatureSetParameter, 0},  // I9
    {"Signature.getParameter", signatureGetParameter, 0},  // I10
    {"Signature.finalize", signatureFinalize, kFinalizer},  // I11
};
constexpr NativeConstantSpec kSignatureConstants[] = {
    intConstant("SIGN", 2),
    intConstant("UNINITIALIZED", 0),
    intConstant("VERIFY", 3),
};

} // namespace

constinit const NativeClassEntries signatureNatives = {
    .path = "/Signature",
    .fields = kSignatureFields,
    .entries = kSignatureEntries,
    .constants = kSignatureConstants,
    .peerType = &peerTypeOf<SignatureState>,
};

} // namespace mrvm
