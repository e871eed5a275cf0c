#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Times consecutive phases of one thread: wall time and the thread's own CPU time. Under
// callgrind each phase also becomes one dump named after it, so its instructions can be read
// from the dump files.
class PhaseClock {
public:
    struct Sample {
        std::string phase;
        std::int64_t wallNs;
        std::int64_t cpuNs;
    };

    void start();
    void stop(const std::string& phase);
    const std::vector<Sample>& samples() const { return taken; }

private:
    std::int64_t wallAtStart = 0;
    std::int64_t cpuAtStart = 0;
    std::vector<Sample> taken;
};
