/*
 * Gives each test a temporary directory, launches the tool in numbered subdirectories of it and
 * supplies the log lines and database rows to compare a run with. SetUp has to create root before
 * launch can use it, and TearDown deletes or keeps the whole tree depending on the test's result.
 * The expectation helpers are static and depend only on the dump, the tool output or the count
 * they are given.
 */
#include "E2eFixture.h"

#include "testkit/ExpectedAddress.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace e2e {

void E2eFixture::SetUp() {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the sandbox needs root for its namespaces and mounts";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "pre-update-e2e.XXXXXX");
    // mkdtemp replaces the X characters in place, so pattern holds the real name only after the
    // call; root is set once that has succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
}

void E2eFixture::TearDown() {
    // GoogleTest calls TearDown even after SetUp skipped or failed, and root is still empty then.
    if (root.empty()) {
        return;
    }
    if (HasFailure()) {
        std::cout << "[ e2e      ] output kept in " << root.string() << '\n';
    } else {
        std::filesystem::remove_all(root);
    }
}

SandboxRun E2eFixture::launch(const SandboxOptions& options) {
    // Counting up first gives the first run directory "1" and property "wall_ms_1", so runs of one
    // test never share output.
    const std::filesystem::path directory = root / std::to_string(++runs);
    std::filesystem::create_directory(directory);
    SandboxRun run(options, directory);
    const auto millis = std::chrono::duration<double, std::milli>(run.wallTime()).count();
    std::cout << "[ e2e      ] pre-update ran " << millis << " ms (wall)\n";
    RecordProperty("wall_ms_" + std::to_string(runs), std::to_string(millis));
    for (const std::vector<ToolRun>& round : run.rounds()) {
        for (const ToolRun& tool : round) {
            // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a
            // value; the remaining tools are still checked.
            EXPECT_THAT(tool.sanitizerReports(), testing::IsEmpty()) << tool.diagnostics();
        }
    }
    return run;
}

void E2eFixture::discard(const SandboxRun& run) const {
    if (!HasFailure()) {
        std::filesystem::remove_all(run.outputDirectory());
    }
}

std::string E2eFixture::foundLine(std::size_t nodes) {
    return "INFO: Found " + std::to_string(nodes) + " Energy nodes";
}

std::string E2eFixture::savedLine(std::size_t records) {
    return "INFO: Saved " + std::to_string(records) + " energy counters to DB";
}

testing::Matcher<std::string> E2eFixture::finishedLine() {
    // The duration varies, so only its form is fixed: "0.25s" and "1.5e-05s" both match.
    return testing::MatchesRegex("INFO: Finished in -?[0-9]+(\\.[0-9]+)?(e[-+][0-9]+)?s");
}

std::vector<testing::Matcher<std::string>> E2eFixture::storedLines(std::size_t counters) {
    return {foundLine(counters), DbCreatedLine, TableCreatedLine, savedLine(counters),
            finishedLine()};
}

std::vector<testing::Matcher<std::string>> E2eFixture::alreadyExistsLines(std::size_t counters) {
    // The saved line with the full count is expected here too, even though the line before it says
    // nothing was written.
    return {foundLine(counters), AlreadyExistsLine, NotWrittenLine, savedLine(counters),
            finishedLine()};
}

std::string E2eFixture::linesOutcome(const ToolRun& tool, std::size_t counters) {
    const std::vector<std::string> lines = tool.infoLines();
    // testing::Value returns a bool without recording a failure, so trying one list and then the
    // other does not fail the test.
    if (testing::Value(lines, testing::ElementsAreArray(storedLines(counters)))) {
        return "stored";
    }
    if (testing::Value(lines, testing::ElementsAreArray(alreadyExistsLines(counters)))) {
        return "already exists";
    }
    return "other lines";
}

EnergyDbFile::Row E2eFixture::expectedRow(const DumpedCounter& counter) {
    const auto address = testkit::ExpectedAddress::ofPath(counter.path);
    if (!address) {
        // A non-fatal failure with an all-zero row marks the test as failed while the other
        // counters are still converted.
        ADD_FAILURE() << "the simulator listed a path outside the catalogue: " << counter.path;
        return {};
    }
    return EnergyDbFile::Row{address->root, address->ep, 0, counter.value};
}

std::vector<EnergyDbFile::Row> E2eFixture::expectedRows(const std::vector<DumpedCounter>& dump) {
    std::vector<EnergyDbFile::Row> rows;
    for (const DumpedCounter& counter : dump) {
        rows.push_back(expectedRow(counter));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<DumpedCounter> E2eFixture::inNodeOrder(std::vector<DumpedCounter> dump) {
    const bool allNumeric =
        std::all_of(dump.begin(), dump.end(), [](const DumpedCounter& c) { return c.numericId(); });
    if (!allNumeric) {
        return {};
    }
    // Compares numbers, not text, so "ns=4;i=9" comes before "ns=4;i=10"; the namespace decides
    // first. The check above guarantees that both optionals hold a value.
    std::sort(dump.begin(), dump.end(), [](const DumpedCounter& a, const DumpedCounter& b) {
        return a.numericId() < b.numericId();
    });
    return dump;
}

} // namespace e2e
