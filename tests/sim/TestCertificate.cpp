#include "TestCertificate.h"

#include "ua/SelfSignedCertificate.h"
#include "util/crypto/Base64Util.h"

#include <optional>
#include <stdexcept>
#include <utility>

TestCertificate::TestCertificate(std::string uri) : applicationUri(std::move(uri)) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    std::optional<ua::SelfSignedCertificate> made = ua::SelfSignedCertificate::make(
        {.subject = {"CN=device-sim test client"},
         .alternativeNames = {"URI:" + applicationUri, "DNS:localhost"}},
        status);
    if (!made) {
        throw std::runtime_error(std::string("cannot make a certificate: ") +
                                 UA_StatusCode_name(status));
    }
    certificateBytes = std::move(made->certificate);
    keyBytes = std::move(made->privateKey);
}

std::string TestCertificate::pem() const {
    const std::string base64 = util::crypto::Base64Util::encode(certificateBytes);
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        text += base64.substr(at, 64) + "\n";
    }
    return text + "-----END CERTIFICATE-----\n";
}
