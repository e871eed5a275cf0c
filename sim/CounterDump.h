#pragma once

#include "sim/DeviceSimulator.h"

#include <string>
#include <vector>

namespace sim {

// A file of "<node id>\t<browse path>\t<value %.17g>" per counter.
class CounterDump {
public:
    // Writes a file that appears complete or not at all; throws std::runtime_error when the file
    // cannot be written.
    static void write(const std::string& file, const std::vector<SimCounter>& counters);
    // The counters as written, one per line in order; throws std::runtime_error naming the file
    // and line for a line that is not of that form, or when the file cannot be read.
    static std::vector<SimCounter> read(const std::string& file);
};

} // namespace sim
