#include "opcua/ApplicationIdentity.h"

#include "opcua/CertificateBytes.h"
#include "ua/OpcUaUtil.h"
#include "ua/SelfSignedCertificate.h"
#include "util/DirectoryLock.h"
#include "util/DurableDirectory.h"
#include "util/FileContents.h"
#include "util/Log.h"
#include "util/StagedFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace opcua {
namespace {

namespace fs = std::filesystem;

// Another program making the pair at the same moment takes far less than this.
constexpr std::chrono::milliseconds GenerationLockWait{30000};

ua::Owned<UA_ByteString> byteString(const std::string& bytes) {
    ua::Owned<UA_ByteString> owned;
    if (UA_ByteString_allocBuffer(owned.get(), bytes.size()) == UA_STATUSCODE_GOOD) {
        std::copy(bytes.begin(), bytes.end(), owned->data);
    }
    return owned;
}

// The directory of the default pair: root's alone, since it holds the key.
bool ownDirectory(const fs::path& directory) {
    if (const std::error_code error =
            util::DurableDirectory::createMissing(directory.parent_path())) {
        util::log::error("Cannot create ", directory.parent_path().string(), ": ", error.message());
        return false;
    }
    if (::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        util::log::error("Cannot create ", directory.string(), ": ", std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        util::log::error(directory.string(), " must be a directory of user ", ::geteuid(),
                         " alone (mode 700, no link): it holds the private key");
        return false;
    }
    return true;
}

bool writeStaged(util::StagedFile& file, const std::string& bytes, bool secret) {
    if (file.create() || (secret && file.restrictToOwner())) {
        return false;
    }
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good();
}

bool generate(const fs::path& certificate, const fs::path& privateKey) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    const std::optional<ua::SelfSignedCertificate> made = ua::SelfSignedCertificate::make(
        {.subject = {"CN=pre-update", "O=pre-update"},
         .alternativeNames = {std::string("URI:") + ApplicationIdentity::GeneratedUri},
         .keyBits = ApplicationIdentity::GeneratedKeyBits,
         .validDays = ApplicationIdentity::GeneratedDays},
        status);
    if (!made) {
        util::log::error("Cannot generate the certificate: ", UA_StatusCode_name(status));
        return false;
    }
    const util::DurableDirectory directory(certificate.parent_path());
    util::StagedFile keyFile(directory, privateKey.filename().string(), {});
    util::StagedFile certFile(directory, certificate.filename().string(), {});
    // The key first: a certificate in place always has its key beside it.
    if (!writeStaged(keyFile, made->privateKey, true) ||
        !writeStaged(certFile, made->certificate, false) || keyFile.publish() ||
        certFile.publish()) {
        util::log::error("Cannot write the generated certificate and key to ",
                         certificate.parent_path().string());
        return false;
    }
    util::log::info("Generated the certificate ", certificate.string(), " (SHA-1 thumbprint ",
                    CertificateBytes::thumbprint(made->certificate),
                    "): trust it in the measurement service");
    return true;
}

bool generateWhenMissing(const fs::path& certificate, const fs::path& privateKey) {
    const fs::path directory = certificate.parent_path();
    if (!ownDirectory(directory)) {
        return false;
    }
    // One program generates; another waiting here then finds the pair.
    const util::DirectoryLock lock(util::DurableDirectory(directory), GenerationLockWait);
    std::error_code error;
    if (fs::exists(fs::symlink_status(certificate, error)) &&
        fs::exists(fs::symlink_status(privateKey, error))) {
        return true;
    }
    if (fs::exists(fs::symlink_status(privateKey, error))) {
        fs::remove(privateKey, error);
    }
    if (fs::exists(fs::symlink_status(certificate, error))) {
        fs::remove(certificate, error);
    }
    return generate(certificate, privateKey);
}

} // namespace

std::optional<ApplicationIdentity>
ApplicationIdentity::load(const fs::path& certificate, const fs::path& privateKey, bool generate) {
    if (generate && !generateWhenMissing(certificate, privateKey)) {
        return std::nullopt;
    }
    const util::FileContents::Result certBytes =
        util::FileContents::read(certificate, util::FileContents::Access::Public);
    const util::FileContents::Result keyBytes =
        util::FileContents::read(privateKey, util::FileContents::Access::Secret);
    if (!certBytes.bytes || !keyBytes.bytes) {
        const bool certFailed = !certBytes.bytes;
        util::log::error("The ", certFailed ? "certificate " : "private key ",
                         (certFailed ? certificate : privateKey).string(), " ",
                         certFailed ? certBytes.problem : keyBytes.problem);
        return std::nullopt;
    }
    const std::optional<std::string> der = CertificateBytes::der(*certBytes.bytes);
    if (!der) {
        util::log::error("The certificate ", certificate.string(), " is neither DER nor PEM");
        return std::nullopt;
    }
    ApplicationIdentity identity;
    identity.cert = byteString(ua::OpcUaUtil::forMbedtls(*certBytes.bytes));
    identity.key = byteString(ua::OpcUaUtil::forMbedtls(*keyBytes.bytes));
    identity.uri = CertificateBytes::applicationUri(*der).value_or(GeneratedUri);
    identity.print = CertificateBytes::thumbprint(*der);
    identity.certFile = certificate;
    return identity;
}

} // namespace opcua
