#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Every key of the catalogue is a stem followed by an energy name; its ep is the stem's bytes
// with the energy's code in one of them.
struct AddressStem {
    std::string stem;
    std::uint64_t epWithoutEnergy;
    int energyByte; // from the low end
    std::uint16_t root;
};

// Written out from the documented element codes, independently of the tool's own table.
const std::vector<AddressStem>& addressStems();
const std::map<std::string, std::uint8_t>& energyCodes();

// The persisted address of a counter.
struct ExpectedAddress {
    std::uint16_t root = 0;
    std::int64_t ep = 0;

    bool operator==(const ExpectedAddress&) const = default;

    // A key relative to its carrier: "Device/Measurements/..." (root 0) or "Measurements/..."
    // (root 1), as the catalogue holds it. No value for a key outside the catalogue.
    static std::optional<ExpectedAddress> ofKey(const std::string& key);

    // A counter's browse path: Device/Measurements/... or
    // Device/Modules/Module<N>/Measurements/..., with the module number modulo 65536 as root.
    static std::optional<ExpectedAddress> ofPath(const std::string& path);
};

} // namespace testkit
