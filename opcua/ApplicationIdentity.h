#pragma once

#include "ua/Owned.h"

#include <open62541/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace opcua {

// The programs' own application instance certificate and private key, which a secure channel
// needs. The default pair lives in a directory of root's alone and is made on first use.
class ApplicationIdentity {
public:
    static constexpr const char* GeneratedUri = "urn:pre-update:client";
    static constexpr UA_UInt16 GeneratedKeyBits = 2048;
    static constexpr UA_UInt16 GeneratedDays = 7300;

    // Reads the pair (the key as a secret: see util::FileContents); with generate, a missing pair
    // is made first. Nothing, after a line that says why, when neither works.
    static std::optional<ApplicationIdentity> load(const std::filesystem::path& certificate,
                                                   const std::filesystem::path& privateKey,
                                                   bool generate);

    // As mbedtls takes them: DER as it is, PEM with a counted NUL at the end.
    const UA_ByteString& certificate() const { return *cert; }
    const UA_ByteString& privateKey() const { return *key; }
    // The certificate's subjectAltName URI, which a session must state as its ApplicationURI.
    const std::string& applicationUri() const { return uri; }
    const std::filesystem::path& certificateFile() const { return certFile; }
    // The certificate's SHA-1 thumbprint, as a trust list names it.
    const std::string& thumbprint() const { return print; }

private:
    ApplicationIdentity() = default;

    ua::Owned<UA_ByteString> cert;
    ua::Owned<UA_ByteString> key;
    std::string uri;
    std::string print;
    std::filesystem::path certFile;
};

} // namespace opcua
