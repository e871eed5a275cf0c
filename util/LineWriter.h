#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace util {

// Writes whole lines to a descriptor that may be a non-blocking pipe to a logger. A reader that
// stalls holds the writer up for at most the budget, summed over all lines; after that every line
// is dropped at once, and counted.
class LineWriter {
public:
    LineWriter(int fd, std::chrono::milliseconds budget);

    void write(std::string_view line);
    std::size_t dropped() const { return droppedLines; }

private:
    // Waits for room in the pipe, drawing on what is left of the budget.
    bool waitWritable();

    int fd;
    std::chrono::steady_clock::duration left;
    std::size_t droppedLines = 0;
};

} // namespace util
