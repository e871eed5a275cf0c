#include "db/EnergyDb.h"

#include "db/InsertStatement.h"
#include "util/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <system_error>
#include <utility>

namespace db {

const std::filesystem::path EnergyDb::DefaultPath{"/var/meas/energy.db"};
const std::string EnergyDb::VersionTable{"Version"};
const std::string EnergyDb::DataTable{"LatestHistorizingData"};
const std::string EnergyDb::CreateVersionTableSql{" \t\tCREATE TABLE " + VersionTable +
                                                  " (ID INTEGER PRIMARY KEY, Version TEXT)"};
const std::string EnergyDb::InsertVersionSql{" \t\tINSERT INTO " + VersionTable +
                                             " VALUES (NULL, ?1)"};
const std::string EnergyDb::CreateDataTableSql{
    "CREATE TABLE " + DataTable +
    "(root  INTEGER,ep  INTEGER,idx  INTEGER,data REAL,PRIMARY KEY (root, ep, idx));"};
const std::vector<std::string> EnergyDb::CompanionSuffixes{"-journal", "-wal", "-shm"};
const std::string EnergyDb::InsertDataSql{"INSERT OR REPLACE INTO " + DataTable +
                                          "(root,ep,idx,data) VALUES(?1,?2,?3,?4);"};

EnergyDb::EnergyDb(std::filesystem::path path)
    : path(std::move(path)), staged(this->path, CompanionSuffixes) {}

EnergyDb::~EnergyDb() = default;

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
        util::Log::error("Unable to create path '", path.parent_path(), "' for db ", name, ": ",
                         error.message());
        return false;
    }
    return true;
}

bool EnergyDb::claimPath() {
    const util::StagedFile::Claim claim = staged.claim(LockTimeout);
    const bool orphanStuck = reportOrphans();
    switch (claim) {
    case util::StagedFile::Claim::Ready:
        return true;
    case util::StagedFile::Claim::Exists:
        reportExists();
        return false;
    case util::StagedFile::Claim::Busy:
        util::Log::error("Database '", path, "' is in use by another run; gave up after ",
                         LockTimeout.count(), " s");
        return false;
    case util::StagedFile::Claim::Failed:
        break;
    }
    // An orphan that could not be moved has had its own line.
    if (!orphanStuck) {
        reportOpenFailure(staged.error().message());
    }
    return false;
}

bool EnergyDb::reportOrphans() const {
    bool stuck = false;
    const std::filesystem::path directory = path.parent_path();
    for (const util::StagedFile::Orphan& orphan : staged.orphans()) {
        if (orphan.error) {
            util::Log::error(
                "Found '", directory / orphan.name,
                "' without its database and could not move it aside: ", orphan.error.message());
            stuck = true;
        } else {
            util::Log::error("Found '", directory / orphan.name,
                             "' without its database; moved it aside to '",
                             directory / orphan.movedTo, "'");
        }
    }
    return stuck;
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
        reportOpenFailure(e.what());
        return false;
    }
    return true;
}

bool EnergyDb::publish() {
    const std::lock_guard lock(mutex);
    if (!database || !complete) {
        return false;
    }
    database.reset();
    const std::error_code error = staged.publish();
    if (staged.isPublished()) {
        if (error) {
            util::Log::error("Database '", path,
                             "' is in place but may not survive a power cut: ", error.message());
        }
        return true;
    }
    if (error == std::errc::file_exists) {
        reportExists();
    } else {
        reportOpenFailure(error.message());
    }
    return false;
}

void EnergyDb::reportExists() const {
    util::Log::error("Database '", path, "' already exists");
}

void EnergyDb::reportOpenFailure(const std::string& reason) const {
    util::Log::error("Unable to create DB '", path, "'\nException-Msg: '", reason, "'");
}

void EnergyDb::initDb() {
    if (!database) {
        return;
    }
    try {
        database->exec(CreateVersionTableSql.c_str());
        writeCurrentVersion();
        util::Log::info("DB ", name, "('", path.string(), "') with version ", version, " created.");
        database->exec(CreateDataTableSql.c_str());
        util::Log::info("Created table ", DataTable);
        complete = versionWritten;
    } catch (const SQLite::Exception& e) {
        util::Log::error(e.what());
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
        util::Log::error(e.what());
    }
}

bool EnergyDb::saveData(const std::vector<PersistenceData>& records) {
    if (records.empty()) {
        return true;
    }
    if (!database) {
        util::Log::error("Can not store persistence data, as Database is not valid!");
        return false;
    }
    try {
        const std::lock_guard lock(mutex);
        if (insertAll(records)) {
            return true;
        }
    } catch (const SQLite::Exception& e) {
        // By now the transaction is rolled back, the statement released and the mutex unlocked.
        util::Log::error("Store historizing persistence data to database failed: ", e.what());
    }
    // A snapshot that misses a batch must not be published.
    complete = false;
    return false;
}

bool EnergyDb::insertAll(const std::vector<PersistenceData>& records) {
    InsertStatement insert(*database, InsertDataSql);
    SQLite::Transaction transaction(*database);
    for (const PersistenceData& record : records) {
        if (!insert.insert(record)) {
            util::Log::error("Insert data to DB-transaction failed.");
            return false;
        }
    }
    transaction.commit();
    return true;
}

} // namespace db
