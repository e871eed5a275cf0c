#pragma once

#include <open62541/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ua {

// An application instance certificate and its RSA key, made by the library (DER, self-signed).
class SelfSignedCertificate {
public:
    struct Request {
        // e.g. "CN=pre-update", "O=pre-update"
        std::vector<std::string> subject;
        // e.g. "URI:urn:pre-update:client", "DNS:localhost"
        std::vector<std::string> alternativeNames;
        UA_UInt16 keyBits = 2048;
        // 0 keeps the library's year.
        UA_UInt16 validDays = 0;
    };

    // Nothing when the library fails; status says why.
    static std::optional<SelfSignedCertificate> make(const Request& request, UA_StatusCode& status);

    std::string certificate;
    std::string privateKey;
};

} // namespace ua
