#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Read-only view of a database file the tool wrote.
class EnergyDbFile {
public:
    struct Row {
        std::int64_t root = 0;
        std::int64_t ep = 0;
        std::int64_t idx = 0;
        double data = 0.0;

        auto operator<=>(const Row&) const = default;
    };

    explicit EnergyDbFile(std::filesystem::path file);

    std::vector<std::pair<std::int64_t, std::string>> versionRows() const;
    // Sorted by root, ep, idx.
    std::vector<Row> counterRows() const;

private:
    std::filesystem::path file;
};

std::ostream& operator<<(std::ostream& out, const EnergyDbFile::Row& row);

} // namespace e2e
