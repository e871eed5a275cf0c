/*
 * Writes a new SQLite database under a staging name and moves it into place once it is whole.
 * createDb() prepares the directory, claims the path, opens the staging file and creates the
 * tables; saveData() then adds batches, and publish() closes the connection and hands the file to
 * staged. The flag complete links these steps: it is set when the tables and the version row are
 * in, cleared when a batch fails, and publish() refuses without it. Failures become log lines
 * through report() and false results, as SQLite's exceptions are caught here.
 */
#include "db/EnergyDb.h"

#include "db/InsertStatement.h"
#include "util/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <array>
#include <cstddef>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace db {

namespace {

using Record = EnergyDb::PersistenceData;

// Every error line the store writes.
enum class Outcome {
    PathUncreatable,
    Exists,
    Busy,
    OpenFailed,
    OrphanMoved,
    OrphanStuck,
    NotDurable,
    SqlFailed,
    StoreClosed,
    BatchFailed,
    RowUnchanged,
};

// A line's texts, with one value written between each two.
struct Line {
    Outcome outcome;
    std::size_t values;
    // Room for four texts means at most three values; entries a line leaves out stay empty and are
    // not written.
    std::array<std::string_view, 4> texts;
};

constexpr std::array<Line, 11> Lines{{
    {Outcome::PathUncreatable, 3, {"Unable to create path '", "' for db ", ": ", ""}},
    {Outcome::Exists, 1, {"Database '", "' already exists"}},
    {Outcome::Busy, 2, {"Database '", "' is in use by another run; gave up after ", " s"}},
    {Outcome::OpenFailed, 2, {"Unable to create DB '", "'\nException-Msg: '", "'"}},
    {Outcome::OrphanMoved, 2, {"Found '", "' without its database; moved it aside to '", "'"}},
    {Outcome::OrphanStuck,
     2,
     {"Found '", "' without its database and could not move it aside: ", ""}},
    {Outcome::NotDurable, 2, {"Database '", "' is in place but may not survive a power cut: ", ""}},
    {Outcome::SqlFailed, 1, {"", ""}},
    {Outcome::StoreClosed, 0, {"Can not store persistence data, as Database is not valid!"}},
    {Outcome::BatchFailed, 1, {"Store historizing persistence data to database failed: ", ""}},
    {Outcome::RowUnchanged, 0, {"Insert data to DB-transaction failed."}},
}};

// Writes text, value, text and so on from left to right, and ends with the text after the last
// value. With no values only the first text is written. The checks run at compile time, but only
// for outcomes that some call names. A std::filesystem::path streams itself in double quotes,
// which appear inside the single quotes of the texts.
template <Outcome outcome, typename... Values> void report(const Values&... values) {
    constexpr Line line = Lines[static_cast<std::size_t>(outcome)];
    static_assert(line.outcome == outcome, "the table is in the order of the outcomes");
    static_assert(line.values == sizeof...(Values), "one value between each two texts");
    std::ostringstream text;
    std::size_t next = 0;
    ((text << line.texts[next++] << values), ...);
    text << line.texts[next];
    util::log::error(text.str());
}

} // namespace

const std::filesystem::path EnergyDb::DefaultPath{"/var/meas/energy.db"};
// The strings below are joined at start-up in the order they are defined here, so both table names
// must stay above the statements that use them.
const std::string EnergyDb::VersionTable{"Version"};
const std::string EnergyDb::DataTable{"LatestHistorizingData"};
const std::string EnergyDb::CreateVersionTableSql{" \t\tCREATE TABLE " + VersionTable +
                                                  " (ID INTEGER PRIMARY KEY, Version TEXT)"};
// NULL for the INTEGER PRIMARY KEY lets SQLite choose the ID.
const std::string EnergyDb::InsertVersionSql{" \t\tINSERT INTO " + VersionTable +
                                             " VALUES (NULL, ?1)"};
const std::string EnergyDb::CreateDataTableSql{
    "CREATE TABLE " + DataTable +
    "(root  INTEGER,ep  INTEGER,idx  INTEGER,data REAL,PRIMARY KEY (root, ep, idx));"};
// The key is (root, ep, idx), so a second record for the same address replaces the first: saving
// 1.5 and then 2.0 leaves one row with 2.0.
const std::string EnergyDb::InsertDataSql{"INSERT OR REPLACE INTO " + DataTable +
                                          "(root,ep,idx,data) VALUES(?1,?2,?3,?4);"};

// The parameter has been moved from by the time staged is built, so staged reads the member, which
// must therefore be declared before it.
EnergyDb::EnergyDb(std::filesystem::path path) : path(std::move(path)), staged(this->path) {}

EnergyDb::~EnergyDb() = default;

// Each step relies on the one before, and the first failure ends the chain. The result covers the
// directory, the claim and the opening; an SQL error in initDb() is logged and leaves complete
// unset, which publish() then acts on.
bool EnergyDb::createDb() {
    const std::lock_guard lock(mutex);
    if (!createParentDirectory() || !claimPath() || !openDatabase()) {
        return false;
    }
    initDb();
    return true;
}

bool EnergyDb::createParentDirectory() const {
    if (const std::error_code error = staged.createDirectories()) {
        report<Outcome::PathUncreatable>(path.parent_path(), name, error.message());
        return false;
    }
    return true;
}

bool EnergyDb::claimPath() {
    const StagedDatabase::Claim claim = staged.claim(LockTimeout);
    bool orphanStuck = false;
    const std::filesystem::path directory = path.parent_path();
    // Orphans are reported whatever the claim's result, since files may have been moved aside even
    // when the claim did not succeed.
    for (const Orphan& orphan : staged.orphans()) {
        if (orphan.error) {
            report<Outcome::OrphanStuck>(directory / orphan.name, orphan.error.message());
            orphanStuck = true;
        } else {
            report<Outcome::OrphanMoved>(directory / orphan.name, directory / orphan.movedTo);
        }
    }
    switch (claim) {
    case StagedDatabase::Claim::Ready:
        return true;
    case StagedDatabase::Claim::Exists:
        report<Outcome::Exists>(path);
        return false;
    case StagedDatabase::Claim::Busy:
        report<Outcome::Busy>(path, LockTimeout.count());
        return false;
    case StagedDatabase::Claim::Failed:
        break;
    }
    // An orphan that could not be moved has had its own line.
    if (!orphanStuck) {
        report<Outcome::OpenFailed>(path, staged.error().message());
    }
    return false;
}

bool EnergyDb::openDatabase() {
    // No-follow keeps a link placed at the staging name from being written through.
    // One thread uses the connection; the store's own mutex orders its calls.
    const int flags =
        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW | SQLite::OPEN_NOMUTEX;
    try {
        database = std::make_unique<SQLite::Database>(staged.stagingPath(), flags, 0, "");
        // A staging file is never read after a crash, so it needs no journal on disk and no
        // syncs of its own: publish() syncs it once, whole.
        database->exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    } catch (const SQLite::Exception& e) {
        database.reset();
        report<Outcome::OpenFailed>(path, e.what());
        return false;
    }
    return true;
}

bool EnergyDb::publish() {
    const std::lock_guard lock(mutex);
    if (!database || !complete) {
        return false;
    }
    // The connection must be closed before the file is moved into place. It is not reopened on
    // failure, so a second publish() returns false and later batches are refused.
    database.reset();
    const std::error_code error = staged.publish();
    // Asked before the error, because both can hold: the file may be in place while making it
    // durable failed. That counts as published, with a warning line.
    if (staged.isPublished()) {
        if (error) {
            report<Outcome::NotDurable>(path, error.message());
        }
        return true;
    }
    if (error == std::errc::file_exists) {
        report<Outcome::Exists>(path);
    } else {
        report<Outcome::OpenFailed>(path, error.message());
    }
    return false;
}

void EnergyDb::initDb() {
    if (!database) {
        return;
    }
    try {
        database->exec(CreateVersionTableSql.c_str());
        writeCurrentVersion();
        util::log::info("DB ", name, "('", path.string(), "') with version ", version, " created.");
        database->exec(CreateDataTableSql.c_str());
        util::log::info("Created table ", DataTable);
        // Reached only when both tables exist. writeCurrentVersion() catches its own SQL error, so
        // a missing version row shows only in versionWritten.
        complete = versionWritten;
    } catch (const SQLite::Exception& e) {
        report<Outcome::SqlFailed>(e.what());
    }
}

void EnergyDb::writeCurrentVersion() {
    if (!database) {
        return;
    }
    try {
        SQLite::Statement insert(*database, InsertVersionSql);
        insert.bind(1, version);
        insert.exec();
        versionWritten = true;
    } catch (const SQLite::Exception& e) {
        report<Outcome::SqlFailed>(e.what());
    }
}

bool EnergyDb::saveData(const std::vector<PersistenceData>& records) {
    // Comes before the database check, so an empty batch succeeds even on a closed store.
    if (records.empty()) {
        return true;
    }
    if (!database) {
        report<Outcome::StoreClosed>();
        return false;
    }
    try {
        const std::lock_guard lock(mutex);
        if (insertAll(records)) {
            return true;
        }
    } catch (const SQLite::Exception& e) {
        // By now the transaction is rolled back, the statement released and the mutex unlocked.
        report<Outcome::BatchFailed>(e.what());
    }
    // A snapshot that misses a batch must not be published.
    complete = false;
    return false;
}

bool EnergyDb::insertAll(const std::vector<PersistenceData>& records) {
    InsertStatement insert(*database, InsertDataSql);
    // The batch is stored whole or not at all: leaving without commit(), by the return below or by
    // an exception, makes the destructor roll back. Being declared after the statement, the
    // transaction is destroyed first.
    SQLite::Transaction transaction(*database);
    for (const PersistenceData& record : records) {
        if (!insert.insert(record)) {
            report<Outcome::RowUnchanged>();
            return false;
        }
    }
    transaction.commit();
    return true;
}

} // namespace db
