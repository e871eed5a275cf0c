/*
 * Takes wall and thread CPU time at both ends of a phase. The CPU clock is read last in start()
 * and first in stop(), so its span lies inside the wall span, and the callgrind dump follows both
 * readings.
 */
#include "PhaseClock.h"

#include <valgrind/callgrind.h>

#include <ctime>

namespace {

std::int64_t nowNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void PhaseClock::start() {
    CALLGRIND_ZERO_STATS;
    wallAtStart = nowNs(CLOCK_MONOTONIC);
    cpuAtStart = nowNs(CLOCK_THREAD_CPUTIME_ID);
}

void PhaseClock::stop(const std::string& phase) {
    const std::int64_t cpu = nowNs(CLOCK_THREAD_CPUTIME_ID) - cpuAtStart;
    const std::int64_t wall = nowNs(CLOCK_MONOTONIC) - wallAtStart;
    CALLGRIND_DUMP_STATS_AT(phase.c_str());
    taken.push_back({phase, wall, cpu});
}
