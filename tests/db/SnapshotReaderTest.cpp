/*
 * Checks that reading a stored energy database returns its rows in key order or a precise reason
 * why it cannot, and that either way the directory keeps the same files. Tests of good files build
 * them through the real store; the parameterised ones plant a broken file first. Both list the
 * scratch directory after the file is in place and before the reader is made, so that a file added
 * or removed by reading shows up as a difference.
 */
#include "db/SnapshotReader.h"
#include "db/EnergyDb.h"
#include "testkit/CapturedLog.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using db::PersistenceData;
using db::SnapshotReader;

// Collects names only, without descending into subdirectories. A changed file content goes
// unnoticed here, so a test that cares must compare it separately.
std::set<std::string> listing(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class SnapshotReaderTest : public testing::Test {
protected:
    testkit::ScratchDirectory scratch{"snapshot-reader"};

    // A database as pre-update writes it.
    fs::path store(const std::string& name, const std::vector<PersistenceData>& records) const {
        const fs::path path = scratch.path() / name;
        const testkit::CapturedLog log;
        db::EnergyDb database(path);
        // The && chain stops at the first step that fails, so nothing is saved without a table or
        // published without rows. It is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(database.createDb() && database.saveData(records) && database.publish());
        return path;
    }
};

// The file name matters as much as the rows: in a URI, ? would start the query, # the fragment,
// and %20 would turn into a space, so an unescaped name would open another file. The rows are
// stored out of order and include a negative ep and the highest 16-bit root, 65535.
TEST_F(SnapshotReaderTest, ReadsEveryRowInKeyOrderAndLeavesNothingBeside) {
    const std::vector<PersistenceData> records{
        {3, 7, 0, 1.5}, {0, -5, 0, 0.1}, {0, 9, 2, 1e300}, {65535, 1, 0, -0.0}};
    // Characters a URI would read otherwise.
    const fs::path path = store("a ?b#c%20d.db", records);
    const std::set<std::string> before = listing(scratch.path());
    SnapshotReader reader(path);
    const auto read = reader.read();
    ASSERT_TRUE(read.has_value()) << reader.problem();
    std::vector<PersistenceData> expected = records;
    std::sort(expected.begin(), expected.end(), db::keyLess);
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(reader.problem(), "");
    EXPECT_EQ(listing(scratch.path()), before);
}

TEST_F(SnapshotReaderTest, ALeftJournalIsNeitherAppliedNorTouched) {
    const fs::path path = store("energy.db", {{0, 1, 0, 2.0}});
    // SQLite looks for a rollback journal under the database's name plus "-journal", and an
    // ordinary open may roll it back or delete it.
    testkit::writeFile(path.string() + "-journal", "not a journal");
    const std::set<std::string> before = listing(scratch.path());
    SnapshotReader reader(path);
    const auto read = reader.read();
    ASSERT_TRUE(read.has_value()) << reader.problem();
    EXPECT_EQ(*read, (std::vector<PersistenceData>{{0, 1, 0, 2.0}}));
    EXPECT_EQ(listing(scratch.path()), before);
    EXPECT_EQ(testkit::readFile(path.string() + "-journal"), "not a journal");
}

// The plant member is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct Unusable {
    std::string name;
    // Makes the file at the path.
    void (*plant)(const fs::path& path);
    // What follows the path in the expected message, hence the leading space.
    std::string problem;
};

class SnapshotReaderUnusableTest : public testing::TestWithParam<Unusable> {
protected:
    testkit::ScratchDirectory scratch{"snapshot-reader"};
};

TEST_P(SnapshotReaderUnusableTest, SaysWhyThereIsNoReference) {
    const fs::path path = scratch.path() / "energy.db";
    GetParam().plant(path);
    // Taken after planting, so in the Missing case it is empty and would reveal a database created
    // by merely opening it.
    const std::set<std::string> before = listing(scratch.path());
    SnapshotReader reader(path);
    EXPECT_EQ(reader.read(), std::nullopt);
    EXPECT_EQ(reader.problem(), path.string() + GetParam().problem);
    EXPECT_EQ(listing(scratch.path()), before);
}

// The connection closes on return, so the file is complete before a reader opens it. One call may
// hold several statements.
void sqlite(const fs::path& path, const char* statements) {
    SQLite::Database database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(statements);
}

// The store's counter table holding the rows given, as SQL value tuples.
void dataTable(const fs::path& path, const std::string& rows) {
    // Both statements run in one exec, so the table's SQL has to end with its own semicolon. The
    // temporary string lives until the call returns.
    sqlite(path, (db::EnergyDb::CreateDataTableSql + "INSERT INTO " + db::EnergyDb::DataTable +
                  " VALUES " + rows + ";")
                     .c_str());
}

// SQLite takes a zero-length file for an empty database, so Empty fails on the missing table,
// while 4096 bytes of x fail as no database at all. Rows are numbered from 1; in RootOutOfRange
// the first is valid, and 65536 cut to 16 bits would become 0 and share its address.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotReaderUnusableTest,
    testing::Values(
        Unusable{"Missing", [](const fs::path&) {}, " does not exist"},
        Unusable{"Empty", [](const fs::path& path) { testkit::writeFile(path, ""); },
                 " is not an energy database (no such table: LatestHistorizingData)"},
        Unusable{"Corrupt",
                 [](const fs::path& path) { testkit::writeFile(path, std::string(4096, 'x')); },
                 " is not an energy database (file is not a database)"},
        Unusable{"OtherDatabase", [](const fs::path& path) { sqlite(path, "CREATE TABLE t(a)"); },
                 " is not an energy database (no such table: LatestHistorizingData)"},
        Unusable{"OtherColumns",
                 [](const fs::path& path) {
                     // The table name is right and only idx is absent, so the failure comes from
                     // the column.
                     sqlite(path, "CREATE TABLE LatestHistorizingData(root, ep, value)");
                 },
                 " is not an energy database (no such column: idx)"},
        Unusable{
            "NoCounterRows",
            [](const fs::path& path) { sqlite(path, db::EnergyDb::CreateDataTableSql.c_str()); },
            " holds no counter"},
        // Rows pre-update never writes, which SQLite would read as numbers all the same.
        Unusable{
            "RootOutOfRange",
            [](const fs::path& path) { dataTable(path, "(0, 1, 0, 2.5), (65536, 1, 0, 2.5)"); },
            " is not an energy database (row 2 is no counter's address and value)"},
        Unusable{"NegativeIdx", [](const fs::path& path) { dataTable(path, "(0, 1, -1, 2.5)"); },
                 " is not an energy database (row 1 is no counter's address and value)"},
        Unusable{"NullValue", [](const fs::path& path) { dataTable(path, "(0, 1, 0, NULL)"); },
                 " is not an energy database (row 1 is no counter's address and value)"},
        Unusable{"TextValue", [](const fs::path& path) { dataTable(path, "(0, 1, 0, 'x')"); },
                 " is not an energy database (row 1 is no counter's address and value)"},
        Unusable{"Directory", [](const fs::path& path) { fs::create_directory(path); },
                 " is not a regular file"},
        Unusable{"Link",
                 [](const fs::path& path) {
                     // The target is a regular file, so the expected message shows that the link
                     // itself is judged; following it would give the missing-table message of
                     // Empty.
                     testkit::writeFile(path.string() + ".real", "");
                     fs::create_symlink(path.string() + ".real", path);
                 },
                 " is not a regular file"}),
    [](const testing::TestParamInfo<Unusable>& info) { return info.param.name; });

} // namespace
