#pragma once

#include "PhaseClock.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The phases of one collection run, taken one by one with the tool's own classes so that each
// can be timed: connect, lookup, the one Read, key derivation with record assembly, database
// creation, the batch write, and the release of the database and of the client. Afterwards the
// Lookup answer is fetched once more to time building the node map from it on its own.
class RunPhases {
public:
    struct Outcome {
        std::size_t nodes = 0;
        std::size_t values = 0;
        std::size_t records = 0;
        std::uint64_t writeCommits = 0;
    };

    RunPhases(std::string endpoint, std::filesystem::path databasePath);

    // Throws std::runtime_error when a phase fails outright.
    Outcome execute(PhaseClock& clock) const;

private:
    std::string endpoint;
    std::filesystem::path databasePath;
};
