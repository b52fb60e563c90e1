// /Cipher: AES, RSA, the digests and HMAC-SHA256 behind one object
// interface. getInstance parses a transformation text ("AES/GCM/NoPadding/128",
// "RSA/ECB/OAEPWithSHA-256AndMGF1Padding") or takes a digest name; init
// binds a /Key and an IV; update, transform and doFinal run data through
// the OpenSSL context of the algorithm.
#include "natives/crypto/crypto_classes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "natives/crypto/cipher_state.h"
#include "natives/crypto/crypto_rsa.h"
#include "natives/crypto/implementation_registry.h"
#include "natives/crypto/key_access.h"
#include "natives/support/native.h"
#include "natives/text/number_parsers.h"
#include "runtime/core/array.h"
#include "runtime/core/class.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/runtime.h"
#include "runtime/core/strings.h"

namespace mrvm {

namespace {

constexpr const char* kInvalidCipher = "invalid cipher";
constexpr const char* kNotInit = "cipher not init";
constexpr const char* kAlreadyFinal = "cipher already final";
constexpr const char* kInitFailed = "Failed to initialize encryption";
// Shared by a missing IV, a failed update and a failed finish, so the message does not tell which
// of them happened.
constexpr const char* kDataFailed = "Encryption / Decryption Failed";
constexpr const char* kInvalidKeyBang = "invalid key!";
constexpr const char* kRsaFailed = "Error: Failed to encrypt data.";

// These two values must stay equal to ENCRYPT_MODE and DECRYPT_MODE in kCipherConstants, because
// init stores the script's number unchanged and the data calls compare it with these.
constexpr int32_t kEncryptMode = 1;
constexpr int32_t kDecryptMode = 2;
// Serves as the AES block size, as the spare room for output of an update or a finish, and as both
// the default and the largest tag length.
constexpr int32_t kBlockBytes = 16;

Class* classAt(Context* context, std::string_view path) {
    return context->runtime->findClassByName(path.data(), path.size());
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // Folds ASCII letters alone and ignores the locale, so algorithm names compare the same way on
    // each system.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Comparing the sizes first spares the two lower-case copies for most mismatches.
    return a.size() == b.size() && lowerCase(a) == lowerCase(b);
}

bool oneOfIgnoringCase(std::string_view text, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (equalsIgnoringCase(text, name))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Transformations

// Splits at every "/": empty parts between separators stay, an empty
// remainder after the last separator is dropped.
std::vector<std::string_view> splitParts(std::string_view text) {
    // "AES//x" gives "AES", "" and "x"; "AES/" gives just "AES"; an empty text gives no parts. The
    // parts are views into `text`, which must outlive them.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            if (start < text.size())
                parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// The paddings that may follow "AES/" directly, with no mode between.
constexpr std::string_view kAesPaddings[] = {"PKCS5Padding", "PKCS7Padding", "ISO10126", "ISO7816-4",
                                             "ANSI923Padding", "NoPadding", "ZeroPadding"};

// The paddings a mode allows as the third part; false for an unknown mode.
bool aesModePaddings(std::string_view mode, std::vector<std::string_view>& allowed) {
    // The mode decides which third parts pass: "AES/GCM/NoPadding" is accepted,
    // "AES/GCM/PKCS7Padding" is not. The views put into `allowed` refer to literals, so they stay
    // valid after the return.
    if (equalsIgnoringCase(mode, "ecb"))
        allowed = {"PKCS5Padding", "PKCS7Padding"};
    else if (equalsIgnoringCase(mode, "cbc"))
        allowed = {"PKCS7Padding", "ISO10126", "ZeroPadding"};
    else if (oneOfIgnoringCase(mode, {"cfb1", "cfb8", "cfb128", "ofb", "ctr", "ccm", "gcm", "xts", "wrap", "ocb",
                                      "wrap_pad"}))
        allowed = {"NoPadding"};
    else if (oneOfIgnoringCase(mode, {"cbc-hmac-sha1", "cbc-hmac-sha256"}))
        allowed = {"PKCS5Padding", "PKCS7Padding"};
    else
        return false;
    return true;
}

constexpr std::string_view kOaepDigests[] = {"sha-1",     "sha-224",   "sha-256",   "sha-384",  "sha-512",
                                             "sha-512-224", "sha-512-256", "sha-3-224", "sha-3-256", "sha-3-384",
                                             "sha-3-512", "shake128",  "shake256",  "sm3"};

// The OpenSSL digest of an OAEP digest name; null for any other name.
const EVP_MD* oaepDigestByName(std::string_view name) {
    // Runs parallel to kOaepDigests: entry i here is the OpenSSL name of entry i there, so both
    // tables must change together. Index 7, for example, pairs "sha-3-224" with "SHA3-224".
    static constexpr const char* kOpensslNames[] = {
        "SHA1",     "SHA224",   "SHA256",   "SHA384",   "SHA512",   "SHA512-224", "SHA512-256",
        "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "SHAKE128", "SHAKE256",   "SM3"};
    // The comparison is exact, so the name must already be in lower case, as parseTransformation
    // passes it. The lookup itself can also give null when OpenSSL does not provide the digest.
    for (size_t i = 0; i < std::size(kOaepDigests); i++)
        if (name == kOaepDigests[i])
            return EVP_get_digestbyname(kOpensslNames[i]);
    return nullptr;
}

// Parses an AES or RSA transformation into a new state; null when the text
// is no transformation this class knows.
std::unique_ptr<CipherState> parseTransformation(std::string_view text) {
    std::vector<std::string_view> parts = splitParts(text);
    if (parts.empty())
        return nullptr;
    if (equalsIgnoringCase(parts[0], "aes")) {
        auto state = std::make_unique<CipherState>(kAlgorithmAes);
        if (parts.size() == 1) {
            state->padding = "nopadding";
            return state;
        }
        // The second part is tried as a padding before it is tried as a mode. On a match the mode
        // stays unset and later parts are not looked at.
        for (std::string_view padding : kAesPaddings)
            if (equalsIgnoringCase(parts[1], padding)) {
                state->padding = lowerCase(padding);
                return state;
            }
        std::vector<std::string_view> allowed;
        // A mode needs a padding after it, so "AES/GCM" alone is refused. The size test comes
        // first and also makes reading parts[2] below valid.
        if (parts.size() < 3 || !aesModePaddings(parts[1], allowed))
            return nullptr;
        bool paddingAllowed = false;
        for (std::string_view padding : allowed)
            paddingAllowed = paddingAllowed || equalsIgnoringCase(parts[2], padding);
        if (!paddingAllowed)
            return nullptr;
        // Mode and padding are stored in lower case, because the later steps compare them exactly
        // with lower-case names.
        state->mode = lowerCase(parts[1]);
        state->padding = lowerCase(parts[2]);
        // The fourth part is a tag length in bits: 128 becomes 16 bytes and 96 becomes 12. A
        // length of 0 lets initAes choose the default for an AEAD mode; a negative one is refused
        // below.
        if (parts.size() == 4)
            state->tagLength = parseIntText(std::string(parts[3]).c_str()) / 8;
        if (state->tagLength < 0)
            return nullptr;
        return state;
    }
    if (!equalsIgnoringCase(parts[0], "rsa"))
        return nullptr;
    auto state = std::make_unique<CipherState>(kAlgorithmRsa);
    if (parts.size() == 1) {
        state->padding = "pkcs1padding";
        return state;
    }
    if (parts.size() == 2) {
        if (!oneOfIgnoringCase(parts[1], {"PKCS1Padding", "PKCS1PSSPadding", "SSLV23Padding", "NoPadding",
                                          "X931Padding"}))
            return nullptr;
        state->padding = lowerCase(parts[1]);
        return state;
    }
    // With three parts the OAEP text is taken apart. "OAEPWithSHA-256AndMGF1Padding" is lowered,
    // loses "oaepwith", and splits at "and" into the digest "sha-256" and the rest "mgf1padding".
    std::string third = lowerCase(parts[2]);
    if (third.compare(0, 8, "oaepwith") != 0)
        return nullptr;
    // Taking the text from 8 on cannot throw: the comparison above succeeded, so at least eight
    // characters are there.
    std::string rest = third.substr(8);
    size_t at = rest.find("and");
    // Exactly one "and" may occur, otherwise the split between digest and mask function would be
    // ambiguous.
    if (at == std::string::npos || rest.find("and", at + 3) != std::string::npos)
        return nullptr;
    std::string digest = rest.substr(0, at);
    if (rest.substr(at + 3) != "mgf1padding" || !oaepDigestByName(digest))
        return nullptr;
    // A non-empty `oaep` is the switch that initRsa, runRsa and rsaPaddingKind test; the digest
    // name is looked up again from `oaepDigest` when the key is bound.
    state->oaep = "oaep";
    state->oaepDigest = digest;
    state->padding = "mgf1padding";
    return state;
}

// OpenSSL's RSA padding number for the state; 0 for none known.
int rsaPaddingKind(const CipherState& state) {
    if (state.algorithm != kAlgorithmRsa)
        return 0;
    if (!state.oaep.empty())
        return RSA_PKCS1_OAEP_PADDING;
    // The names are in the lower-case form that parseTransformation stores, so a plain comparison
    // is enough.
    struct Kind {
        std::string_view name;
        int padding;
    } static constexpr kKinds[] = {{"pkcs1padding", RSA_PKCS1_PADDING}, {"sslv23padding", kRsaSslv23Padding},
                                   {"nopadding", RSA_NO_PADDING},       {"mgf1padding", RSA_PKCS1_OAEP_PADDING},
                                   {"x931padding", RSA_X931_PADDING},   {"pkcs1psspadding", RSA_PKCS1_PSS_PADDING}};
    for (const Kind& kind : kKinds)
        if (state.padding == kind.name)
            return kind.padding;
    return 0;
}

// Whether the AES padding turns OpenSSL's block padding on (every padding but "none").
bool aesPadsBlocks(const CipherState& state) {
    return oneOfIgnoringCase(state.padding,
                             {"pkcs5padding", "pkcs7padding", "iso7816-4", "ansi923padding", "iso10126", "zeropadding"});
}

// Makes a new /Cipher object owning `state` in `result`.
void newCipherObject(Context* context, std::unique_ptr<CipherState> state, Value& result) {
    newObjectOwningPeer(context, classAt(context, "/Cipher"), state.get(), result);
    // Ownership moves to the object only once `result` really holds one. Without an object the
    // unique_ptr still frees the state; without the release after success it would free a state
    // the object still uses.
    if (result.tag == kTagObject && result.payload.object)
        state.release();
}

// ---------------------------------------------------------------------------
// Static natives

MRVM_NATIVE(cipherGetInstance) {
    std::string_view name;
    if (!checkString(context, args, 0, name))
        return;
    // Registered implementations are asked first, so one registered under a built-in name such as
    // "AES" takes its place.
    HeldValue registered;
    if (cipherRegistry.find(context->runtime, name, registered.v)) {
        // The implementation receives the caller's own name argument, and what it returns is
        // handed back as it is.
        context->stack->pushValue(argumentOrEmpty(args, 0));
        context->callMethod(registered.v, 0, 1, result);
        return;
    }
    // Digest names are matched with their case, unlike the transformations. "md5" matches nothing
    // here, goes on to parseTransformation, which knows only AES and RSA, and so gives null.
    static constexpr struct {
        std::string_view name;
        int32_t algorithm;
    } kDigests[] = {{"MD5", kAlgorithmMd5},
                    {"HmacSHA256", kAlgorithmHmacSha256},
                    {"SHA256", kAlgorithmSha256},
                    {"SHA-1", kAlgorithmSha1},
                    {"SM3", kAlgorithmSm3}};
    for (const auto& digest : kDigests)
        if (name == digest.name) {
            newCipherObject(context, std::make_unique<CipherState>(digest.algorithm), result);
            return;
        }
    std::unique_ptr<CipherState> state = parseTransformation(name);
    // An unknown name is answered with null and raises no exception here.
    if (!state) {
        setNullObject(result);
        return;
    }
    newCipherObject(context, std::move(state), result);
}

MRVM_NATIVE(cipherRegistryCipher) {
    registerImplementation(context, cipherRegistry, args, result);
}

MRVM_NATIVE(cipherGetSupportAlgorithms) {
    static constexpr std::string_view kNames[] = {"RSA", "AES", "MD5", "HmacSHA256", "SHA256", "SHA-1", "SM3"};
    // Borrowing is enough, since the names are literals with static storage. The list is fixed:
    // names added through registryCipher do not appear in it.
    ByteString names[std::size(kNames)];
    for (size_t i = 0; i < std::size(kNames); i++)
        names[i] = ByteString::borrow(kNames[i].data(), kNames[i].size());
    context->newArray(kTagString, names, std::size(names), result);
}

// ---------------------------------------------------------------------------
// init

// The AES cipher for the mode and key length in `out` (null for no mode);
// false with the exception raised when the length does not fit the mode.
bool aesCipherFor(Context* context, const std::string& mode, size_t keyLength, const EVP_CIPHER*& out) {
    out = nullptr;
    // A transformation without a mode leaves `out` null and raises nothing at this point; initAes
    // then reports the failed initialization itself.
    if (mode.empty())
        return true;
    if (mode == "xts") {
        // XTS keys are two AES keys: 32 bytes AES-128, 64 bytes AES-256.
        out = keyLength == 32 ? EVP_aes_128_xts() : keyLength == 64 ? EVP_aes_256_xts() : nullptr;
    } else {
        // OpenSSL's cipher name is put together from prefix, key length in bits and suffix. A
        // 16-byte key with "gcm" gives "id-aes128-GCM", a 32-byte key with "cbc" gives
        // "AES-256-CBC".
        static constexpr struct {
            std::string_view mode;
            const char* prefix;
            const char* suffix;
        } kModes[] = {{"ecb", "AES-", "-ECB"},         {"cbc", "AES-", "-CBC"},       {"cfb1", "AES-", "-CFB1"},
                      {"cfb8", "AES-", "-CFB8"},       {"cfb128", "AES-", "-CFB"},    {"ofb", "AES-", "-OFB"},
                      {"ctr", "AES-", "-CTR"},         {"ccm", "id-aes", "-CCM"},     {"gcm", "id-aes", "-GCM"},
                      {"wrap", "id-aes", "-wrap"},     {"wrap_pad", "id-aes", "-wrap-pad"},
                      {"ocb", "AES-", "-OCB"}};
        // Other key lengths skip the table, leave `out` null and end in the exception below, as a
        // mode missing from the table does.
        if (keyLength == 16 || keyLength == 24 || keyLength == 32)
            for (const auto& entry : kModes)
                if (mode == entry.mode) {
                    std::string name = std::string(entry.prefix) + std::to_string(keyLength * 8) + entry.suffix;
                    out = EVP_get_cipherbyname(name.c_str());
                }
    }
    if (out)
        return true;
    context->throwIllegalArgument("invalid key length,  must == 32");
    return false;
}

bool initAes(Context* context, CipherState& state, const ArgumentWindow& args, Value& result) {
    KeyRecord* key = keyInstanceArgument(context, args, 1);
    if (!key)
        return false;
    const Value& ivArgument = argumentOrEmpty(args, 2);
    const uint8_t* iv = nullptr;
    size_t ivLength = 0;
    // A null IV passes here. Modes such as ECB need none, and for the AEAD modes the lack is
    // recorded in `missingIv` further down.
    if (!isNullArgument(args, 2)) {
        Object* object = ivArgument.tag == kTagObject ? asObject(ivArgument.payload.object) : nullptr;
        // The array cast below depends on this test: the value must be an object, an array, and
        // one of bytes.
        if (!object || !object->isArray() || static_cast<Array*>(object)->elementType() != kTagByte) {
            context->throwIllegalArgument("need iv data byte[]");
            return false;
        }
        auto* array = static_cast<Array*>(object);
        iv = static_cast<const uint8_t*>(array->storage);
        ivLength = static_cast<size_t>(std::max<int64_t>(array->size(), 0));
        // An empty array counts as no IV, so the code below can test the pointer alone.
        if (ivLength == 0)
            iv = nullptr;
    }
    const EVP_CIPHER* cipher = nullptr;
    if (!aesCipherFor(context, state.mode, key->size(), cipher))
        return false;
    // Other operation numbers, WRAP_MODE (3) and UNWRAP_MODE (4) among them, are answered with
    // false and no exception. The test comes before the context is created, so there is nothing to
    // free.
    if (state.operation != kEncryptMode && state.operation != kDecryptMode) {
        result.setBool(0);
        return false;
    }
    // Until it is stored in the state the context belongs to this function, and the failure branch
    // frees it; freeing null is allowed.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const int encrypt = state.operation == kEncryptMode ? 1 : 0;
    const bool aead = state.mode == "gcm" || state.mode == "ccm" || state.mode == "ocb";
    // An AEAD mode always carries a tag: 16 bytes unless the transformation
    // named a length, and never more than a block.
    state.tagBytes = aead && state.tagLength == 0 ? kBlockBytes : state.tagLength;
    // Decides how runAes treats split input. CCM, XTS and the wraps keep everything until doFinal;
    // a GCM or OCB decryption keeps back its last tag bytes; the rest, GCM encryption included,
    // goes straight through.
    state.holding = state.mode == "ccm" || state.mode == "xts" || state.mode == "wrap" || state.mode == "wrap_pad"
                        ? AesHolding::wholeInput
                    : !encrypt && state.tagBytes > 0 ? AesHolding::tag
                                                     : AesHolding::none;
    // The first init binds just the cipher and the direction. IV length and tag length must be set
    // on the context before the second init hands over key and IV.
    bool ready = ctx && cipher && state.tagBytes <= kBlockBytes &&
                 EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1;
    if (ready) {
        EVP_CIPHER_CTX_set_padding(ctx, aesPadsBlocks(state) ? 1 : 0);
        // The outcome is not tested, because a cipher with a fixed IV length keeps its own. The
        // comparison below uses the length the context really has: CBC wants 16 bytes, so a
        // 12-byte IV is refused, while for GCM 12 bytes are taken as they are.
        if (iv)
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(ivLength), nullptr);
        // A shorter IV than the context now expects would be read past its end.
        int expected = EVP_CIPHER_CTX_get_iv_length(ctx);
        // A negative length from OpenSSL turns into a huge unsigned number here and is refused as
        // well.
        if (iv && static_cast<size_t>(expected) > ivLength)
            ready = false;
        // CCM and OCB take their tag length before the key.
        if (ready && (state.mode == "ccm" || state.mode == "ocb"))
            ready = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, state.tagBytes, nullptr) == 1;
        if (ready)
            ready = EVP_CipherInit_ex(ctx, nullptr, nullptr, key->data() ? key->data() : reinterpret_cast<const uint8_t*>(""),
                                      iv, encrypt) == 1;
    }
    if (!ready) {
        EVP_CIPHER_CTX_free(ctx);
        context->throwIllegalArgument(kInitFailed);
        return false;
    }
    // The state takes over the context only now that nothing can fail any more. A failed init
    // leaves `initialised` unset, so the script may call init again on the same object.
    state.cipher = ctx;
    state.pending.setSensitive(!encrypt);  // ciphertext needs no cleansing
    // init still answers true without an IV for GCM, CCM or OCB; it is the first data call that
    // fails, in runAes.
    state.missingIv = aead && !iv;
    state.initialised = true;
    result.setBool(1);
    return true;
}

// The RSA key held by a /Key's bytes (PEM unless the format is DER); null when none.
EVP_PKEY* parseRsaKey(const KeyRecord& key) {
    EVP_PKEY* parsed = nullptr;
    // The two readers take the key's kind in opposite senses: readPemKey is given true for a
    // public key, rsaFromDer true for one that is not public.
    if (!equalsIgnoringCase(key.format, "DER")) {
        parsed = readPemKey(key.bytes, key.kind == kKeyPublic);
    } else {
        parsed = rsaFromDer(key.data(), key.size(), key.kind != kKeyPublic);
    }
    // The text may hold a key of another type, such as an EC key. It is freed here and reported
    // like no key at all; a key that is returned belongs to the caller.
    if (parsed && !EVP_PKEY_is_a(parsed, "RSA")) {
        EVP_PKEY_free(parsed);
        return nullptr;
    }
    return parsed;
}

bool initRsa(Context* context, CipherState& state, const ArgumentWindow& args, Value& result) {
    KeyRecord* key = keyInstanceArgument(context, args, 1);
    if (!key)
        return false;
    if (key->algorithm != kAlgorithmRsa) {
        context->throwIllegalArgument("key dont match Cipher Algorithm");
        return false;
    }
    EVP_PKEY* pkey = nullptr;
    // Tells a key borrowed from the /Key record from one parsed here. The borrowed one must not be
    // freed by this class, the parsed one must, both on failure below and later through `ownsKey`.
    bool owned = false;
    if (key->parsedKey) {
        if (!EVP_PKEY_is_a(key->parsedKey, "RSA")) {
            context->throwIllegalArgument(kInvalidKeyBang);
            return false;
        }
        pkey = key->parsedKey;
    } else {
        if (key->size() == 0) {
            context->throwIllegalArgument("do not support");
            return false;
        }
        pkey = parseRsaKey(*key);
        owned = true;
        if (!pkey) {
            context->throwIllegalArgument(kInvalidKeyBang);
            return false;
        }
    }
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    // Decryption and encryption each prepare the context for their own operation, and that has to
    // come before the OAEP settings. OpenSSL reports failure as zero or a negative number, so the
    // tests are for <= 0 and not for a false value.
    int started = pctx ? 1 : 0;
    if (pctx && state.operation == kDecryptMode)
        started = EVP_PKEY_decrypt_init(pctx);
    else if (pctx && state.operation == kEncryptMode)
        started = EVP_PKEY_encrypt_init(pctx);
    const char* failure = started <= 0 ? "Failed to init evp" : nullptr;
    // Only OAEP is set up on this context. The other paddings run through rsaRawOperation, which
    // gets its padding number from rsaPaddingKind at each call.
    if (!failure && !state.oaep.empty()) {
        // The same digest serves the OAEP label hash and MGF1. A peer that uses a different digest
        // for MGF1 cannot decrypt the result.
        const EVP_MD* md = oaepDigestByName(state.oaepDigest);
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) <= 0)
            failure = "Failed to Set RSA Padding";
        else if (EVP_PKEY_CTX_set_rsa_oaep_md(pctx, md) <= 0)
            failure = "Failed to set RSA oaep md";
        else if (EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) <= 0)
            failure = "Failed to set RSA mgf sha1";
    }
    if (failure) {
        // The context goes first, then the key if it was parsed here. A null context is allowed,
        // which covers the case where it could not be created.
        EVP_PKEY_CTX_free(pctx);
        if (owned)
            EVP_PKEY_free(pkey);
        context->throwIllegalArgument(failure);
        return false;
    }
    state.pkeyContext = pctx;
    state.key = pkey;
    state.ownsKey = owned;
    // Keeps the /Key value with the state: runRsa reads the key's kind from it again, and a
    // borrowed `pkey` belongs to its record.
    state.keyObject.v.assign(argumentOrEmpty(args, 1));
    state.initialised = true;
    result.setBool(1);
    return true;
}

bool initHmac(Context* context, CipherState& state, const ArgumentWindow& args, Value& result) {
    KeyRecord* key = keyInstanceArgument(context, args, 1);
    if (!key)
        return false;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // The context holds its own reference to the algorithm, so this one can be dropped at once;
    // null is accepted if the fetch failed.
    EVP_MAC_free(mac);
    // A writable array, because the parameter constructor takes a non-const pointer. The size 0
    // passed with it makes OpenSSL measure the string.
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    static const unsigned char kEmptyKey[1] = {0};  // an empty key still needs an address
    bool ready = ctx && EVP_MAC_init(ctx, key->data() ? key->data() : kEmptyKey, key->size(), params) == 1;
    // Failure is answered with false and no exception, unlike in initAes and initRsa. The
    // operation number plays no part for an HMAC.
    if (!ready) {
        EVP_MAC_CTX_free(ctx);
        result.setBool(0);
        return false;
    }
    state.hmac = ctx;
    state.initialised = true;
    result.setBool(1);
    return true;
}

// cipherInit calls this for the four plain digests alone, so the default branch stands for
// SHA-256.
DigestKind digestKindOf(int32_t algorithm) {
    switch (algorithm) {
    case kAlgorithmMd5: return DigestKind::md5;
    case kAlgorithmSha1: return DigestKind::sha1;
    case kAlgorithmSm3: return DigestKind::sm3;
    default: return DigestKind::sha256;
    }
}

MRVM_NATIVE(cipherInit) {
    auto* state = peerOf<CipherState>(context, receiver);
    if (!state)
        return;
    // An object is bound once. A second init would overwrite the OpenSSL contexts and key the
    // state already holds, so another key needs another object.
    if (state->initialised) {
        context->throwIllegalArgument("cipher already inited!");
        return;
    }
    int32_t operation = 0;
    valueToInt(argumentOrEmpty(args, 0), operation);
    state->operation = operation;
    switch (state->algorithm) {
    case kAlgorithmAes: initAes(context, *state, args, result); return;
    case kAlgorithmRsa: initRsa(context, *state, args, result); return;
    case kAlgorithmHmacSha256: initHmac(context, *state, args, result); return;
    case kAlgorithmMd5:
    case kAlgorithmSha1:
    case kAlgorithmSha256:
    case kAlgorithmSm3:
        // A plain digest looks at neither key nor IV argument. If it cannot be started the object
        // stays uninitialised and init answers false.
        state->digest = MessageDigest::start(digestKindOf(state->algorithm));
        state->initialised = state->digest != nullptr;
        result.setBool(state->initialised ? 1 : 0);
        return;
    default: context->throwIllegalArgument(kInvalidCipher); return;
    }
}

// ---------------------------------------------------------------------------
// Data

enum class DataCall { update, aad, transform, doFinal };

// One update of the AES context over the range, written to the end of
// `out`. False when OpenSSL fails.
bool aesUpdate(EVP_CIPHER_CTX* ctx, const uint8_t* data, size_t length, SecretBuffer& out) {
    // Also covers a null data argument, which arrives as a null pointer with length 0.
    if (length == 0)
        return true;
    int written = 0;
    // A block context may release bytes it buffered earlier: with 15 bytes waiting, one more byte
    // yields 16. One block beyond the input length is therefore enough room.
    uint8_t* target = out.reserve(length + kBlockBytes);
    bool ok = EVP_CipherUpdate(ctx, target, &written, data, static_cast<int>(length)) == 1;
    // Reserved bytes become part of `out` only through commit. After a failure whatever was
    // written is outside its contents, so it is cleansed here.
    if (ok)
        out.commit(static_cast<size_t>(written));
    else
        OPENSSL_cleanse(target, static_cast<size_t>(std::max(written, 0)));
    return ok;
}

// Sets the expected tag of a decryption: the last tag bytes of `held`,
// which must hold them all.
bool aesSetTag(Context* context, CipherState& state, const SecretBuffer& held) {
    const size_t tag = static_cast<size_t>(state.tagBytes);
    // Fewer held bytes than the tag length means the message was shorter than its own tag. The
    // cast drops const because the control call takes a plain pointer, though setting a tag just
    // reads it.
    if (held.size() < tag || EVP_CIPHER_CTX_ctrl(state.cipher, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag),
                                                 const_cast<uint8_t*>(held.data() + held.size() - tag)) != 1) {
        context->throwIllegalArgument("Set Tag Failed");
        return false;
    }
    return true;
}

// A failed decryption leaves no plaintext behind.
bool aesDecryptionFailed(Context* context, CipherState& state, SecretBuffer& out) {
    // Two buffers are wiped because a transform call writes to a buffer of its own, while
    // `pending` may hold plaintext from earlier update calls. For update and doFinal both names
    // mean the same buffer.
    out.wipe();
    state.pending.wipe();
    context->throwIllegalArgument(kDataFailed);
    return false;
}

// doFinal of a mode that held its whole input: CCM gets its message length
// before the additional data; then the one update and the finish.
bool aesFinishWhole(Context* context, CipherState& state, SecretBuffer& out) {
    EVP_CIPHER_CTX* ctx = state.cipher;
    const bool encrypt = state.operation == kEncryptMode;
    const bool ccm = state.mode == "ccm";
    SecretBuffer& held = state.heldInput;
    size_t length = held.size();
    // The tag is the end of the held input and must be set before the update, where CCM checks it.
    // With 40 held bytes and a 16-byte tag, the message is the first 24.
    if (!encrypt && state.tagBytes > 0) {
        if (!aesSetTag(context, state, held))
            return false;
        length -= static_cast<size_t>(state.tagBytes);
    }
    int ignored = 0;
    if (ccm) {
        // With neither input nor output address the call announces the total message length, which
        // CCM must know before it takes additional data.
        if (EVP_CipherUpdate(ctx, nullptr, &ignored, nullptr, static_cast<int>(length)) != 1) {
            context->throwIllegalArgument(kDataFailed);
            return false;
        }
        if (state.heldAad.size() && EVP_CipherUpdate(ctx, nullptr, &ignored, state.heldAad.data(),
                                                     static_cast<int>(state.heldAad.size())) != 1) {
            context->throwIllegalArgument("set AAD Failed");
            return false;
        }
    }
    // CCM makes and checks its tag in its one update, which an empty message
    // needs too, with an input address: none would mean the finish.
    static const uint8_t kNoBytes[1] = {0};
    bool updated = ccm && length == 0
                       ? EVP_CipherUpdate(ctx, out.reserve(kBlockBytes), &ignored, kNoBytes, 0) == 1
                       : aesUpdate(ctx, held.data(), length, out);
    // Wiped after the update, which reads from it, and before the result is tested, so the input
    // is gone on failure too.
    held.wipe();
    // A failed encryption just raises the exception, as its output holds no plaintext; a failed
    // decryption also wipes what it produced.
    if (!updated)
        return encrypt ? (context->throwIllegalArgument(kDataFailed), false) : aesDecryptionFailed(context, state, out);
    int finalBytes = 0;
    if (EVP_CipherFinal_ex(ctx, out.reserve(kBlockBytes), &finalBytes) != 1)
        return encrypt ? (context->throwIllegalArgument(kDataFailed), false) : aesDecryptionFailed(context, state, out);
    out.commit(static_cast<size_t>(finalBytes));
    return true;
}

// Runs the AES context over the range; the produced bytes are written to
// the end of `out`. False with the exception raised when OpenSSL fails.
// What a mode cannot take in pieces is held back until doFinal: a
// decryption's last tag bytes, and the whole input of CCM, XTS and the key
// wraps (CCM's additional data too), so any split gives the one-piece result.
bool runAes(Context* context, CipherState& state, DataCall call, const uint8_t* data, size_t length,
            SecretBuffer& out) {
    EVP_CIPHER_CTX* ctx = state.cipher;
    const bool encrypt = state.operation == kEncryptMode;
    // Refuses additional data and message data alike, so an AEAD context without an IV never
    // processes anything.
    if (state.missingIv) {
        context->throwIllegalArgument(kDataFailed);
        return false;
    }
    if (call == DataCall::aad) {
        // CCM needs the message length first, and that is known at doFinal, so the additional data
        // waits in `heldAad` until aesFinishWhole.
        if (state.holding == AesHolding::wholeInput && state.mode == "ccm") {
            state.heldAad.append(data, length);
            return true;
        }
        int ignored = 0;
        // A null output address marks the input as additional data. It is authenticated but yields
        // no bytes, hence the ignored count.
        if (length && EVP_CipherUpdate(ctx, nullptr, &ignored, data, static_cast<int>(length)) != 1) {
            context->throwIllegalArgument("set AAD Failed");
            return false;
        }
        return true;
    }
    const size_t tag = static_cast<size_t>(std::max(state.tagBytes, 0));
    SecretBuffer& held = state.heldInput;
    switch (state.holding) {
    case AesHolding::wholeInput:
        held.append(data, length);
        break;
    case AesHolding::tag: {
        // Everything but the last tag bytes seen so far is decrypted now.
        size_t total = held.size() + length;
        // Up to this point everything seen could still be the tag, so nothing may be decrypted
        // yet.
        if (total <= tag) {
            held.append(data, length);
            break;
        }
        // With a 16-byte tag, 10 bytes held and 20 new ones, 14 are ready: the 10 held, then 4 of
        // the new, and the last 16 stay. With 16 held and 4 new, 4 held bytes are ready and the
        // other 12 stay with the 4 new.
        size_t ready = total - tag;
        size_t fromHeld = std::min(held.size(), ready);
        size_t fromData = ready - fromHeld;
        // Held bytes arrived earlier, so they must go through the context before the new data.
        if (!aesUpdate(ctx, held.data(), fromHeld, out) || !aesUpdate(ctx, data, fromData, out)) {
            context->throwIllegalArgument(kDataFailed);
            return false;
        }
        // The new tail is collected in a separate buffer because part of it comes from `held`,
        // which is wiped before it is refilled. Afterwards `held` contains exactly the tag length.
        SecretBuffer kept;
        kept.append(held.data() + fromHeld, held.size() - fromHeld);
        kept.append(data + fromData, length - fromData);
        held.wipe();
        held.append(kept.data(), kept.size());
        break;
    }
    case AesHolding::none:
        if (!aesUpdate(ctx, data, length, out)) {
            context->throwIllegalArgument(kDataFailed);
            return false;
        }
        break;
    }
    if (call != DataCall::doFinal)
        return true;
    if (state.holding == AesHolding::wholeInput) {
        if (!aesFinishWhole(context, state, out))
            return false;
    } else {
        // The expected tag has to be in place before the finish compares it. A message shorter
        // than its tag fails here, and then nothing has been decrypted, because decryption starts
        // only once more than the tag length has been seen.
        if (state.holding == AesHolding::tag && !aesSetTag(context, state, held))
            return false;
        held.wipe();
        int finalBytes = 0;
        // Finishes the last block of a padded mode and, for an AEAD decryption, checks the tag.
        // Bad padding in ECB or CBC therefore takes the same failing path as a wrong tag.
        if (EVP_CipherFinal_ex(ctx, out.reserve(kBlockBytes), &finalBytes) != 1) {
            if (!encrypt)
                return aesDecryptionFailed(context, state, out);  // the tag did not check
            context->throwIllegalArgument(kDataFailed);
            return false;
        }
        out.commit(static_cast<size_t>(finalBytes));
    }
    // The tag exists only after the finish and is put behind the ciphertext, where decryption
    // looks for it. Twenty bytes under GCM with a 16-byte tag give 36 bytes in total.
    if (encrypt && tag) {
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag), out.reserve(tag)) != 1) {
            context->throwIllegalArgument("Failed to get GCM tag");
            return false;
        }
        out.commit(tag);
    }
    return true;
}

// One RSA operation on the range; the produced bytes go to `out`.
bool runRsa(Context* context, CipherState& state, const uint8_t* data, size_t length, SecretBuffer& out) {
    // An RSA operation on nothing is skipped, so doFinal with null data simply collects what
    // earlier update calls produced.
    if (length == 0)
        return true;
    if (!state.oaep.empty()) {
        if (state.operation != kEncryptMode && state.operation != kDecryptMode) {
            context->throwIllegalArgument("do not support");
            return false;
        }
        // Run twice: with a null target to learn the largest possible size, then for real. Sharing
        // the lambda keeps both calls on the same operation and input.
        auto run = [&](uint8_t* target, size_t* size) {
            return state.operation == kEncryptMode ? EVP_PKEY_encrypt(state.pkeyContext, target, size, data, length)
                                                   : EVP_PKEY_decrypt(state.pkeyContext, target, size, data, length);
        };
        size_t size = 0;
        if (run(nullptr, &size) <= 0) {
            context->throwIllegalArgument("encrypto error!");
            return false;
        }
        std::vector<uint8_t> produced(size);
        // The second call lowers `size` to the bytes really written, since a decrypted message is
        // shorter than the key. The append must use that value and not the vector's size.
        bool ok = run(produced.data(), &size) > 0;
        if (ok)
            out.append(produced.data(), size);
        // Cleanses the whole buffer, not just the used part, and does so on failure as well, since
        // it may hold decrypted bytes.
        OPENSSL_cleanse(produced.data(), produced.size());
        if (!ok)
            context->throwIllegalArgument("encrypto error!");
        return ok;
    }
    // Without OAEP the key's kind and the operation together choose the RSA primitive, and the
    // kind is stored in the /Key record.
    auto* key = peerOf<KeyRecord>(context, state.keyObject.v);
    if (!key)
        return false;
    RsaOperation operation;
    // Both kinds of key can run in both directions: what a private key encrypts, as in signing,
    // the public key decrypts again. Other kinds or operation numbers produce no bytes and still
    // count as success.
    if (key->kind == kKeyPrivate && state.operation == kDecryptMode)
        operation = RsaOperation::privateDecrypt;
    else if (key->kind == kKeyPrivate && state.operation == kEncryptMode)
        operation = RsaOperation::privateEncrypt;
    else if (key->kind == kKeyPublic && state.operation == kEncryptMode)
        operation = RsaOperation::publicEncrypt;
    else if (key->kind == kKeyPublic && state.operation == kDecryptMode)
        operation = RsaOperation::publicDecrypt;
    else
        return true;
    int padding = rsaPaddingKind(state);
    int size = rsaKeySize(state.key);
    if (size <= 0) {
        context->throwIllegalArgument(kRsaFailed);
        return false;
    }
    // One raw operation yields at most as many bytes as the key's modulus, 256 for a 2048-bit key.
    std::vector<uint8_t> produced(static_cast<size_t>(size));
    int n = rsaRawOperation(state.key, operation, padding, data, length, produced.data());
    // Zero is a valid result, an empty message; only a negative count means failure. Input is not
    // gathered between calls: two encrypting updates with a 2048-bit key are two operations, and
    // 512 bytes wait in `pending`.
    if (n >= 0)
        out.append(produced.data(), static_cast<size_t>(n));
    OPENSSL_cleanse(produced.data(), produced.size());
    if (n < 0) {
        context->throwIllegalArgument(kRsaFailed);
        return false;
    }
    return true;
}

// Feeds a digest or HMAC; on doFinal, the digest goes to `out`.
bool runDigest(Context* context, CipherState& state, DataCall call, const uint8_t* data, size_t length,
               SecretBuffer& out) {
    // A digest or HMAC context is used up by its final step, so feeding or finishing it a second
    // time is refused.
    if (state.finished) {
        context->throwIllegalArgument(kAlreadyFinal);
        return false;
    }
    if (length) {
        // After init one of the two is set: initHmac fills `hmac`, cipherInit fills `digest`.
        // Testing the HMAC first chooses between them.
        if (state.hmac)
            EVP_MAC_update(state.hmac, data, length);
        else
            state.digest->update(data, length);
    }
    if (call != DataCall::doFinal)
        return true;
    // Set before the final step is tried, so a failing one counts as the end too.
    state.finished = true;
    if (state.hmac) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        size_t macLength = 0;
        if (EVP_MAC_final(state.hmac, mac, &macLength, sizeof mac) == 1)
            out.append(mac, macLength);
        return true;
    }
    if (state.digest->finish())
        out.append(state.digest->result, state.digest->length);
    return true;
}

// The shared shape of update, updateAAD, transform and doFinal.
void cipherData(Context* context, Value& receiver, const ArgumentWindow& args, Value& result, DataCall call) {
    auto* state = peerOf<CipherState>(context, receiver);
    if (!state)
        return;
    // Set before anything can fail, so null is the answer of each path below that builds no array,
    // including one that succeeds with no output.
    if (call == DataCall::transform || call == DataCall::doFinal)
        setNullObject(result);
    const uint8_t* data = nullptr;
    size_t length = 0;
    // Null data is fine for update, transform and doFinal, where it means no further input; offset
    // and count are then not looked at.
    if (isNullArgument(args, 0)) {
        if (call == DataCall::aad) {
            context->throwNullPointer(nullptr);
            return;
        }
    } else {
        int32_t offset = 0;
        int32_t count = 0;
        valueToInt(argumentOrEmpty(args, 1), offset);
        valueToInt(argumentOrEmpty(args, 2), count);
        Array* array = checkArray(context, args, 0, kTagByte);
        if (!array)
            return;
        // Going through uint32_t turns a negative number into a large one: -1 becomes 4294967295
        // and fails the range test. Added up in 64 bits, the two cannot wrap. Offset 8 with count
        // 8 just fits an array of 16.
        uint64_t start = static_cast<uint32_t>(offset);
        uint64_t span = static_cast<uint32_t>(count);
        int64_t size = array->size();
        if (size < 0 || start + span > static_cast<uint64_t>(size)) {
            context->throwArrayRange(array, start, span);
            return;
        }
        // Points straight into the array's storage; the bytes are not copied before the cipher
        // reads them.
        data = static_cast<const uint8_t*>(array->storage) + start;
        length = span;
    }
    if (!state->initialised) {
        context->throwIllegalArgument(kNotInit);
        return;
    }
    SecretBuffer produced;
    bool ok;
    switch (state->algorithm) {
    case kAlgorithmAes:
        // transform hands its output back at once, so it writes to a buffer of its own and leaves
        // `pending` alone.
        if (call == DataCall::transform) {
            produced.setSensitive(state->operation != kEncryptMode);
            ok = runAes(context, *state, call, data, length, produced);
            break;
        }
        {
            // update and doFinal write to the end of the pending output.
            size_t before = state->pending.size();
            ok = runAes(context, *state, call, data, length, state->pending);
            if (ok && call == DataCall::update)
                result.setInt(static_cast<int32_t>(state->pending.size() - before));
            // Returns everything collected since init, with the output of earlier updates in
            // front. With nothing collected the result stays null.
            if (ok && call == DataCall::doFinal && state->pending.size())
                context->newArray(kTagByte, state->pending.data(), state->pending.size(), result);
        }
        return;
    case kAlgorithmRsa:
        if (call == DataCall::aad) {
            context->throwIllegalArgument("This operation is not supported");
            return;
        }
        ok = runRsa(context, *state, data, length, produced);
        break;
    case kAlgorithmMd5:
    case kAlgorithmSha1:
    case kAlgorithmSha256:
    case kAlgorithmSm3:
    case kAlgorithmHmacSha256:
        if (call == DataCall::aad) {
            context->throwIllegalArgument("This operation is not supported");
            return;
        }
        ok = runDigest(context, *state, call, data, length, produced);
        // A digest goes directly into its array and does not pass through `pending`. transform
        // feeds the digest as update does, but its result stays the null set above.
        if (ok && call == DataCall::doFinal)
            context->newArray(kTagByte, produced.data(), produced.size(), result);
        if (ok && call == DataCall::update)
            result.setInt(1);
        return;
    default: context->throwIllegalArgument(kInvalidCipher); return;
    }
    // What arrives here is an AES transform or one of the RSA calls; the other cases have returned
    // with their own results.
    if (!ok || call == DataCall::aad)
        return;
    switch (call) {
    case DataCall::update:
        // Each RSA update leaves a finished block in `pending`, and doFinal adds its own block
        // before returning them together.
        state->pending.append(produced.data(), produced.size());
        result.setInt(static_cast<int32_t>(produced.size()));
        break;
    case DataCall::transform:
        if (produced.size())
            context->newArray(kTagByte, produced.data(), produced.size(), result);
        break;
    case DataCall::doFinal:
        // Appended even when empty, so that one test of `pending` covers a doFinal without data of
        // its own.
        state->pending.append(produced.data(), produced.size());
        if (state->pending.size())
            context->newArray(kTagByte, state->pending.data(), state->pending.size(), result);
        break;
    case DataCall::aad: break;
    }
}

MRVM_NATIVE(cipherUpdate) { cipherData(context, receiver, args, result, DataCall::update); }
MRVM_NATIVE(cipherUpdateAAD) { cipherData(context, receiver, args, result, DataCall::aad); }
MRVM_NATIVE(cipherTransform) { cipherData(context, receiver, args, result, DataCall::transform); }
MRVM_NATIVE(cipherDoFinal) { cipherData(context, receiver, args, result, DataCall::doFinal); }

// ---------------------------------------------------------------------------
// Queries and lifecycle

MRVM_NATIVE(cipherNewInstance) {
    auto* state = peerOf<CipherState>(context, receiver);
    if (!state)
        return;
    if (state->algorithm <= 0) {
        context->throwIllegalArgument(kInvalidCipher);
        return;
    }
    // Just the algorithm number passes to the new object. Key, data and progress stay behind, and
    // the new one needs its own init.
    newCipherObject(context, std::make_unique<CipherState>(state->algorithm), result);
}

// The receiver's cipher once init has run; null with the exception raised
// otherwise.
CipherState* initialisedCipher(Context* context, const Value& receiver) {
    auto* state = peerOf<CipherState>(context, receiver);
    // A missing state passes through as null without this exception, so callers have a single null
    // test for both cases.
    if (state && !state->initialised) {
        context->throwIllegalArgument(kNotInit);
        return nullptr;
    }
    return state;
}

MRVM_NATIVE(cipherGetIV) {
    auto* state = initialisedCipher(context, receiver);
    if (!state)
        return;
    // A null name marks an algorithm number this class does not know, so the lookup doubles as a
    // validity test.
    if (!cryptoAlgorithmName(state->algorithm)) {
        context->throwIllegalArgument(kInvalidCipher);
        return;
    }
    setNullObject(result);
}

MRVM_NATIVE(cipherGetOutputSize) {
    auto* state = initialisedCipher(context, receiver);
    if (!state)
        return;
    int32_t size;
    switch (state->algorithm) {
    // For AES this is the output waiting for doFinal at this moment, not a forecast: the last
    // block and the tag are still to come.
    case kAlgorithmAes: size = static_cast<int32_t>(state->pending.size()); break;
    case kAlgorithmRsa: size = 256; break;
    case kAlgorithmMd5: size = 16; break;
    case kAlgorithmHmacSha256: size = 64; break;
    case kAlgorithmSha1: size = 20; break;
    case kAlgorithmSha256:
    case kAlgorithmSm3: size = 32; break;
    default: context->throwIllegalArgument(kInvalidCipher); return;
    }
    result.setInt(size);
}

MRVM_NATIVE(cipherGetBlockSize) {
    auto* state = peerOf<CipherState>(context, receiver);
    if (!state)
        return;
    // Asks nothing of init, so this query also works on a fresh object, unlike getOutputSize and
    // getIV.
    if (!cryptoAlgorithmName(state->algorithm)) {
        context->throwIllegalArgument(kInvalidCipher);
        return;
    }
    bool block = state->algorithm == kAlgorithmAes || state->algorithm == kAlgorithmRsa;
    result.setInt(block ? 8192 : 0);
}

MRVM_NATIVE(cipherGetAlgorithm) {
    auto* state = peerOf<CipherState>(context, receiver);
    if (!state)
        return;
    // The name comes from the algorithm number alone, without the mode or padding of the
    // transformation.
    const char* name = cryptoAlgorithmName(state->algorithm);
    if (!name) {
        context->throwIllegalArgument(kInvalidCipher);
        return;
    }
    result.setString(name, std::strlen(name));
}

MRVM_NATIVE(cipherFinalize) {
    CipherState* state = nullptr;
    // The state is deleted only if takePeer hands it over. This is the counterpart of
    // newCipherObject, which gave it to the object.
    if (takePeer(context, receiver, state))
        delete state;
}

constexpr uint16_t kStatic = kNativeStatic;
constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Cipher
constexpr const char* kCipherFields[] = {"internalhandle"};
constexpr NativeMethodSpec kCipherEntries[] = {
    {"Cipher.getInstance", cipherGetInstance, kStatic},  // S0
    {"Cipher.registryCipher", cipherRegistryCipher, kStatic},  // S1
    {"Cipher.getSupportAlgorithms", cipherGetSupportAlgorithms, kStatic},  // S2
    {"Cipher.newInstance", cipherNewInstance, 0},  // I0
    {"Cipher.init", cipherInit, 0},  // I1
    {"Cipher.update", cipherUpdate, 0},  // I2
    {"Cipher.updateAAD", cipherUpdateAAD, 0},  // I3
    {"Cipher.transform", cipherTransform, 0},  // I4
    {"Cipher.doFinal", cipherDoFinal, 0},  // I5
    {"Cipher.getIV", cipherGetIV, 0},  // I6
    {"Cipher.getOutputSize", cipherGetOutputSize, 0},  // I7
    {"Cipher.getBlockSize", cipherGetBlockSize, 0},  // I8
    {"Cipher.getAlgorithm", cipherGetAlgorithm, 0},  // I9
    {"Cipher.finalize", cipherFinalize, kFinalizer},  // I10
};
// The first two are the operations the data calls act on. WRAP_MODE and UNWRAP_MODE can be passed
// to init as well, but initAes answers them with false; key wrapping in AES is chosen through the
// "wrap" modes instead.
constexpr NativeConstantSpec kCipherConstants[] = {
    intConstant("ENCRYPT_MODE", 1),
    intConstant("DECRYPT_MODE", 2),
    intConstant("WRAP_MODE", 3),
    intConstant("UNWRAP_MODE", 4),
};

} // namespace

// Stands outside the unnamed namespace so that other code can link to it. constinit guarantees
// that the table is ready before any dynamic initialization runs, so start-up order does not
// matter to its users.
constinit const NativeClassEntries cipherNatives = {
    .path = "/Cipher",
    .fields = kCipherFields,
    .entries = kCipherEntries,
    .constants = kCipherConstants,
    .peerType = &peerTypeOf<CipherState>,
};

} // namespace mrvm
