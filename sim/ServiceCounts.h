#pragma once

#include <cstdint>

namespace sim {

// Service requests a simulated device received, over all its connections and sessions.
struct ServiceCounts {
    std::uint64_t browse = 0;
    std::uint64_t translateBrowsePaths = 0;
    std::uint64_t call = 0;
    std::uint64_t read = 0;
    std::uint64_t all = 0; // every service request, session management included
};

} // namespace sim
