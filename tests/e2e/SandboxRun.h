#pragma once

#include "SandboxOptions.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One run of the deployed tool in a sandbox of its own (sandbox.sh), and what it left behind.
class SandboxRun {
public:
    SandboxRun(const SandboxOptions& options, std::filesystem::path outputDirectory);

    // The sandbox itself worked and the tool ran to an exit status.
    bool completed() const { return status.has_value(); }
    int exitStatus() const { return status.value_or(-1); }
    std::chrono::microseconds wallTime() const { return wall; }

    // Every stand-in logger started, as its arguments joined by blanks, sorted.
    std::vector<std::string> loggerInvocations() const;
    // The whole input of the stand-in logger started with these arguments; empty if none was.
    std::string loggerInput(const std::string& invocation) const;
    std::string infoInput() const;
    std::vector<std::string> infoLines() const;

    std::string console() const;
    // Lines of sanitizer reports anywhere the tool's output went.
    std::vector<std::string> sanitizerReports() const;
    std::filesystem::path var() const { return directory / "var"; }
    std::filesystem::path database() const { return var() / "meas" / "energy.db"; }
    std::filesystem::path simulatorDump() const { return directory / "counters.tsv"; }
    std::filesystem::path syslog() const { return directory / "syslog.log"; }

    // What the sandbox, simulator and tool left for a failure message.
    std::string diagnostics() const;

private:
    // Input file of each stand-in logger, by its arguments joined by blanks.
    std::multimap<std::string, std::filesystem::path> standInLoggers() const;
    std::string readOutput(const std::string& name) const;

    std::filesystem::path directory;
    std::optional<int> status;
    std::chrono::microseconds wall{0};
};

} // namespace e2e
