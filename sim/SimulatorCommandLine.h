#pragma once

#include "sim/DeviceSimulator.h"

#include <string>
#include <vector>

// device-sim [--port N] [--modules M] [--seed S] [--fault NAME]... [--dump FILE]
class SimulatorCommandLine {
public:
    // Throws std::invalid_argument with a message fit for the user.
    static SimulatorCommandLine parse(const std::vector<std::string>& args);

    static const char* usage();

    SimulatorOptions options;
    std::string dumpFile;
};
