#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

namespace app {

// Where a counter reported by the device is filed: the module it belongs to (0 for the device
// itself) and its key in the energy path table.
struct CounterAddress {
    std::uint16_t root = 0;
    std::string key;

    // Source of the pattern that recognises a module counter and captures the module number.
    static constexpr const char* ModulePattern =
        "^Device\\/Modules\\/Module([\\d]+)\\/Measurements";

    static std::regex compileModulePattern();

    // No value for a path that cannot be filed; errors of the number conversion or the pattern
    // search are logged, the other rejections are silent.
    static std::optional<CounterAddress> fromBrowsePath(const std::string& path,
                                                        const std::regex& modulePattern);
};

} // namespace app
