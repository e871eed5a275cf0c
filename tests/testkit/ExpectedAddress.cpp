/*
 * Computes the address a counter should be stored under from its textual key, by table lookup.
 * ofKey() splits a key into a stem and an energy name and merges the codes of both into ep.
 * ofPath() strips a module prefix if there is one, leaves the rest to ofKey() and sets root
 * itself. A text that fits no table entry gives no value.
 */
#include "testkit/ExpectedAddress.h"

namespace testkit {

// Each stem has a zero byte at energyByte, which ofKey() fills with the energy's code. No stem is
// the beginning of another, so at most one matches a key and their order does not matter.
const std::vector<AddressStem>& addressStems() {
    static const std::vector<AddressStem> stems{
        {"Device/Measurements/IG1/Energies/Base/", 0x0805030100000000, 3, 0},
        {"Device/Measurements/IG1/I1/Energies/Base/", 0x0805050301000000, 2, 0},
        {"Device/Measurements/IG1/I2/Energies/Base/", 0x0805060301000000, 2, 0},
        {"Device/Measurements/IG1/I3/Energies/Base/", 0x0805070301000000, 2, 0},
        {"Device/Measurements/IG1/I4/Energies/Base/", 0x0805080301000000, 2, 0},
        {"Device/Measurements/IG2/Energies/Base/", 0x0806030100000000, 3, 0},
        {"Device/Measurements/IG2/I1/Energies/Base/", 0x0806050301000000, 2, 0},
        {"Device/Measurements/IG2/I2/Energies/Base/", 0x0806060301000000, 2, 0},
        {"Device/Measurements/IG2/I3/Energies/Base/", 0x0806070301000000, 2, 0},
        {"Device/Measurements/IG2/I4/Energies/Base/", 0x0806080301000000, 2, 0},
        {"Device/Measurements/IG3/Energies/Base/", 0x0807030100000000, 3, 0},
        {"Device/Measurements/IG3/I1/Energies/Base/", 0x0807050301000000, 2, 0},
        {"Device/Measurements/IG3/I2/Energies/Base/", 0x0807060301000000, 2, 0},
        {"Device/Measurements/IG3/I3/Energies/Base/", 0x0807070301000000, 2, 0},
        {"Device/Measurements/IG3/I4/Energies/Base/", 0x0807080301000000, 2, 0},
        {"Measurements/IG1/Energies/Base/", 0x0305030100000000, 3, 1},
        {"Measurements/IG1/I1/Energies/Base/", 0x0305050301000000, 2, 1},
        {"Measurements/IG1/I2/Energies/Base/", 0x0305060301000000, 2, 1},
        {"Measurements/IG1/I3/Energies/Base/", 0x0305070301000000, 2, 1},
        {"Measurements/IG1/I4/Energies/Base/", 0x0305080301000000, 2, 1},
        {"Measurements/IG2/Energies/Base/", 0x0306030100000000, 3, 1},
        {"Measurements/IG2/I1/Energies/Base/", 0x0306050301000000, 2, 1},
        {"Measurements/IG2/I2/Energies/Base/", 0x0306060301000000, 2, 1},
        {"Measurements/IG2/I3/Energies/Base/", 0x0306070301000000, 2, 1},
        {"Measurements/IG2/I4/Energies/Base/", 0x0306080301000000, 2, 1},
    };
    return stems;
}

const std::map<std::string, std::uint8_t>& energyCodes() {
    static const std::map<std::string, std::uint8_t> codes{
        {"WP", 0x04},         {"WP_Cons", 0x05},    {"WP_Supp", 0x06},
        {"WQ", 0x07},         {"WQ_ConsCap", 0x08}, {"WQ_ConsInd", 0x09},
        {"WQ_SuppCap", 0x0A}, {"WQ_SuppInd", 0x0B}, {"WS", 0x0C},
    };
    return codes;
}

std::optional<ExpectedAddress> ExpectedAddress::ofKey(const std::string& key) {
    for (const AddressStem& stem : addressStems()) {
        if (!key.starts_with(stem.stem)) {
            continue;
        }
        // The rest of the key must be an energy name exactly: "WP_Cons" is looked up as a whole,
        // not as "WP" with something after it.
        const auto code = energyCodes().find(key.substr(stem.stem.size()));
        if (code == energyCodes().end()) {
            return std::nullopt;
        }
        // For Measurements/IG1/I1/Energies/Base/WP_Cons the code 0x05 moves up by 16 bits, and
        // 0x0305050301000000 becomes 0x0305050301050000.
        const std::uint64_t ep = stem.epWithoutEnergy | std::uint64_t{code->second}
                                                            << (8 * stem.energyByte);
        return ExpectedAddress{stem.root, static_cast<std::int64_t>(ep)};
    }
    return std::nullopt;
}

std::optional<ExpectedAddress> ExpectedAddress::ofPath(const std::string& path) {
    static const std::string modulePrefix = "Device/Modules/Module";
    if (!path.starts_with(modulePrefix)) {
        // Outside a module root is 0, whatever root the stem has.
        const auto address = ofKey(path);
        return address ? std::optional(ExpectedAddress{0, address->ep}) : std::nullopt;
    }
    const std::string::size_type slash = path.find('/', modulePrefix.size());
    const std::string digits = path.substr(modulePrefix.size(), slash - modulePrefix.size());
    // At most nine digits keep the number within unsigned long, so stoul() cannot overflow; signs
    // and spaces, which it would accept, are turned away here.
    if (slash == std::string::npos || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto address = ofKey(path.substr(slash + 1));
    if (!address) {
        return std::nullopt;
    }
    // Module65537 gives root 1, as Module1 does.
    return ExpectedAddress{static_cast<std::uint16_t>(std::stoul(digits) % 65536), address->ep};
}

} // namespace testkit
