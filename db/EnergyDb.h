#pragma once

#include "db/PersistenceData.h"
#include "db/StagedDatabase.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace db {

// Creates the energy database file with its schema and writes batches of counters into it. The
// file is built under a staging name and appears at its path only when published, whole and
// synced.
class EnergyDb {
public:
    static const std::filesystem::path DefaultPath;
    static const std::string VersionTable;
    static const std::string DataTable;
    static const std::string CreateVersionTableSql;
    static const std::string InsertVersionSql;
    static const std::string CreateDataTableSql;
    static const std::string InsertDataSql;
    // How long a run waits for another one that holds the database directory.
    static constexpr std::chrono::seconds LockTimeout{10};

    explicit EnergyDb(std::filesystem::path path = DefaultPath);
    virtual ~EnergyDb();

    EnergyDb(const EnergyDb&) = delete;
    EnergyDb& operator=(const EnergyDb&) = delete;

    [[nodiscard]] bool createDb();
    // Inserted in the order given, so of two records with one key the later one is stored.
    // Records in key order (db::keyLess), as the filing hands them over, fill the table's index
    // page by page.
    [[nodiscard]] bool saveData(const std::vector<db::PersistenceData>& records);
    // Closes the database and moves it onto the path, synced. Refused, with nothing at the path,
    // unless the schema, the version row and every batch were written. True once the file is at
    // the path, even when the directory could not be synced after it (that has its own line).
    [[nodiscard]] bool publish();

    // The store's named interface beyond what the run calls: the run files db::PersistenceData,
    // lets createDb take the schema steps, and has one thread for the mutex below.
    using PersistenceData = db::PersistenceData;
    void initDb();
    void writeCurrentVersion();

private:
    std::mutex mutex;

    bool createParentDirectory() const;
    bool claimPath();
    bool openDatabase();
    bool insertAll(const std::vector<PersistenceData>& records);

    std::string name{"Energy"};
    std::filesystem::path path;
    // Declared before the connection, so that the connection is closed before the staged file
    // is removed.
    StagedDatabase staged;
    std::unique_ptr<SQLite::Database> database;
    std::string version{"0.1"};
    bool versionWritten = false;
    // Everything written so far belongs in the published file.
    bool complete = false;
};

} // namespace db
