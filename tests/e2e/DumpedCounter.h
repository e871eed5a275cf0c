#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// One line of the simulator's --dump file: a counter as Lookup lists it and the value it holds.
struct DumpedCounter {
    std::string nodeId;
    std::string path;
    double value = 0.0;

    // Namespace and number of an "ns=<n>;i=<number>" id; no value for other id kinds.
    std::optional<std::pair<unsigned, std::uint64_t>> numericId() const;

    static std::vector<DumpedCounter> readAll(const std::filesystem::path& dump);
};

} // namespace e2e
