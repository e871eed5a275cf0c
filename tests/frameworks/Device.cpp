/*
 * Gathers a test device's state through setters that return the object for chaining, then derives
 * sandbox options and shell setup commands from it. The const methods build their results from the
 * fields at each call, so a setter called later does not change what was already handed out.
 */
#include "Device.h"

#include "testkit/ShellCommand.h"

#include <utility>

namespace frameworks {

Device& Device::withoutService() {
    service = false;
    return *this;
}

Device& Device::withFaults(std::vector<std::string> names) {
    faults = std::move(names);
    return *this;
}

Device& Device::withSetting(const std::string& name, const std::string& value) {
    // A name set again takes the last value, so withSettings() replaces only the names it lists.
    settings[name] = value;
    return *this;
}

Device& Device::withSettings(const HookSettings& values) {
    for (const auto& [name, value] : values) {
        withSetting(name, value);
    }
    return *this;
}

Device& Device::withPlanted(std::string command) {
    plant = std::move(command);
    return *this;
}

Device& Device::withCheckStatuses(std::vector<int> statuses) {
    checkStatuses = std::move(statuses);
    return *this;
}

Device& Device::withRealCheck(std::vector<std::string> simulatorChanges) {
    realCheck = true;
    changes = std::move(simulatorChanges);
    return *this;
}

std::string Device::checkDeployment() const {
    using testkit::shellQuoted;
    std::string command = "bash " + shellQuoted(frameworksDirectory() + "/deploy-check.sh");
    // The real check takes precedence: statuses given to withCheckStatuses() are then not passed
    // on.
    if (realCheck) {
        command += " real " + shellQuoted(PRE_UPDATE_CHECK_PROGRAM) + " " +
                   shellQuoted(PRE_UPDATE_E2E_SIMULATOR);
        for (const std::string& change : changes) {
            command += " " + shellQuoted(change);
        }
    } else {
        command += " standin";
        // Statuses 2 and 0 end the command in "standin 2 0"; without withCheckStatuses() it is
        // "standin 0".
        for (const int status : checkStatuses) {
            command += " " + std::to_string(status);
        }
    }
    return command;
}

e2e::SandboxOptions Device::sandboxOptions() const {
    e2e::SandboxOptions options = e2e::SandboxOptions().withFaults(faults);
    if (!service) {
        options.withoutSimulator();
    }
    // The real check writes to the system log itself, not through logger.
    if (realCheck) {
        options.withLogger(e2e::LoggerKind::Syslog);
    }
    return options;
}

std::string Device::hookDeployment() const {
    return deployHook(settings);
}

} // namespace frameworks
