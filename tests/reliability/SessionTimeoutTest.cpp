// The device holds few sessions, and a run that is killed never closes its own. The tool asks for
// a session timeout that ends such a session soon, and long enough that no pause of a real run
// outlasts it.
//
// Killed runs: a device that holds twelve sessions and freezes the first twelve once they are
// activated; each of twelve runs is killed while it waits for an answer. A run right after the
// last kill is refused as by a full device; a run once the tool's session timeout has passed
// stores every counter. RELIABILITY_TOOL runs another binary instead of this build's (an earlier
// build: its sessions outlive the test, so the last run is refused too).

#include "E2eFixture.h"
#include "RunSettings.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include "opcua/OpcuaClient.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace reliability {
namespace {

using e2e::DumpedCounter;
using e2e::EnergyDbFile;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using e2e::ToolRun;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testkit::entriesOf;
using testkit::shellQuoted;

constexpr unsigned Kills = 12;
// Long after a session is activated, long before a frozen session's first request gives up (45 s).
constexpr long long KillDelayUs = 1'000'000;
// The device drops timed-out sessions on a housekeeping cycle of one second.
constexpr unsigned HousekeepingSeconds = 1;
const std::string Endpoint = "opc.tcp://localhost:4840";

std::string reportOf(const SandboxRun& run, std::size_t kill) {
    std::ifstream in(run.outputDirectory() / ("kill-" + std::to_string(kill)));
    std::string outcome;
    in >> outcome;
    return outcome;
}

class SessionTimeoutE2e : public e2e::E2eFixture {
protected:
    // The simulator in the sandbox, started by hand: the harness has no options for it.
    static std::string startLimitedSimulator() {
        const std::string count = std::to_string(Kills);
        return shellQuoted(PRE_UPDATE_E2E_SIMULATOR) + " --port 4840 --max-sessions " + count +
               " --freeze-sessions " + count +
               " --dump \"$SANDBOX_OUT/counters.tsv\" </dev/null >\"$SANDBOX_OUT/sim.stdout\""
               " 2>\"$SANDBOX_OUT/sim.stderr\" & timeout 60 sh -c 'until grep -q listening "
               "\"$0\" 2>/dev/null; do sleep 0.05; done' \"$SANDBOX_OUT/sim.stderr\"";
    }

    static std::string startKiller(std::size_t kill) {
        return std::string("(").append(shellQuoted(RELIABILITY_KILLER)) + " " +
               shellQuoted(toolUnderTest()) + " --start " + std::to_string(KillDelayUs) +
               " \"$SANDBOX_OUT/kill-" + std::to_string(kill) + "\" </dev/null >/dev/null 2>&1 &)";
    }

    static std::string awaitReport(std::size_t kill) {
        return "timeout 60 sh -c 'until [ -s \"$0\" ]; do sleep 0.01; done' \"$SANDBOX_OUT/kill-" +
               std::to_string(kill) + "\"";
    }

    // Rounds 0 to Kills - 1 are killed, round Kills is refused, round Kills + 1 comes after the
    // timeout.
    static SandboxOptions killedRunsThenTwoMore() {
        SandboxOptions options = SandboxOptions()
                                     .withoutSimulator()
                                     .withTool(toolUnderTest())
                                     .withWatchdog(60)
                                     .withSetup(startLimitedSimulator() + " && " + startKiller(0));
        for (std::size_t kill = 1; kill < Kills; ++kill) {
            options.withRetryAfter(awaitReport(kill - 1) + " && " + startKiller(kill));
        }
        options.withRetryAfter(awaitReport(Kills - 1));
        const unsigned timeoutSeconds = (opcua::OpcuaClient::SessionTimeoutMs + 999) / 1000;
        options.withRetryAfter("sleep " + std::to_string(timeoutSeconds + HousekeepingSeconds + 1));
        return options;
    }

    static const ToolRun& round(const SandboxRun& run, std::size_t number) {
        return run.rounds().at(number).front();
    }
};

TEST_F(SessionTimeoutE2e, KilledRunsLockTheDeviceOutOnlyUntilTheirSessionsTimeOut) {
    const SandboxRun run = launch(killedRunsThenTwoMore());
    ASSERT_EQ(run.rounds().size(), Kills + 2) << run.diagnostics();

    for (std::size_t kill = 0; kill < Kills; ++kill) {
        const ToolRun& killed = round(run, kill);
        EXPECT_EQ(reportOf(run, kill), "killed") << "kill " << kill << '\n' << killed.diagnostics();
        EXPECT_EQ(killed.exitStatus(), 137) << "kill " << kill << '\n' << killed.diagnostics();
        EXPECT_THAT(entriesOf(killed.var()), IsEmpty()) << "kill " << kill;
    }

    const ToolRun& refused = round(run, Kills);
    EXPECT_EQ(refused.exitStatus(), 1) << refused.diagnostics();
    EXPECT_THAT(refused.infoLines(),
                ElementsAre("ERROR: Connect to " + Endpoint + " failed with BadTooManySessions",
                            "ERROR: Failed to connect OSTREL OPCUA-Service on '" + Endpoint + "'!"))
        << refused.diagnostics();
    EXPECT_THAT(entriesOf(refused.var()), IsEmpty()) << "no database, not even /var/meas";

    const ToolRun& late = round(run, Kills + 1);
    const auto dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_FALSE(dump.empty()) << run.diagnostics();
    EXPECT_EQ(late.exitStatus(), 0) << late.diagnostics();
    EXPECT_THAT(late.infoLines(), ElementsAreArray(storedLines(dump.size()))) << late.diagnostics();
    ASSERT_TRUE(std::filesystem::exists(late.database()));
    EXPECT_EQ(EnergyDbFile(late.database()).counterRows(), expectedRows(dump));
}

// The longest pause between two requests of a real run: the store, which waits up to 10 s for a
// lock held elsewhere, between the Read and the CloseSession. Here a holder keeps it 9 s from
// before the tool starts. A session that timed out meanwhile makes the close fail, which the
// library reports at priority err.
TEST_F(SessionTimeoutE2e, ARunThatWaitsForTheLockStillClosesItsSession) {
    const SandboxRun run = launch(
        SandboxOptions()
            .withModules(2)
            .withTool(toolUnderTest())
            .withWatchdog(60)
            .withSetup(
                "mkdir /var/meas && (flock /var/meas sleep 9 </dev/null >/dev/null 2>&1 &)"));
    const auto dump = DumpedCounter::readAll(run.simulatorDump());
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(), ElementsAreArray(storedLines(dump.size()))) << run.diagnostics();
    EXPECT_EQ(run.loggerInput(ErrLogger), "") << run.diagnostics();
    ASSERT_TRUE(std::filesystem::exists(run.database()));
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

} // namespace
} // namespace reliability
