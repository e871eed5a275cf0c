#pragma once

#include "sim/DeviceSimulator.h"

#include <string>
#include <vector>

namespace sim {

// Writes "<node id>\t<browse path>\t<value %.17g>" per counter to a file that appears
// complete or not at all.
class CounterDump {
public:
    // Throws std::runtime_error when the file cannot be written.
    static void write(const std::string& file, const std::vector<SimCounter>& counters);
};

} // namespace sim
