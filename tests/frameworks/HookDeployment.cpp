/*
 * Builds the shell command that deploys the hook with its settings, and says whether the framework
 * programs can run on this machine. The paths are string literals set by the build, which is why
 * they can be joined to a file name without an operator.
 */
#include "HookDeployment.h"

#include "testkit/ShellCommand.h"

#include <filesystem>

namespace frameworks {

std::string deployHook(const HookSettings& settings) {
    using testkit::shellQuoted;
    std::string command = "bash " + shellQuoted(PRE_UPDATE_FRAMEWORKS_DIR "/deploy-hook.sh") + " " +
                          shellQuoted(PRE_UPDATE_E2E_TOOL) + " " +
                          shellQuoted(PRE_UPDATE_HOOK_DIR "/pre-update-hook") + " " +
                          shellQuoted(PRE_UPDATE_HOOK_DIR "/pre-update.default");
    for (const auto& [name, value] : settings) {
        // Name and value are quoted together, so a value with spaces stays one argument.
        command.append(" ").append(shellQuoted(name + "=" + value));
    }
    return command;
}

std::string frameworksDirectory() {
    return PRE_UPDATE_FRAMEWORKS_DIR;
}

std::string whyFrameworksCannotRun(const char* program) {
#ifdef PRE_UPDATE_CROSS_BUILD
    // The parameter has no use in a cross build; the cast avoids a warning about it.
    static_cast<void>(program);
    return "the update frameworks are host programs; a cross build's tool runs emulated";
#else
    if (testkit::runCommand(std::string("command -v ") + program).status != 0) {
        return std::string(program) + " is not installed (scripts/setup installs it)";
    }
    return {};
#endif
}

} // namespace frameworks
