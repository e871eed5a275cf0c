#include "opcua/CertificateBytes.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"
#include "testkit/ShellCommand.h"
#include "ua/SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using opcua::CertificateBytes;

namespace {

// A self-signed certificate with these subjectAltNames, as DER; empty when the library fails.
std::string generateCertificate(std::vector<std::string> altNames) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    const std::optional<ua::SelfSignedCertificate> made = ua::SelfSignedCertificate::make(
        {.subject = {"CN=certificate-bytes-test"}, .alternativeNames = std::move(altNames)},
        status);
    EXPECT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
    return made ? made->certificate : std::string();
}

constexpr std::string_view Base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Written here rather than with the product's codec, which the PEM reading relies on.
std::string base64(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            text += i <= count ? Base64Digits[(group >> (18 - 6 * i)) & 63] : '=';
        }
    }
    return text;
}

// The PEM form: base64 in lines of 64 between the BEGIN and END lines.
std::string pemOf(const std::string& der, const std::string& lineEnd = "\n") {
    const std::string body = base64(der);
    std::string pem = "-----BEGIN CERTIFICATE-----" + lineEnd;
    for (std::size_t at = 0; at < body.size(); at += 64) {
        pem += body.substr(at, 64) + lineEnd;
    }
    return pem + "-----END CERTIFICATE-----" + lineEnd;
}

class CertificateBytesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        withUri = generateCertificate({"URI:urn:test:x", "DNS:localhost"});
        withoutUri = generateCertificate({"DNS:localhost"});
    }
    void SetUp() override {
        ASSERT_FALSE(withUri.empty());
        ASSERT_FALSE(withoutUri.empty());
    }

    static std::string withUri;
    static std::string withoutUri;
};

std::string CertificateBytesTest::withUri;
std::string CertificateBytesTest::withoutUri;

TEST_F(CertificateBytesTest, DerAndPemGiveTheSameDer) {
    const struct {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"DER", withUri},
        {"PEM", pemOf(withUri)},
        {"PEM with CRLF", pemOf(withUri, "\r\n")},
        {"PEM without a last line end", pemOf(withUri).substr(0, pemOf(withUri).size() - 1)},
        {"PEM after text", "subject=CN = certificate-bytes-test\n" + pemOf(withUri)},
    };
    for (const auto& form : forms) {
        EXPECT_EQ(CertificateBytes::der(form.bytes), withUri) << form.name;
    }
}

TEST_F(CertificateBytesTest, AnythingButACertificateGivesNoDer) {
    std::string brokenBody = pemOf(withUri);
    brokenBody.replace(brokenBody.find('\n') + 10, 1, "!");
    std::string lineLeftOut = pemOf(withUri);
    const std::size_t secondLine = lineLeftOut.find('\n') + 1;
    lineLeftOut.erase(secondLine + 64, 63);
    std::string endFirst = "-----END CERTIFICATE-----\n" + pemOf(withUri);
    endFirst.erase(endFirst.rfind("-----END"));
    const struct {
        const char* name;
        std::string bytes;
    } inputs[] = {
        {"empty", ""},
        {"text", "not a certificate\n"},
        {"binary", std::string("\x04\x82\x01\x00\xff", 5)},
        {"one byte of a sequence", "\x30"},
        {"text that starts like a sequence", "0 not a certificate\n"},
        {"half a certificate", withUri.substr(0, withUri.size() / 2)},
        {"a certificate with bytes after it", withUri + "garbage"},
        {"PEM of half a certificate", pemOf(withUri.substr(0, withUri.size() / 2))},
        {"PEM with a character outside base64", brokenBody},
        {"PEM with a body cut by 63 characters", lineLeftOut},
        {"PEM with an empty body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
        {"PEM without its end", pemOf(withUri).substr(0, pemOf(withUri).rfind("-----END"))},
        {"PEM with its end first", endFirst},
        {"PEM of a key",
         "-----BEGIN PRIVATE KEY-----\n" + base64(withUri) + "\n-----END PRIVATE KEY-----\n"},
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(CertificateBytes::der(input.bytes), std::nullopt) << input.name;
    }
}

TEST_F(CertificateBytesTest, FindsTheUriAmongTheAlternativeNames) {
    EXPECT_EQ(CertificateBytes::applicationUri(withUri), "urn:test:x");
    EXPECT_EQ(CertificateBytes::applicationUri(withoutUri), std::nullopt);
}

// Every prefix of a certificate: nothing until the whole URI is there, and never a crash or a read
// past the end (the sanitizers watch); from where it is found on, always the whole URI.
TEST_F(CertificateBytesTest, AnyTruncatedCertificateGivesTheWholeUriOrNothing) {
    const std::string expected = "urn:test:x";
    const std::size_t uriAt = withUri.find(expected);
    ASSERT_NE(uriAt, std::string::npos);
    std::optional<std::size_t> firstFound;
    for (std::size_t length = 0; length <= withUri.size(); ++length) {
        const std::string prefix = withUri.substr(0, length);
        const std::optional<std::string> uri = CertificateBytes::applicationUri(prefix);
        if (uri && !firstFound) {
            firstFound = length;
        }
        if (firstFound) {
            EXPECT_EQ(uri, expected) << "prefix of " << length << " bytes";
        } else {
            EXPECT_EQ(uri, std::nullopt) << "prefix of " << length << " bytes";
        }
    }
    ASSERT_TRUE(firstFound);
    EXPECT_GE(*firstFound, uriAt + expected.size());
}

TEST(CertificateBytesUri, ReadsOnlyWithinTheExtension) {
    using namespace std::string_literals;
    const std::string oid = "\x06\x03\x55\x1d\x11"s;
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> uri;
    } inputs[] = {
        {"the extension's value", oid + "\x04\x09\x30\x07\x86\x05urn:a"s, "urn:a"},
        {"marked critical", oid + "\x01\x01\xff\x04\x09\x30\x07\x86\x05urn:a"s, "urn:a"},
        {"after a DNS name", oid + "\x04\x0b\x30\x09\x82\x00\x86\x05urn:a"s, "urn:a"},
        {"in long length form", oid + "\x04\x81\x0a\x30\x81\x07\x86\x05urn:a"s, "urn:a"},
        {"an empty URI", oid + "\x04\x04\x30\x02\x86\x00"s, ""},
        {"the identifier alone", oid, std::nullopt},
        {"a value longer than the input", oid + "\x04\x84\xff\xff\xff\xff\x30\x00"s, std::nullopt},
        {"a URI longer than the value", oid + "\x04\x05\x30\x03\x86\x05urn:a"s, std::nullopt},
        {"a length of five bytes", oid + "\x04\x85\x00\x00\x00\x00\x09\x30\x07\x86\x05urn:a"s,
         std::nullopt},
        {"an indefinite length", oid + "\x04\x80\x30\x07\x86\x05urn:a"s, std::nullopt},
        {"no sequence inside", oid + "\x04\x07\x86\x05urn:a"s, std::nullopt},
        {"a skipped field past the end", oid + "\x01\x84\x7f\xff\xff\xff"s, std::nullopt},
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(CertificateBytes::applicationUri(input.bytes), input.uri) << input.name;
    }
}

TEST_F(CertificateBytesTest, ThumbprintIsOpensslsSha1Fingerprint) {
    if (testkit::runCommand("command -v openssl").status != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const testkit::ScratchDirectory scratch("certificate-bytes");
    const std::filesystem::path file = scratch.path() / "certificate.der";
    testkit::writeFile(file, withUri);
    const testkit::CommandResult openssl =
        testkit::runCommand("openssl x509 -inform DER -noout -fingerprint -sha1 -in " +
                            testkit::shellQuoted(file.string()));
    ASSERT_EQ(openssl.status, 0) << openssl.output;
    const std::size_t equals = openssl.output.find('=');
    ASSERT_NE(equals, std::string::npos) << openssl.output;
    std::string expected;
    for (const char c : openssl.output.substr(equals + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    ASSERT_EQ(expected.size(), 40u) << openssl.output;
    EXPECT_EQ(CertificateBytes::thumbprint(withUri), expected);
    EXPECT_EQ(CertificateBytes::thumbprint(CertificateBytes::der(pemOf(withUri)).value_or("")),
              expected);
}

} // namespace
