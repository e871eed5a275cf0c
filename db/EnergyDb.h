#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

// Creates the energy database file with its schema and writes batches of counters into it.
class EnergyDb {
public:
    struct PersistenceData {
        std::uint16_t root;
        std::int64_t ep;
        std::uint32_t idx;
        double data;

        bool operator==(const PersistenceData&) const = default;
    };

    static const std::filesystem::path DefaultPath;
    static const std::string VersionTable;
    static const std::string DataTable;
    static const std::string CreateVersionTableSql;
    static const std::string InsertVersionSql;
    static const std::string CreateDataTableSql;
    static const std::string InsertDataSql;

    explicit EnergyDb(std::filesystem::path path = DefaultPath);
    virtual ~EnergyDb();

    EnergyDb(const EnergyDb&) = delete;
    EnergyDb& operator=(const EnergyDb&) = delete;

    bool createDb();
    void initDb();
    void writeCurrentVersion();
    bool saveData(const std::vector<PersistenceData>& records);

private:
    bool createParentDirectory() const;
    bool somethingExistsAtPath() const;
    bool openDatabase();
    bool publish();
    void reportExists() const;
    void reportOpenFailure(const std::string& reason) const;
    std::filesystem::path resolvedDirectory() const;
    std::filesystem::path databaseFile() const;
    std::filesystem::path stagingFile() const;
    bool insertAll(const std::vector<PersistenceData>& records);

    std::string name{"Energy"};
    std::filesystem::path path;
    std::unique_ptr<SQLite::Database> database;
    std::mutex mutex;
    std::string version{"0.1"};
};
