#pragma once

#include "util/Log.h"

#include <cstddef>
#include <string>
#include <utility>

namespace util {

// One kind of error line that a run may write once per counter. The first few are written; the
// rest are only counted and summed up in one line, so that a device failing every counter the
// same way cannot flood the system log.
class RepeatedLine {
public:
    static constexpr std::size_t Written = 10;

    // rest: what the closing line says after the number, e.g. "more counters not saved".
    explicit RepeatedLine(std::string rest) : rest(std::move(rest)) {}

    template <typename... Pieces> void error(const Pieces&... pieces) {
        if (++count <= Written) {
            log::error(pieces...);
        }
    }

    // The closing line, when lines were held back.
    void summarize() const {
        if (count > Written) {
            log::error(count - Written, " ", rest);
        }
    }

private:
    std::string rest;
    std::size_t count = 0;
};

} // namespace util
