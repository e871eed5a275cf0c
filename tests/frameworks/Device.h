#pragma once

#include "HookDeployment.h"
#include "SandboxOptions.h"

#include <string>
#include <vector>

namespace frameworks {

// The hook's settings of most framework tests: two attempts, no pause between them. Inline, so
// that it is made before the tables of cases that use it.
inline const HookSettings QuickRetry{{"PRE_UPDATE_ATTEMPTS", "2"}, {"PRE_UPDATE_PAUSE", "0"}};

// The device an update is installed on, the same for every framework: its measurement service
// (the simulator, with faults) runs or is missing, the deployed hook has these settings on top of
// the shipped ones, and a shell command plants files once the hook is deployed. How the framework
// runs the hook is the framework test's own.
class Device {
public:
    Device& withoutService();
    Device& withFaults(std::vector<std::string> names);
    Device& withSetting(const std::string& name, const std::string& value);
    Device& withSettings(const HookSettings& values);
    Device& withPlanted(std::string command);
    // The post-update-check it runs after an update: a stand-in exiting with these statuses in
    // turn (the last one again once they are used up), answering --setting from the settings.
    Device& withCheckStatuses(std::vector<int> statuses);
    // The program itself, against the device after the update: at the stand-in reboot the hook
    // takes a snapshot, and the simulator is restarted serving the same counters with these
    // device-sim --change options.
    Device& withRealCheck(std::vector<std::string> changes);

    // The sandbox with the service as set; further options are added by the caller.
    e2e::SandboxOptions sandboxOptions() const;
    // Setup commands: the hook and its settings deployed, and the planting (empty: none).
    std::string hookDeployment() const;
    const std::string& planting() const { return plant; }
    // Setup command putting the check in place (deploy-check.sh), after hookDeployment().
    std::string checkDeployment() const;

private:
    bool service = true;
    std::vector<std::string> faults;
    HookSettings settings;
    std::string plant;
    std::vector<int> checkStatuses{0};
    bool realCheck = false;
    std::vector<std::string> changes;
};

} // namespace frameworks
