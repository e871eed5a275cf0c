// The deployed tool when its surroundings fail: no device, a silent device, something already at
// the database path, no logger, a logger that stops reading.

#include "E2eFixture.h"
#include "SyslogRecord.h"
#include "testkit/PlantedPaths.h"

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::entriesOf;
using testkit::ThingAtDatabasePath;

constexpr const char* Endpoint = "opc.tcp://localhost:4840";

// The name becomes the test's suffix, and faults go to the sandbox options even when the simulator
// is left out.
struct ConnectionCase {
    std::string name;
    bool simulator;
    std::vector<std::string> faults;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ConnectionCase& c, std::ostream* out) {
    *out << c.name;
}

class ConnectionFailureE2e : public E2eFixture,
                             public testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionFailureE2e, ExitsWithStatusOneAfterTwoLinesAndTouchesNothing) {
    SandboxOptions options = SandboxOptions().withFaults(GetParam().faults).withWatchdog(30);
    if (!GetParam().simulator) {
        options.withoutSimulator();
    }
    const SandboxRun run = launch(options);
    // Fatal, because the checks below would say little about a run that did not complete.
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 1) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    EXPECT_THAT(run.loggerInvocations(), ElementsAre(ErrLogger, InfoLogger));
    // The status name is left open after "Bad", since a refused connection and a silent server
    // need not fail with the same one. ElementsAre also rules out a third line.
    EXPECT_THAT(run.infoLines(),
                ElementsAre(testing::MatchesRegex(std::string("ERROR: Connect to ") + Endpoint +
                                                  " failed with Bad[A-Za-z]+"),
                            std::string("ERROR: Failed to connect OSTREL OPCUA-Service on '") +
                                Endpoint + "'!"))
        << run.diagnostics();
    EXPECT_THAT(entriesOf(run.var()), IsEmpty()) << "nothing created below /var";
}

INSTANTIATE_TEST_SUITE_P(Device, ConnectionFailureE2e,
                         testing::Values(ConnectionCase{"NothingListens", false, {}},
                                         ConnectionCase{"ServerNeverAnswers", true, {"hang"}}),
                         [](const auto& info) { return info.param.name; });

class ExistingDatabaseE2e : public E2eFixture,
                            public testing::WithParamInterface<ThingAtDatabasePath> {};

TEST_P(ExistingDatabaseE2e, LeavesItUntouchedAndStillReportsTheCount) {
    // The object is planted at the path the tool itself uses, /var, and inspected afterwards
    // through run.var(), where the test finds that tree.
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withSetup(GetParam().plantBelow("/var")));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    // The expected count comes from the simulator's own dump, so it follows the number of modules
    // without a constant to maintain.
    const std::size_t counters = DumpedCounter::readAll(run.simulatorDump()).size();
    EXPECT_THAT(run.infoLines(), testing::ElementsAreArray(alreadyExistsLines(counters)))
        << run.diagnostics();
    // An exact match on the directory also catches a temporary or journal file left beside the
    // existing entry.
    EXPECT_THAT(entriesOf(run.var() / "meas"), ElementsAre("energy.db"));
    GetParam().expectUntouched(run.var());
}

INSTANTIATE_TEST_SUITE_P(AtDatabasePath, ExistingDatabaseE2e,
                         testing::ValuesIn(testkit::thingsAtDatabasePath()),
                         [](const auto& info) { return info.param.name; });

using LogRoutingE2e = E2eFixture;

TEST_F(LogRoutingE2e, WithoutLoggerTheCountersAreStillSavedAndTheExitStatusIsZero) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withLogger(LoggerKind::Missing));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    // Proves that the logger really was absent; otherwise the checks below could pass with a
    // working one.
    EXPECT_THAT(run.console(), testing::HasSubstr("logger: not found"))
        << "the shell should have looked for logger and failed";
    // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13.
    EXPECT_EQ(run.exitStatus(), 0) << "141 is death by SIGPIPE\n" << run.diagnostics();
    const EnergyDbFile db(run.database());
    EXPECT_THAT(db.versionRows(), ElementsAre(std::pair<std::int64_t, std::string>{1, "0.1"}));
    // Both sides are sorted by root, ep and idx, so plain vector equality works whatever order the
    // counters were written in.
    EXPECT_EQ(db.counterRows(), expectedRows(DumpedCounter::readAll(run.simulatorDump())));
}

// A fault that makes the simulator misbehave, paired with what the database should look like
// afterwards.
struct StalledCase {
    std::string fault;
    bool stored; // every good counter reaches the database, or nothing does
};

void PrintTo(const StalledCase& c, std::ostream* out) {
    *out << c.fault;
}

class StalledLoggerE2e : public E2eFixture, public testing::WithParamInterface<StalledCase> {};

// A system log that stops taking lines holds the run up for a bounded time only: the lines it did
// not take are dropped and their number reaches the system log's socket directly.
TEST_P(StalledLoggerE2e, EndsStoresWhatItCanAndCountsTheLinesItDropped) {
    const auto options = SandboxOptions().withModules(300).withFaults({GetParam().fault});
    // The same options with a working logger give the yardstick: how many lines the tool writes
    // under this fault and which rows it stores.
    const SandboxRun reference = launch(options);
    ASSERT_EQ(reference.exitStatus(), 0) << reference.diagnostics();
    // The device answers only once the logger's pipe is full: every line after the connection
    // meets it, however fast the tool runs.
    const SandboxRun run =
        launch(SandboxOptions(options).withLogger(LoggerKind::Stalled).withWatchdog(60));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped a blocked run\n"
                                   << run.diagnostics();

    std::vector<std::string> dropped;
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
        // Other records in the system log are ignored; the filter keeps those under the tool's tag
        // that speak of dropped lines.
        if (record.tag == "pre-update" && record.message.find("dropped") != std::string::npos) {
            EXPECT_EQ(record.priority, "err");
            dropped.push_back(record.message);
        }
    }
    const std::size_t delivered = run.infoLines().size();
    // The loss is the difference between the two runs: with 300 reference lines and 40 delivered,
    // the record must report 260. This relies on both runs producing the same number of lines.
    const std::size_t lost = reference.infoLines().size() - delivered;
    EXPECT_GT(lost, 0u) << "the pipe never filled";
    // ElementsAre asks for exactly one such record, so a missing summary fails as well as one
    // split over several records.
    EXPECT_THAT(dropped, ElementsAre("ERROR: " + std::to_string(lost) +
                                     " log lines dropped, the logger did not take them"))
        << run.diagnostics();

    // Compared with the reference run, not the dump, because a counter with a bad status is listed
    // in the dump but need not have a row.
    if (GetParam().stored) {
        EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
                  EnergyDbFile(reference.database()).counterRows());
    } else {
        // When nothing can be stored, even an empty database file would be wrong.
        EXPECT_FALSE(std::filesystem::exists(run.database()));
    }
}

INSTANTIATE_TEST_SUITE_P(Log, StalledLoggerE2e,
                         testing::Values(StalledCase{"exit-after-lookup", false},
                                         StalledCase{"counter-bad-status", true}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "exit-after-lookup" becomes "exitafterlookup".
                             std::string name = info.param.fault;
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace e2e
