// What may sit beside the database path without belonging to any run of the tool: the rollback
// journal of a database deleted after its writer was killed (or the WAL and shared-memory files of
// one), and a file or directory under the staging name that earlier versions used. A journal of a
// database that is gone is moved aside intact, with a line naming it, before the new file is
// published where SQLite would apply it; anything else is left exactly as it was; and the run
// stores every row in a file that SQLite then opens whole.
//
// RELIABILITY_TOOL runs another binary instead of this build's (an earlier one, for its figures).

#include "E2eFixture.h"
#include "RunSettings.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include <functional>
#include <iostream>
#include <set>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::ElementsAreArray;
using testing::Matcher;
using testkit::contentOf;
using testkit::DatabaseState;
using testkit::entriesOf;
using testkit::expectAgedDirectoryHolding;
using testkit::expectPlanted;
namespace fs = std::filesystem;

const std::string Plant = testkit::plantFunctions();

struct StrayCase {
    std::string name;
    std::string setup;
    // Names beside the path that belong to no database, moved aside in this order.
    std::vector<std::string> orphans;
    // Names left in /var/meas as they were.
    std::set<std::string> kept;
    // Given /var/meas after the run and the sandbox's output directory.
    std::function<void(const fs::path& meas, const fs::path& out)> expectIntact;
};

void PrintTo(const StrayCase& c, std::ostream* out) {
    *out << c.name;
}

// The one name an orphan was moved to, or nothing.
fs::path movedOrphan(const fs::path& meas, const std::string& orphan) {
    for (const std::string& name : entriesOf(meas)) {
        if (name.starts_with(orphan + ".orphan-")) {
            return meas / name;
        }
    }
    return {};
}

std::string orphanPattern(const std::string& orphan) {
    return "/var/meas/energy\\.db" + orphan.substr(std::string("energy.db").size());
}

const std::vector<StrayCase> strayCases{
    {"HotJournalOfADeletedDatabase",
     "mkdir -p /var/meas && " + testkit::shellQuoted(RELIABILITY_HOT_JOURNAL) +
         " /var/meas/energy.db && cp /var/meas/energy.db-journal \"$SANDBOX_OUT/journal\" && "
         "rm /var/meas/energy.db",
     {"energy.db-journal"},
     {},
     [](const fs::path& meas, const fs::path& out) {
         const fs::path moved = movedOrphan(meas, "energy.db-journal");
         ASSERT_FALSE(moved.empty()) << "the journal is gone";
         EXPECT_EQ(contentOf(moved), contentOf(out / "journal")) << "the journal changed";
     }},
    {"WalAndSharedMemoryOfADeletedDatabase",
     Plant + "plant /var/meas/energy.db-wal && plant /var/meas/energy.db-shm && "
             "age /var/meas/energy.db-wal /var/meas/energy.db-shm",
     {"energy.db-shm", "energy.db-wal"},
     {},
     [](const fs::path& meas, const fs::path&) {
         expectPlanted(movedOrphan(meas, "energy.db-shm"));
         expectPlanted(movedOrphan(meas, "energy.db-wal"));
     }},
    {"FileAtTheEarlierStagingName",
     Plant + "plant /var/meas/.energy.db.new && age /var/meas/.energy.db.new",
     {},
     {".energy.db.new"},
     [](const fs::path& meas, const fs::path&) { expectPlanted(meas / ".energy.db.new"); }},
    {"DirectoryAtTheEarlierStagingName",
     Plant + "plant /var/meas/.energy.db.new/keep && age /var/meas/.energy.db.new/keep "
             "/var/meas/.energy.db.new",
     {},
     {".energy.db.new"},
     [](const fs::path& meas, const fs::path&) {
         expectAgedDirectoryHolding(meas / ".energy.db.new", {"keep"});
         expectPlanted(meas / ".energy.db.new/keep");
     }},
};

class StrayFileE2e : public e2e::E2eFixture, public testing::WithParamInterface<StrayCase> {
protected:
    static std::vector<Matcher<std::string>> expectedLines(const StrayCase& c,
                                                           std::size_t counters) {
        std::vector<Matcher<std::string>> lines{foundLine(counters)};
        for (const std::string& orphan : c.orphans) {
            lines.push_back(
                testing::MatchesRegex("ERROR: Found '\"" + orphanPattern(orphan) +
                                      "\"' without its database; moved it aside to '\"" +
                                      orphanPattern(orphan) + "\\.orphan-[0-9]{8}T[0-9]{6}Z\"'"));
        }
        lines.insert(lines.end(),
                     {DbCreatedLine, TableCreatedLine, savedLine(counters), finishedLine()});
        return lines;
    }

    // The database, what was kept, and one moved name per orphan; nothing else.
    static void expectOnlyTheFileBesideWhatWasThere(const StrayCase& c, const fs::path& meas) {
        std::set<std::string> expected = c.kept;
        expected.insert("energy.db");
        for (const std::string& orphan : c.orphans) {
            const fs::path moved = movedOrphan(meas, orphan);
            EXPECT_FALSE(moved.empty()) << orphan << " was not moved aside";
            expected.insert(moved.filename().string());
        }
        EXPECT_EQ(entriesOf(meas), expected);
    }
};

TEST_P(StrayFileE2e, StaysIntactAndTheRunStoresAFileThatOpensWhole) {
    const StrayCase& c = GetParam();
    const SandboxRun run =
        launch(SandboxOptions().withModules(2).withTool(toolUnderTest()).withSetup(c.setup));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const auto batch = expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
    const fs::path meas = run.var() / "meas";
    const std::set<std::string> besideAfterRun = entriesOf(meas);
    // Opened read-write, as the next program would: SQLite applies a journal it finds beside.
    const DatabaseState db = DatabaseState::inspect(run.database());
    std::cout << "[ stray    ] " << c.name << " (" << toolUnderTest() << "): " << db.kind(batch)
              << (db.integrity.empty() || db.integrity == "ok" ? "" : " (" + db.integrity + ")")
              << "; beside it:";
    for (const std::string& name : besideAfterRun) {
        std::cout << ' ' << name;
    }
    std::cout << '\n';

    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(), ElementsAreArray(expectedLines(c, batch.size())))
        << run.diagnostics();
    EXPECT_EQ(db.kind(batch), "whole batch") << db.integrity;
    c.expectIntact(meas, run.outputDirectory());
    expectOnlyTheFileBesideWhatWasThere(c, meas);
}

INSTANTIATE_TEST_SUITE_P(Beside, StrayFileE2e, testing::ValuesIn(strayCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace reliability
