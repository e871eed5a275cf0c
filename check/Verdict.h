#pragma once

#include "db/PersistenceData.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace check {

// Which counters of a snapshot did not survive an update: those the device no longer gives a
// value for, and those whose value is lower than the stored one. A net energy (WP, WQ) may be
// lower; counters the snapshot lacks are fine. Values are compared exactly.
class Verdict {
public:
    struct Finding {
        db::PersistenceData stored;
        // Nothing when the counter is missing.
        std::optional<double> live;
    };

    // Both in any order; of several live records with one address the last counts, as the store
    // would keep it.
    Verdict(std::span<const db::PersistenceData> reference,
            std::span<const db::PersistenceData> live);

    std::size_t checked() const { return count; }
    std::size_t missing() const { return missingCount; }
    std::size_t wentBackwards() const { return findingsInOrder.size() - missingCount; }
    bool kept() const { return findingsInOrder.empty(); }
    // In the reference's key order.
    const std::vector<Finding>& findings() const { return findingsInOrder; }

private:
    std::size_t count = 0;
    std::size_t missingCount = 0;
    std::vector<Finding> findingsInOrder;
};

} // namespace check
