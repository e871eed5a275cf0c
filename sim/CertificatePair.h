#pragma once

#include <open62541/types.h>

#include <string>

namespace sim {

// The device's application instance certificate and private key, as the library reads them.
class CertificatePair {
public:
    // Named in the certificates the simulator makes, and by the server that uses them.
    static constexpr const char* ApplicationUri = "urn:power-meter:device:sim";

    // A pair made afresh (RSA 2048, self-signed). Throws std::runtime_error.
    static CertificatePair generate();
    // The pair in the two files, DER or PEM; when neither exists, one made and written there
    // (DER, the key readable by its owner alone). Throws std::runtime_error naming the file.
    static CertificatePair persistent(const std::string& certificateFile,
                                      const std::string& privateKeyFile);

    // A file's bytes as the library takes a certificate or key: PEM with a NUL counted in its
    // length, as mbedtls wants it. Throws std::runtime_error naming the file.
    static std::string readDerOrPem(const std::string& file);

    // Views into the pair, valid while it lives.
    UA_ByteString certificate() const { return view(certificateBytes); }
    UA_ByteString privateKey() const { return view(keyBytes); }

private:
    CertificatePair(std::string certificate, std::string key);
    static UA_ByteString view(const std::string& bytes);

    std::string certificateBytes;
    std::string keyBytes;
};

} // namespace sim
