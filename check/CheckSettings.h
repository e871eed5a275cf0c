#pragma once

#include "settings/SettingsFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace check {

// The check's settings in the file the programs share (settings::SettingsFile). A value that is
// not valid gets a warning line and changes nothing.
class CheckSettings {
public:
    static constexpr const char* DefaultPath = settings::SettingsFile::DefaultPath;
    static constexpr unsigned DefaultWait = 300;
    static constexpr unsigned MaxWait = 86400;
    static constexpr const char* WaitName = "PRE_UPDATE_CHECK_WAIT";
    static constexpr const char* OnFailureName = "PRE_UPDATE_CHECK_ON_FAILURE";

    // The defaults, when the file is missing.
    static CheckSettings read(const std::filesystem::path& file);

    // Seconds the check retries the connection while the measurement service starts.
    unsigned waitSeconds() const { return wait; }
    // rollback or warn: what an integration does when the check fails.
    const std::string& onFailure() const { return failure; }

    // The value `--setting NAME` prints: wait or on-failure; nothing for another name.
    std::optional<std::string> named(std::string_view name) const;

    // From the file's values, warning about an invalid one.
    static CheckSettings from(const settings::SettingsFile& file);

private:
    unsigned wait = DefaultWait;
    std::string failure = "rollback";
};

} // namespace check
