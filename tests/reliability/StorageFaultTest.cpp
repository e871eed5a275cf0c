// The storage fails the tool: the disk fills up, /var or /var/meas is read-only, or /var/meas is
// not a directory (something odd at the database path itself: tests/e2e). The tool still ends
// with status 0 and an error line that names the cause (and so the phase the disk filled up
// in); a database that does not fit leaves nothing at the path and no staging file, and
// whatever was there before is left exactly as it was. Once the fault is gone, a retry on the
// same /var against the same device stores every row.

#include "E2eFixture.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"

#include <functional>
#include <set>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Matcher;
using testkit::DatabaseState;
using testkit::entriesOf;
using testkit::expectAgedDirectoryHolding;
using testkit::expectPlanted;
using Lines = std::vector<Matcher<std::string>>;
namespace fs = std::filesystem;

const std::string Plant = testkit::plantFunctions();

enum class Outcome { DiskFull, Refused };

struct StorageCase {
    std::string name;
    unsigned modules;
    std::string setup;
    // The lines between "Found" and "Saved".
    std::vector<std::string> errors;
    Outcome outcome;
    // Given the copy of /var after the run.
    std::function<void(const fs::path&)> expectUntouched;
    // Takes the fault away before the retry; empty for a fault a retry cannot get past.
    std::string removeFault;
};

void PrintTo(const StorageCase& c, std::ostream* out) {
    *out << c.name;
}

std::string unableToCreatePath(const std::string& reason) {
    return "ERROR: Unable to create path '\"/var/meas\"' for db Energy: " + reason;
}

const std::string DbCreated = "INFO: DB Energy('/var/meas/energy.db') with version 0.1 created.";
const std::string TableCreated = "INFO: Created table LatestHistorizingData";
const std::string DiskFull = "ERROR: database or disk is full";
const std::string NoCounterTable = "ERROR: Store historizing persistence data to database "
                                   "failed: no such table: LatestHistorizingData";
const std::string GrowVar = "mount -o remount,size=64m /var";

std::string tinyVar(const std::string& size) {
    return "mount -t tmpfs -o size=" + size + ",mode=755 tiny-var /var";
}

// SQLite writes whole 4 KiB pages: the version table takes the first two, the counter table and
// its key index the next two; the version row only rewrites pages already there, so no size of
// disk fills up at it. Instead strace fails the write that commits it, the third pwrite64.
const std::string FailTheVersionRowWrite =
    e2e::wrapTool(RELIABILITY_ENOSPC_WRAPPER) + " && echo 3 >/dev/shm/real/enospc-at";

const std::vector<StorageCase> storageCases{
    // Not even the first table fits.
    {"DiskFullForTheVersionTable",
     1,
     tinyVar("4k"),
     {DiskFull, NoCounterTable},
     Outcome::DiskFull,
     nullptr,
     GrowVar},
    {"DiskFullForTheVersionRow",
     1,
     FailTheVersionRowWrite,
     {DiskFull, DbCreated, TableCreated},
     Outcome::DiskFull,
     nullptr,
     std::string("umount ") + PRE_UPDATE_E2E_TOOL},
    {"DiskFullForTheCounterTable",
     1,
     tinyVar("8k"),
     {DbCreated, DiskFull, NoCounterTable},
     Outcome::DiskFull,
     nullptr,
     GrowVar},
    // The schema fits, the batch of some two thousand counters does not.
    {"DiskFullForTheBatch",
     20,
     tinyVar("32k"),
     {DbCreated, TableCreated,
      "ERROR: Store historizing persistence data to database failed: database or disk is full"},
     Outcome::DiskFull,
     nullptr,
     GrowVar},
    {"ReadOnlyMeasDirectory",
     1,
     Plant + "plant /var/meas/keep && age /var/meas/keep /var/meas && mount --bind /var/meas "
             "/var/meas && mount -o remount,bind,ro /var/meas",
     {"ERROR: Unable to create DB '\"/var/meas/energy.db\"'",
      "Exception-Msg: 'Read-only file system'"},
     Outcome::Refused,
     [](const fs::path& var) {
         expectAgedDirectoryHolding(var / "meas", {"keep"});
         expectPlanted(var / "meas/keep");
     },
     "mount -o remount,bind,rw /var/meas"},
    {"ReadOnlyVar",
     1,
     Plant + "plant /var/keep && age /var/keep /var && mount -o remount,ro /var",
     {unableToCreatePath("Read-only file system")},
     Outcome::Refused,
     [](const fs::path& var) {
         expectAgedDirectoryHolding(var, {"keep"});
         expectPlanted(var / "keep");
     },
     "mount -o remount,rw /var"},
    {"MeasIsAFile",
     1,
     Plant + "plant /var/meas && age /var/meas",
     {unableToCreatePath("Not a directory")},
     Outcome::Refused,
     [](const fs::path& var) { expectPlanted(var / "meas"); },
     ""},
    {"MeasIsADanglingLink",
     1,
     "ln -s nowhere /var/meas",
     {unableToCreatePath("File exists")},
     Outcome::Refused,
     [](const fs::path& var) {
         EXPECT_EQ(fs::read_symlink(var / "meas"), "nowhere");
         EXPECT_THAT(entriesOf(var), ElementsAre("meas"));
     },
     ""},
};

class StorageFaultE2e : public e2e::E2eFixture, public testing::WithParamInterface<StorageCase> {
protected:
    static Lines expectedLines(const StorageCase& c, std::size_t counters) {
        Lines lines{foundLine(counters)};
        lines.insert(lines.end(), c.errors.begin(), c.errors.end());
        lines.insert(lines.end(), {NotWrittenLine, savedLine(counters), finishedLine()});
        return lines;
    }

    // The retry adds the database and nothing else to what the faulty run left in /var/meas.
    static void expectRetryStoredEveryRow(const SandboxRun& run) {
        const e2e::ToolRun& retry = run.retry();
        ASSERT_TRUE(retry.completed()) << run.diagnostics();
        EXPECT_EQ(retry.exitStatus(), 0) << retry.diagnostics();
        const auto batch = expectedRows(e2e::DumpedCounter::readAll(run.simulatorDump()));
        EXPECT_THAT(retry.infoLines(), ElementsAreArray(storedLines(batch.size())))
            << retry.diagnostics();
        const DatabaseState db = DatabaseState::inspect(retry.database());
        EXPECT_EQ(db.kind(batch), "whole batch") << db.integrity;
        std::set<std::string> names = entriesOf(run.var() / "meas");
        names.insert("energy.db");
        EXPECT_EQ(entriesOf(retry.var() / "meas"), names);
    }
};

TEST_P(StorageFaultE2e, ReportsTheCauseKeepsWhatWasThereAndTheRetryStoresEveryRow) {
    const StorageCase& c = GetParam();
    SandboxOptions options = SandboxOptions().withModules(c.modules).withSetup(c.setup);
    if (!c.removeFault.empty()) {
        options.withRetryAfter(c.removeFault);
    }
    const SandboxRun run = launch(options);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::size_t counters = e2e::DumpedCounter::readAll(run.simulatorDump()).size();
    EXPECT_THAT(run.infoLines(), ElementsAreArray(expectedLines(c, counters))) << run.diagnostics();

    if (c.outcome == Outcome::DiskFull) {
        EXPECT_TRUE(fs::is_directory(run.var() / "meas"));
        EXPECT_THAT(entriesOf(run.var() / "meas"), IsEmpty())
            << "nothing may be left at the path, nor a staging file";
    } else {
        c.expectUntouched(run.var());
    }
    if (!c.removeFault.empty()) {
        expectRetryStoredEveryRow(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, StorageFaultE2e, testing::ValuesIn(storageCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace reliability
