#pragma once

#include "testkit/EnergyDbFile.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testkit {

// What a reader finds at the database path after a run, a fault, a kill or a power cut: opened
// read-write, as the next run would, so that SQLite rolls back a transaction left unfinished.
struct DatabaseState {
    bool exists = false;
    bool regularFile = false;
    std::string integrity; // PRAGMA integrity_check, or the error that stopped the reader
    std::set<std::string> tables;
    std::vector<EnergyDbFile::VersionRow> versionRows;
    std::vector<EnergyDbFile::Row> counterRows; // sorted by root, ep, idx

    static DatabaseState inspect(const std::filesystem::path& file);

    // The schema and version row of a freshly created store, whatever the counter rows.
    bool hasFullSchema() const;
    // "absent", "empty file", "partial schema", "schema, no rows", "whole batch" or
    // "part of batch"; also "not a file" and "unreadable".
    std::string kind(const std::vector<EnergyDbFile::Row>& batch) const;
};

} // namespace testkit
