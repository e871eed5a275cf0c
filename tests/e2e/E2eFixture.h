#pragma once

#include "DumpedCounter.h"
#include "EnergyDbFile.h"
#include "SandboxRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// Each test runs the deployed tool in sandboxes of its own; their output directories are removed
// unless the test failed.
class E2eFixture : public testing::Test {
protected:
    static constexpr const char* DbCreatedLine =
        "INFO: DB Energy('/var/meas/energy.db') with version 0.1 created.";
    static constexpr const char* TableCreatedLine = "INFO: Created table LatestHistorizingData";
    static constexpr const char* InfoLogger = "-t pre-update -p daemon.info";
    static constexpr const char* ErrLogger = "-t pre-update -p daemon.err";

    void SetUp() override;
    void TearDown() override;

    SandboxRun launch(const SandboxOptions& options);

    static std::string foundLine(std::size_t nodes);
    static std::string savedLine(std::size_t records);
    static testing::Matcher<std::string> finishedLine();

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
