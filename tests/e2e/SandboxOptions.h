#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Stalled: a real syslogd, and an info logger whose pipe is full and never read while the tool
// runs.
enum class LoggerKind { StandIn, Syslog, Stalled, Missing };

// How one sandboxed run is set up: the simulator and its faults, the logger the tool finds, and
// what is planted in the private /var beforehand.
struct SandboxOptions {
    bool simulator = true;
    unsigned modules = 2;
    std::vector<std::string> faults;
    // Further simulator options, e.g. {"--max-nodes-per-read", "1000"}.
    std::vector<std::string> simulatorArgs;
    LoggerKind logger = LoggerKind::StandIn;
    // Shell command run inside the sandbox, with the private /var in place, before the tool.
    std::string setup;
    // Only stops a runaway tool; not a timing check.
    unsigned watchdogSeconds = 120;
    // The binary to run; empty for the one this build made.
    std::string tool;
    // Its arguments.
    std::vector<std::string> toolArgs;
    // Tools started at once in every round.
    unsigned concurrent = 1;
    // After each round, a shell command run in the sandbox before the next round starts on the
    // same /var against the same simulator.
    std::vector<std::string> retriesAfter;

    SandboxOptions& withModules(unsigned count) {
        modules = count;
        return *this;
    }
    SandboxOptions& withFaults(std::vector<std::string> names) {
        faults = std::move(names);
        return *this;
    }
    SandboxOptions& withSimulatorArgs(std::vector<std::string> args) {
        simulatorArgs = std::move(args);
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
    SandboxOptions& withTool(std::string binary) {
        tool = std::move(binary);
        return *this;
    }
    SandboxOptions& withToolArgs(std::vector<std::string> args) {
        toolArgs = std::move(args);
        return *this;
    }
    SandboxOptions& withConcurrentRuns(unsigned count) {
        concurrent = count;
        return *this;
    }
    SandboxOptions& withRetryAfter(std::string command) {
        retriesAfter.push_back(std::move(command));
        return *this;
    }
};

// A setup command after which the tool's path in the sandbox shows `wrapper`, which finds the
// binary to run at /dev/shm/real/pre-update: `tool`, or this build's tool if empty.
std::string wrapTool(const std::string& wrapper, const std::string& tool = "");

} // namespace e2e
