// /X509Certificate: an X.509 certificate read from PEM (a byte range or a
// file), with its fields, DER encoding, text form, public key and signature
// and validity checks, all through OpenSSL's X.509 support. Field cell 0
// holds the X509 pointer itself, owned by the object.
#include "natives/crypto/crypto_classes.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "natives/crypto/key_access.h"
#include "natives/support/native.h"
#include "natives/text/time_text.h"
#include "platform/paths.h"
#include "runtime/core/array.h"
#include "runtime/core/context.h"
#include "runtime/core/native_tables.h"
#include "runtime/core/support.h"

namespace mrvm {

namespace {

constexpr const char* kNotCertificateText = "not a X.509 Certificate data";
constexpr int kKeyUsageFlags = 9;

void setText(Value& result, const char* text, size_t length) {
    result.setString(text, length);
}

// The contents of a memory BIO as a string result; the BIO is freed.
void setBioText(Value& result, BIO* out) {
    char* text = nullptr;
    long length = BIO_get_mem_data(out, &text);
    setText(result, text ? text : "", length > 0 ? static_cast<size_t>(length) : 0);
    BIO_free(out);
}

// Reads the first certificate of the BIO into the receiver (freeing one it
// held); raises "not a X.509 Certificate data" when there is none. The BIO is freed.
void readCertificate(Context* context, Value& receiver, BIO* in, Value& result) {
    Value* cell = peerCellOf<X509>(context, receiver);
    if (!cell) {
        BIO_free(in);
        return;
    }
    X509* certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    X509_free(static_cast<X509*>(peerIn(*cell)));
    cell->setLong(reinterpret_cast<int64_t>(certificate));
    if (!certificate) {
        ERR_clear_error();
        context->throwIllegalArgument(kNotCertificateText);
        return;
    }
    result.assign(receiver);
}

// Milliseconds since 1970 of a certificate time (UTC); 0 when absent or malformed.
int64_t asn1TimeToMillis(const ASN1_TIME* time) {
    std::tm fields{};
    if (!time || ASN1_TIME_to_tm(time, &fields) != 1)
        return 0;
    return dateFieldsToMillis(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                              fields.tm_min, fields.tm_sec, 0, 0);
}

// The certificate's period holds now: its start is not after now and its end is.
bool validNow(const X509* certificate) {
    const ASN1_TIME* start = X509_get0_notBefore(certificate);
    const ASN1_TIME* end = X509_get0_notAfter(certificate);
    return start && end && X509_cmp_time(start, nullptr) < 0 && X509_cmp_time(end, nullptr) > 0;
}

// A name in OpenSSL's one-line form, or null.
void setName(const X509_NAME* name, Value& result) {
    char* text = name ? X509_NAME_oneline(name, nullptr, 0) : nullptr;
    if (!text) {
        setNullObject(result);
        return;
    }
    setText(result, text, std::strlen(text));
    OPENSSL_free(text);
}

// The EVP_PK (key type), EVP_PKT (uses) and EVP_PKS (signer's key type)
// bits of a certificate with its key, as OpenSSL has always classed them.
int32_t certificateType(const X509* certificate, const EVP_PKEY* key) {
    int32_t type = 0;
    switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA: type = EVP_PK_RSA | EVP_PKT_SIGN | EVP_PKT_ENC; break;
    case EVP_PKEY_RSA_PSS: type = EVP_PK_RSA | EVP_PKT_SIGN; break;
    case EVP_PKEY_DSA: type = EVP_PK_DSA | EVP_PKT_SIGN; break;
    case EVP_PKEY_EC: type = EVP_PK_EC | EVP_PKT_SIGN | EVP_PKT_EXCH; break;
    case EVP_PKEY_ED448:
    case EVP_PKEY_ED25519: type = EVP_PKT_SIGN; break;
    case EVP_PKEY_DH: type = EVP_PK_DH | EVP_PKT_EXCH; break;
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512: type = EVP_PKT_EXCH | EVP_PKT_SIGN; break;
    default: break;
    }
    int signer = 0;
    int signature = X509_get_signature_nid(certificate);
    if (signature && OBJ_find_sigid_algs(signature, nullptr, &signer)) {
        switch (signer) {
        case NID_rsaEncryption:
        case NID_rsa: type |= EVP_PKS_RSA; break;
        case NID_dsa:
        case NID_dsa_2: type |= EVP_PKS_DSA; break;
        case NID_X9_62_id_ecPublicKey: type |= EVP_PKS_EC; break;
        default: break;
        }
    }
    return type;
}

X509* certificateOf(Context* context, const Value& receiver) {
    return peerOf<X509>(context, receiver);
}

// ---------------------------------------------------------------------------
// Handlers

// X509Certificate(bytes, offset, length): a PEM certificate in the range.
MRVM_NATIVE(x509FromBytes) {
    if (isNullArgument(args, 0)) {
        context->throwNullPointer(nullptr);
        return;
    }
    int32_t offset;
    int32_t length;
    if (!checkInt(context, args, 1, offset) || !checkInt(context, args, 2, length))
        return;
    Array* array = checkArrayRange(context, argumentOrEmpty(args, 0), static_cast<uint64_t>(int64_t{offset}),
                                   static_cast<uint64_t>(int64_t{length}));
    if (!array)
        return;
    BIO* in = BIO_new_mem_buf(static_cast<const unsigned char*>(array->storage) + offset, length);
    if (!in) {
        context->throwIllegalArgument(kNotCertificateText);
        return;
    }
    readCertificate(context, receiver, in, result);
}

// X509Certificate(path): a PEM certificate in the file.
MRVM_NATIVE(x509FromFile) {
    std::string_view path;
    if (!checkString(context, args, 0, path))
        return;
    std::string onDisk;
    BIO* in = platform::systemPath(path, onDisk) ? BIO_new_file(onDisk.c_str(), "r") : nullptr;
    if (!in) {
        context->throwIllegalArgument(kNotCertificateText);
        return;
    }
    readCertificate(context, receiver, in, result);
}

MRVM_NATIVE(x509GetType) {
    if (X509* certificate = certificateOf(context, receiver)) {
        EVP_PKEY* key = X509_get0_pubkey(certificate);
        result.setInt(key ? certificateType(certificate, key) : 0);
    }
}

MRVM_NATIVE(x509GetEncoded) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    BIO* out = BIO_new(BIO_s_mem());
    if (!out || i2d_X509_bio(out, certificate) != 1) {
        BIO_free(out);
        context->throwIllegalArgument("Failed to encode X509 certificate");
        return;
    }
    char* der = nullptr;
    long length = BIO_get_mem_data(out, &der);
    context->newArray(kTagByte, der, length > 0 ? static_cast<uint64_t>(length) : 0, result);
    BIO_free(out);
}

// The signature checks with the key parsed from a certificate; the
// answer is a bool result or an exception.
void verifyWithKey(Context* context, const Value& receiver, const ArgumentWindow& args, Value& result) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    KeyRecord* key = keyArgument(context, args, 0);
    if (!key)
        return;
    if (!key->parsedKey) {
        context->throwIllegalArgument("Invalid Key");
        return;
    }
    result.setBool(X509_verify(certificate, key->parsedKey) == 1);
}

MRVM_NATIVE(x509Verify) {
    verifyWithKey(context, receiver, args, result);
}

// verify(key, provider): the provider is not used.
MRVM_NATIVE(x509VerifyWithProvider) {
    verifyWithKey(context, receiver, args, result);
}

MRVM_NATIVE(x509ToString) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) {
        setNullObject(result);
        return;
    }
    X509_print_ex(out, certificate, XN_FLAG_COMPAT, X509_FLAG_COMPAT);
    setBioText(result, out);
}

// checkValidity(): the period holds at the current time.
MRVM_NATIVE(x509CheckValidity) {
    if (X509* certificate = certificateOf(context, receiver))
        result.setBool(validNow(certificate));
}

// checkValidity(time): the same; the argument is not read.
MRVM_NATIVE(x509CheckValidityAt) {
    if (X509* certificate = certificateOf(context, receiver))
        result.setBool(validNow(certificate));
}

MRVM_NATIVE(x509GetVersion) {
    if (X509* certificate = certificateOf(context, receiver))
        result.setLong(X509_get_version(certificate));
}

MRVM_NATIVE(x509GetSerialNumber) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    char* hex = number ? BN_bn2hex(number) : nullptr;
    BN_free(number);
    if (!hex) {
        setNullObject(result);
        return;
    }
    setText(result, hex, std::strlen(hex));
    OPENSSL_free(hex);
}

MRVM_NATIVE(x509GetIssuerDN) {
    if (X509* certificate = certificateOf(context, receiver))
        setName(X509_get_issuer_name(certificate), result);
}

MRVM_NATIVE(x509GetSubjectDN) {
    if (X509* certificate = certificateOf(context, receiver))
        setName(X509_get_subject_name(certificate), result);
}

MRVM_NATIVE(x509GetNotBefore) {
    if (X509* certificate = certificateOf(context, receiver))
        result.setLong(asn1TimeToMillis(X509_get0_notBefore(certificate)));
}

MRVM_NATIVE(x509GetNotAfter) {
    if (X509* certificate = certificateOf(context, receiver))
        result.setLong(asn1TimeToMillis(X509_get0_notAfter(certificate)));
}

MRVM_NATIVE(x509GetSignature) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    int length = signature ? ASN1_STRING_length(signature) : 0;
    context->newArray(kTagByte, signature ? ASN1_STRING_get0_data(signature) : nullptr,
                      length > 0 ? static_cast<uint64_t>(length) : 0, result);
}

MRVM_NATIVE(x509GetSigAlgName) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    const char* name = OBJ_nid2ln(X509_get_signature_nid(certificate));
    if (name)
        setText(result, name, std::strlen(name));
    else
        setNullObject(result);
}

MRVM_NATIVE(x509GetSigAlgOID) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, certificate);
    const ASN1_OBJECT* object = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    char text[256];
    int length = object ? OBJ_obj2txt(text, sizeof text, object, 1) : 0;
    if (length > 0)
        setText(result, text, std::strlen(text));
    else
        setNullObject(result);
}

// Nine flags: digitalSignature, nonRepudiation, keyEncipherment,
// dataEncipherment, keyAgreement, keyCertSign, cRLSign, encipherOnly,
// decipherOnly; all true without the key-usage extension.
MRVM_NATIVE(x509GetKeyUsage) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    uint8_t flags[kKeyUsageFlags];
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    if (!usage) {
        std::memset(flags, 1, sizeof flags);
    } else {
        int length = ASN1_STRING_length(usage);
        const unsigned char* bits = ASN1_STRING_get0_data(usage);
        unsigned first = length > 0 ? bits[0] : 0;
        unsigned second = length > 1 ? bits[1] : 0;
        for (int i = 0; i < 8; i++)
            flags[i] = (first >> (7 - i)) & 1;
        flags[8] = (second >> 7) & 1;
        ASN1_BIT_STRING_free(usage);
    }
    context->newArray(kTagBool, flags, sizeof flags, result);
}

// -1 without the basic-constraints extension, else its CA flag as decoded (0 or 255).
MRVM_NATIVE(x509GetBasicConstraints) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr));
    result.setInt(constraints ? constraints->ca : -1);
    BASIC_CONSTRAINTS_free(constraints);
}

// A new public RSA /Key holding the certificate's parsed key, whatever its type.
MRVM_NATIVE(x509GetPublicKey) {
    X509* certificate = certificateOf(context, receiver);
    if (!certificate)
        return;
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key || EVP_PKEY_up_ref(key) != 1) {
        setNullObject(result);
        return;
    }
    auto* record = new KeyRecord(kAlgorithmRsa, kKeyPublic);
    record->parsedKey = key;
    newKeyObject(context, record, result);
}

MRVM_NATIVE(x509Finalize) {
    X509* certificate;
    if (takePeer(context, receiver, certificate))
        X509_free(certificate);
}

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /X509Certificate
constexpr const char* kX509CertificateFields[] = {"internalhandle"};
constexpr NativeMethodSpec kX509CertificateEntries[] = {
    {"X509Certificate.X509Certificate(/byte[],/int,/int)", x509FromBytes, 0},  // I0
    {"X509Certificate.X509Certificate(/String)", x509FromFile, 0},  // I1
    {"X509Certificate.getType", x509GetType, 0},  // I2
    {"X509Certificate.getEncoded", x509GetEncoded, 0},  // I3
    {"X509Certificate.verify(/Key)", x509Verify, 0},  // I4
    {"X509Certificate.verify(/Key,/String)", x509VerifyWithProvider, 0},  // I5
    {"X509Certificate.toString", x509ToString, 0},  // I6
    {"X509Certificate.checkValidity()", x509CheckValidity, 0},  // I7
    {"X509Certificate.checkValidity(/long)", x509CheckValidityAt, 0},  // I8
    {"X509Certificate.getVersion", x509GetVersion, 0},  // I9
    {"X509Certificate.getSerialNumber", x509GetSerialNumber, 0},  // I10
    {"X509Certificate.getIssuerDN", x509GetIssuerDN, 0},  // I11
    {"X509Certificate.getSubjectDN", x509GetSubjectDN, 0},  // I12
    {"X509Certificate.getNotBefore", x509GetNotBefore, 0},  // I13
    {"X509Certificate.getNotAfter", x509GetNotAfter, 0},  // I14
    {"X509Certificate.getSignature", x509GetSignature, 0},  // I15
    {"X509Certificate.getSigAlgName", x509GetSigAlgName, 0},  // I16
    {"X509Certificate.getSigAlgOID", x509GetSigAlgOID, 0},  // I17
    {"X509Certificate.getKeyUsage", x509GetKeyUsage, 0},  // I18
    {"X509Certificate.getBasicConstraints", x509GetBasicConstraints, 0},  // I19
    {"X509Certificate.getPublicKey", x509GetPublicKey, 0},  // I20
    {"X509Certificate.finalize", x509Finalize, kFinalizer},  // I21
};

} // namespace

constinit const NativeClassEntries x509CertificateNatives = {
    .path = "/X509Certificate",
    .fields = kX509CertificateFields,
    .entries = kX509CertificateEntries,
    .peerType = &peerTypeOf<X509>,
};

} // namespace mrvm
