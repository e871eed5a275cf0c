#include "sim/CertificatePair.h"

#include "ua/Owned.h"

#include <open62541/plugin/create_certificate.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr UA_UInt16 keySizeBits = 2048;

std::string bytesOf(const UA_ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data), bytes.length};
}

// Created, never replaced: a file that appears meanwhile is someone else's.
void writeNew(const std::string& file, const std::string& bytes, mode_t mode) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + file + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(result);
    }
    if (::close(fd) != 0) {
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    }
}

bool present(const std::string& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

} // namespace

CertificatePair::CertificatePair(std::string certificate, std::string key)
    : certificateBytes(std::move(certificate)), keyBytes(std::move(key)) {}

CertificatePair CertificatePair::generate(const UA_Logger& logger) {
    // The library reads each string up to its NUL.
    std::array<UA_String, 2> subject = {UA_STRING(const_cast<char*>("CN=device-sim")),
                                        UA_STRING(const_cast<char*>("O=pre-update"))};
    const std::string uri = std::string("URI:") + ApplicationUri;
    std::array<UA_String, 2> alternativeNames = {UA_STRING(const_cast<char*>(uri.c_str())),
                                                 UA_STRING(const_cast<char*>("DNS:localhost"))};
    UA_UInt16 bits = keySizeBits;
    UA_KeyValuePair size;
    size.key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&size.value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap params{1, &size};
    ua::Owned<UA_ByteString> key;
    ua::Owned<UA_ByteString> certificate;
    const UA_StatusCode status = UA_CreateCertificate(
        &logger, subject.data(), subject.size(), alternativeNames.data(), alternativeNames.size(),
        UA_CERTIFICATEFORMAT_DER, &params, key.get(), certificate.get());
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error(std::string("cannot make a certificate: ") +
                                 UA_StatusCode_name(status));
    }
    return {bytesOf(*certificate), bytesOf(*key)};
}

CertificatePair CertificatePair::persistent(const std::string& certificateFile,
                                            const std::string& privateKeyFile,
                                            const UA_Logger& logger) {
    const bool certificateThere = present(certificateFile);
    const bool keyThere = present(privateKeyFile);
    if (certificateThere != keyThere) {
        throw std::runtime_error(
            certificateThere
                ? "certificate " + certificateFile + " has no private key " + privateKeyFile
                : "private key " + privateKeyFile + " has no certificate " + certificateFile);
    }
    if (certificateThere) {
        return {readDerOrPem(certificateFile), readDerOrPem(privateKeyFile)};
    }
    CertificatePair made = generate(logger);
    writeNew(privateKeyFile, made.keyBytes, 0600);
    writeNew(certificateFile, made.certificateBytes, 0644);
    return made;
}

std::string CertificatePair::readDerOrPem(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) {
        throw std::runtime_error("cannot read " + file);
    }
    if (bytes.find("-----BEGIN") != std::string::npos) {
        bytes.push_back('\0');
    }
    return bytes;
}

UA_ByteString CertificatePair::view(const std::string& bytes) {
    return {bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}

} // namespace sim
