/*
 * Turns the security settings into the values a client session needs. from() copies the plain
 * fields, then reads the device certificate and the password from their files when the settings
 * name them; one failure gives nothing at all rather than a session with less security.
 * clientCertificate() loads the programs' own certificate and key and describes them without
 * touching those two files.
 */
#include "collect/SessionSecurity.h"

#include "opcua/ApplicationIdentity.h"
#include "opcua/CertificateBytes.h"
#include "util/FileContents.h"
#include "util/Log.h"

#include <string>

namespace collect {
namespace {

std::optional<std::string> readOrSay(const char* what, const std::filesystem::path& file,
                                     util::FileContents::Access access) {
    util::FileContents::Result read = util::FileContents::read(file, access);
    if (!read.bytes) {
        util::log::error(what, " ", file.string(), " ", read.problem, "; no session is opened");
    }
    // Moved explicitly, as a plain return would copy a member of a local.
    return std::move(read.bytes);
}

// The password alone, as an editor leaves it: one line end at most is not part of it.
std::string passwordOf(std::string text) {
    // "abc\r\n" gives "abc", but "abc\n\n" keeps one \n, and a lone \r at the end stays.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
}

} // namespace

std::optional<opcua::ClientSecurity>
SessionSecurity::from(const settings::SecuritySettings& settings) {
    // Unusable settings stop here, before any file is read.
    if (!settings.usable) {
        return std::nullopt;
    }
    opcua::ClientSecurity security;
    security.mode = settings.mode;
    security.user = settings.user;
    security.certificate = settings.certificate;
    security.privateKey = settings.privateKey;
    security.generateIdentity = settings.defaultIdentity;
    if (settings.deviceCertificate) {
        const std::optional<std::string> bytes =
            readOrSay("The device certificate", *settings.deviceCertificate,
                      util::FileContents::Access::Public);
        if (!bytes) {
            return std::nullopt;
        }
        security.pinnedCertificate = opcua::CertificateBytes::der(*bytes);
        // An empty pin must not be passed on: the client could not tell it from settings that name
        // no device certificate.
        if (!security.pinnedCertificate) {
            util::log::error("The device certificate ", settings.deviceCertificate->string(),
                             " is neither DER nor PEM; no session is opened");
            return std::nullopt;
        }
    }
    if (settings.passwordFile) {
        // Not const, unlike the certificate's bytes, so that the text can be moved into
        // passwordOf().
        std::optional<std::string> text = readOrSay("The password file", *settings.passwordFile,
                                                    util::FileContents::Access::Secret);
        if (!text) {
            return std::nullopt;
        }
        security.password = passwordOf(std::move(*text));
    }
    return security;
}

std::optional<std::string>
SessionSecurity::clientCertificate(const settings::SecuritySettings& settings) {
    // Loaded from the same three settings that from() passes on for a session.
    const std::optional<opcua::ApplicationIdentity> identity = opcua::ApplicationIdentity::load(
        settings.certificate, settings.privateKey, settings.defaultIdentity);
    if (!identity) {
        return std::nullopt;
    }
    return identity->certificateFile().string() + " " + identity->thumbprint();
}

std::optional<opcua::ClientSecurity> SessionSecurity::fromDefaultFile() {
    return from(settings::SecuritySettings::from(
        settings::SettingsFile::read(settings::SettingsFile::DefaultPath)));
}

} // namespace collect
