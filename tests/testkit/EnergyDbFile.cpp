/*
 * Reads a counter database through SQLiteCpp. The constructor opens the file and each query method
 * prepares its own statement on that connection, so the methods can be called in any order. SQLite
 * errors, a missing table among them, leave as exceptions. Rows come back sorted, so that a caller
 * can compare whole vectors.
 */
#include "testkit/EnergyDbFile.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sstream>
#include <stdexcept>

namespace testkit {
namespace {

// Neither mode has OPEN_CREATE, so a missing file is an error and is not created as an empty
// database.
int openFlags(EnergyDbFile::Access access) {
    return access == EnergyDbFile::Access::ReadOnly ? SQLite::OPEN_READONLY
                                                    : SQLite::OPEN_READWRITE;
}

// SQLite lets a column hold a value of another type, and the getters convert it: text "abc" would
// read as integer 0, a NULL as real 0.0.
bool storedAsDeclared(const SQLite::Statement& query) {
    return query.getColumn(0).isInteger() && query.getColumn(1).isInteger() &&
           query.getColumn(2).isInteger() && query.getColumn(3).isFloat();
}

} // namespace

EnergyDbFile::EnergyDbFile(const std::filesystem::path& file, Access access)
    : db(std::make_unique<SQLite::Database>(file.string(), openFlags(access))) {}

// Defined here, where SQLite::Database is a complete type, as the unique_ptr needs to delete it.
EnergyDbFile::~EnergyDbFile() = default;

std::map<std::string, std::string> EnergyDbFile::schema() const {
    SQLite::Statement query(*db, "SELECT name, sql FROM sqlite_master");
    std::map<std::string, std::string> objects;
    while (query.executeStep()) {
        const SQLite::Column sql = query.getColumn(1);
        objects.emplace(query.getColumn(0).getString(), sql.isNull() ? "" : sql.getString());
    }
    return objects;
}

std::vector<EnergyDbFile::VersionRow> EnergyDbFile::versionRows() const {
    SQLite::Statement query(*db, "SELECT ID, Version FROM Version ORDER BY ID");
    std::vector<VersionRow> rows;
    while (query.executeStep()) {
        rows.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getString());
    }
    return rows;
}

std::vector<EnergyDbFile::Row> EnergyDbFile::counterRows() const {
    SQLite::Statement query(
        *db, "SELECT root, ep, idx, data FROM LatestHistorizingData ORDER BY root, ep, idx");
    std::vector<Row> rows;
    while (query.executeStep()) {
        const Row row{query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                      query.getColumn(2).getInt64(), query.getColumn(3).getDouble()};
        if (!storedAsDeclared(query)) {
            std::ostringstream text;
            text << "counter row " << row << " not stored as integer, integer, integer, real";
            throw std::runtime_error(text.str());
        }
        rows.push_back(row);
    }
    return rows;
}

std::string EnergyDbFile::integrity() const {
    SQLite::Statement query(*db, "PRAGMA integrity_check");
    // A damaged file can give many rows; the first is enough to tell it from "ok".
    return query.executeStep() ? query.getColumn(0).getString() : "";
}

std::ostream& operator<<(std::ostream& out, const EnergyDbFile::Row& row) {
    return out << "(root " << row.root << ", ep " << row.ep << ", idx " << row.idx << ", data "
               << row.data << ")";
}

} // namespace testkit
