#include "opcua/ApplicationIdentity.h"

#include "opcua/CertificateBytes.h"
#include "util/DirectoryLock.h"
#include "util/DurableDirectory.h"
#include "util/FileContents.h"
#include "util/Log.h"
#include "util/StagedFile.h"

#include <open62541/plugin/create_certificate.h>

#include <array>
#include <cerrno>
#include <cstdarg>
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

std::string text(const UA_ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data), bytes.length};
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

bool writeStaged(util::StagedFile& file, const UA_ByteString& bytes, bool secret) {
    if (file.create() || (secret && file.restrictToOwner())) {
        return false;
    }
    std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data),
              static_cast<std::streamsize>(bytes.length));
    out.close();
    return out.good();
}

// The generator's only messages repeat its status, which the line gives.
void discard(void*, UA_LogLevel, UA_LogCategory, const char*, va_list) {}

bool generate(const fs::path& certificate, const fs::path& privateKey) {
    const UA_Logger quiet{discard, nullptr, nullptr};
    std::array<UA_String, 2> subject{UA_STRING(const_cast<char*>("CN=pre-update")),
                                     UA_STRING(const_cast<char*>("O=pre-update"))};
    const std::string uriName = std::string("URI:") + ApplicationIdentity::GeneratedUri;
    std::array<UA_String, 1> altNames{UA_STRING(const_cast<char*>(uriName.c_str()))};
    UA_UInt16 bits = ApplicationIdentity::GeneratedKeyBits;
    UA_UInt16 days = ApplicationIdentity::GeneratedDays;
    std::array<UA_KeyValuePair, 2> parameters{};
    parameters[0].key = UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits"));
    UA_Variant_setScalar(&parameters[0].value, &bits, &UA_TYPES[UA_TYPES_UINT16]);
    parameters[1].key = UA_QUALIFIEDNAME(0, const_cast<char*>("expires-in-days"));
    UA_Variant_setScalar(&parameters[1].value, &days, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap map{parameters.size(), parameters.data()};
    ua::Owned<UA_ByteString> key;
    ua::Owned<UA_ByteString> cert;
    const UA_StatusCode status = UA_CreateCertificate(
        &quiet, subject.data(), subject.size(), altNames.data(), altNames.size(),
        UA_CERTIFICATEFORMAT_DER, &map, key.get(), cert.get());
    if (status != UA_STATUSCODE_GOOD) {
        util::log::error("Cannot generate the certificate: ", UA_StatusCode_name(status));
        return false;
    }
    const util::DurableDirectory directory(certificate.parent_path());
    util::StagedFile keyFile(directory, privateKey.filename().string(), {});
    util::StagedFile certFile(directory, certificate.filename().string(), {});
    // The key first: a certificate in place always has its key beside it.
    if (!writeStaged(keyFile, *key, true) || !writeStaged(certFile, *cert, false) ||
        keyFile.publish() || certFile.publish()) {
        util::log::error("Cannot write the generated certificate and key to ",
                         certificate.parent_path().string());
        return false;
    }
    util::log::info("Generated the certificate ", certificate.string(), " (SHA-1 thumbprint ",
                    CertificateBytes::thumbprint(text(*cert)),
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
    identity.cert = byteString(CertificateBytes::forMbedtls(*certBytes.bytes));
    identity.key = byteString(CertificateBytes::forMbedtls(*keyBytes.bytes));
    identity.uri = CertificateBytes::applicationUri(*der).value_or(GeneratedUri);
    identity.print = CertificateBytes::thumbprint(*der);
    identity.certFile = certificate;
    return identity;
}

} // namespace opcua
