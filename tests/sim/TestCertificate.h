#pragma once

#include "ua/OpcUaUtil.h"

#include <open62541/types.h>

#include <string>

// A self-signed certificate (DER, RSA 2048) and its private key, made for a test, naming uri.
class TestCertificate {
public:
    explicit TestCertificate(std::string uri);

    const std::string& uri() const { return applicationUri; }
    const std::string& certificate() const { return certificateBytes; }
    // The certificate as a PEM file holds it.
    std::string pem() const;
    UA_ByteString certificateView() const { return ua::OpcUaUtil::borrow(certificateBytes); }
    UA_ByteString privateKeyView() const { return ua::OpcUaUtil::borrow(keyBytes); }

private:
    std::string applicationUri;
    std::string certificateBytes;
    std::string keyBytes;
};
