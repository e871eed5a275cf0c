#pragma once

#include "sim/CounterChange.h"
#include "sim/CounterTable.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

// Applies changes to a generated counter table, finding counters by browse path.
class CounterEditor {
public:
    // The table must outlive the editor, and change only through it meanwhile.
    explicit CounterEditor(CounterTable& table);

    // Throws std::runtime_error when the device has no counter at the path, or no module N.
    void apply(const CounterChange& change);

private:
    const std::vector<std::size_t>& countersAt(const std::string& path) const;
    std::vector<std::size_t> moduleCounters(unsigned module) const;
    void index();

    CounterTable& table;
    // Several counters share a path under shared-addresses; a change applies to each.
    std::unordered_map<std::string, std::vector<std::size_t>> byPath;
};

} // namespace sim
