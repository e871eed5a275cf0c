/*
 * Tells in what state a run left a database file, looking at the path first and at the content
 * after. inspect() fills the fields and turns an error while reading into the text of integrity;
 * kind() then tests them from the coarsest state to the finest, so each test relies on the ones
 * before it.
 */
#include "testkit/DatabaseState.h"

namespace testkit {
namespace {

const std::string VersionTable = "Version";
const std::string CounterTable = "LatestHistorizingData";

void readContent(const EnergyDbFile& db, DatabaseState& state) {
    for (const auto& [name, sql] : db.schema()) {
        if (sql.starts_with("CREATE TABLE")) {
            state.tables.insert(name);
        }
    }
    // Querying a missing table would throw and make a half-created schema look unreadable, so rows
    // are read only from tables that were found.
    if (state.tables.contains(VersionTable)) {
        state.versionRows = db.versionRows();
    }
    if (state.tables.contains(CounterTable)) {
        state.counterRows = db.counterRows();
    }
}

} // namespace

DatabaseState DatabaseState::inspect(const std::filesystem::path& file) {
    DatabaseState state;
    // A link is not followed: one at this path counts as no regular file and is not opened.
    const auto status = std::filesystem::symlink_status(file);
    state.exists = std::filesystem::exists(status);
    state.regularFile = std::filesystem::is_regular_file(status);
    if (!state.regularFile) {
        return state;
    }
    try {
        const EnergyDbFile db(file, EnergyDbFile::Access::ReadWrite);
        state.integrity = db.integrity();
        readContent(db, state);
    } catch (const std::exception& e) {
        state.integrity = e.what();
    }
    return state;
}

bool DatabaseState::hasFullSchema() const {
    return tables == std::set<std::string>{VersionTable, CounterTable} &&
           versionRows == std::vector<EnergyDbFile::VersionRow>{{1, "0.1"}};
}

std::string DatabaseState::kind(const std::vector<EnergyDbFile::Row>& batch) const {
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
    // Rows are compared by position, so batch must be sorted by root, ep, idx. Extra or changed
    // rows also end as "part of batch".
    return counterRows == batch ? "whole batch" : "part of batch";
}

} // namespace testkit
