/*
 * Supplies the simulator's certificate and key as byte strings, either freshly generated or kept
 * in two files across runs. persistent() looks at both files first: two present are loaded, none
 * present means generate() and then writeNew() for each, and one alone is an error, since a new
 * partner would not match it. Failures surface as std::runtime_error.
 */
#include "sim/CertificatePair.h"

#include "ua/OpcUaUtil.h"
#include "ua/SelfSignedCertificate.h"

#include <fcntl.h>
#include <unistd.h>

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

// Created, never replaced: a file that appears meanwhile is someone else's.
void writeNew(const std::string& file, const std::string& bytes, mode_t mode) {
    // O_EXCL makes the call fail if the name exists, even as a dangling link. The mode applies
    // from creation, so the key is never readable by others in between.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal that interrupts the call before any byte is written is no failure. Short writes
        // are handled by adding the result to written and going round again.
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            // Saved first, because close() may change errno before the message is built.
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + file + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(result);
    }
    // Some file systems report a failed write only at close, so this result counts too.
    if (::close(fd) != 0) {
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    }
}

// Does not follow links: a dangling link counts as present, so persistent() tries to read it and
// reports it instead of generating a pair.
bool present(const std::string& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

} // namespace

CertificatePair::CertificatePair(std::string certificate, std::string key)
    : certificateBytes(std::move(certificate)), keyBytes(std::move(key)) {}

CertificatePair CertificatePair::generate() {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    std::optional<ua::SelfSignedCertificate> made = ua::SelfSignedCertificate::make(
        {.subject = {"CN=device-sim", "O=pre-update"},
         .alternativeNames = {std::string("URI:") + ApplicationUri, "DNS:localhost"},
         .keyBits = keySizeBits},
        status);
    if (!made) {
        throw std::runtime_error(std::string("cannot make a certificate: ") +
                                 UA_StatusCode_name(status));
    }
    return {std::move(made->certificate), std::move(made->privateKey)};
}

CertificatePair CertificatePair::persistent(const std::string& certificateFile,
                                            const std::string& privateKeyFile) {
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
    CertificatePair made = generate();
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
    // A file that cannot be opened and one that is empty both end up here.
    if (bytes.empty()) {
        throw std::runtime_error("cannot read " + file);
    }
    return ua::OpcUaUtil::forMbedtls(std::move(bytes));
}

// The result points into bytes and owns nothing, so it must not be cleared through the library.
UA_ByteString CertificatePair::view(const std::string& bytes) {
    return ua::OpcUaUtil::borrow(bytes);
}

} // namespace sim
