/*
 * Exercises db::EnergyDb through its life cycle: createDb builds a staging file beside the target
 * path, saveData fills it batch by batch, and publish makes it appear at the path by a rename. The
 * fixture supplies a scratch directory, and the helpers capture the log so that results and exact
 * messages are compared together. What was stored is read back through separate readers, not
 * through the store. Besides the normal path, the tests cover things already at the path, leftover
 * journals, directories that cannot be created and batches that fail halfway.
 */
#include "db/EnergyDb.h"
#include "testkit/CapturedLog.h"
#include "testkit/DatabaseState.h"
#include "testkit/EnergyDbFile.h"
#include "testkit/FailingCall.h"
#include "testkit/FileContent.h"
#include "testkit/HotJournal.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ScratchDirectory.h"
#include "testkit/ShellCommand.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testkit::writeFile;

namespace {

using Records = std::vector<db::EnergyDb::PersistenceData>;
using Row = testkit::EnergyDbFile::Row;
using VersionRows = std::vector<testkit::EnergyDbFile::VersionRow>;
using testkit::contentOf;
using testkit::EnergyDbFile;

// Pairs the return value of a call with everything logged during it, so a test also notices an
// unexpected extra line.
struct Outcome {
    bool result;
    std::string output;
};

// The log object has to exist before the call and be read while it is still alive, hence the fixed
// order of these three steps.
template <typename Call> Outcome captured(Call call) {
    const testkit::CapturedLog log;
    const bool result = call();
    return {result, log.str()};
}

// Gives the form a path has when streamed, as long as it holds no quotes or backslashes, which
// would be escaped there but not here. In the messages the result stands inside single quotes as
// well.
std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// Logged by saveData when a batch with records reaches a store whose createDb was not called or
// did not succeed.
const std::string ClosedLine = "ERROR: Can not store persistence data, as Database is not valid!\n";

class EnergyDbTest : public testing::Test {
protected:
    // The fixture does not create var/meas; a test that needs the directory before createDb runs
    // has to make it.
    fs::path dbPath() const { return dir / "var" / "meas" / "energy.db"; }
    // Where the store builds the file until it publishes it: the one staging file beside it.
    fs::path stagingPath() const {
        // The file is found by prefix because the rest of its name varies. The directory must
        // exist, or the iterator throws. A SQLite journal beside the staging file would match the
        // prefix too and upset the count, so call this between batches.
        std::vector<fs::path> staged;
        for (const auto& entry : fs::directory_iterator(dbPath().parent_path())) {
            if (entry.path().filename().string().starts_with(".energy.db.new.")) {
                staged.push_back(entry.path());
            }
        }
        // An ASSERT cannot be used in a function that returns a value, so the empty case is also
        // handled below.
        EXPECT_EQ(staged.size(), 1u);
        return staged.empty() ? fs::path() : staged.front();
    }

    // Returned by pointer so that a test can destroy the store early and look at what it leaves
    // behind.
    std::unique_ptr<db::EnergyDb> openStore() {
        auto store = std::make_unique<db::EnergyDb>(dbPath());
        const Outcome created = captured([&] { return store->createDb(); });
        EXPECT_TRUE(created.result) << created.output;
        return store;
    }

    // Changes the staging file behind the store's back, to provoke failures in the next batch. The
    // connection closes on return, so it holds no lock when the store writes again.
    void execOnSecondConnection(const std::string& sql) const {
        SQLite::Database second(stagingPath().string(), SQLite::OPEN_READWRITE);
        second.exec(sql);
    }

    std::vector<Row> dataRows(const fs::path& file) const {
        return EnergyDbFile(file).counterRows();
    }

    // Reads the published file; before publish, pass stagingPath() to the other overload.
    std::vector<Row> dataRows() const { return dataRows(dbPath()); }

    VersionRows versionRows() const { return EnergyDbFile(dbPath()).versionRows(); }

    // What the directory of the database holds besides the database itself.
    std::vector<std::string> strayFiles() const {
        // Directory order is unspecified, so compare the result directly only where at most one
        // name is expected.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dbPath().parent_path())) {
            if (entry.path() != dbPath()) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    // Expects silence in the log whether publishing succeeds or is refused; the caller judges the
    // result.
    static bool publish(db::EnergyDb& store) {
        const Outcome published = captured([&] { return store.publish(); });
        EXPECT_EQ(published.output, "");
        return published.result;
    }

    // Must stay declared before dir, which is initialised from it.
    const testkit::ScratchDirectory scratch{"energy-db"};
    const fs::path dir = scratch.path();
};

TEST_F(EnergyDbTest, CreatesDirectoryDatabaseAndVersionRow) {
    db::EnergyDb store(dbPath());
    // createDb is called directly instead of through openStore because the exact log lines matter
    // here.
    const Outcome created = captured([&] { return store.createDb(); });

    EXPECT_TRUE(created.result);
    EXPECT_EQ(created.output, "INFO: DB Energy('" + dbPath().string() +
                                  "') with version 0.1 created.\n"
                                  "INFO: Created table LatestHistorizingData\n");
    EXPECT_FALSE(fs::exists(dbPath())) << "visible before it is complete";

    EXPECT_TRUE(publish(store));
    EXPECT_TRUE(fs::is_regular_file(dbPath()));
    EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << "staging file or journal left";
    EXPECT_EQ(versionRows(), (VersionRows{{1, "0.1"}}));
    EXPECT_TRUE(dataRows().empty());
    // Everything the file holds besides the rows: the tables as created, the key's index, and no
    // other index, view or trigger.
    EXPECT_EQ(EnergyDbFile(dbPath()).schema(),
              (std::map<std::string, std::string>{
                  {"Version", "CREATE TABLE Version (ID INTEGER PRIMARY KEY, Version TEXT)"},
                  {"LatestHistorizingData",
                   "CREATE TABLE LatestHistorizingData(root  INTEGER,ep  INTEGER,idx  "
                   "INTEGER,data REAL,PRIMARY KEY (root, ep, idx))"},
                  {"sqlite_autoindex_LatestHistorizingData_1", ""},
              }));
}

// Everything below a directory as seen without following links, with contents and times.
using Snapshot = std::map<fs::path, std::tuple<fs::file_type, std::string, fs::file_time_type>>;

// Directories have no content but do have a time, which changes when an entry is added or removed.
// The root itself is not recorded, only what lies below it.
Snapshot snapshot(const fs::path& root) {
    Snapshot entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // symlink_status describes the link itself, so even a dangling link is recorded as one, by
        // its target text.
        const fs::file_type type = entry.symlink_status().type();
        std::string content;
        fs::file_time_type time{};
        if (type == fs::file_type::symlink) {
            content = fs::read_symlink(entry.path()).string();
        } else {
            // last_write_time follows links and would throw on a dangling one, so links keep the
            // default time.
            time = fs::last_write_time(entry.path());
            if (type == fs::file_type::regular) {
                content = contentOf(entry.path());
            }
        }
        entries.emplace(entry.path(), std::make_tuple(type, content, time));
    }
    return entries;
}

// Pushes times into the past so that any later write shows up.
void ageAll(const fs::path& root) {
    // Without this, a write right after the snapshot could fall into the same clock tick and leave
    // the time unchanged.
    const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Setting the time of a link would act on its target, or throw if there is none.
        if (!entry.is_symlink()) {
            fs::last_write_time(entry.path(), past);
        }
    }
}

// Combines the scratch directory of the fixture with one kind of thing found at the database path;
// each kind runs as a test of its own.
class EnergyDbExistingTest : public EnergyDbTest,
                             public testing::WithParamInterface<testkit::ThingAtDatabasePath> {};

TEST_P(EnergyDbExistingTest, RefusesAndLeavesItUntouched) {
    const auto planted = testkit::runCommand(GetParam().plantBelow((dir / "var").string()));
    ASSERT_EQ(planted.status, 0) << planted.output;
    // Ageing has to come before the snapshot, otherwise the changed times themselves would count
    // as a difference.
    ageAll(dir);
    const Snapshot before = snapshot(dir);

    db::EnergyDb store(dbPath());
    const Outcome created = captured([&] { return store.createDb(); });

    EXPECT_FALSE(created.result);
    EXPECT_EQ(created.output, "ERROR: Database '" + quoted(dbPath()) + "' already exists\n");
    // Equal snapshots also prove that no staging file was left and that nothing was rewritten with
    // the same content.
    EXPECT_EQ(snapshot(dir), before);

    // The refused store stays closed, so a later batch must fail without touching the planted
    // thing either.
    const Outcome saved = captured([&] { return store.saveData({{0, 1, 0, 1.0}}); });
    EXPECT_FALSE(saved.result);
    EXPECT_EQ(saved.output, ClosedLine);
    EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Existing, EnergyDbExistingTest,
                         testing::ValuesIn(testkit::thingsAtDatabasePath()),
                         [](const auto& info) { return info.param.name; });

TEST_F(EnergyDbTest, CreatesThroughALinkedDirectoryButNeverThroughALinkedFile) {
    // Devices often link /var elsewhere; only a link at the database itself is refused.
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    const fs::path linkedPath = dir / "linked" / "energy.db";

    db::EnergyDb store(linkedPath);
    const Outcome created = captured([&] { return store.createDb(); });

    EXPECT_TRUE(created.result);
    // The line names the path as the tool was given it; only the open goes through the link.
    EXPECT_EQ(created.output, "INFO: DB Energy('" + linkedPath.string() +
                                  "') with version 0.1 created.\n"
                                  "INFO: Created table LatestHistorizingData\n");
    EXPECT_TRUE(captured([&] { return store.saveData({{0, 1, 0, 1.0}}); }).result);
    EXPECT_TRUE(publish(store));
    // symlink_status shows that a plain file arrived in the real directory; the next check shows
    // that the rename did not replace the directory link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "real" / "energy.db")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "linked")));
}

// A run killed before its batch is in must not leave a half-built file at the path: every later
// run would refuse it. The file may only appear there by one rename, complete.
TEST_F(EnergyDbTest, TheFileAppearsAtThePathOnlyWithItsWholeSchema) {
    // A watch needs an existing directory, so it is made here instead of by createDb.
    fs::create_directories(dbPath().parent_path());
    // Non-blocking, so that the read loop below ends once the queue is drained instead of waiting
    // for another event.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dbPath().parent_path().c_str(),
                                IN_CREATE | IN_MODIFY | IN_MOVED_TO),
              0);

    {
        // The inner scope destroys the store before the events are read, so anything written at
        // the path while closing would be seen as well.
        db::EnergyDb store(dbPath());
        ASSERT_TRUE(captured([&] { return store.createDb(); }).result);
        ASSERT_TRUE(captured([&] { return store.saveData({{0, 1, 0, 1.0}}); }).result);
        EXPECT_FALSE(fs::exists(dbPath())) << "visible before it was published";
        ASSERT_TRUE(publish(store));
    }

    std::vector<std::uint32_t> eventsAtPath;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[16384];
    for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Events without a name concern the watched directory itself. Those of the staging
            // file carry another name and are passed over, since building that file is expected to
            // create and modify it.
            if (event->len > 0 && dbPath().filename() == event->name) {
                eventsAtPath.push_back(event->mask);
            }
            // Events vary in size: the name follows the structure and len counts its padding, so a
            // fixed step would land inside the next event.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // A single IN_MOVED_TO is the trace of a rename; creating the file in place or writing to it
    // afterwards would add further masks.
    EXPECT_EQ(eventsAtPath, std::vector<std::uint32_t>{IN_MOVED_TO})
        << "created or written in place";
    EXPECT_EQ(versionRows(), (VersionRows{{1, "0.1"}}));
    EXPECT_EQ(dataRows(), (std::vector<Row>{{0, 1, 0, 1.0}}));
    EXPECT_EQ(strayFiles(), std::vector<std::string>{}) << "something left beside the database";
}

TEST_F(EnergyDbTest, LeftoversOfAnInterruptedCreationAreReplaced) {
    fs::create_directories(dbPath().parent_path());
    // The name matches the staging pattern, and the content is no database, so the store has to
    // replace the file and cannot continue it.
    const fs::path staging = dbPath().parent_path() / ".energy.db.new.4242.00000000deadbeef";
    writeFile(staging, "half a database");
    writeFile(staging.string() + "-journal", "half a journal");

    db::EnergyDb store(dbPath());
    const Outcome created = captured([&] { return store.createDb(); });

    EXPECT_TRUE(created.result) << created.output;
    EXPECT_TRUE(captured([&] { return store.saveData({{0, 1, 0, 1.0}}); }).result);
    EXPECT_TRUE(publish(store));
    EXPECT_EQ(versionRows(), (VersionRows{{1, "0.1"}}));
    EXPECT_EQ(dataRows(), (std::vector<Row>{{0, 1, 0, 1.0}}));
    // An empty list means that the old staging file and its journal are gone, not just ignored.
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

TEST_F(EnergyDbTest, AJournalWithoutItsDatabaseIsMovedAsideAndNeverApplied) {
    fs::create_directories(dbPath().parent_path());
    const fs::path journal = dbPath().string() + "-journal";
    // An earlier database, deleted after its writer was killed: its hot journal stays.
    ASSERT_NO_THROW(testkit::leaveHotJournal(dbPath()));
    // Only the database goes; the journal next to it is what SQLite would apply to any new file of
    // that name.
    fs::remove(dbPath());
    // Kept from before the store runs, to prove later that the moved journal is unchanged byte for
    // byte.
    const std::string journalBytes = contentOf(journal);
    Records records;
    // The keys differ in idx, so each record becomes a row of its own and the row count can be
    // compared with the number of records.
    for (std::uint32_t idx = 0; idx < 500; ++idx) {
        records.push_back({1, 2, idx, idx * 0.5});
    }

    {
        db::EnergyDb store(dbPath());
        const Outcome created = captured([&] { return store.createDb(); });
        ASSERT_TRUE(created.result) << created.output;
        const std::string createdLines = "INFO: DB Energy('" + dbPath().string() +
                                         "') with version 0.1 created.\n"
                                         "INFO: Created table LatestHistorizingData\n";
        const std::string movedStart = "ERROR: Found '" + quoted(journal) +
                                       "' without its database; moved it aside to '\"" +
                                       journal.string() + ".orphan-";
        // Both ends are asserted first, because the length computed below would wrap around if the
        // output were shorter than the two parts.
        ASSERT_TRUE(created.output.starts_with(movedStart)) << created.output;
        ASSERT_TRUE(created.output.ends_with(createdLines)) << created.output;
        // What remains between the known start and end is a time stamp of eight digits, T, six
        // digits and Z, then the closing quotes and the newline.
        EXPECT_THAT(
            created.output.substr(movedStart.size(),
                                  created.output.size() - movedStart.size() - createdLines.size()),
            testing::MatchesRegex(R"([0-9]{8}T[0-9]{6}Z"'\s)"));
        ASSERT_TRUE(store.saveData(records));
        ASSERT_TRUE(publish(store));
    }

    // Read as the next program would: opened read-write, where SQLite applies a hot journal.
    const testkit::DatabaseState published = testkit::DatabaseState::inspect(dbPath());
    EXPECT_EQ(published.integrity, "ok");
    EXPECT_EQ(published.counterRows.size(), records.size());
    EXPECT_TRUE(published.hasFullSchema());
    const std::vector<std::string> beside = strayFiles();
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(contentOf(dbPath().parent_path() / beside.front()), journalBytes)
        << "the journal was not kept intact";

    // The journal is a real hazard: beside a copy of the published file it spoils it.
    fs::create_directory(dir / "probe");
    fs::copy_file(dbPath(), dir / "probe" / "energy.db");
    // SQLite finds a journal by the database name plus "-journal", so the copy is renamed to fit
    // the probe file.
    fs::copy_file(dbPath().parent_path() / beside.front(), dir / "probe" / "energy.db-journal");
    const testkit::DatabaseState spoiled = testkit::DatabaseState::inspect(dir / "probe/energy.db");
    // Either sign of damage is enough: a failed integrity check or a different number of rows.
    // Without this proof the test could pass with a harmless journal.
    EXPECT_TRUE(spoiled.integrity != "ok" || spoiled.counterRows.size() != records.size())
        << "the planted journal is not one SQLite would apply";
}

// Left in place, the journal would be applied to the new file: the store says which file and why,
// and stores nothing; no second line claims the database could not be created.
TEST_F(EnergyDbTest, AJournalThatCannotBeMovedAsideStopsTheStoreWithItsOwnLine) {
    fs::create_directories(dbPath().parent_path());
    const fs::path journal = dbPath().string() + "-journal";
    // Arbitrary text suffices here, as the store must react to the presence of the file and never
    // gets to open a database beside it.
    writeFile(journal, "pages of a database that is gone");

    // While the lambda runs, renameat2 fails with EIO. The result is empty where such a filter
    // cannot be installed, and the test is then skipped.
    const auto output = testkit::withFailingCall(SYS_renameat2, EIO, [&] {
        db::EnergyDb store(dbPath());
        const Outcome created = captured([&] { return store.createDb(); });
        // On unexpected success the word "created" is returned, which cannot equal the error line
        // compared below.
        return created.result ? "created" : created.output;
    });
    if (!output) {
        GTEST_SKIP() << "no seccomp filter here to fail renameat2 with";
    }

    EXPECT_EQ(*output, "ERROR: Found '" + quoted(journal) +
                           "' without its database and could not move it aside: "
                           "Input/output error\n");
    EXPECT_EQ(contentOf(journal), "pages of a database that is gone");
    // The journal is the only entry, so no staging file remains after the refusal.
    EXPECT_EQ(strayFiles(), std::vector<std::string>{"energy.db-journal"});
}

// make plants the obstacle below the given directory and returns the parent path that createDb
// will fail to create; message is the system's error text at the end of the log line.
struct UnwritableCase {
    std::string name;
    bool needsNonRoot;
    std::function<fs::path(const fs::path& dir)> make; // returns the directory that can't exist
    std::string message;
};

// googletest finds this overload by argument type and prints the name instead of the raw bytes of
// the structure.
void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class EnergyDbUnwritableTest : public EnergyDbTest,
                               public testing::WithParamInterface<UnwritableCase> {
protected:
    // Gives the directory its write permission back before the members of the fixture are
    // destroyed. Only one case creates it, so the error from the other is dropped.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir / "locked", fs::perms::owner_all, ignored);
        EnergyDbTest::TearDown();
    }
};

TEST_P(EnergyDbUnwritableTest, ReportsTheParentDirectory) {
    // Root may write despite missing permission bits, so the directory would be created and the
    // case would prove nothing.
    if (GetParam().needsNonRoot && geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    const fs::path parent = GetParam().make(dir);
    const fs::path path = parent / "energy.db";
    db::EnergyDb store(path);
    const Outcome created = captured([&] { return store.createDb(); });

    EXPECT_FALSE(created.result);
    EXPECT_EQ(created.output, "ERROR: Unable to create path '" + quoted(parent) +
                                  "' for db Energy: " + GetParam().message + "\n");
    // symlink_status makes sure that not even a dangling link was left at the path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(captured([&] { return store.saveData({{0, 1, 0, 1.0}}); }).output, ClosedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Unwritable, EnergyDbUnwritableTest,
    testing::Values(UnwritableCase{"AncestorIsAFile", false,
                                   [](const fs::path& dir) {
                                       // A regular file stands where a directory is needed, so
                                       // creating anything below it fails.
                                       writeFile(dir / "var", "");
                                       return dir / "var" / "meas";
                                   },
                                   "Not a directory"},
                    UnwritableCase{"ReadOnlyDirectory", true,
                                   [](const fs::path& dir) {
                                       fs::create_directory(dir / "locked");
                                       // The directory can be listed and entered but not written,
                                       // so only creating the entry inside it fails.
                                       fs::permissions(dir / "locked", fs::perms::owner_read |
                                                                           fs::perms::owner_exec);
                                       return dir / "locked" / "meas";
                                   },
                                   "Permission denied"}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

TEST_F(EnergyDbTest, StoresValuesExactly) {
    const auto store = openStore();
    // The values sit at limits: the largest 16-bit root, the largest 32-bit idx and the largest
    // signed 64-bit ep. 0x0100000000000001 is 2^56 + 1, which would lose its last bit if it passed
    // through a double.
    const Records records = {
        {3, 0x0805080301040000, 0, 12.5},
        {65535, 0x0100000000000001, 4294967295u, -0.25},
        {0, 0x7FFFFFFFFFFFFFFF, 7, 1e300},
    };

    const Outcome saved = captured([&] { return store->saveData(records); });

    EXPECT_TRUE(saved.result);
    EXPECT_EQ(saved.output, "");
    EXPECT_TRUE(publish(*store));
    // The rows are expected in key order of root, ep and idx, not in the order they were saved.
    EXPECT_EQ(dataRows(), (std::vector<Row>{
                              {0, 9223372036854775807, 7, 1e300},
                              {3, 577876936181940224, 0, 12.5},
                              {65535, 72057594037927937, 4294967295, -0.25},
                          }));
}

TEST_F(EnergyDbTest, LaterRecordWithTheSameKeyWins) {
    const auto store = openStore();

    EXPECT_TRUE(store->saveData({{1, 10, 0, 1.0}, {1, 10, 1, 5.0}, {1, 10, 0, 2.0}}));
    // Read from the staging file, which shows that a batch is committed when saveData returns,
    // well before publishing.
    EXPECT_EQ(dataRows(stagingPath()), (std::vector<Row>{{1, 10, 0, 2.0}, {1, 10, 1, 5.0}}));

    // Already in key order, so taken as it is: the later of two equal keys still wins.
    EXPECT_TRUE(store->saveData({{1, 10, 1, 6.0}, {1, 10, 1, 6.5}, {2, 10, 0, 7.0}}));
    EXPECT_TRUE(publish(*store));
    EXPECT_EQ(dataRows(), (std::vector<Row>{{1, 10, 0, 2.0}, {1, 10, 1, 6.5}, {2, 10, 0, 7.0}}));
}

// Enough records sharing few addresses, in mixed order, that a sort which does not keep the
// order of equal keys would store an earlier record of some address.
TEST_F(EnergyDbTest, LaterRecordWinsInALargeBatchInAnyOrder) {
    constexpr int Addresses = 7;
    constexpr int RecordCount = 700;
    Records batch;
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, double> latest;
    for (int i = 0; i < RecordCount; ++i) {
        // Visits all seven addresses in each run of seven, starting one further each time: i = 0
        // to 6 gives 0, 5, 3, 1, 6, 4, 2, and i = 7 starts at 1. Each address therefore occurs 100
        // times.
        const int address = (i * 5 + i / Addresses) % Addresses;
        // data is the loop counter, so a wrong row tells which record was stored in place of the
        // last one.
        const db::EnergyDb::PersistenceData record{static_cast<std::uint16_t>(address % 2),
                                                   Addresses - address, 0, double(i)};
        batch.push_back(record);
        // Assignment overwrites the earlier value, and the map sorts by root, ep and idx, so
        // expected comes out in the order of the rows.
        latest[{record.root, record.ep, record.idx}] = record.data;
    }
    std::vector<Row> expected;
    for (const auto& [key, data] : latest) {
        expected.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), data});
    }
    const auto store = openStore();

    EXPECT_TRUE(store->saveData(batch));
    EXPECT_TRUE(publish(*store));
    EXPECT_EQ(dataRows(), expected);
}

// raise is the SQL expression the trigger evaluates for the chosen row, and line is the log text
// that must follow from it.
struct FailingRowCase {
    std::string name;
    std::string raise;
    std::string line;
};

void PrintTo(const FailingRowCase& c, std::ostream* out) {
    *out << c.name;
}

class EnergyDbFailingRowTest : public EnergyDbTest,
                               public testing::WithParamInterface<FailingRowCase> {};

TEST_P(EnergyDbFailingRowTest, RollsBackOnlyTheFailingBatch) {
    auto store = openStore();
    // This batch is committed first and must survive the rollback of the next one.
    ASSERT_TRUE(store->saveData({{0, 1, 0, 1.0}, {0, 2, 0, 2.0}}));
    execOnSecondConnection("CREATE TRIGGER refuse BEFORE INSERT ON LatestHistorizingData "
                           "WHEN NEW.ep = 42 BEGIN SELECT " +
                           GetParam().raise + "; END;");

    // By the time ep 42 fails, the batch has replaced the row with ep 2 and added ep 41. The
    // rollback has to undo both, so ep 2 must read 2.0 again and not 20.0.
    const Outcome saved = captured([&] {
        return store->saveData(
            {{0, 2, 0, 20.0}, {0, 41, 0, 4.1}, {0, 42, 0, 4.2}, {0, 43, 0, 4.3}});
    });

    EXPECT_FALSE(saved.result);
    EXPECT_EQ(saved.output, GetParam().line);
    EXPECT_EQ(dataRows(stagingPath()), (std::vector<Row>{{0, 1, 0, 1.0}, {0, 2, 0, 2.0}}));

    // The store stays usable: no transaction left open, no lock left held.
    EXPECT_TRUE(store->saveData({{0, 50, 0, 5.0}}));
    EXPECT_EQ(dataRows(stagingPath()),
              (std::vector<Row>{{0, 1, 0, 1.0}, {0, 2, 0, 2.0}, {0, 50, 0, 5.0}}));

    // But a snapshot without the failed batch is no snapshot: it is never published.
    EXPECT_FALSE(publish(*store));
    // Destroying the unpublished store removes its staging file, which the next two checks rely
    // on.
    store.reset();
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dbPath()));
}

// ABORT raises an SQL error whose text reaches the log. IGNORE skips the row without any error, so
// the store can notice it only by the insert having changed nothing.
INSTANTIATE_TEST_SUITE_P(
    FailingRow, EnergyDbFailingRowTest,
    testing::Values(
        FailingRowCase{"SqlError", "RAISE(ABORT, 'refused row')",
                       "ERROR: Store historizing persistence data to database failed: refused "
                       "row\n"},
        FailingRowCase{"NothingChanged", "RAISE(IGNORE)",
                       "ERROR: Insert data to DB-transaction failed.\n"}),
    [](const testing::TestParamInfo<FailingRowCase>& info) { return info.param.name; });

TEST_F(EnergyDbTest, MissingTableFailsTheBatch) {
    const auto store = openStore();
    // The table vanishes after createDb succeeded, so the error first shows when the batch is
    // stored.
    execOnSecondConnection("DROP TABLE LatestHistorizingData");

    const Outcome saved = captured([&] { return store->saveData({{0, 1, 0, 1.0}}); });

    EXPECT_FALSE(saved.result);
    EXPECT_EQ(saved.output, "ERROR: Store historizing persistence data to database failed: no "
                            "such table: LatestHistorizingData\n");
    EXPECT_FALSE(publish(*store));
}

TEST_F(EnergyDbTest, ClosedStoreRefusesRecordsButAcceptsAnEmptyBatch) {
    db::EnergyDb neverCreated(dbPath());
    // A directory at the path counts as existing, so createDb refuses and this store stays closed.
    fs::create_directories(dir / "existing.db");
    db::EnergyDb refused(dir / "existing.db");
    // The result is not needed; capturing only keeps the refusal out of the test output.
    captured([&] { return refused.createDb(); });

    for (db::EnergyDb* store : {&neverCreated, &refused}) {
        // With nothing to store there is nothing to lose, so an empty batch succeeds silently even
        // on a closed store.
        const Outcome empty = captured([&] { return store->saveData({}); });
        EXPECT_TRUE(empty.result);
        EXPECT_EQ(empty.output, "");

        const Outcome saved = captured([&] { return store->saveData({{0, 1, 0, 1.0}}); });
        EXPECT_FALSE(saved.result);
        EXPECT_EQ(saved.output, ClosedLine);
        EXPECT_FALSE(publish(*store));
    }
    EXPECT_FALSE(fs::exists(dbPath()));
}

TEST_F(EnergyDbTest, EmptyBatchOnAnOpenStoreWritesNothing) {
    const auto store = openStore();
    const Outcome saved = captured([&] { return store->saveData({}); });

    EXPECT_TRUE(saved.result);
    EXPECT_EQ(saved.output, "");
    // A store that never received a record can still be published, with an empty table.
    EXPECT_TRUE(publish(*store));
    EXPECT_TRUE(dataRows().empty());
}

} // namespace
