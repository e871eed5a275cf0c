#pragma once

#include <sstream>
#include <string>

namespace util {

// Every line the tool writes: a prefix, the pieces with no separator, an end of line and a
// flush, all on standard output (which the entry point routes into the system log).
class Log {
public:
    template <typename... Pieces>
    static void info(const Pieces&... pieces) {
        write("INFO: ", pieces...);
    }

    template <typename... Pieces>
    static void error(const Pieces&... pieces) {
        write("ERROR: ", pieces...);
    }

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
