/*
 * Turns the parsed settings file into the choices for the device session. Values are fetched
 * through nonEmpty, so a line such as NAME= counts as not set. The mode is settled before the
 * certificate pin because the pin can overrule it; after that the login pair and the identity pair
 * are checked for completeness. Bad input is logged rather than thrown: the result falls back to a
 * default or, for half a login, comes back with usable set to false, so callers have to look at
 * that flag.
 */
#include "settings/SecuritySettings.h"

#include "util/Log.h"

#include <array>
#include <utility>

namespace settings {
namespace {

constexpr const char* SecurityName = "PRE_UPDATE_SECURITY";

constexpr std::array<std::pair<std::string_view, SecuritySettings::Mode>, 4> Modes{{
    {"auto", SecuritySettings::Mode::Auto},
    {"none", SecuritySettings::Mode::None},
    {"sign", SecuritySettings::Mode::Sign},
    {"sign-encrypt", SecuritySettings::Mode::SignAndEncrypt},
}};

std::optional<std::string> nonEmpty(const SettingsFile& file, std::string_view name) {
    std::optional<std::string> value = file.value(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// The match is exact and case-sensitive: "Sign" gets the warning and auto, while an unset or empty
// name gives auto silently.
SecuritySettings::Mode modeOf(const SettingsFile& file) {
    const std::optional<std::string> text = nonEmpty(file, SecurityName);
    if (!text) {
        return SecuritySettings::Mode::Auto;
    }
    for (const auto& [name, mode] : Modes) {
        if (*text == name) {
            return mode;
        }
    }
    util::log::warning(SecurityName, "='", *text, "' in ", file.path(),
                       " is none of auto, none, sign, sign-encrypt; using auto");
    return SecuritySettings::Mode::Auto;
}

} // namespace

SecuritySettings SecuritySettings::from(const SettingsFile& file) {
    SecuritySettings settings;
    settings.mode = modeOf(file);
    settings.deviceCertificate = nonEmpty(file, "PRE_UPDATE_DEVICE_CERTIFICATE");
    // Only none conflicts with the pin; sign and sign-encrypt stay as set.
    if (settings.deviceCertificate && settings.mode == Mode::None) {
        util::log::warning(SecurityName, "=none in ", file.path(),
                           " is ignored: a pinned device certificate needs a secure endpoint");
        settings.mode = Mode::Auto;
    }
    settings.user = nonEmpty(file, "PRE_UPDATE_USER");
    settings.passwordFile = nonEmpty(file, "PRE_UPDATE_PASSWORD_FILE");
    // True when exactly one of the two is set. With neither, there is no login and usable stays
    // true.
    if (settings.user.has_value() != settings.passwordFile.has_value()) {
        util::log::error("PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE in ", file.path(),
                         " go together; with one of them alone no session is opened");
        settings.usable = false;
    }
    const std::optional<std::string> certificate = nonEmpty(file, "PRE_UPDATE_CERTIFICATE");
    const std::optional<std::string> key = nonEmpty(file, "PRE_UPDATE_PRIVATE_KEY");
    // The paths are replaced as a pair, so a configured certificate never ends up beside the
    // default key.
    if (certificate && key) {
        settings.certificate = *certificate;
        settings.privateKey = *key;
        settings.defaultIdentity = false;
    } else if (certificate || key) {
        util::log::warning("PRE_UPDATE_CERTIFICATE and PRE_UPDATE_PRIVATE_KEY in ", file.path(),
                           " go together; using the pair in ",
                           settings.certificate.parent_path().string());
    }
    return settings;
}

} // namespace settings
