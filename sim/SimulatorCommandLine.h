#pragma once

#include "sim/DeviceSimulator.h"

#include <string>
#include <vector>

namespace sim {

// device-sim [--port N] [--listen ADDRESS] [--modules M] [--seed S] [--fault NAME]...
//            [--dump FILE] [--max-sessions N] [--freeze-sessions N] [--max-nodes-per-read N]
//            [--delay SERVICE=MS]... [--values FILE] [--change CHANGE]... [--security MODE]
//            [--policy NAME]... [--user NAME:PASSWORD]... [--certificate FILE --private-key FILE]
//            [--no-anonymous] [--trust-folder DIR] | --help
class SimulatorCommandLine {
public:
    // Throws std::invalid_argument with a message fit for the user.
    static SimulatorCommandLine parse(const std::vector<std::string>& args);

    static const char* usage();
    // The usage, the options and every fault with what it does, one line each.
    static std::string help();

    SimulatorOptions options;
    std::string dumpFile;
    bool helpWanted = false;
};

} // namespace sim
