#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace opcua {

// A certificate or key file's bytes as the OPC UA stack and the wire want them.
class CertificateBytes {
public:
    // The DER of a DER or PEM certificate; nothing for anything else.
    static std::optional<std::string> der(std::string_view bytes);
    // The first certificate of a DER chain (a device may send its issuers after its own).
    static std::string_view leaf(std::string_view chain);
    // The URI in a DER certificate's subjectAltName; nothing when it has none.
    static std::optional<std::string> applicationUri(std::string_view der);
    // The OPC UA thumbprint (SHA-1 of the DER), in hexadecimal.
    static std::string thumbprint(std::string_view der);
};

} // namespace opcua
