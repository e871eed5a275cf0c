/*
 * Checks the table catalogue::energiesMap, which maps a textual energy path to a record with root,
 * ep, idx and data. The key counts per prefix come first, then a comparison in both directions
 * with the stems and energy codes that testkit lists. A few addresses written out by hand guard
 * against an error shared by the table and that list. The last test shows that lookup accepts no
 * near miss.
 */
#include "catalogue/EnergiesMap.h"
#include "testkit/ExpectedAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string DevicePrefix = "Device/Measurements/";
const std::string ModulePrefix = "Measurements/";

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps the length, so a text shorter than the prefix compares unequal instead of
    // throwing.
    return text.substr(0, prefix.size()) == prefix;
}

TEST(EnergiesMapTest, HoldsDeviceAndModuleKeys) {
    int device = 0;
    int module = 0;
    for (const auto& [key, value] : catalogue::energiesMap) {
        if (startsWith(key, DevicePrefix)) {
            ++device;
        } else if (startsWith(key, ModulePrefix)) {
            ++module;
        } else {
            ADD_FAILURE() << "unexpected key " << key;
        }
    }
    EXPECT_EQ(catalogue::energiesMap.size(), 225u);
    EXPECT_EQ(device, 135);
    EXPECT_EQ(module, 90);
}

using testkit::AddressStem;
using testkit::ExpectedAddress;

// Both ways: every listed stem with every energy name is in the table with its address, and the
// table holds no key besides.
TEST(EnergiesMapTest, HoldsExactlyEveryListedStemWithEveryEnergyName) {
    for (const AddressStem& stem : testkit::addressStems()) {
        for (const auto& [energy, code] : testkit::energyCodes()) {
            const std::string key = stem.stem + energy;
            const auto entry = catalogue::energiesMap.find(key);
            // This has to be an ASSERT, because the lines below dereference the iterator.
            ASSERT_NE(entry, catalogue::energiesMap.end()) << key;
            // The energy code is placed in the byte numbered by energyByte, counted from the least
            // significant: code 4 in byte 2 adds 0x40000. It is widened to 64 bits before the
            // shift, and the sum is cast because ep is compared as a signed value.
            const auto expectedEp = static_cast<std::int64_t>(
                stem.epWithoutEnergy | (std::uint64_t{code} << (8 * stem.energyByte)));
            EXPECT_EQ(entry->second.ep, expectedEp) << key;
            EXPECT_EQ(entry->second.idx, 0u) << key;
            EXPECT_EQ(entry->second.root, stem.root) << key;
            EXPECT_EQ(entry->second.data, 0.0) << key;
        }
    }
    for (const auto& [key, entry] : catalogue::energiesMap) {
        // This is the reverse direction: a key that the loops above never asked for has no listed
        // address and fails here.
        const auto listed = ExpectedAddress::ofKey(std::string(key));
        ASSERT_TRUE(listed.has_value()) << "not a listed stem and energy: " << key;
        EXPECT_EQ((ExpectedAddress{entry.root, entry.ep}), *listed) << key;
    }
}

struct Example {
    std::string key;
    std::int64_t ep;
};

// These tie the decimal addresses used below to their byte-wise hexadecimal form, so a mistyped
// digit stops the build.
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
        const db::PersistenceData& entry = catalogue::energiesMap.at(example.key);
        EXPECT_EQ(entry.ep, example.ep) << example.key;
        EXPECT_EQ(entry.idx, 0u) << example.key;
    }
}

TEST(EnergiesMapTest, LookupIsExactByteForByte) {
    // Near misses such as changed case, a doubled, leading or trailing slash, a trailing blank or
    // a missing energy name show that lookup neither trims nor normalises a key.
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
            catalogue::energiesMap.at(key);
            ADD_FAILURE() << "found " << key;
        } catch (const std::out_of_range& error) {
            // The standard leaves this text open; "map::at" is the wording of libstdc++, so the
            // check holds for that library.
            EXPECT_STREQ(error.what(), "map::at") << key;
        }
    }
}

} // namespace
