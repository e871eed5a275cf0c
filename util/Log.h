#pragma once

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>

// Every line the tool writes: a prefix, the pieces with no separator, an end of line and a
// flush, all on standard output (which the entry point routes into the system log).
namespace util::log {

// How long a logger that stops reading may hold up the run, per output, summed over lines.
inline constexpr std::chrono::milliseconds StalledReaderBudget{2000};

// Where finished lines go: standard output unless replaced (tests, fuzzing).
using Sink = void (*)(const std::string& line);
// Returns the sink it replaces.
Sink replaceSink(Sink sink);

// A line of the OPC UA library, which goes to standard error.
void toStandardError(const std::string& line);

// Lines lost so far to a logger that stalled or died.
std::size_t droppedLines();

namespace detail {

void emit(const std::string& line);

template <typename... Pieces> void write(const char* prefix, const Pieces&... pieces) {
    std::ostringstream line;
    line << prefix;
    (line << ... << pieces);
    line << '\n';
    emit(line.str());
}

} // namespace detail

template <typename... Pieces> void info(const Pieces&... pieces) {
    detail::write("INFO: ", pieces...);
}

template <typename... Pieces> void warning(const Pieces&... pieces) {
    detail::write("WARNING: ", pieces...);
}

template <typename... Pieces> void error(const Pieces&... pieces) {
    detail::write("ERROR: ", pieces...);
}

} // namespace util::log
