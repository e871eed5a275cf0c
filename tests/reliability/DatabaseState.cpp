/*
 * Takes a snapshot of the SQLite file at a path and then sorts it into one short verdict. The
 * inspection collects file type, integrity result, table names and rows into a plain struct and
 * closes the database; the verdict is later computed from those fields alone. Failures inside
 * SQLite end up as text in the integrity field, so they become a verdict too.
 */
#include "DatabaseState.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

namespace reliability {
namespace {

std::vector<std::string> column(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement query(db, sql);
    std::vector<std::string> values;
    while (query.executeStep()) {
        values.push_back(query.getColumn(0).getString());
    }
    return values;
}

void readContent(SQLite::Database& db, DatabaseState& state) {
    const auto tables = column(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    state.tables.insert(tables.begin(), tables.end());
    // Preparing a query on a missing table throws, which would turn a partial schema into
    // "unreadable"; hence the check before each query.
    if (state.tables.count("Version") != 0) {
        SQLite::Statement query(db, "SELECT ID, Version FROM Version ORDER BY ID");
        while (query.executeStep()) {
            state.versionRows.emplace_back(query.getColumn(0).getInt64(),
                                           query.getColumn(1).getString());
        }
    }
    if (state.tables.count("LatestHistorizingData") != 0) {
        SQLite::Statement query(db, "SELECT root, ep, idx, data FROM LatestHistorizingData "
                                    "ORDER BY root, ep, idx");
        while (query.executeStep()) {
            state.counterRows.push_back(e2e::EnergyDbFile::Row{
                query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                query.getColumn(2).getInt64(), query.getColumn(3).getDouble()});
        }
    }
}

} // namespace

DatabaseState DatabaseState::inspect(const std::filesystem::path& file) {
    DatabaseState state;
    // Does not follow links: a symlink at the path exists but is no regular file, so it counts as
    // "not a file" even if its target is a database.
    const auto status = std::filesystem::symlink_status(file);
    state.exists = std::filesystem::exists(status);
    state.regularFile = std::filesystem::is_regular_file(status);
    if (!state.regularFile) {
        return state;
    }
    try {
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
        state.integrity = column(db, "PRAGMA integrity_check").at(0);
        readContent(db, state);
    } catch (const std::exception& e) {
        // Also replaces an earlier "ok" when reading the rows fails, so half-filled fields are
        // never judged by their content.
        state.integrity = e.what();
    }
    return state;
}

bool DatabaseState::hasFullSchema() const {
    // Exact match: an additional table or a second version row fails as well.
    return tables == std::set<std::string>{"Version", "LatestHistorizingData"} &&
           versionRows == std::vector<std::pair<std::int64_t, std::string>>{{1, "0.1"}};
}

// The order of the tests matters, as each one relies on those before it having passed.
std::string DatabaseState::kind(const std::vector<e2e::EnergyDbFile::Row>& batch) const {
    if (!exists) {
        return "absent";
    }
    if (!regularFile) {
        return "not a file";
    }
    if (integrity != "ok") {
        return "unreadable";
    }
    if (tables.empty()) {
        return "empty file";
    }
    if (!hasFullSchema()) {
        return "partial schema";
    }
    if (counterRows.empty()) {
        return "schema, no rows";
    }
    // Compares order and exact values, so the batch must be sorted by root, ep, idx. Any
    // difference counts as a part: 5 of 6 rows, but also 6 rows with one changed value.
    return counterRows == batch ? "whole batch" : "part of batch";
}

} // namespace reliability
