#pragma once

#include "db/PersistenceData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace filing {

// Which record last claimed each address, over a list of records: an open-addressing table of
// record positions, one flat allocation, so a device with a hundred thousand counters costs no
// node per counter and few cache misses.
class AddressHolders {
public:
    explicit AddressHolders(const std::vector<db::PersistenceData>& records);

    // Makes record `position` the holder of its address; the previous holder, if there was one.
    std::optional<std::size_t> claim(std::size_t position);

private:
    struct Slot {
        std::uint32_t positionPlusOne = 0; // 0: empty
        std::uint32_t fingerprint = 0;
    };

    static std::uint64_t hashOf(const db::PersistenceData& record);
    bool sameAddress(std::size_t a, std::size_t b) const;

    const std::vector<db::PersistenceData>& records;
    std::vector<Slot> slots;
    std::size_t mask;
};

} // namespace filing
