#pragma once

#include "SandboxRun.h"

#include <map>
#include <string>
#include <vector>

namespace frameworks {

// One update run by a framework's driver script, and the files the driver left in the run's
// output folder.
class DriverRun {
public:
    explicit DriverRun(e2e::SandboxRun run);

    const e2e::SandboxRun& sandbox() const { return run; }
    // A file's content; empty when the driver left none.
    std::string output(const std::string& name) const;
    // The exit status written to a file; -1 when there is none.
    int statusIn(const std::string& name) const;
    bool left(const std::string& name) const;
    // The boot environment the driver saved at the end (bootenv, fw_printenv's NAME=VALUE lines).
    std::map<std::string, std::string> bootEnvironment() const;

    // Every line logged, as "-t TAG -p FACILITY.PRIORITY -- MESSAGE": the system log's records
    // where the run had one (Device::withRealCheck), else the stand-in loggers' invocations.
    std::vector<std::string> logged() const;
    // The summary line, in that form, that the real check gives for what the device served
    // before the update (the snapshot's counters) and after it (the restarted simulator's dump).
    std::string expectedCheckSummary() const;

private:
    e2e::SandboxRun run;
};

} // namespace frameworks
