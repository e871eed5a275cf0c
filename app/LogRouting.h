#pragma once

#include <cstddef>
#include <cstdio>

namespace app {

// Puts two `logger` children in place of standard output (info) and standard error (err), so
// that everything the process writes ends up in the system log under the tool's tag.
class LogRouting {
public:
    static constexpr const char* Tag = "pre-update";
    static constexpr const char* InfoCommand = "logger -t pre-update -p daemon.info";
    static constexpr const char* ErrorCommand = "logger -t pre-update -p daemon.err";

    // False (after writing the error line) when either pipe could not be put in place; the run
    // goes on regardless.
    static bool route();

    // Sends the number of lines the loggers did not take straight to the system log's socket,
    // without waiting: the loggers' pipes are what stalled.
    static void reportDroppedLines(std::size_t count);

private:
    static bool redirect(const char* command, int descriptor, FILE* stream);
};

} // namespace app
