#pragma once

#include "settings/SecuritySettings.h"

#include <filesystem>
#include <optional>
#include <string>

namespace opcua {

// What the session to the device must be: its security, the certificate the device must hold,
// the login, and the client's own certificate and key.
struct ClientSecurity {
    using Mode = settings::SecuritySettings::Mode;

    ClientSecurity() = default;
    ClientSecurity(const ClientSecurity&) = default;
    ClientSecurity& operator=(const ClientSecurity&) = default;
    ClientSecurity(ClientSecurity&&) noexcept = default;
    ClientSecurity& operator=(ClientSecurity&&) noexcept = default;
    ~ClientSecurity() { password.assign(password.size(), '\0'); }

    // A None session needs none of this: exactly the session a device offering None has always
    // had, so the rest is only looked at when the device offers no None or the settings ask more.
    bool plainFirst() const {
        return mode == Mode::None || (mode == Mode::Auto && !pinnedCertificate && !user);
    }

    Mode mode = Mode::Auto;
    // DER.
    std::optional<std::string> pinnedCertificate;
    std::optional<std::string> user;
    std::string password;
    std::filesystem::path certificate = settings::SecuritySettings::DefaultCertificate;
    std::filesystem::path privateKey = settings::SecuritySettings::DefaultPrivateKey;
    bool generateIdentity = true;
};

} // namespace opcua
