#include "db/SnapshotReader.h"

#include "db/EnergyDb.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace db {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '_' || c == '.' || c == '~';
}

bool integerWithin(const SQLite::Column& column, std::int64_t low, std::int64_t high) {
    return column.isInteger() && column.getInt64() >= low && column.getInt64() <= high;
}

// Nothing for a row pre-update never writes: an address out of its range, or a value that is
// no number (SQLite gives 0 for NULL or text, which would pass for a stored counter).
std::optional<PersistenceData> recordOf(const SQLite::Statement& row) {
    const SQLite::Column root = row.getColumn(0);
    const SQLite::Column ep = row.getColumn(1);
    const SQLite::Column idx = row.getColumn(2);
    const SQLite::Column data = row.getColumn(3);
    if (!integerWithin(root, 0, std::numeric_limits<std::uint16_t>::max()) || !ep.isInteger() ||
        !integerWithin(idx, 0, std::numeric_limits<std::uint32_t>::max()) ||
        !(data.isFloat() || data.isInteger())) {
        return std::nullopt;
    }
    return PersistenceData{static_cast<std::uint16_t>(root.getInt64()), ep.getInt64(),
                           static_cast<std::uint32_t>(idx.getInt64()), data.getDouble()};
}

} // namespace

SnapshotReader::SnapshotReader(std::filesystem::path path) : path(std::move(path)) {}

std::string SnapshotReader::immutableUri(const std::filesystem::path& path) {
    static constexpr std::array<char, 16> Hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string uri = "file:";
    for (const unsigned char c : path.string()) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += Hex[c >> 4U];
            uri += Hex[c & 0x0FU];
        }
    }
    return uri + "?mode=ro&immutable=1";
}

std::optional<SnapshotReader::Records> SnapshotReader::read() {
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    if (type == std::filesystem::file_type::not_found) {
        why = path.string() + " does not exist";
        return std::nullopt;
    }
    // As the hook keeps its snapshots: a link or anything else is no snapshot of its.
    if (type != std::filesystem::file_type::regular) {
        why = path.string() + " is not a regular file";
        return std::nullopt;
    }
    std::optional<SQLite::Database> database;
    try {
        database.emplace(immutableUri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI |
                                                 SQLite::OPEN_NOFOLLOW | SQLite::OPEN_NOMUTEX);
    } catch (const SQLite::Exception& e) {
        why = path.string() + " cannot be opened (" + e.what() + ")";
        return std::nullopt;
    }
    Records records;
    try {
        SQLite::Statement rows(*database, "SELECT root, ep, idx, data FROM " + EnergyDb::DataTable +
                                              " ORDER BY root, ep, idx");
        while (rows.executeStep()) {
            const std::optional<PersistenceData> record = recordOf(rows);
            if (!record) {
                why = path.string() + " is not an energy database (row " +
                      std::to_string(records.size() + 1) + " is no counter's address and value)";
                return std::nullopt;
            }
            records.push_back(*record);
        }
    } catch (const SQLite::Exception& e) {
        why = path.string() + " is not an energy database (" + e.what() + ")";
        return std::nullopt;
    }
    if (records.empty()) {
        why = path.string() + " holds no counter";
        return std::nullopt;
    }
    return records;
}

} // namespace db
