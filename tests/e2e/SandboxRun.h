#pragma once

#include "SandboxOptions.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// What one start of the tool left in its own directory, and the copy of /var taken once the
// round it belonged to had ended.
class ToolRun {
public:
    ToolRun(std::filesystem::path toolDirectory, std::filesystem::path varCopy);

    // The sandbox got this far and the tool ran to an exit status.
    bool completed() const { return status.has_value(); }
    int exitStatus() const { return status.value_or(-1); }
    std::chrono::microseconds wallTime() const { return wall; }
    // When the sandbox started it, by the system clock shared by all runs of a sandbox.
    std::chrono::nanoseconds startTime() const { return started; }
    bool overlaps(const ToolRun& other) const;

    // Every stand-in logger started, as its arguments joined by blanks, sorted.
    std::vector<std::string> loggerInvocations() const;
    // The whole input of the stand-in logger started with these arguments; empty if none was.
    std::string loggerInput(const std::string& invocation) const;
    std::string infoInput() const;
    std::vector<std::string> infoLines() const;

    std::string console() const;
    // Lines of sanitizer reports anywhere the tool's output went.
    std::vector<std::string> sanitizerReports() const;
    std::filesystem::path var() const { return varCopy; }
    std::filesystem::path database() const { return var() / "meas" / "energy.db"; }
    const std::filesystem::path& outputDirectory() const { return directory; }

    // The tool's console and logger input for a failure message.
    std::string diagnostics() const;

protected:
    std::string readOutput(const std::string& name) const;

private:
    // Input file of each stand-in logger, by its arguments joined by blanks.
    std::multimap<std::string, std::filesystem::path> standInLoggers() const;

    std::filesystem::path directory;
    std::filesystem::path varCopy;
    std::optional<int> status;
    std::chrono::microseconds wall{0};
    std::chrono::nanoseconds started{0};
};

// One sandbox (sandbox.sh): the simulator and every round of tools started in it. As a ToolRun
// it is the first tool of the first round.
class SandboxRun : public ToolRun {
public:
    SandboxRun(const SandboxOptions& options, std::filesystem::path outputDirectory);

    // The tools of each round, in order; rounds().front().front() is this run itself.
    const std::vector<std::vector<ToolRun>>& rounds() const { return allRounds; }
    // The first tool of the round after --retry-after number `number` (from 1).
    const ToolRun& retry(std::size_t number = 1) const;

    std::filesystem::path simulatorDump() const { return outputDirectory() / "counters.tsv"; }
    std::filesystem::path syslog() const { return outputDirectory() / "syslog.log"; }

    // What the sandbox, simulator and first tool left for a failure message.
    std::string diagnostics() const;

private:
    std::vector<std::vector<ToolRun>> allRounds;
};

} // namespace e2e
