#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace filing {

// Where a counter reported by the device is filed: the module it belongs to (0 for the device
// itself) and its key in the energy path table.
struct CounterAddress {
    std::uint16_t root = 0;
    // A part of the browse path it was derived from: valid while that path lives.
    std::string_view key;

    // No value for a path that cannot be filed. A module number past the int range writes an
    // out-of-range line; the other rejections are silent.
    static std::optional<CounterAddress> fromBrowsePath(std::string_view path);
    // The key would outlive a temporary path.
    static std::optional<CounterAddress> fromBrowsePath(std::string&& path) = delete;
};

} // namespace filing
