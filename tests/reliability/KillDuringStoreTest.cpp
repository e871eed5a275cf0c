// SIGKILL at instants spread over the whole run of the tool at 300 modules, from its start to its
// exit, each followed by a retry on the same /var against the same device. Whatever instant the
// kill hits, a reader afterwards finds nothing at /var/meas/energy.db or the whole batch, never a
// schema without counters or a part of them; the retry then stores every row, or finds the
// complete file and leaves it as it was, and leaves no staging file behind.
//
// RELIABILITY_KILLS sets how many kills to deliver (default 12, 6 in a sanitizer build, where
// each run takes three times as long; the campaign uses more),
// RELIABILITY_SEED the seed of the instants (default: a fresh one, printed), RELIABILITY_TOOL
// another binary to run instead of this build's (an earlier build, for comparison).

#include "E2eFixture.h"
#include "RunSettings.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

namespace reliability {
namespace {

using e2e::EnergyDbFile;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using e2e::ToolRun;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testkit::contentOf;
using testkit::DatabaseState;
using testkit::entriesOf;
using testkit::shellQuoted;
namespace fs = std::filesystem;

constexpr unsigned Modules = 300;
// Each sandbox starts the 300-module simulator once for several kills and their retries.
constexpr unsigned KillsPerSandbox = 12;
// Each run stages under a name of its own: this prefix, its process id and a random number.
const std::string StagingPrefix = ".energy.db.new.";

struct KillReport {
    bool killed = false;
    long long microseconds = 0;
};

std::optional<KillReport> readReport(const fs::path& file) {
    std::ifstream in(file);
    std::string outcome;
    long long microseconds = 0;
    if (!(in >> outcome >> microseconds) || (outcome != "killed" && outcome != "exited")) {
        return std::nullopt;
    }
    return KillReport{outcome == "killed", microseconds};
}

long long modificationNanoseconds(const fs::path& file) {
    struct stat status {};
    if (lstat(file.c_str(), &status) != 0) {
        return -1;
    }
    return status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
}

// What a kill and its retry came to, counted over the whole test.
struct Tally {
    unsigned long delivered = 0;
    unsigned long notDelivered = 0;
    std::map<std::string, unsigned> afterKill;
    std::map<std::string, unsigned> afterRetry;
    // Wall times of undisturbed runs that stored every row: the window the kills are spread over.
    std::vector<long long> lifetimes;

    void print(unsigned long seed) const {
        std::cout << "[ kill     ] " << delivered << " kills at " << Modules << " modules, seed "
                  << seed << ", " << notDelivered << " more runs ended before their kill\n";
        printCounts("after the kill", afterKill);
        printCounts("after the retry", afterRetry);
    }

private:
    static void printCounts(const std::string& title,
                            const std::map<std::string, unsigned>& counts) {
        std::cout << "[ kill     ] " << title << ":";
        for (const auto& [outcome, count] : counts) {
            std::cout << ' ' << count << " x " << outcome << ';';
        }
        std::cout << '\n';
    }
};

// A killer that never fires: it reports how long the tool lived.
constexpr long long Never = 600'000'000;

class KillDuringRunE2e : public e2e::E2eFixture {
protected:
    // One run undisturbed, then per delay: a run killed that long after the tool started and a
    // retry once the killer has reported. The killer of kill k reports to kill-<k> in the output
    // directory; all retries but the last are timed by a killer that never fires, in life-<k>.
    static SandboxOptions killRounds(const std::vector<long long>& delays) {
        SandboxOptions options =
            SandboxOptions().withModules(Modules).withTool(toolUnderTest()).withWatchdog(60);
        for (std::size_t kill = 0; kill < delays.size(); ++kill) {
            const std::string previous =
                kill == 0 ? "" : awaitReport("life-" + std::to_string(kill - 1)) + " && ";
            options.withRetryAfter(previous + "rm -rf /var/meas && " +
                                   startKiller(delays[kill], "kill-" + std::to_string(kill)));
            const bool last = kill + 1 == delays.size();
            // The killer must not take the retry for the tool it waits for.
            options.withRetryAfter(
                awaitReport("kill-" + std::to_string(kill)) +
                (last ? "" : " && " + startKiller(Never, "life-" + std::to_string(kill))));
        }
        return options;
    }

    static std::string startKiller(long long delay, const std::string& report) {
        return "(" + shellQuoted(RELIABILITY_KILLER) + " " + shellQuoted(toolUnderTest()) +
               " --start " + std::to_string(delay) + " \"$SANDBOX_OUT/" + report +
               "\" </dev/null >/dev/null 2>&1 &)";
    }

    static std::string awaitReport(const std::string& report) {
        return "timeout 60 sh -c 'until [ -s \"$0\" ]; do sleep 0.01; done' \"$SANDBOX_OUT/" +
               report + "\"";
    }

    static std::optional<KillReport> reportOf(const SandboxRun& run, const std::string& name) {
        return readReport(run.outputDirectory() / name);
    }

    static const ToolRun& killedRun(const SandboxRun& run, std::size_t kill) {
        return run.rounds().at(1 + 2 * kill).front();
    }
    static const ToolRun& retryRun(const SandboxRun& run, std::size_t kill) {
        return run.rounds().at(2 + 2 * kill).front();
    }

    static bool storedEveryRow(const ToolRun& tool, const std::vector<EnergyDbFile::Row>& batch) {
        return tool.exitStatus() == 0 && linesOutcome(tool, batch.size()) == "stored" &&
               DatabaseState::inspect(tool.database()).kind(batch) == "whole batch";
    }

    // The time from the tool's start to its exit, as the killer sees it, of a run that was
    // not disturbed.
    static void addLifetime(const ToolRun& tool, const std::optional<KillReport>& report,
                            const std::vector<EnergyDbFile::Row>& batch, Tally& tally) {
        if (report && !report->killed && storedEveryRow(tool, batch)) {
            tally.lifetimes.push_back(report->microseconds);
        }
    }

    // What a reader finds after the kill, with where an absent file was in the making.
    static std::string stateAfterKill(const ToolRun& killed, const std::string& kind) {
        if (kind != "absent") {
            return kind;
        }
        if (!fs::exists(killed.var() / "meas")) {
            return "absent, before /var/meas was made";
        }
        const std::set<std::string> names = entriesOf(killed.var() / "meas");
        const bool staged = std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return name.starts_with(StagingPrefix);
        });
        return staged ? "absent, staging file left" : "absent, /var/meas without the file";
    }

    static std::string retryOutcome(const ToolRun& retry,
                                    const std::vector<EnergyDbFile::Row>& batch) {
        return linesOutcome(retry, batch.size()) + ", then " +
               DatabaseState::inspect(retry.database()).kind(batch);
    }

    void checkKill(const SandboxRun& run, std::size_t kill, long long delay,
                   const std::vector<EnergyDbFile::Row>& batch, Tally& tally) {
        const ToolRun& killed = killedRun(run, kill);
        const ToolRun& retry = retryRun(run, kill);
        const auto report = reportOf(run, "kill-" + std::to_string(kill));
        ASSERT_TRUE(report) << "kill " << kill << " not reported\n" << run.diagnostics();
        // A kill that lands while the process is already exiting leaves status 0: no kill.
        const bool delivered = report->killed && killed.exitStatus() == 137;
        // Compared before a reader opens the file.
        const bool unchanged =
            contentOf(killed.database()) == contentOf(retry.database()) &&
            modificationNanoseconds(killed.database()) == modificationNanoseconds(retry.database());
        const std::string kind = DatabaseState::inspect(killed.database()).kind(batch);
        const std::string state = stateAfterKill(killed, kind);
        const std::string retried = retryOutcome(retry, batch);
        std::cout << "[ kill     ] delay " << delay << " us: " << (delivered ? "killed" : "exited")
                  << " after " << report->microseconds << " us, status " << killed.exitStatus()
                  << "; " << state << "; retry " << retried << '\n';
        if (delivered) {
            ++tally.delivered;
            ++tally.afterKill[state];
            ++tally.afterRetry[retried];
        } else {
            ++tally.notDelivered;
            addLifetime(killed, report, batch, tally);
        }

        const std::string where = "delay " + std::to_string(delay) + " us, in " +
                                  killed.outputDirectory().string() + " and " +
                                  retry.outputDirectory().string();
        EXPECT_THAT(kind, testing::AnyOf("absent", "whole batch")) << where;
        EXPECT_EQ(retry.exitStatus(), 0) << where;
        if (kind == "absent") {
            EXPECT_THAT(retry.infoLines(), ElementsAreArray(storedLines(batch.size()))) << where;
            EXPECT_EQ(DatabaseState::inspect(retry.database()).kind(batch), "whole batch") << where;
            addLifetime(retry, reportOf(run, "life-" + std::to_string(kill)), batch, tally);
        } else if (kind == "whole batch") {
            EXPECT_THAT(retry.infoLines(), ElementsAreArray(alreadyExistsLines(batch.size())))
                << where;
            EXPECT_TRUE(unchanged) << "the retry changed the complete file; " << where;
        }
        EXPECT_THAT(entriesOf(retry.var() / "meas"), ElementsAre("energy.db"))
            << "something besides the database left after the retry; " << where;
    }
};

TEST_F(KillDuringRunE2e, LeavesNothingOrTheWholeBatchAndTheRetryStoresEveryRow) {
    const unsigned long kills =
        environmentNumber("RELIABILITY_KILLS", RELIABILITY_SANITIZED ? 6 : 12);
    const unsigned long seed = environmentNumber("RELIABILITY_SEED", std::random_device()());
    std::cout << "[ kill     ] seed " << seed << ", tool " << toolUnderTest() << '\n';
    Tally tally;

    // Killers that never fire give how long the tool lives from its start to its exit.
    const SandboxRun calibration = launch(killRounds({Never, Never, Never}));
    const auto batch = expectedRows(e2e::DumpedCounter::readAll(calibration.simulatorDump()));
    ASSERT_TRUE(storedEveryRow(calibration, batch)) << calibration.diagnostics();
    for (std::size_t kill = 0; kill < 3; ++kill) {
        addLifetime(killedRun(calibration, kill),
                    reportOf(calibration, "kill-" + std::to_string(kill)), batch, tally);
    }
    ASSERT_EQ(tally.lifetimes.size(), 3u) << calibration.diagnostics();
    std::cout << "[ kill     ] the tool lives " << *std::ranges::min_element(tally.lifetimes)
              << " us (shortest of 3)\n";
    discard(calibration);

    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const unsigned long maxSandboxes = 2 * (kills / KillsPerSandbox) + 5;
    for (unsigned long sandbox = 0; tally.delivered < kills && sandbox < maxSandboxes; ++sandbox) {
        // The window is the shortest undisturbed run so far: a calibration slowed by a busy
        // machine would otherwise let most kills land after the exit. Every undisturbed run
        // adds a lifetime, so the window follows the machine.
        const long long window = *std::ranges::min_element(tally.lifetimes);
        std::vector<long long> delays(
            std::min<unsigned long>(KillsPerSandbox, kills - tally.delivered));
        for (long long& delay : delays) {
            delay = std::uniform_int_distribution<long long>(0, window)(random);
        }
        const SandboxRun run = launch(killRounds(delays));
        EXPECT_EQ(expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump())), batch)
            << "the device changed between sandboxes";
        EXPECT_TRUE(storedEveryRow(run, batch)) << run.diagnostics();
        for (std::size_t kill = 0; kill < delays.size(); ++kill) {
            checkKill(run, kill, delays[kill], batch, tally);
        }
        discard(run);
    }
    tally.print(seed);
    EXPECT_EQ(tally.delivered, kills) << "the tool kept finishing before the kill";
}

} // namespace
} // namespace reliability
