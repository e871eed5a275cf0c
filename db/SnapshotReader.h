#pragma once

#include "db/PersistenceData.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace db {

// The counters of an energy database written by an earlier run, read without changing anything:
// the file is opened read-only and immutable, so SQLite takes no lock and creates no file beside
// it (no -journal, -wal or -shm).
class SnapshotReader {
public:
    using Records = std::vector<PersistenceData>;

    explicit SnapshotReader(std::filesystem::path path);

    // The counter rows in the table's key order; nothing when the file cannot be opened, is no
    // energy database or holds no counter row, and then problem() says why.
    std::optional<Records> read();
    const std::string& problem() const { return why; }

    // The SQLite URI that opens path read-only and immutable.
    static std::string immutableUri(const std::filesystem::path& path);

private:
    std::filesystem::path path;
    std::string why;
};

} // namespace db
