#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace e2e {

// The persisted address of a counter, worked out from its browse path with the documented element
// codes, independently of the tool's own table.
struct ExpectedAddress {
    std::uint16_t root = 0;
    std::int64_t ep = 0;

    // A key relative to its carrier: "Device/Measurements/..." or "Measurements/...". No value for
    // a key outside the catalogue.
    static std::optional<std::int64_t> epOfKey(const std::string& key);

    // A well-formed counter path: Device/Measurements/... or
    // Device/Modules/Module<N>/Measurements/...
    static std::optional<ExpectedAddress> ofPath(const std::string& path);
};

} // namespace e2e
