#pragma once

#include "opcua/ClientSecurity.h"
#include "settings/SecuritySettings.h"

#include <optional>
#include <string>

namespace collect {

// The security settings made into what the client needs: the pinned certificate and the password
// read from their files (the password only from a file nobody but root may read).
class SessionSecurity {
public:
    // Nothing, after a line that says why, when the settings cannot give a session.
    static std::optional<opcua::ClientSecurity> from(const settings::SecuritySettings& settings);
    // The programs' own certificate as the device maker trusts it: "PATH SHA-1-THUMBPRINT", the
    // default pair made first when missing; nothing, after a line, when there is none.
    static std::optional<std::string> clientCertificate(const settings::SecuritySettings& settings);
    // As the programs find it in /etc/default/pre-update.
    static std::optional<opcua::ClientSecurity> fromDefaultFile();
};

} // namespace collect
