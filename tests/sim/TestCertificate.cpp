#include "TestCertificate.h"

#include "ua/Owned.h"
#include "util/crypto/Base64Util.h"

#include <open62541/plugin/create_certificate.h>

#include <array>
#include <cstdarg>
#include <stdexcept>
#include <utility>

namespace {

void discard(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}
void keep(UA_Logger*) {}
const UA_Logger quiet{discard, nullptr, keep};

std::string bytesOf(const UA_ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data), bytes.length};
}

} // namespace

TestCertificate::TestCertificate(std::string uri) : applicationUri(std::move(uri)) {
    // The library reads each string up to its NUL.
    const std::string uriName = "URI:" + applicationUri;
    std::array<UA_String, 1> subject = {UA_STRING(const_cast<char*>("CN=device-sim test client"))};
    std::array<UA_String, 2> names = {UA_STRING(const_cast<char*>(uriName.c_str())),
                                      UA_STRING(const_cast<char*>("DNS:localhost"))};
    UA_UInt16 bits = 2048;
    UA_KeyValuePair size;
    size.key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&size.value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap params{1, &size};
    ua::Owned<UA_ByteString> key;
    ua::Owned<UA_ByteString> certificate;
    const UA_StatusCode status =
        UA_CreateCertificate(&quiet, subject.data(), subject.size(), names.data(), names.size(),
                             UA_CERTIFICATEFORMAT_DER, &params, key.get(), certificate.get());
    keyBytes = bytesOf(*key);
    certificateBytes = bytesOf(*certificate);
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(std::string("cannot make a certificate: ") +
                                 UA_StatusCode_name(status));
    }
}

std::string TestCertificate::pem() const {
    const std::string base64 = util::crypto::Base64Util::encode(certificateBytes);
    std::string text = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        text += base64.substr(at, 64) + "\n";
    }
    return text + "-----END CERTIFICATE-----\n";
}

UA_ByteString TestCertificate::view(const std::string& bytes) {
    return {bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}
