#pragma once

#include "db/PersistenceData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace catalogue {

// Browse path of an energy counter, relative to the object carrying it, to its persisted address.
// A table sorted by path and built at compile time, so a run spends nothing on making it; read
// like a std::map: ordered iteration over (path, address), find, at, size.
class EnergiesMap {
public:
    using value_type = std::pair<std::string_view, db::PersistenceData>;
    static constexpr std::size_t Size = 225;
    using Table = std::array<value_type, Size>;
    using const_iterator = Table::const_iterator;

    explicit constexpr EnergiesMap(const Table& table) : table(table) {}

    const_iterator begin() const { return table.begin(); }
    const_iterator end() const { return table.end(); }
    static constexpr std::size_t size() { return Size; }

    const_iterator find(std::string_view path) const;
    // Throws std::out_of_range, with std::map::at's words, for a path not in the table.
    const db::PersistenceData& at(std::string_view path) const;
    // The path filed under this ep (the carrier's prefix included), if any.
    std::optional<std::string_view> pathOf(std::int64_t ep) const;
    // A net energy (WP, WQ) may go down; every other counter only grows.
    static bool isNetEnergy(std::string_view path);

private:
    const Table& table;
};

extern const EnergiesMap energiesMap;

} // namespace catalogue
