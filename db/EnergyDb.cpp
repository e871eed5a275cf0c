#include "db/EnergyDb.h"

#include "util/Log.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// 0 once from is at to; the errno otherwise, EEXIST when something is at to already.
int moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // A file system without no-replace renames: the check and a plain rename.
    struct stat status {};
    if (lstat(to.c_str(), &status) == 0) {
        return EEXIST;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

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
const std::string EnergyDb::InsertDataSql{"INSERT OR REPLACE INTO " + DataTable +
                                          "(root,ep,idx,data) VALUES(?1,?2,?3,?4);"};

EnergyDb::EnergyDb(std::filesystem::path path) : path(std::move(path)) {}

EnergyDb::~EnergyDb() = default;

bool EnergyDb::createDb() {
    const std::lock_guard lock(mutex);
    if (!createParentDirectory()) {
        return false;
    }
    if (somethingExistsAtPath()) {
        reportExists();
        return false;
    }
    if (!openDatabase()) {
        return false;
    }
    initDb();
    return publish();
}

bool EnergyDb::createParentDirectory() const {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        util::Log::error("Unable to create path '", parent, "' for db ", name, ": ",
                         error.message());
        return false;
    }
    return true;
}

bool EnergyDb::somethingExistsAtPath() const {
    // The link itself counts: a root tool must never write through a link placed at its path.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// The schema is built under a staging name and the file is then renamed into place, so that a
// run killed half-way never leaves a file at the path that would make every later run refuse.
bool EnergyDb::openDatabase() {
    // No-follow keeps a link placed at the staging name from being written through. SQLite
    // refuses a link anywhere in the name with it, so the directory goes in resolved: a linked
    // /var still works.
    const int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW;
    const std::string staging = stagingFile().string();
    // Left by a run that died before publishing; a stale journal would be rolled into the new file.
    std::remove((staging + "-journal").c_str());
    std::remove(staging.c_str());
    try {
        database = std::make_unique<SQLite::Database>(staging, flags, 0, "");
    } catch (const SQLite::Exception& e) {
        database.reset();
        reportOpenFailure(e.what());
        return false;
    }
    return true;
}

// Closes the staging file, moves it to the path without ever replacing anything there, and opens
// it again under its final name.
bool EnergyDb::publish() {
    database.reset();
    const std::string staging = stagingFile().string();
    const std::string final = databaseFile().string();
    const int error = moveWithoutReplacing(staging, final);
    if (error != 0) {
        std::remove(staging.c_str());
        if (error == EEXIST) {
            reportExists();
        } else {
            reportOpenFailure(std::strerror(error));
        }
        return false;
    }
    try {
        database = std::make_unique<SQLite::Database>(
            final, SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW, 0, "");
    } catch (const SQLite::Exception& e) {
        database.reset();
        reportOpenFailure(e.what());
        return false;
    }
    return true;
}

void EnergyDb::reportExists() const {
    util::Log::error("Database '", path, "' already exists");
}

void EnergyDb::reportOpenFailure(const std::string& reason) const {
    util::Log::error("Unable to create DB '", path, "'\nException-Msg: '", reason, "'");
}

std::filesystem::path EnergyDb::resolvedDirectory() const {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(parent, error);
    return error ? parent : resolved;
}

std::filesystem::path EnergyDb::databaseFile() const {
    return resolvedDirectory() / path.filename();
}

std::filesystem::path EnergyDb::stagingFile() const {
    return resolvedDirectory() / ("." + path.filename().string() + ".new");
}

void EnergyDb::initDb() {
    if (!database) {
        return;
    }
    try {
        database->exec(CreateVersionTableSql.c_str());
        writeCurrentVersion();
        util::Log::info("DB ", name, "('", databaseFile().string(), "') with version ", version,
                        " created.");
        database->exec(CreateDataTableSql.c_str());
        util::Log::info("Created table ", DataTable);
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
        return insertAll(records);
    } catch (const SQLite::Exception& e) {
        // By now the transaction is rolled back, the statement released and the mutex unlocked.
        util::Log::error("Store historizing persistence data to database failed: ", e.what());
        return false;
    }
}

bool EnergyDb::insertAll(const std::vector<PersistenceData>& records) {
    SQLite::Statement insert(*database, InsertDataSql);
    SQLite::Transaction transaction(*database);
    for (const PersistenceData& record : records) {
        insert.reset();
        insert.bind(1, static_cast<std::uint32_t>(record.root));
        insert.bind(2, static_cast<std::int64_t>(record.ep));
        insert.bind(3, static_cast<std::uint32_t>(record.idx));
        insert.bind(4, static_cast<double>(record.data));
        if (insert.exec() == 0) {
            util::Log::error("Insert data to DB-transaction failed.");
            return false;
        }
    }
    transaction.commit();
    return true;
}
