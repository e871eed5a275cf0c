#pragma once

#include <chrono>

namespace app {

// Wall-clock duration of a run, reported in seconds with single-precision resolution.
class RunTimer {
public:
    void start() { begin = std::chrono::system_clock::now(); }
    void stop() { end = std::chrono::system_clock::now(); }
    double seconds() const { return toSeconds(end - begin); }

    // Nanoseconds -> whole microseconds -> float -> seconds as double.
    static double toSeconds(std::chrono::nanoseconds elapsed);

private:
    std::chrono::system_clock::time_point begin;
    std::chrono::system_clock::time_point end;
};

} // namespace app
