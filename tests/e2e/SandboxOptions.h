#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

enum class LoggerKind { StandIn, Syslog, Missing };

// How one sandboxed run is set up: the simulator and its faults, the logger the tool finds, and
// what is planted in the private /var beforehand.
struct SandboxOptions {
    bool simulator = true;
    unsigned modules = 2;
    std::vector<std::string> faults;
    LoggerKind logger = LoggerKind::StandIn;
    // Shell command run inside the sandbox, with the private /var in place, before the tool.
    std::string setup;
    // Only stops a runaway tool; not a timing check.
    unsigned watchdogSeconds = 120;

    SandboxOptions& withModules(unsigned count) {
        modules = count;
        return *this;
    }
    SandboxOptions& withFaults(std::vector<std::string> names) {
        faults = std::move(names);
        return *this;
    }
    SandboxOptions& withLogger(LoggerKind kind) {
        logger = kind;
        return *this;
    }
    SandboxOptions& withSetup(std::string command) {
        setup = std::move(command);
        return *this;
    }
    SandboxOptions& withoutSimulator() {
        simulator = false;
        return *this;
    }
    SandboxOptions& withWatchdog(unsigned seconds) {
        watchdogSeconds = seconds;
        return *this;
    }
};

} // namespace e2e
