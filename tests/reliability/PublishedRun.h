#pragma once

#include "E2eFixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace reliability {

// A run whose published database is examined after the fact, through a wrapper that stands where
// the tool's binary is: how many modules the device has and its faults.
struct PublishedRun {
    std::string name;
    unsigned modules;
    std::vector<std::string> faults;
};

void PrintTo(const PublishedRun& run, std::ostream* out);

class PublishedRunE2e : public e2e::E2eFixture, public testing::WithParamInterface<PublishedRun> {
protected:
    // The case's run, with `setup` run in the sandbox first.
    e2e::SandboxRun launchCase(const std::string& setup);
    // The rows the run must have published.
    std::vector<e2e::EnergyDbFile::Row> batchOf(const e2e::SandboxRun& run) const;
};

} // namespace reliability
