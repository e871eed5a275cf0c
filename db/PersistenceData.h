#pragma once

#include <cstdint>
#include <tuple>

namespace db {

// One counter as the database files it: the module (0 for the device itself), the counter's
// address in the catalogue, and its value.
struct PersistenceData {
    std::uint16_t root;
    std::int64_t ep;
    std::uint32_t idx;
    double data;

    bool operator==(const PersistenceData&) const = default;
};

// The order of the table's primary key.
inline bool keyLess(const PersistenceData& a, const PersistenceData& b) {
    return std::tie(a.root, a.ep, a.idx) < std::tie(b.root, b.ep, b.idx);
}

} // namespace db
