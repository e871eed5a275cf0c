/*
 * Checks that browsePathOf() undoes CounterAddress::fromBrowsePath() for the catalogue's counters,
 * and that it gives nothing for addresses outside the mapping.
 */
#include "filing/CounterPath.h"
#include "catalogue/EnergiesMap.h"
#include "filing/CounterAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Every path the filing maps is found again from its address.
TEST(CounterPathTest, IsTheInverseOfTheFilingForEveryCataloguedCounter) {
    for (const std::string module : {"", "Device/Modules/Module1/", "Device/Modules/Module0/",
                                     "Device/Modules/Module65535/"}) {
        for (const auto& [key, address] : catalogue::energiesMap) {
            // Keys starting with "Device/" are whole paths and are tried with the empty prefix
            // alone; the others are tried under each of the three modules.
            const bool deviceCounter = key.starts_with("Device/");
            if (deviceCounter != module.empty()) {
                continue;
            }
            const std::string path = module + std::string(key);
            const auto filed = filing::CounterAddress::fromBrowsePath(path);
            ASSERT_TRUE(filed.has_value()) << path;
            // The record is looked up by the filed key, not the loop's, so a path filed under a
            // wrong key shows up as a different path.
            db::PersistenceData record = catalogue::energiesMap.at(filed->key);
            record.root = filed->root;
            EXPECT_EQ(filing::browsePathOf(record), path);
        }
    }
}

struct Unmapped {
    const char* name;
    db::PersistenceData record;
};

class CounterPathUnmappedTest : public testing::TestWithParam<Unmapped> {};

TEST_P(CounterPathUnmappedTest, GivesNothingForAnAddressNoPathMapsTo) {
    EXPECT_EQ(filing::browsePathOf(GetParam().record), std::nullopt);
}

// Supplies a real ep, so that the last two cases fail to map because of their other fields.
const db::PersistenceData deviceWs =
    catalogue::energiesMap.at("Device/Measurements/IG3/Energies/Base/WS");

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterPathUnmappedTest,
    testing::Values(Unmapped{"UnknownEp", {0, 12345, 0, 0.0}},
                    Unmapped{"DeviceCounterUnderAModule", {2, deviceWs.ep, 0, 0.0}},
                    Unmapped{"OtherIdx", {0, deviceWs.ep, 1, 0.0}}),
    [](const testing::TestParamInfo<Unmapped>& info) { return info.param.name; });

} // namespace
