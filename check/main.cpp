/*
 * Routes the log lines, parses the options and does one of three jobs. --certificate and --setting
 * print one line and return; otherwise the settings file, the options and the device endpoint are
 * gathered into CheckRun::Options, and execute() gives the exit status. The two printing jobs
 * first move log lines to standard error, so that their standard output holds the answer alone.
 */
#include "check/CheckRun.h"
#include "check/CheckSettings.h"
#include "check/LineRouting.h"
#include "collect/DeviceCounters.h"
#include "collect/SessionSecurity.h"
#include "settings/SecuritySettings.h"
#include "util/Log.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* Usage =
    "usage: post-update-check [--snapshot FILE] [--wait SECONDS] [--setting wait|on-failure]\n"
    "       post-update-check --certificate";

struct CommandLine {
    std::optional<std::string> snapshot;
    std::optional<unsigned> wait;
    std::optional<std::string> setting;
    bool certificate = false;
};

// Nothing, after the error line, for a command line that is not the program's.
std::optional<CommandLine> parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Accepted only as the sole argument; next to others it falls through to the error below.
        if (option == "--certificate" && argc == 2) {
            line.certificate = true;
            continue;
        }
        // The remaining options take the next argument as their value, whatever it looks like;
        // given twice, the last one counts.
        if (i + 1 >= argc ||
            (option != "--snapshot" && option != "--wait" && option != "--setting")) {
            util::log::error("Unknown or incomplete option '", option, "'; ", Usage);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (option == "--snapshot") {
            line.snapshot = value;
        } else if (option == "--setting") {
            line.setting = value;
        } else if (!(line.wait = settings::SettingsFile::wholeNumber(
                         value, check::CheckSettings::MaxWait))) {
            // Reached when wholeNumber gave nothing; "--wait 0" does not come here, as an optional
            // holding 0 still tests true.
            util::log::error("--wait '", value, "' is not a whole number from 0 to ",
                             check::CheckSettings::MaxWait, "; ", Usage);
            return std::nullopt;
        }
    }
    return line;
}

int printSetting(const std::string& name) {
    // Done before the settings are read, so that a line logged while reading cannot mix with the
    // value.
    check::line_routing::toStandardError();
    const check::CheckSettings settings =
        check::CheckSettings::read(check::CheckSettings::DefaultPath);
    const std::optional<std::string> value = settings.named(name);
    if (!value) {
        util::log::error("Unknown setting '", name, "'; ", Usage);
        return check::CheckRun::NoVerdict;
    }
    std::printf("%s\n", value->c_str());
    // printf may only fill the buffer, so a failed write can first show at the flush; the caller
    // must not take a lost value for success.
    return std::fflush(stdout) == 0 ? check::CheckRun::Kept : check::CheckRun::NoVerdict;
}

// The certificate the device maker puts into the measurement service's trust list.
int printCertificate() {
    check::line_routing::toStandardError();
    const std::optional<std::string> described =
        collect::SessionSecurity::clientCertificate(settings::SecuritySettings::from(
            settings::SettingsFile::read(settings::SettingsFile::DefaultPath)));
    if (!described) {
        return check::CheckRun::NoVerdict;
    }
    std::printf("%s\n", described->c_str());
    return std::fflush(stdout) == 0 ? check::CheckRun::Kept : check::CheckRun::NoVerdict;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before parse(), whose error lines would otherwise miss the system log.
    check::line_routing::toStandardOutput();
    const std::optional<CommandLine> line = parse(argc, argv);
    if (!line) {
        return check::CheckRun::NoVerdict;
    }
    if (line->certificate) {
        return printCertificate();
    }
    if (line->setting) {
        return printSetting(*line->setting);
    }
    // Read once, so that the check's settings and the security settings come from the same
    // contents.
    const settings::SettingsFile file =
        settings::SettingsFile::read(settings::SettingsFile::DefaultPath);
    const check::CheckSettings settings = check::CheckSettings::from(file);
    check::CheckRun::Options options;
    options.security = collect::SessionSecurity::from(settings::SecuritySettings::from(file));
    if (line->snapshot) {
        options.snapshot = *line->snapshot;
    }
    // A wait of 0 on the command line still overrides the settings, since value_or looks at
    // presence, not at the number.
    options.waitSeconds = line->wait.value_or(settings.waitSeconds());
    options.endpoint = collect::DeviceCounters::defaultEndpoint();
    return check::CheckRun(options).execute();
}
