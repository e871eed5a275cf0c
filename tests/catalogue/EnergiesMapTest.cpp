#include "catalogue/EnergiesMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string DevicePrefix = "Device/Measurements/";
const std::string ModulePrefix = "Measurements/";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(EnergiesMapTest, HoldsDeviceAndModuleKeys) {
    int device = 0;
    int module = 0;
    for (const auto& [key, value] : energiesMap) {
        if (startsWith(key, DevicePrefix)) {
            ++device;
        } else if (startsWith(key, ModulePrefix)) {
            ++module;
        } else {
            ADD_FAILURE() << "unexpected key " << key;
        }
    }
    EXPECT_EQ(energiesMap.size(), 225u);
    EXPECT_EQ(device, 135);
    EXPECT_EQ(module, 90);
}

struct StemCase {
    std::string stem;
    std::uint64_t epWithoutEnergy;
    int energyByte;
    std::uint16_t root;
};

// The ep bytes of every stem with the energy byte left zero.
const std::vector<StemCase> Stems = {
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

const std::map<std::string, std::uint8_t> EnergyCodes = {
    {"WP", 0x04},         {"WP_Cons", 0x05},    {"WP_Supp", 0x06},
    {"WQ", 0x07},         {"WQ_ConsCap", 0x08}, {"WQ_ConsInd", 0x09},
    {"WQ_SuppCap", 0x0A}, {"WQ_SuppInd", 0x0B}, {"WS", 0x0C},
};

TEST(EnergiesMapTest, HoldsEveryStemWithEveryEnergyName) {
    for (const StemCase& stem : Stems) {
        for (const auto& [energy, code] : EnergyCodes) {
            const std::string key = stem.stem + energy;
            const auto entry = energiesMap.find(key);
            ASSERT_NE(entry, energiesMap.end()) << key;
            const auto expectedEp = static_cast<std::int64_t>(
                stem.epWithoutEnergy | (std::uint64_t{code} << (8 * stem.energyByte)));
            EXPECT_EQ(entry->second.ep, expectedEp) << key;
            EXPECT_EQ(entry->second.idx, 0u) << key;
            EXPECT_EQ(entry->second.root, stem.root) << key;
            EXPECT_EQ(entry->second.data, 0.0) << key;
        }
    }
}

struct Example {
    std::string key;
    std::int64_t ep;
};

static_assert(0x0805080301040000 == 577876936181940224);
static_assert(0x080703010C000000 == 578434380171575296);
static_assert(0x03060503010B0000 == 217867142434586624);
static_assert(0x0305030104000000 == 217583459894296576);
static_assert(0x08070803010C0000 == 578439886135885824);

TEST(EnergiesMapTest, MatchesKnownAddresses) {
    const std::vector<Example> examples = {
        {"Device/Measurements/IG1/I4/Energies/Base/WP", 577876936181940224},
        {"Device/Measurements/IG3/Energies/Base/WS", 578434380171575296},
        {"Measurements/IG2/I1/Energies/Base/WQ_SuppInd", 217867142434586624},
        {"Measurements/IG1/Energies/Base/WP", 217583459894296576},
        {"Device/Measurements/IG3/I4/Energies/Base/WS", 578439886135885824},
        {"Device/Measurements/IG2/Energies/Base/WQ", 0x0806030107000000},
        {"Device/Measurements/IG2/I1/Energies/Base/WQ", 0x0806050301070000},
    };
    for (const Example& example : examples) {
        const EnergyDb::PersistenceData& entry = energiesMap.at(example.key);
        EXPECT_EQ(entry.ep, example.ep) << example.key;
        EXPECT_EQ(entry.idx, 0u) << example.key;
    }
}

TEST(EnergiesMapTest, LookupIsExactByteForByte) {
    const std::vector<std::string> absent = {
        "Measurements/IG3/Energies/Base/WP",
        "Device/Modules/Module2/Measurements/IG1/I1/Energies/Base/WP",
        "Device/Measurements/IG1/Energies/Base/WP/",
        "/Measurements/IG1/Energies/Base/WP",
        "device/measurements/IG1/Energies/Base/WP",
        "Device/Measurements/IG1/Energies/Base/wp",
        "Device/Measurements//IG1/Energies/Base/WP",
        "Measurements/IG1/I4//Energies/Base/WQ",
        "Device/Measurements/IG1/I5/Energies/Base/WP",
        "Device/Measurements/IG1/Energies/Base/WP ",
        "Device/Measurements/IG1/Energies/Base/",
        "",
    };
    for (const std::string& key : absent) {
        try {
            energiesMap.at(key);
            ADD_FAILURE() << "found " << key;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "map::at") << key;
        }
    }
}

// Packs a key from its element names, independently of how the table was built.
std::int64_t encode(const std::string& key) {
    static const std::map<std::string, std::uint8_t> elementCodes = {
        {"IG1", 0x05},        {"IG2", 0x06},        {"IG3", 0x07},        {"I1", 0x05},
        {"I2", 0x06},         {"I3", 0x07},         {"I4", 0x08},         {"Energies", 0x03},
        {"Base", 0x01},       {"WP", 0x04},         {"WP_Cons", 0x05},    {"WP_Supp", 0x06},
        {"WQ", 0x07},         {"WQ_ConsCap", 0x08}, {"WQ_ConsInd", 0x09}, {"WQ_SuppCap", 0x0A},
        {"WQ_SuppInd", 0x0B}, {"WS", 0x0C},
    };
    std::vector<std::string> elements;
    std::string::size_type begin = 0;
    for (std::string::size_type slash; (slash = key.find('/', begin)) != std::string::npos;
         begin = slash + 1) {
        elements.push_back(key.substr(begin, slash - begin));
    }
    elements.push_back(key.substr(begin));

    const bool device = elements.front() == "Device";
    if (device) {
        elements.erase(elements.begin());
    }
    std::uint64_t ep = 0;
    int byte = 7;
    for (const std::string& element : elements) {
        const std::uint8_t code =
            element == "Measurements" ? (device ? 0x08 : 0x03) : elementCodes.at(element);
        ep |= std::uint64_t{code} << (8 * byte--);
    }
    return static_cast<std::int64_t>(ep);
}

TEST(EnergiesMapTest, EveryAddressPacksTheKeysElements) {
    for (const auto& [key, entry] : energiesMap) {
        EXPECT_EQ(entry.ep, encode(key)) << key;
        EXPECT_GT(entry.ep, 0) << key;
        EXPECT_EQ(entry.root, startsWith(key, DevicePrefix) ? 0 : 1) << key;
    }
}

} // namespace
