#pragma once

#include <cstdint>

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

} // namespace db
