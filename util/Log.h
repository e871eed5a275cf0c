#pragma once

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>

namespace util {

// Every line the tool writes: a prefix, the pieces with no separator, an end of line and a
// flush, all on standard output (which the entry point routes into the system log).
class Log {
public:
    // How long a logger that stops reading may hold up the run, per output, summed over lines.
    static constexpr std::chrono::milliseconds StalledReaderBudget{2000};

    template <typename... Pieces>
    static void info(const Pieces&... pieces) {
        write("INFO: ", pieces...);
    }

    template <typename... Pieces>
    static void error(const Pieces&... pieces) {
        write("ERROR: ", pieces...);
    }

    // Where finished lines go: standard output unless replaced (tests, fuzzing).
    using Sink = void (*)(const std::string& line);
    // Returns the sink it replaces.
    static Sink replaceSink(Sink sink);

    // A line of the OPC UA library, which goes to standard error.
    static void toStandardError(const std::string& line);

    // Lines lost so far to a logger that stalled or died.
    static std::size_t droppedLines();

private:
    template <typename... Pieces>
    static void write(const char* prefix, const Pieces&... pieces) {
        std::ostringstream line;
        line << prefix;
        (line << ... << pieces);
        line << '\n';
        emit(line.str());
    }

    static void emit(const std::string& line);
};

} // namespace util
