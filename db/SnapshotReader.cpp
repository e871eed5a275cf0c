#include "db/SnapshotReader.h"

#include "db/EnergyDb.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

namespace db {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '_' || c == '.' || c == '~';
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
            records.push_back({static_cast<std::uint16_t>(rows.getColumn(0).getInt()),
                               rows.getColumn(1).getInt64(),
                               static_cast<std::uint32_t>(rows.getColumn(2).getInt64()),
                               rows.getColumn(3).getDouble()});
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
