/*
 * Finds records that share an address by linear probing over a table of positions. claim() walks
 * from the hashed slot to a match or an empty slot and leaves the newest position there. The
 * records are held by reference, so the list must outlive this object, and the table never grows,
 * so the list must not either.
 */
#include "filing/AddressHolders.h"

#include <bit>

namespace filing {

// At least twice as many slots as records leaves an empty one to end each probe, and a power of
// two lets the mask wrap the index: 5 records give bit_ceil(12) = 16 slots and mask 15.
AddressHolders::AddressHolders(const std::vector<db::PersistenceData>& records)
    : records(records), slots(std::bit_ceil(2 * records.size() + 2)), mask(slots.size() - 1) {}

std::uint64_t AddressHolders::hashOf(const db::PersistenceData& record) {
    // splitmix64's finaliser over the three parts of the address.
    std::uint64_t h = static_cast<std::uint64_t>(record.ep) ^
                      (std::uint64_t{record.root} << 32 | record.idx) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

bool AddressHolders::sameAddress(std::size_t a, std::size_t b) const {
    return records[a].root == records[b].root && records[a].ep == records[b].ep &&
           records[a].idx == records[b].idx;
}

std::optional<std::size_t> AddressHolders::claim(std::size_t position) {
    const std::uint64_t hash = hashOf(records[position]);
    const auto fingerprint = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots[i];
        if (slot.positionPlusOne == 0) {
            slot = {static_cast<std::uint32_t>(position + 1), fingerprint};
            return std::nullopt;
        }
        const std::size_t holder = slot.positionPlusOne - 1;
        // Different addresses can share a fingerprint, so it only spares reading the records on a
        // mismatch.
        if (slot.fingerprint == fingerprint && sameAddress(holder, position)) {
            slot.positionPlusOne = static_cast<std::uint32_t>(position + 1);
            return holder;
        }
    }
}

} // namespace filing
