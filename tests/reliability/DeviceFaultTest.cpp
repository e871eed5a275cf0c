// The device fails after the tool has connected: it dies while answering Lookup, it dies between
// Lookup and the Read, or it stops answering once the session is open. The tool must end within
// the watchdog's bound with status 0, report what went wrong, and store no counter at all: a
// counter that was never read must never reach the database.

#include "DatabaseState.h"
#include "E2eFixture.h"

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
            return withEmptyStore({MatchesRegex("ERROR: Method call to Lookup was unsuccessful: "
                                                "Bad[A-Za-z]+"),
                                   foundLine(0)});
        }
        if (fault == "freeze-after-session") {
            return withEmptyStore(
                {MatchesRegex("ERROR: translateBrowsePathsToNodeIds failed: Bad[A-Za-z]+"),
                 "ERROR: Node Objects/Device could not be found!", foundLine(0)});
        }
        // exit-after-lookup: every listed counter goes unread.
        Lines lines{foundLine(dump.size()), "ERROR: Read multiple failed"};
        const auto ordered = inNodeOrder(dump);
        EXPECT_EQ(ordered.size(), dump.size()) << "the simulator's ids should be numeric";
        for (const DumpedCounter& counter : ordered) {
            lines.push_back("ERROR: No value read for '" + counter.path + "', counter not saved");
        }
        return withEmptyStore(lines, false);
    }

private:
    static Lines withEmptyStore(Lines lines, bool readFails = true) {
        if (readFails) {
            lines.push_back("ERROR: Read multiple failed");
        }
        lines.insert(lines.end(), {DbCreatedLine, TableCreatedLine, savedLine(0), finishedLine()});
        return lines;
    }
};

TEST_P(DeviceFaultE2e, EndsWithErrorLinesAndStoresNothingUnread) {
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withFaults({GetParam()}).withWatchdog(60));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    const auto dump = DumpedCounter::readAll(run.simulatorDump());
    EXPECT_THAT(run.infoLines(), ElementsAreArray(expectedLines(GetParam(), dump)))
        << run.diagnostics();

    const DatabaseState db = DatabaseState::inspect(run.database());
    EXPECT_EQ(db.integrity, "ok");
    EXPECT_TRUE(db.hasFullSchema());
    EXPECT_THAT(db.counterRows, IsEmpty()) << "counters stored that were never read";
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceFaultE2e,
                         testing::Values("exit-on-lookup", "exit-after-lookup",
                                         "freeze-after-session"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace reliability
