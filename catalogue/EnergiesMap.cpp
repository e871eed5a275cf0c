#include "catalogue/EnergiesMap.h"

#include <array>
#include <cstdint>
#include <vector>

namespace catalogue {

namespace {

struct Element {
    const char* name;
    std::uint8_t code;
};

constexpr std::array<Element, 9> EnergyNames{{
    {"WP", 0x04},
    {"WP_Cons", 0x05},
    {"WP_Supp", 0x06},
    {"WQ", 0x07},
    {"WQ_ConsCap", 0x08},
    {"WQ_ConsInd", 0x09},
    {"WQ_SuppCap", 0x0A},
    {"WQ_SuppInd", 0x0B},
    {"WS", 0x0C},
}};

constexpr std::uint8_t EnergiesCode = 0x03;
constexpr std::uint8_t BaseCode = 0x01;
constexpr int ChannelCount = 4;

// The object that carries the counters; its "Measurements" code differs between the two.
struct Carrier {
    const char* prefix;
    std::uint8_t measurementsCode;
    int groupCount;
    std::uint16_t root;
};

constexpr Carrier Device{"Device/", 0x08, 3, 0};
constexpr Carrier Module{"", 0x03, 2, 1};

struct Stem {
    std::string path;
    std::vector<std::uint8_t> codes;
};

// IG and I elements are coded as 4 + their number.
std::uint8_t numberedCode(int number) {
    return static_cast<std::uint8_t>(4 + number);
}

// One code byte per path element, from the most significant byte down.
std::int64_t pack(const std::vector<std::uint8_t>& codes) {
    std::uint64_t value = 0;
    int shift = 56;
    for (const std::uint8_t code : codes) {
        value |= std::uint64_t{code} << shift;
        shift -= 8;
    }
    return static_cast<std::int64_t>(value);
}

// channel 0 stands for a stem without an I element.
Stem stemOf(const Carrier& carrier, int group, int channel) {
    Stem stem{std::string{carrier.prefix} + "Measurements/IG" + std::to_string(group) + "/",
              {carrier.measurementsCode, numberedCode(group)}};
    if (channel != 0) {
        stem.path.append("I").append(std::to_string(channel)).append("/");
        stem.codes.push_back(numberedCode(channel));
    }
    stem.path += "Energies/Base/";
    stem.codes.push_back(EnergiesCode);
    stem.codes.push_back(BaseCode);
    return stem;
}

void addEnergies(EnergiesMap& map, const Stem& stem, std::uint16_t root) {
    for (const Element& energy : EnergyNames) {
        std::vector<std::uint8_t> codes = stem.codes;
        codes.push_back(energy.code);
        map.emplace(stem.path + energy.name, db::PersistenceData{root, pack(codes), 0, 0.0});
    }
}

void addCarrier(EnergiesMap& map, const Carrier& carrier) {
    for (int group = 1; group <= carrier.groupCount; ++group) {
        for (int channel = 0; channel <= ChannelCount; ++channel) {
            addEnergies(map, stemOf(carrier, group, channel), carrier.root);
        }
    }
}

EnergiesMap buildEnergies() {
    EnergiesMap map;
    addCarrier(map, Device);
    addCarrier(map, Module);
    return map;
}

} // namespace

const EnergiesMap& builtInEnergies() {
    static const EnergiesMap energies = buildEnergies();
    return energies;
}

} // namespace catalogue
