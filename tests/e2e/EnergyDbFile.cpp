/*
 * Reads the version and counter tables of a SQLite file into plain rows that tests can compare.
 * Each query opens its own connection and closes it on return, so the object holds nothing but a
 * path.
 */
#include "EnergyDbFile.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace e2e {

EnergyDbFile::EnergyDbFile(std::filesystem::path file) : file(std::move(file)) {}

std::vector<std::pair<std::int64_t, std::string>> EnergyDbFile::versionRows() const {
    // Opened read-only, a missing file makes SQLiteCpp throw instead of being created.
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT ID, Version FROM Version ORDER BY ID");
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (query.executeStep()) {
        rows.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getString());
    }
    return rows;
}

std::vector<EnergyDbFile::Row> EnergyDbFile::counterRows() const {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    SQLite::Statement query(
        db, "SELECT root, ep, idx, data FROM LatestHistorizingData ORDER BY root, ep, idx");
    std::vector<Row> rows;
    while (query.executeStep()) {
        rows.push_back(Row{query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                           query.getColumn(2).getInt64(), query.getColumn(3).getDouble()});
    }
    return rows;
}

// GoogleTest picks this operator up to print rows readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const EnergyDbFile::Row& row) {
    return out << "(root " << row.root << ", ep " << row.ep << ", idx " << row.idx << ", data "
               << row.data << ")";
}

} // namespace e2e
