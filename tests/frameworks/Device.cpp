/*
 * Collects the state of a test device through chained calls and turns it into sandbox options and
 * a setup command. Nothing is run here; the caller passes the results on.
 */
#include "Device.h"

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
    // A later value replaces an earlier one of the same name, so a withSetting after withSettings
    // overrides a shared default.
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

e2e::SandboxOptions Device::sandboxOptions() const {
    e2e::SandboxOptions options = e2e::SandboxOptions().withFaults(faults);
    if (!service) {
        options.withoutSimulator();
    }
    return options;
}

std::string Device::hookDeployment() const {
    return deployHook(settings);
}

} // namespace frameworks
