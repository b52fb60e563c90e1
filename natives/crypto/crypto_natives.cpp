// /Crypto: the handle-based crypto class. Digests (MD5, SHA-1, SM3) and RSA
// keys over OpenSSL's EVP interfaces, and the AES stream of crypto_aes.
// Contexts live in the typed handle table: a closed, foreign or forged
// handle reads as 0.
#include "natives/crypto/crypto_classes.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "natives/crypto/crypto_aes.h"
#include "natives/crypto/crypto_digest.h"
#include "natives/crypto/crypto_handles.h"
#include "natives/crypto/implementation_registry.h"
#include "natives/crypto/crypto_rsa.h"
#include "natives/crypto/sm3.h"
#include "natives/support/native.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kArgsError = "args error";
constexpr const char* kInvalidAes = "invalid AES Object";
constexpr const char* kDigestFinal = "digest already final";
// The largest key rsa_create makes.
constexpr int32_t kMaxCreateBits = 4096;

// The object of handle argument 0 of `family`; null with /NullPointerException
// raised when the handle is missing, null, 0 or not an open handle of the family.
template <class T>
T* handleArgument(Context* context, const ArgumentWindow& args, CryptoHandleFamily family) {
    int64_t handle = 0;
    if (!checkLong(context, args, 0, handle))
        return nullptr;
    void* object = findCryptoHandle(handle, family);
    if (!object)
        context->throwNullPointer(nullptr);
    return static_cast<T*>(object);
}

// A (/byte[], offset, length) range of the arguments from `first`.
struct ByteRange {
    Array* array = nullptr;  // null: a null array
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// Reads the range; false with the exception raised when the array is no
// byte array or the range leaves it. A null array is no error here.
bool rangeArgument(Context* context, const ArgumentWindow& args, uint64_t first, ByteRange& out) {
    int32_t offset = 0;
    int32_t length = 0;
    valueToInt(argumentOrEmpty(args, first + 1), offset);
    valueToInt(argumentOrEmpty(args, first + 2), length);
    if (isNullArgument(args, first))
        return true;
    Array* array = checkArray(context, args, first, kTagByte);
    if (!array)
        return false;
    uint64_t start = static_cast<uint32_t>(offset);
    uint64_t count = static_cast<uint32_t>(length);
    int64_t size = array->size();
    if (size < 0 || start + count > static_cast<uint64_t>(size)) {
        context->throwArrayRange(array, start, count);
        return false;
    }
    out.array = array;
    out.data = static_cast<const uint8_t*>(array->storage) + start;
    out.length = static_cast<uint32_t>(count);
    return true;
}

// ---------------------------------------------------------------------------
// Digests: one handler set for the three families.

// SM3 in the program's own code, behind the same natives as the EVP digests
// (the table of builds that do not take SM3 from OpenSSL).
struct OwnSm3Digest {
    Sm3Context state;
    unsigned char result[32] = {};
    unsigned length = 32;
    bool finished = false;

    OwnSm3Digest() { sm3Init(state); }
    bool update(const uint8_t* data, size_t size) {
        sm3Update(state, data, static_cast<int64_t>(size));
        return true;
    }
    bool finish() {
        sm3Final(state, result);
        finished = true;
        return true;
    }
};

template <class Digest>
void destroyDigest(void* object) {
    delete static_cast<Digest*>(object);
}

template <CryptoHandleFamily family, DigestKind kind>
MRVM_NATIVE(digestInit) {
    MessageDigest* digest = MessageDigest::start(kind);
    if (!digest) {
        context->throwOutOfMemory();
        return;
    }
    result.setLong(openCryptoHandle(family, digest, destroyDigest<MessageDigest>));
}

MRVM_NATIVE(ownSm3Init) {
    result.setLong(openCryptoHandle(CryptoHandleFamily::ownSm3, new OwnSm3Digest, destroyDigest<OwnSm3Digest>));
}

// The digest of argument 0 while it still takes bytes; null with the
// exception raised when it names none or is already finished.
template <CryptoHandleFamily family, class Digest>
Digest* openDigest(Context* context, const ArgumentWindow& args) {
    auto* digest = handleArgument<Digest>(context, args, family);
    if (digest && digest->finished) {
        context->throwIllegalArgument(kDigestFinal);
        return nullptr;
    }
    return digest;
}

template <CryptoHandleFamily family, class Digest = MessageDigest>
MRVM_NATIVE(digestUpdate) {
    auto* digest = openDigest<family, Digest>(context, args);
    if (!digest)
        return;
    ByteRange range;
    if (!rangeArgument(context, args, 1, range) || !range.array || range.length == 0)
        return;
    digest->update(range.data, range.length);
}

template <CryptoHandleFamily family, class Digest = MessageDigest>
MRVM_NATIVE(digestFinal) {
    auto* digest = openDigest<family, Digest>(context, args);
    if (!digest)
        return;
    digest->finish();
}

// The digest bytes; null before the final native.
template <CryptoHandleFamily family, class Digest = MessageDigest>
MRVM_NATIVE(digestResult) {
    auto* digest = handleArgument<Digest>(context, args, family);
    if (!digest)
        return;
    if (!digest->finished) {
        setNullObject(result);
        return;
    }
    context->newArray(kTagByte, digest->result, digest->length, result);
}

template <CryptoHandleFamily family, class Digest = MessageDigest>
MRVM_NATIVE(digestClose) {
    int64_t handle = 0;
    if (!checkLong(context, args, 0, handle))
        return;
    if (handle == 0) {
        context->throwNullPointer(nullptr);
        return;
    }
    // Closing twice, or closing what is not a digest of this family, does nothing.
    destroyDigest<Digest>(closeCryptoHandle(handle, family));
}

constexpr auto kMd5 = CryptoHandleFamily::md5;
constexpr auto kSha1 = CryptoHandleFamily::sha1;
constexpr auto kSm3 = CryptoHandleFamily::sm3;

// ---------------------------------------------------------------------------
// RSA handles: a cell holding an EVP key or none.

struct RsaHandle {
    EVP_PKEY* key = nullptr;  // owned
    ~RsaHandle() { EVP_PKEY_free(key); }
    void replace(EVP_PKEY* next) {
        EVP_PKEY_free(key);
        key = next;
    }
};

void destroyRsa(void* object) { delete static_cast<RsaHandle*>(object); }

constexpr auto kRsa = CryptoHandleFamily::rsa;

MRVM_NATIVE(cryptoRsaInit) { result.setLong(openCryptoHandle(kRsa, new RsaHandle, destroyRsa)); }

// Loads a PKCS#1 DER RSA key, public or private, from the range; answers whether one was decoded.
template <bool isPrivate>
MRVM_NATIVE(cryptoRsaLoad) {
    auto* rsa = handleArgument<RsaHandle>(context, args, kRsa);
    if (!rsa)
        return;
    if (isNullArgument(args, 1)) {
        context->throwNullPointer(nullptr);
        return;
    }
    ByteRange range;
    if (!rangeArgument(context, args, 1, range))
        return;
    EVP_PKEY* key = rsaFromDer(range.data, range.length, isPrivate);
    rsa->replace(key);
    result.setBool(key != nullptr);
}

MRVM_NATIVE(cryptoRsaCreate) {
    auto* rsa = handleArgument<RsaHandle>(context, args, kRsa);
    int32_t bits = 0;
    if (!rsa || !checkInt(context, args, 1, bits))
        return;
    if (bits > kMaxCreateBits) {
        context->throwIllegalArgument("size too long");
        return;
    }
    if (bits % 8 != 0) {
        rsa->replace(nullptr);
        result.setBool(0);
        return;
    }
    EVP_PKEY* key = rsaGenerate(bits, RSA_F4);
    rsa->replace(key);
    result.setBool(key != nullptr);
}

// One raw operation: handle, range, padding (1 PKCS#1 v1.5, 3 SSLv23,
// anything else none).
template <RsaOperation operation>
MRVM_NATIVE(cryptoRsaOperation) {
    auto* rsa = handleArgument<RsaHandle>(context, args, kRsa);
    if (!rsa)
        return;
    ByteRange range;
    if (!rangeArgument(context, args, 1, range))
        return;
    int32_t paddingArgument = 0;
    valueToInt(argumentOrEmpty(args, 4), paddingArgument);
    int size = rsaKeySize(rsa->key);
    if (size <= 0 || !range.array || range.length == 0) {
        setNullObject(result);
        return;
    }
    int padding = paddingArgument == 1   ? RSA_PKCS1_PADDING
                  : paddingArgument == 3 ? kRsaSslv23Padding
                                         : RSA_NO_PADDING;
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    int n = rsaRawOperation(rsa->key, operation, padding, range.data, range.length, out.get());
    if (n <= 0)
        context->throwIllegalArgument(kArgsError);
    else
        context->newArray(kTagByte, out.get(), static_cast<uint64_t>(n), result);
    OPENSSL_cleanse(out.get(), static_cast<size_t>(size));
}

// The key as PKCS#1 DER; null without a key.
template <bool isPrivate>
MRVM_NATIVE(cryptoRsaGetKey) {
    auto* rsa = handleArgument<RsaHandle>(context, args, kRsa);
    if (!rsa)
        return;
    if (!rsa->key) {
        setNullObject(result);
        return;
    }
    unsigned char* der = nullptr;
    int n = isPrivate ? i2d_PrivateKey(rsa->key, &der) : i2d_PublicKey(rsa->key, &der);
    if (n <= 0) {
        context->throwIllegalArgument(kArgsError);
        return;
    }
    context->newArray(kTagByte, der, static_cast<uint64_t>(n), result);
    OPENSSL_clear_free(der, static_cast<size_t>(n));
}

// The modulus size in bytes, less `overhead`; 0 without a key.
template <int overhead>
MRVM_NATIVE(cryptoRsaMaxSize) {
    auto* rsa = handleArgument<RsaHandle>(context, args, kRsa);
    if (!rsa)
        return;
    int size = rsaKeySize(rsa->key);
    result.setInt(size > 0 ? size - overhead : 0);
}

MRVM_NATIVE(cryptoRsaClose) {
    int64_t handle = 0;
    if (!checkLong(context, args, 0, handle))
        return;
    if (handle == 0) {
        context->throwNullPointer(nullptr);
        return;
    }
    destroyRsa(closeCryptoHandle(handle, kRsa));
}

// ---------------------------------------------------------------------------
// AES streams.

void destroyAes(void* object) { delete static_cast<CryptoAesStream*>(object); }

constexpr auto kAes = CryptoHandleFamily::aes;

// aes_open(key, iv, mode, decrypt): the handle, or 0 for a mode outside 0 to 4.
MRVM_NATIVE(cryptoAesOpen) {
    std::string_view key;
    if (!checkString(context, args, 0, key))
        return;
    if (key.size() > 32) {
        context->throwIllegalArgument("Invalid AES key length");
        return;
    }
    std::string_view iv;
    int32_t mode = 0;
    bool decrypt = false;
    if (!optString(context, args, 1, {}, iv) || !checkInt(context, args, 2, mode) ||
        !optBool(context, args, 3, false, decrypt))
        return;
    CryptoAesStream* stream = CryptoAesStream::open(key, iv, mode, decrypt);
    result.setLong(stream ? openCryptoHandle(kAes, stream, destroyAes) : 0);
}

// aes_encrypt(handle, in, offset, length, out, offset, length, padding): the
// byte count the mode reports.
MRVM_NATIVE(cryptoAesEncrypt) {
    int64_t handle = 0;
    valueToLong(argumentOrEmpty(args, 0), handle);
    auto* stream = static_cast<CryptoAesStream*>(findCryptoHandle(handle, kAes));
    if (!stream) {
        context->throwIllegalArgument(kInvalidAes);
        return;
    }
    if (isNullArgument(args, 1) || isNullArgument(args, 4)) {
        context->throwNullPointer(nullptr);
        return;
    }
    ByteRange in;
    ByteRange out;
    if (!rangeArgument(context, args, 1, in) || !rangeArgument(context, args, 4, out))
        return;
    int32_t padding = 0;
    valueToInt(argumentOrEmpty(args, 7), padding);
    int32_t mode = stream->mode();
    if ((mode == kAesCbc || mode == kAesCfb128 || mode == kAesEcb) && out.length % 16 != 0) {
        context->throwIllegalArgument("Length of output buffer must be a multiple of 16");
        return;
    }
    if (out.length < in.length) {
        context->throwIllegalArgument("out_len  < in_len");
        return;
    }
    auto* target = const_cast<uint8_t*>(out.data);
    result.setInt(stream->process(in.data, in.length, target, out.length, padding));
}

MRVM_NATIVE(cryptoAesClose) {
    int64_t handle = 0;
    valueToLong(argumentOrEmpty(args, 0), handle);
    void* stream = closeCryptoHandle(handle, kAes);
    if (!stream) {
        context->throwIllegalArgument(kInvalidAes);
        return;
    }
    destroyAes(stream);
}

constexpr uint16_t kStatic = kNativeStatic;

// /Crypto
constexpr NativeMethodSpec kCryptoEntries[] = {
    {"Crypto.md5_init", digestInit<kMd5, DigestKind::md5>, kStatic},  // S0
    {"Crypto.md5_update", digestUpdate<kMd5>, kStatic},  // S1
    {"Crypto.md5_final", digestFinal<kMd5>, kStatic},  // S2
    {"Crypto.md5_result", digestResult<kMd5>, kStatic},  // S3
    {"Crypto.md5_close", digestClose<kMd5>, kStatic},  // S4
    {"Crypto.sha1_init", digestInit<kSha1, DigestKind::sha1>, kStatic},  // S5
    {"Crypto.sha1_update", digestUpdate<kSha1>, kStatic},  // S6
    {"Crypto.sha1_final", digestFinal<kSha1>, kStatic},  // S7
    {"Crypto.sha1_result", digestResult<kSha1>, kStatic},  // S8
    {"Crypto.sha1_close", digestClose<kSha1>, kStatic},  // S9
    {"Crypto.rsa_init", cryptoRsaInit, kStatic},  // S10
    {"Crypto.rsa_loadFromPublicKey", cryptoRsaLoad<false>, kStatic},  // S11
    {"Crypto.rsa_loadFromPrivateKey", cryptoRsaLoad<true>, kStatic},  // S12
    {"Crypto.rsa_create", cryptoRsaCreate, kStatic},  // S13
    {"Crypto.rsa_publicEncrypto", cryptoRsaOperation<RsaOperation::publicEncrypt>, kStatic},  // S14
    {"Crypto.rsa_privateDecrypto", cryptoRsaOperation<RsaOperation::privateDecrypt>, kStatic},  // S15
    {"Crypto.rsa_privateEncrypto", cryptoRsaOperation<RsaOperation::privateEncrypt>, kStatic},  // S16
    {"Crypto.rsa_publicDecrypto", cryptoRsaOperation<RsaOperation::publicDecrypt>, kStatic},  // S17
    {"Crypto.rsa_getPrivateKey", cryptoRsaGetKey<true>, kStatic},  // S18
    {"Crypto.rsa_getPublicKey", cryptoRsaGetKey<false>, kStatic},  // S19
    {"Crypto.rsa_decryptoMaxSize", cryptoRsaMaxSize<0>, kStatic},  // S20
    {"Crypto.rsa_encryptoMaxSize", cryptoRsaMaxSize<RSA_PKCS1_PADDING_SIZE>, kStatic},  // S21
    {"Crypto.rsa_close", cryptoRsaClose, kStatic},  // S22
    {"Crypto.aes_open", cryptoAesOpen, kStatic},  // S23
    {"Crypto.aes_encrypt", cryptoAesEncrypt, kStatic},  // S24
    {"Crypto.aes_close", cryptoAesClose, kStatic},  // S25
    {"Crypto.sm3_init", digestInit<kSm3, DigestKind::sm3>, kStatic},  // S26
    {"Crypto.sm3_update", digestUpdate<kSm3>, kStatic},  // S27
    {"Crypto.sm3_final", digestFinal<kSm3>, kStatic},  // S28
    {"Crypto.sm3_result", digestResult<kSm3>, kStatic},  // S29
    {"Crypto.sm3_close", digestClose<kSm3>, kStatic},  // S30
};
// The same table with the program's own SM3 at positions 26 to 30.
constexpr auto kOwnSm3CryptoEntries = [] {
    std::array<NativeMethodSpec, std::size(kCryptoEntries)> entries{};
    for (size_t i = 0; i < entries.size(); i++)
        entries[i] = kCryptoEntries[i];
    constexpr auto kOwn = CryptoHandleFamily::ownSm3;
    entries[26] = {"Crypto.sm3_init", ownSm3Init, kStatic};
    entries[27] = {"Crypto.sm3_update", digestUpdate<kOwn, OwnSm3Digest>, kStatic};
    entries[28] = {"Crypto.sm3_final", digestFinal<kOwn, OwnSm3Digest>, kStatic};
    entries[29] = {"Crypto.sm3_result", digestResult<kOwn, OwnSm3Digest>, kStatic};
    entries[30] = {"Crypto.sm3_close", digestClose<kOwn, OwnSm3Digest>, kStatic};
    return entries;
}();

constexpr NativeConstantSpec kCryptoConstants[] = {
    intConstant("NoPadding", 0),
    intConstant("PKCS1Padding", 1),
    intConstant("PKCS5Padding", 2),
    intConstant("SSLV23Padding", 3),
    intConstant("ZerosPadding", 4),
    intConstant("AES_CBC", 0),
    intConstant("AES_CFB1", 1),
    intConstant("AES_CFB128", 2),
    intConstant("AES_CFB8", 3),
    intConstant("AES_ECB", 4),
};

} // namespace

void releaseCryptoState() {
    releaseCryptoHandles();
    releaseCryptoRegistries();
}

// The contexts left open and the registries go while the classes exist.
constexpr ShutdownStep kCryptoShutdown[] = {{ShutdownPhase::release, releaseCryptoState}};

constinit const NativeClassEntries cryptoNatives = {
    .path = "/Crypto",
    .entries = kCryptoEntries,
    .constants = kCryptoConstants,
    .shutdown = kCryptoShutdown,
};

constinit const NativeClassEntries cryptoOwnSm3Natives = {
    .path = "/Crypto",
    .entries = kOwnSm3CryptoEntries,
    .constants = kCryptoConstants,
    .shutdown = kCryptoShutdown,
};

} // namespace mrvm
