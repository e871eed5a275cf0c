/*
 * Turns two values of the shared settings file into the check's wait and failure action. from()
 * starts with the defaults and replaces one only with a valid value, so a bad setting never stops
 * the check.
 */
#include "check/CheckSettings.h"

#include "util/Log.h"

namespace check {

CheckSettings CheckSettings::read(const std::filesystem::path& file) {
    return from(settings::SettingsFile::read(file));
}

CheckSettings CheckSettings::from(const settings::SettingsFile& file) {
    const std::optional<std::string> wait = file.value(WaitName);
    const std::optional<std::string> onFailure = file.value(OnFailureName);
    CheckSettings result;
    // An empty value counts as unset: the default stays, without a warning.
    if (wait && !wait->empty()) {
        // For example, 90000 is above MaxWait, so it is warned about and the wait stays 300.
        if (const std::optional<unsigned> seconds =
                settings::SettingsFile::wholeNumber(*wait, MaxWait)) {
            result.wait = *seconds;
        } else {
            util::log::warning(WaitName, "='", *wait, "' in ", file.path(),
                               " is not a whole number from 0 to ", MaxWait, "; using ",
                               DefaultWait);
        }
    }
    if (onFailure && !onFailure->empty()) {
        // The match is exact, case included: "Warn" gets the warning and leaves rollback in place.
        if (*onFailure == "rollback" || *onFailure == "warn") {
            result.failure = *onFailure;
        } else {
            util::log::warning(OnFailureName, "='", *onFailure, "' in ", file.path(),
                               " is neither rollback nor warn; using rollback");
        }
    }
    return result;
}

std::optional<std::string> CheckSettings::named(std::string_view name) const {
    if (name == "wait") {
        return std::to_string(wait);
    }
    if (name == "on-failure") {
        return failure;
    }
    return std::nullopt;
}

} // namespace check
