#pragma once

#include "EnergyDbFile.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

// What a reader finds at the database path after a run, a fault or a kill: opened read-write,
// as the next boot would, so that SQLite rolls back a transaction the kill left unfinished.
struct DatabaseState {
    bool exists = false;
    bool regularFile = false;
    std::string integrity; // PRAGMA integrity_check, or the error that stopped it
    std::set<std::string> tables;
    std::vector<std::pair<std::int64_t, std::string>> versionRows;
    std::vector<e2e::EnergyDbFile::Row> counterRows; // sorted by root, ep, idx

    static DatabaseState inspect(const std::filesystem::path& file);

    // The schema and version row of a freshly created store, whatever the counter rows.
    bool hasFullSchema() const;
    // "absent", "empty file", "partial schema", "schema, no rows", "whole batch" or
    // "part of batch"; also "not a file" and "unreadable".
    std::string kind(const std::vector<e2e::EnergyDbFile::Row>& batch) const;
};

} // namespace reliability
