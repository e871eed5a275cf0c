#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace testkit {

// The one reader of a database file the tool wrote: its schema, its version table and its table
// of counters.
class EnergyDbFile {
public:
    struct Row {
        std::int64_t root = 0;
        std::int64_t ep = 0;
        std::int64_t idx = 0;
        double data = 0.0;

        auto operator<=>(const Row&) const = default;
    };
    using VersionRow = std::pair<std::int64_t, std::string>;

    enum class Access {
        ReadOnly,
        // As the next run would open it, so that SQLite rolls back a transaction a kill left.
        ReadWrite,
    };

    explicit EnergyDbFile(const std::filesystem::path& file, Access access = Access::ReadOnly);
    ~EnergyDbFile();
    EnergyDbFile(const EnergyDbFile&) = delete;
    EnergyDbFile& operator=(const EnergyDbFile&) = delete;

    // Every table and index by name, with the statement SQLite keeps for it; empty for an index
    // SQLite made for a key itself.
    std::map<std::string, std::string> schema() const;
    std::vector<VersionRow> versionRows() const;
    // Sorted by root, ep, idx. Throws for a value not stored as the integer or real number its
    // column declares: read back converted, it would pass for the right one.
    std::vector<Row> counterRows() const;
    // The first line of SQLite's integrity check: "ok" for a sound file.
    std::string integrity() const;

private:
    std::unique_ptr<SQLite::Database> db;
};

std::ostream& operator<<(std::ostream& out, const EnergyDbFile::Row& row);

} // namespace testkit
