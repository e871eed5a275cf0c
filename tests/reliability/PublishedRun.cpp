/*
 * Launches the sandbox for the current test parameter and derives the expected rows from that
 * run's own simulator dump.
 */
#include "PublishedRun.h"

namespace reliability {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
void PrintTo(const PublishedRun& run, std::ostream* out) {
    *out << run.name;
}

e2e::SandboxRun PublishedRunE2e::launchCase(const std::string& setup) {
    return launch(e2e::SandboxOptions()
                      .withModules(GetParam().modules)
                      .withFaults(GetParam().faults)
                      .withSetup(setup));
}

std::vector<e2e::EnergyDbFile::Row> PublishedRunE2e::batchOf(const e2e::SandboxRun& run) const {
    return expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
}

} // namespace reliability
