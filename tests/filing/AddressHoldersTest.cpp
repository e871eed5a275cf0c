/*
 * Checks that claiming records one after another gives the index of the last earlier record with
 * the same address, or nothing for a new address. One test lists small records by hand, the other
 * fills the table with many; both collect the answers through the same helper.
 */
#include "filing/AddressHolders.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Record = db::PersistenceData;

std::vector<std::optional<std::size_t>> claimAll(const std::vector<Record>& records) {
    filing::AddressHolders holders(records);
    std::vector<std::optional<std::size_t>> previous;
    for (std::size_t i = 0; i < records.size(); ++i) {
        previous.push_back(holders.claim(i));
    }
    return previous;
}

TEST(AddressHolders, EachClaimNamesTheLastRecordOfTheSameAddress) {
    // The value is not part of the address; each part of the address is.
    const std::vector<Record> records{{1, 10, 3, 0.5}, {1, 10, 4, 0.5}, {1, 11, 3, 0.5},
                                      {2, 10, 3, 0.5}, {1, 10, 3, 9.0}, {1, 10, 3, 7.0}};
    // Record 4 repeats the address of record 0. Record 5 repeats it again and gets 4, not 0, since
    // each claim takes over the address.
    const std::vector<std::optional<std::size_t>> expected{
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 4};
    EXPECT_EQ(claimAll(records), expected);
}

TEST(AddressHolders, ManyAddressesEachRepeatedOnceFindTheirFirstRecord) {
    // Enough records that probe sequences run into each other and wrap around the table.
    constexpr std::size_t Distinct = 20000;
    std::vector<Record> records;
    for (std::size_t i = 0; i < 2 * Distinct; ++i) {
        const std::size_t n = i % Distinct;
        // n % 7 and n / 7 together determine n, so the 20000 addresses differ; the second round
        // repeats them in order.
        records.push_back({static_cast<std::uint16_t>(n % 7),
                           static_cast<std::int64_t>(n / 7) << 40,
                           static_cast<std::uint32_t>(n % 3), double(i)});
    }
    const std::vector<std::optional<std::size_t>> previous = claimAll(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::optional<std::size_t> expected =
            i < Distinct ? std::nullopt : std::optional<std::size_t>(i - Distinct);
        ASSERT_EQ(previous[i], expected) << "record " << i;
    }
}

} // namespace
