// The sync of /var/meas after the rename fails (an I/O error that strace injects into the fsync of
// that directory alone). The file is in place and whole by then: the run says so, and that it may
// not survive a power cut, and writes no line that would tell the reader nothing was stored.
//
// RELIABILITY_TOOL runs another binary instead of this build's (an earlier one, for its figures).

#include "E2eFixture.h"
#include "FaultInjection.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"

#include <iostream>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::ElementsAre;
using testkit::DatabaseState;
using testkit::entriesOf;

class DirectorySyncFaultE2e : public e2e::E2eFixture {};

TEST_F(DirectorySyncFaultE2e, TheFileIsInPlaceAndItsLineSaysItMayNotSurviveAPowerCut) {
    const SandboxRun run = launch(
        SandboxOptions().withModules(2).withSetup(injectFault("fsync:error=EIO", "/var/meas")));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const auto batch = expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
    const DatabaseState db = DatabaseState::inspect(run.database());
    std::cout << "[ dir sync ] " << toolUnderTest() << ": " << db.kind(batch) << " at the path;";
    for (const std::string& line : run.infoLines()) {
        std::cout << " | " << line;
    }
    std::cout << '\n';

    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(),
                ElementsAre(foundLine(batch.size()), DbCreatedLine, TableCreatedLine,
                            "ERROR: Database '\"/var/meas/energy.db\"' is in place but may not "
                            "survive a power cut: Input/output error",
                            savedLine(batch.size()), finishedLine()))
        << run.diagnostics();
    EXPECT_EQ(db.kind(batch), "whole batch") << db.integrity;
    EXPECT_THAT(entriesOf(run.var() / "meas"), ElementsAre("energy.db"));
}

} // namespace
} // namespace reliability
