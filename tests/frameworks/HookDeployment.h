#pragma once

#include <map>
#include <string>

namespace frameworks {

// The hook's settings for one test, as NAME=VALUE lines appended to the shipped defaults.
using HookSettings = std::map<std::string, std::string>;

// A sandbox setup command (SandboxOptions::withSetup) that puts this build's tool, the hook and
// its settings where a device has them: /usr/sbin/pre-update, /usr/sbin/pre-update-hook,
// /etc/default/pre-update.
std::string deployHook(const HookSettings& settings = {});

// Where a framework's driver scripts and files for tests live (this folder in the source tree).
std::string frameworksDirectory();

// The frameworks are programs of this machine: they are not in a cross build's root, and there
// they would not run the emulated tool the way a device does. Empty when they can run here, else
// why not.
std::string whyFrameworksCannotRun(const char* program);

} // namespace frameworks
