// SIGKILL at random moments of the database phase, from the creation of /var/meas (the first
// thing the store does) to the end of the tool. Whatever moment it hits, a reader afterwards finds
// no file, the schema without counter rows, or the whole batch, never a part of it, and the file
// passes SQLite's integrity check.
//
// RELIABILITY_KILLS sets how many kills to deliver (default 5; the campaign uses more),
// RELIABILITY_SEED the seed of the random moments (default: a fresh one, printed).

#include "DatabaseState.h"
#include "E2eFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::AnyOf;
using testing::Eq;

constexpr unsigned Modules = 20;

unsigned long environmentNumber(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    return text == nullptr ? fallback : std::strtoul(text, nullptr, 10);
}

struct KillReport {
    bool killed = false;
    long long microseconds = 0;
};

std::optional<KillReport> readReport(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string outcome;
    long long microseconds = 0;
    if (!(in >> outcome >> microseconds) || (outcome != "killed" && outcome != "exited")) {
        return std::nullopt;
    }
    return KillReport{outcome == "killed", microseconds};
}

long long median(std::vector<long long> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

class KillDuringStoreE2e : public e2e::E2eFixture {
protected:
    // The killer waits in the sandbox for /var/meas, then for delay, then kills.
    SandboxRun launchWithKiller(long long delayMicroseconds) {
        const std::string killer = std::string(RELIABILITY_KILLER) + " " + PRE_UPDATE_E2E_TOOL +
                                   " /var/meas " + std::to_string(delayMicroseconds) +
                                   " /var/kill-report";
        return launch(SandboxOptions().withModules(Modules).withSetup(
            "(" + killer + " </dev/null >/dev/null 2>&1 &)"));
    }

    static std::optional<KillReport> reportOf(const SandboxRun& run) {
        return readReport(run.var() / "kill-report");
    }
};

TEST_F(KillDuringStoreE2e, LeavesNoFileTheSchemaOrTheWholeBatch) {
    const unsigned long kills = environmentNumber("RELIABILITY_KILLS", 5);
    const unsigned long seed = environmentNumber("RELIABILITY_SEED", std::random_device()());
    std::cout << "[ kill     ] seed " << seed << '\n';

    // Undisturbed runs give the batch and how long the tool lives once the phase has begun.
    std::vector<long long> lifetimes;
    std::vector<e2e::EnergyDbFile::Row> batch;
    for (int run = 0; run < 3; ++run) {
        const SandboxRun calibration = launchWithKiller(60'000'000);
        ASSERT_EQ(calibration.exitStatus(), 0) << calibration.diagnostics();
        const auto lifetime = reportOf(calibration);
        ASSERT_TRUE(lifetime && !lifetime->killed) << calibration.diagnostics();
        lifetimes.push_back(lifetime->microseconds);
        batch = expectedRows(e2e::DumpedCounter::readAll(calibration.simulatorDump()));
        ASSERT_EQ(DatabaseState::inspect(calibration.database()).kind(batch), "whole batch");
    }
    std::cout << "[ kill     ] database phase lasts " << median(lifetimes) << " us (median of 3)\n";

    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::map<std::string, unsigned> outcomes;
    unsigned long delivered = 0;
    for (unsigned long attempt = 0; delivered < kills && attempt < 10 * kills; ++attempt) {
        // Every run the tool finished adds a lifetime, so a slow start on a busy machine does not
        // stretch the window for good.
        const long long delay =
            std::uniform_int_distribution<long long>(0, median(lifetimes))(random);
        const SandboxRun run = launchWithKiller(delay);
        const auto report = reportOf(run);
        ASSERT_TRUE(report) << run.diagnostics();
        const DatabaseState db = DatabaseState::inspect(run.database());
        const std::string kind = db.kind(batch);
        // A kill that lands while the process is already exiting leaves status 0: no kill.
        const bool killed = report->killed && run.exitStatus() == 137;
        std::cout << "[ kill     ] delay " << delay << " us: " << (killed ? "killed" : "exited")
                  << " after " << report->microseconds << " us, status " << run.exitStatus() << ", "
                  << kind << '\n';
        if (killed) {
            ++delivered;
            ++outcomes[kind];
        } else if (!report->killed) {
            lifetimes.push_back(report->microseconds);
        }
        EXPECT_THAT(kind, AnyOf(Eq("absent"), Eq("schema, no rows"), Eq("whole batch")))
            << "delay " << delay << " us, integrity " << db.integrity << '\n'
            << run.diagnostics();
    }
    EXPECT_EQ(delivered, kills) << "the tool kept finishing before the kill";
    std::cout << "[ kill     ] " << delivered << " kills:";
    for (const auto& [kind, count] : outcomes) {
        std::cout << ' ' << count << " x " << kind << ';';
    }
    std::cout << '\n';
}

} // namespace
} // namespace reliability
