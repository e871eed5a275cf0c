// Runs that meet at the database: two started together on the same /var, with the directory lock
// or on a file system where flock fails with ENOLCK (injected by strace), and one that finds the
// directory locked by someone else. Exactly one run stores the snapshot; the other says why it
// did not, ends normally, and nothing half-made is left at the path or beside it.
//
// RELIABILITY_PAIRS sets how many pairs to start (default 10 with the lock, 4 without; the
// campaign uses more), RELIABILITY_TOOL another binary to run instead of this build's.

#include "E2eFixture.h"
#include "FaultInjection.h"
#include "RunSettings.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"

#include <iostream>
#include <map>

namespace reliability {
namespace {

using e2e::EnergyDbFile;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using e2e::ToolRun;
using testing::AnyOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testkit::DatabaseState;
using testkit::entriesOf;

constexpr unsigned Modules = 20;

class ConcurrentRunE2e : public e2e::E2eFixture {
protected:
    enum class Lock { Working, FailingWithEnolck };

    // Without a lock the second run may have built its file as well before the no-replace rename
    // found the path taken.
    static std::vector<testing::Matcher<std::string>> builtThenExistsLines(std::size_t counters) {
        std::vector<testing::Matcher<std::string>> lines = alreadyExistsLines(counters);
        lines.insert(lines.begin() + 1, {DbCreatedLine, TableCreatedLine});
        return lines;
    }

    static std::string outcomeOf(const ToolRun& tool, std::size_t counters) {
        return testing::Value(tool.infoLines(), ElementsAreArray(builtThenExistsLines(counters)))
                   ? "built, then already exists"
                   : linesOutcome(tool, counters);
    }

    // Rounds of two runs started together, /var/meas removed between them.
    static SandboxOptions inPairs(SandboxOptions options, unsigned long pairs) {
        options.withModules(Modules).withConcurrentRuns(2);
        for (unsigned long pair = 1; pair < pairs; ++pair) {
            options.withRetryAfter("rm -rf /var/meas");
        }
        return options;
    }

    // Checks every pair and prints what the pairs came to.
    static void checkPairs(const SandboxRun& run, const std::string& what, Lock lock) {
        const auto batch = expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
        ASSERT_FALSE(batch.empty()) << run.diagnostics();
        std::map<std::string, unsigned> outcomes;
        unsigned overlapping = 0;
        for (const std::vector<ToolRun>& pair : run.rounds()) {
            checkPair(pair, batch, lock);
            std::string first = outcomeOf(pair.at(0), batch.size());
            std::string second = outcomeOf(pair.at(1), batch.size());
            ++outcomes[std::min(first, second) + " + " + std::max(first, second) + ", then " +
                       DatabaseState::inspect(pair.at(0).database()).kind(batch)];
            overlapping += pair.at(0).overlaps(pair.at(1));
        }
        std::cout << "[ pairs    ] " << run.rounds().size()
                  << " pairs started together on one /var (" << what
                  << "), both alive at the same time in " << overlapping << ':';
        for (const auto& [outcome, count] : outcomes) {
            std::cout << ' ' << count << " x " << outcome << ';';
        }
        std::cout << '\n';
    }

    // The pair of one round: one run stored every row, the other found the file.
    static void checkPair(const std::vector<ToolRun>& pair,
                          const std::vector<EnergyDbFile::Row>& batch, Lock lock) {
        const ToolRun& first = pair.at(0);
        const ToolRun& second = pair.at(1);
        const std::string where =
            "in " + first.outputDirectory().string() + " and " + second.outputDirectory().string();
        EXPECT_EQ(first.exitStatus(), 0) << where;
        EXPECT_EQ(second.exitStatus(), 0) << where;
        const bool firstStored = linesOutcome(first, batch.size()) == "stored";
        const ToolRun& storer = firstStored ? first : second;
        const ToolRun& other = firstStored ? second : first;
        EXPECT_THAT(storer.infoLines(), ElementsAreArray(storedLines(batch.size())))
            << "neither run stored the snapshot " << where;
        if (lock == Lock::Working) {
            EXPECT_THAT(other.infoLines(), ElementsAreArray(alreadyExistsLines(batch.size())))
                << where;
        } else {
            EXPECT_THAT(other.infoLines(),
                        AnyOf(ElementsAreArray(alreadyExistsLines(batch.size())),
                              ElementsAreArray(builtThenExistsLines(batch.size()))))
                << where;
        }

        const DatabaseState db = DatabaseState::inspect(first.database());
        EXPECT_EQ(db.kind(batch), "whole batch") << db.integrity << ' ' << where;
        EXPECT_THAT(entriesOf(first.var() / "meas"), ElementsAre("energy.db"))
            << "a staging file or journal left " << where;
    }
};

TEST_F(ConcurrentRunE2e, OfTwoStartedTogetherOneStoresEveryRowAndTheOtherFindsTheFile) {
    const unsigned long pairs = environmentNumber("RELIABILITY_PAIRS", 10);
    const SandboxRun run = launch(inPairs(SandboxOptions().withTool(toolUnderTest()), pairs));
    checkPairs(run, toolUnderTest(), Lock::Working);
}

// Without a lock both runs may build at once, each in a staging file of its own; the no-replace
// rename lets one publish, and the other finds the file there.
TEST_F(ConcurrentRunE2e, OfTwoStartedTogetherWithoutWorkingLocksOneStoresAndTheOtherFindsTheFile) {
    const unsigned long pairs = environmentNumber("RELIABILITY_PAIRS", 4);
    const SandboxRun run =
        launch(inPairs(SandboxOptions().withSetup(injectFault("flock:error=ENOLCK")), pairs));
    checkPairs(run, toolUnderTest() + ", every flock failing with ENOLCK", Lock::FailingWithEnolck);
}

TEST_F(ConcurrentRunE2e, ALockHeldElsewhereEndsTheRunWithoutAFileAndTheRetryStoresEveryRow) {
    // flock -o: only the flock process holds the lock, so killing it frees the directory.
    const std::string holdLock =
        "mkdir -p /var/meas && { flock -o /var/meas sleep 120 </dev/null >/dev/null 2>&1 & "
        "echo $! >/dev/shm/lock-holder; } && until ! flock -n /var/meas true; do sleep 0.01; done";
    const std::string releaseLock = "kill \"$(cat /dev/shm/lock-holder)\" && until flock -n "
                                    "/var/meas true; do sleep 0.01; done";
    const SandboxRun run = launch(SandboxOptions()
                                      .withModules(2)
                                      .withSetup(holdLock)
                                      .withRetryAfter(releaseLock)
                                      .withWatchdog(60));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const auto batch = expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    EXPECT_THAT(run.infoLines(),
                ElementsAre(foundLine(batch.size()),
                            "ERROR: Database '\"/var/meas/energy.db\"' is in use by another run; "
                            "gave up after 10 s",
                            NotWrittenLine, savedLine(batch.size()), finishedLine()))
        << run.diagnostics();
    EXPECT_THAT(entriesOf(run.var() / "meas"), IsEmpty()) << "nothing may be made under the lock";

    const ToolRun& retry = run.retry();
    ASSERT_TRUE(retry.completed()) << run.diagnostics();
    EXPECT_EQ(retry.exitStatus(), 0) << retry.diagnostics();
    EXPECT_THAT(retry.infoLines(), ElementsAreArray(storedLines(batch.size())))
        << retry.diagnostics();
    EXPECT_EQ(DatabaseState::inspect(retry.database()).kind(batch), "whole batch");
    EXPECT_THAT(entriesOf(retry.var() / "meas"), ElementsAre("energy.db"));
}

} // namespace
} // namespace reliability
