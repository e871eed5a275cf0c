#pragma once

#include "DumpedCounter.h"
#include "SandboxRun.h"
#include "testkit/EnergyDbFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

using testkit::EnergyDbFile;

// Each test runs the deployed tool in sandboxes of its own; their output directories are removed
// unless the test failed.
class E2eFixture : public testing::Test {
protected:
    static constexpr const char* DbCreatedLine =
        "INFO: DB Energy('/var/meas/energy.db') with version 0.1 created.";
    static constexpr const char* TableCreatedLine = "INFO: Created table LatestHistorizingData";
    static constexpr const char* AlreadyExistsLine =
        "ERROR: Database '\"/var/meas/energy.db\"' already exists";
    static constexpr const char* NotWrittenLine =
        "ERROR: No database written, the counters read are not saved";
    static constexpr const char* InfoLogger = "-t pre-update -p daemon.info";
    static constexpr const char* ErrLogger = "-t pre-update -p daemon.err";

    void SetUp() override;
    void TearDown() override;

    SandboxRun launch(const SandboxOptions& options);
    // Removes what the run left unless the test has failed so far; for tests of many runs.
    void discard(const SandboxRun& run) const;

    static std::string foundLine(std::size_t nodes);
    static std::string savedLine(std::size_t records);
    static testing::Matcher<std::string> finishedLine();
    // Every info line of a run that stored its counters, and of one that found a database there.
    static std::vector<testing::Matcher<std::string>> storedLines(std::size_t counters);
    static std::vector<testing::Matcher<std::string>> alreadyExistsLines(std::size_t counters);
    // Which of those a tool wrote: "stored", "already exists" or "other lines".
    static std::string linesOutcome(const ToolRun& tool, std::size_t counters);

    // One row per counter, for a dump whose paths are all well-formed counter paths.
    static std::vector<EnergyDbFile::Row> expectedRows(const std::vector<DumpedCounter>& dump);
    static EnergyDbFile::Row expectedRow(const DumpedCounter& counter);

    // The counters in the order of their node ids; empty unless every id is numeric.
    static std::vector<DumpedCounter> inNodeOrder(std::vector<DumpedCounter> dump);

private:
    std::filesystem::path root;
    unsigned runs = 0;
};

} // namespace e2e
