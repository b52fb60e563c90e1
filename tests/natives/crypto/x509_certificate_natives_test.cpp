// /X509Certificate against the openssl command line: the text form, serial,
// names, DER, fields and extensions, dates under two time zones, validity,
// the public key and the inputs refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>

#include "tests/natives/crypto/crypto_natives_fixture.h"

namespace mrvm::test {
namespace {

// Valid from 2020-01-01 to 2021-01-01 UTC, so it has expired under any present clock; the tests
// use those dates and its extensions as constants.
constexpr const char* kExpiredFixture = MRVM_CRYPTO_DATA "/expired_cert.pem";

class X509Natives : public CryptoNatives {
protected:
    // A self-signed certificate valid now, with the extensions of section
    // `extensions` (none when empty) of a small configuration.
    void makeCertificate(const std::string& name, const std::string& extensions) {
        // Both sections are written on every call, so -extensions can always name one. CA:TRUE
        // carries no path length, which the constraints test expects to read as 255, and prompt =
        // no makes openssl take the names from [dn] instead of asking.
        writeFile("req.cnf",
                  "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nC = CN\nO = Merle Test\nCN = now.example\n"
                  "[ca]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = keyCertSign, cRLSign\n[none]\n");
        // The serial is nine bytes long, too wide for a 64-bit integer, so it only survives as a
        // big number. -nodes leaves the key file without a passphrase, and the dates test counts
        // on the 30 days.
        openssl("req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                ".pem -days 30 -set_serial 0x1234567890ABCDEF01 -config req.cnf -extensions " +
                (extensions.empty() ? "none" : extensions));
    }
    // For files that must load: a raise fails the test with the file's name. Tests of refused
    // input call the constructor themselves.
    Value& certificate(const std::string& file) {
        Value& made = instanceOf("/X509Certificate");
        call(x509CertificateNatives, "X509Certificate.X509Certificate(/String)", made, {file});
        EXPECT_EQ(raised(), "") << file;
        return made;
    }
    std::string text(Value& certificate, const char* name) {
        return textOf(call(x509CertificateNatives, name, certificate));
    }
};

TEST_F(X509Natives, TextFormsAndEncodingMatchOpenssl) {
    makeCertificate("now", "ca");
    // Copied beside now.pem so that openssl, which is given bare file names here, finds both.
    std::filesystem::copy_file(kExpiredFixture, path("fixture.pem"));
    for (const char* file : {"now.pem", "fixture.pem"}) {
        SCOPED_TRACE(file);
        Value& made = certificate(path(file));
        std::string in = std::string(" -in ") + file;
        // The compat option prints names on one line with slashes, as in /C=CN/O=Merle
        // Test/CN=now.example, which is the form the natives answer.
        EXPECT_EQ(text(made, "X509Certificate.toString"), openssl("x509 -noout -text -nameopt compat" + in));
        EXPECT_EQ("serial=" + text(made, "X509Certificate.getSerialNumber") + "\n", openssl("x509 -noout -serial" + in));
        EXPECT_EQ("issuer=" + text(made, "X509Certificate.getIssuerDN") + "\n",
                  openssl("x509 -noout -issuer -nameopt compat" + in));
        EXPECT_EQ("subject=" + text(made, "X509Certificate.getSubjectDN") + "\n",
                  openssl("x509 -noout -subject -nameopt compat" + in));
        EXPECT_EQ(bytesOf(call(x509CertificateNatives, "X509Certificate.getEncoded", made)),
                  openssl("x509 -outform DER" + in));
        // X.509 numbers its versions from zero in the encoding, so a version 3 certificate answers
        // 2.
        EXPECT_EQ(longOf(call(x509CertificateNatives, "X509Certificate.getVersion", made)), 2);
        EXPECT_EQ(intOf(call(x509CertificateNatives, "X509Certificate.getType", made)), 0x131);
        EXPECT_EQ(text(made, "X509Certificate.getSigAlgName"), "sha256WithRSAEncryption");
        EXPECT_EQ(text(made, "X509Certificate.getSigAlgOID"), "1.2.840.113549.1.1.11");
        // The signature is the last element of a certificate's DER, and an RSA signature is as
        // long as the modulus: 2048 bits give 256 bytes, so the tail of the file must equal the
        // native's answer.
        std::string der = openssl("x509 -outform DER" + in);
        std::string signature = bytesOf(call(x509CertificateNatives, "X509Certificate.getSignature", made));
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_EQ(der.substr(der.size() - 256), signature);
    }
    Value& now = certificate(path("now.pem"));
    EXPECT_EQ(text(now, "X509Certificate.getSerialNumber"), "1234567890ABCDEF01");
    EXPECT_EQ(text(now, "X509Certificate.getIssuerDN"), "/C=CN/O=Merle Test/CN=now.example");
}

// Certificate times are UTC: the same milliseconds under any local zone.
TEST_F(X509Natives, DatesAreMillisecondsSince1970WhateverTheZone) {
    makeCertificate("now", "");
    std::string start = openssl("x509 -noout -startdate -in now.pem");  // notBefore=Dec 15 01:30:00 2026 GMT
    // Zeroed first because strptime sets only the fields its format names.
    std::tm fields{};
    ASSERT_NE(strptime(start.c_str(), "notBefore=%b %d %H:%M:%S %Y GMT", &fields), nullptr) << start;
    // timegm reads the fields as UTC whatever TZ says, where mktime would apply the local zone.
    int64_t startMillis = int64_t{timegm(&fields)} * 1000;
    // The value is copied because setenv may invalidate the pointer getenv gave; after that the
    // pointer only tells whether TZ was set at all.
    const char* saved = getenv("TZ");
    std::string previous = saved ? saved : "";
    // One zone lies east of UTC and one west. If local time leaked in, the fixture's January dates
    // would be off by 8 hours in one and 5 in the other.
    for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ before the natives run.
        tzset();
        Value& fixture = certificate(kExpiredFixture);
        // The two dates are midnight UTC at the start of 2020 and of 2021, 366 days of 86400000 ms
        // apart.
        EXPECT_EQ(longOf(call(x509CertificateNatives, "X509Certificate.getNotBefore", fixture)), 1577836800000);
        EXPECT_EQ(longOf(call(x509CertificateNatives, "X509Certificate.getNotAfter", fixture)), 1609459200000);
        Value& now = certificate(path("now.pem"));
        EXPECT_EQ(longOf(call(x509CertificateNatives, "X509Certificate.getNotBefore", now)), startMillis);
        // The product is 2592000000, beyond a 32-bit int, so the first factor is widened.
        EXPECT_EQ(longOf(call(x509CertificateNatives, "X509Certificate.getNotAfter", now)),
                  startMillis + int64_t{30} * 86400 * 1000);
    }
    // Later tests in this process must find the zone as it was, and an unset TZ is not the same as
    // an empty one.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(X509Natives, ValidityIsTheCurrentTimeInThePeriod) {
    makeCertificate("now", "");
    Value& now = certificate(path("now.pem"));
    Value& expired = certificate(kExpiredFixture);
    // The argument does not choose the time that is checked: 1577836800000 is the expired
    // certificate's own first moment, yet the answer is still false.
    for (int64_t argument : {int64_t{0}, int64_t{1577836800000}, int64_t{-1}}) {
        EXPECT_TRUE(boolOf(call(x509CertificateNatives, "X509Certificate.checkValidity(/long)", now, {argument})));
        EXPECT_FALSE(
            boolOf(call(x509CertificateNatives, "X509Certificate.checkValidity(/long)", expired, {argument})));
    }
    EXPECT_TRUE(boolOf(call(x509CertificateNatives, "X509Certificate.checkValidity()", now)));
    EXPECT_FALSE(boolOf(call(x509CertificateNatives, "X509Certificate.checkValidity()", expired)));
}

TEST_F(X509Natives, KeyUsageAndBasicConstraintsFromTheExtensions) {
    makeCertificate("ca", "ca");
    makeCertificate("plain", "none");
    struct Case {
        std::string file;
        std::string usage;  // nine flags
        int constraints;
    };
    // Each flag is one byte at the index of its KeyUsage bit, so keyCertSign and cRLSign set bytes
    // 5 and 6. The lengths are explicit because the literals contain zero bytes, at which a plain
    // C string would end. A certificate without the extensions answers nine set flags and -1.
    const Case cases[] = {
        {path("ca.pem"), std::string("\0\0\0\0\0\1\1\0\0", 9), 255},
        {path("plain.pem"), std::string(9, '\1'), -1},
        {kExpiredFixture, std::string("\1\0\1\0\0\0\0\0\1", 9), 0},  // digitalSignature, keyEncipherment, decipherOnly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Value& made = certificate(c.file);
        EXPECT_EQ(bytesOf(call(x509CertificateNatives, "X509Certificate.getKeyUsage", made)), c.usage);
        EXPECT_EQ(intOf(call(x509CertificateNatives, "X509Certificate.getBasicConstraints", made)), c.constraints);
    }
}

TEST_F(X509Natives, PublicKeyVerifiesItsOwnSignatureOnly) {
    makeCertificate("now", "ca");
    Value& now = certificate(path("now.pem"));
    Value& expired = certificate(kExpiredFixture);
    Value& key = call(x509CertificateNatives, "X509Certificate.getPublicKey", now);
    ASSERT_TRUE(isObject(key));
    EXPECT_EQ(textOf(call(keyNatives, "Key.getAlgorithm", key)), "RSA");
    EXPECT_EQ(intOf(call(keyNatives, "Key.length", key)), 0);
    EXPECT_TRUE(boolOf(call(x509CertificateNatives, "X509Certificate.verify(/Key)", now, {key})));
    // The string argument may be any text here; the answer is the same as without it.
    EXPECT_TRUE(boolOf(call(x509CertificateNatives, "X509Certificate.verify(/Key,/String)", now, {key, "x"})));
    EXPECT_FALSE(boolOf(call(x509CertificateNatives, "X509Certificate.verify(/Key)", expired, {key})));
    // Its own key verifies the expired certificate, so the refusal above comes from the wrong key
    // and not from the dates.
    Value& expiredKey = call(x509CertificateNatives, "X509Certificate.getPublicKey", expired);
    EXPECT_TRUE(boolOf(call(x509CertificateNatives, "X509Certificate.verify(/Key)", expired, {expiredKey})));

    call(x509CertificateNatives, "X509Certificate.verify(/Key)", now, {newKey("RSA", 1)});
    EXPECT_EQ(raised(), "/IllegalArgumentException Invalid Key");
    // A bare instance whose constructor never ran is refused with another message than a
    // constructed key that does not fit.
    call(x509CertificateNatives, "X509Certificate.verify(/Key)", now, {instanceOf("/Key")});
    EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
}

TEST_F(X509Natives, OnlyPemCertificatesAreRead) {
    std::string pem = readFile(kExpiredFixture);
    std::filesystem::copy_file(kExpiredFixture, path("fixture.pem"));
    std::string der = openssl("x509 -in fixture.pem -outform DER");
    writeFile("fixture.der", der);

    Value& fromRange = instanceOf("/X509Certificate");
    // "junk\n" is 5 bytes, which is the offset passed below, and the length stops before "tail",
    // so the range must select exactly the PEM text.
    std::string padded = "junk\n" + pem + "tail";
    call(x509CertificateNatives, "X509Certificate.X509Certificate(/byte[],/int,/int)", fromRange,
         {bytes(padded), 5, static_cast<int>(pem.size())});
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(bytesOf(call(x509CertificateNatives, "X509Certificate.getEncoded", fromRange)), der);

    struct Case {
        const char* what;
        Arg data;
        int offset;
        int length;
        const char* raises;
    };
    Value& derArray = bytes(der);
    // The cut block ends after 200 bytes, before its END line. The last range starts at 10 and
    // still asks for the full size, so it runs 10 bytes over.
    const Case cases[] = {
        {"DER bytes", derArray, 0, static_cast<int>(der.size()), "/IllegalArgumentException not a X.509 Certificate data"},
        {"a cut PEM block", bytes(pem), 0, 200, "/IllegalArgumentException not a X.509 Certificate data"},
        {"an empty range", derArray, 0, 0, "/IllegalArgumentException not a X.509 Certificate data"},
        {"a null array", Arg(), 0, 0, "/NullPointerException"},
        {"a range past the end", derArray, 10, static_cast<int>(der.size()), "/IndexOutOfBoundsException "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value& made = instanceOf("/X509Certificate");
        call(x509CertificateNatives, "X509Certificate.X509Certificate(/byte[],/int,/int)", made,
             {c.data, c.offset, c.length});
        std::string thrown = raised();
        // Only the start is compared, because the index error's message goes on after the class
        // name.
        EXPECT_TRUE(thrown.starts_with(c.raises)) << thrown;
        // A refused constructor leaves the object without a peer, so a later call raises instead
        // of reading a certificate.
        call(x509CertificateNatives, "X509Certificate.getVersion", made);
        EXPECT_EQ(raised(), "/IllegalArgumentException object is nilptr");
    }
    // A DER file and a file that does not exist raise the same message, so a caller cannot tell
    // them apart by it.
    for (std::string file : {path("fixture.der"), path("missing.pem")}) {
        Value& made = instanceOf("/X509Certificate");
        call(x509CertificateNatives, "X509Certificate.X509Certificate(/String)", made, {file});
        EXPECT_EQ(raised(), "/IllegalArgumentException not a X.509 Certificate data") << file;
    }
}

} // namespace
} // namespace mrvm::test
