// A slow device answers one service 12 s late, beyond the open62541 client's default wait of 5 s:
// the tool still stores every counter.
//
// The device fails after the tool has connected: it dies while answering Lookup, it dies between
// Lookup and the Read, or it stops answering once the session is open. The tool must end within
// the watchdog's bound of 65 s (one request's whole wait, then no further one), with status 0,
// report what went wrong, and write no database at all: a counter that was never read must never
// reach it, and a file without counters would pass for a snapshot and block the next run.

#include "E2eFixture.h"
#include "testkit/PlantedPaths.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

namespace reliability {
namespace {

using e2e::DumpedCounter;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Matcher;
using testing::MatchesRegex;

using Lines = std::vector<Matcher<std::string>>;

class DeviceFaultE2e : public e2e::E2eFixture, public testing::WithParamInterface<std::string> {
protected:
    // Every line of the run, given the counters the simulator offered.
    static Lines expectedLines(const std::string& fault, const std::vector<DumpedCounter>& dump) {
        if (fault == "exit-on-lookup") {
            return withoutStore({MatchesRegex("ERROR: Method call to Lookup was unsuccessful: "
                                              "Bad[A-Za-z]+"),
                                 foundLine(0)});
        }
        if (fault == "freeze-after-session") {
            // The Read is not sent once the first request went unanswered.
            return withoutStore({"ERROR: translateBrowsePathsToNodeIds failed: BadTimeout",
                                 "ERROR: Node Objects/Device could not be found!", foundLine(0)},
                                "BadTimeout");
        }
        // exit-after-lookup: every listed counter goes unread; the first ten are named, the rest
        // only counted.
        Lines lines{foundLine(dump.size()), MatchesRegex(ReadFailed + "Bad[A-Za-z]+")};
        const auto ordered = inNodeOrder(dump);
        EXPECT_EQ(ordered.size(), dump.size()) << "the simulator's ids should be numeric";
        const std::size_t named = std::min<std::size_t>(ordered.size(), 10);
        for (std::size_t i = 0; i < named; ++i) {
            lines.push_back("ERROR: No value read for '" + ordered[i].path +
                            "', counter not saved");
        }
        if (ordered.size() > named) {
            lines.push_back("ERROR: " + std::to_string(ordered.size() - named) +
                            " more counters without a value read, not saved");
        }
        return withoutStore(lines, "");
    }

private:
    inline static const std::string ReadFailed = "ERROR: Read multiple failed: ";

    // readFailure: the status the Read fails with, a pattern; empty when it is not sent.
    static Lines withoutStore(Lines lines, const std::string& readFailure = "Bad[A-Za-z]+") {
        if (!readFailure.empty()) {
            lines.push_back(MatchesRegex(ReadFailed + readFailure));
        }
        lines.insert(lines.end(), {"ERROR: No counter read from the device, no database written",
                                   savedLine(0), finishedLine()});
        return lines;
    }
};

TEST_P(DeviceFaultE2e, EndsWithErrorLinesAndWritesNoDatabase) {
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withFaults({GetParam()}).withWatchdog(65));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    const auto dump = DumpedCounter::readAll(run.simulatorDump());
    EXPECT_THAT(run.infoLines(), ElementsAreArray(expectedLines(GetParam(), dump)))
        << run.diagnostics();

    EXPECT_THAT(testkit::entriesOf(run.var()), IsEmpty()) << "not even /var/meas may be made";
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceFaultE2e,
                         testing::Values("exit-on-lookup", "exit-after-lookup",
                                         "freeze-after-session"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

struct SlowServiceCase {
    std::string name;
    std::string delay; // the simulator's --delay
};

void PrintTo(const SlowServiceCase& c, std::ostream* out) {
    *out << c.name;
}

class SlowDeviceE2e : public e2e::E2eFixture,
                      public testing::WithParamInterface<SlowServiceCase> {};

TEST_P(SlowDeviceE2e, StoresEveryCounter) {
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withSimulatorArgs({"--delay", GetParam().delay}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const auto dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_FALSE(dump.empty()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(), ElementsAreArray(storedLines(dump.size()))) << run.diagnostics();
    ASSERT_TRUE(std::filesystem::exists(run.database())) << run.diagnostics();
    EXPECT_EQ(e2e::EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

INSTANTIATE_TEST_SUITE_P(Device, SlowDeviceE2e,
                         testing::Values(SlowServiceCase{"ReadAfter12s", "read=12000"},
                                         SlowServiceCase{"LookupAfter12s", "call=12000"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace reliability
