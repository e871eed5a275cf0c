/*
 * Turns nanoseconds into seconds through a float, so above 16777216 microseconds neighbouring
 * values start to merge.
 */
#include "app/RunTimer.h"

#include <cstdint>

namespace app {

double RunTimer::toSeconds(std::chrono::nanoseconds elapsed) {
    const std::int64_t micros = static_cast<std::int64_t>(elapsed.count()) / 1000;
    const auto microsSingle = static_cast<float>(micros);
    return static_cast<double>(microsSingle) / 1000000.0;
}

} // namespace app
