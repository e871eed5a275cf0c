#pragma once

#include "settings/SettingsFile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace settings {

// How pre-update and post-update-check secure their session to the measurement service. Without
// any of these settings, the session is the one a device that offers None has always had.
struct SecuritySettings {
    enum class Mode { Auto, None, Sign, SignAndEncrypt };

    static constexpr const char* DefaultCertificate = "/var/lib/pre-update/certificate.der";
    static constexpr const char* DefaultPrivateKey = "/var/lib/pre-update/private-key.der";

    // An invalid value gets a warning and its default; a user without a password file, a
    // line and no session (the device asked for a login the settings cannot give).
    static SecuritySettings from(const SettingsFile& file);

    Mode mode = Mode::Auto;
    // The device's own certificate: a session only on a secure endpoint that holds exactly it.
    std::optional<std::filesystem::path> deviceCertificate;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> passwordFile;
    // The programs' application instance certificate and key; the default pair is generated
    // when missing.
    std::filesystem::path certificate = DefaultCertificate;
    std::filesystem::path privateKey = DefaultPrivateKey;
    bool defaultIdentity = true;
    // False when the settings ask for something no session can give; the line said why.
    bool usable = true;
};

} // namespace settings
