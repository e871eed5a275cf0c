#pragma once

#include <cstddef>

// Puts two `logger` children in place of standard output (info) and standard error (err), so
// that everything the process writes ends up in the system log under the tool's tag.
namespace app::LogRouting {

inline constexpr const char* Tag = "pre-update";
inline constexpr const char* InfoCommand = "logger -t pre-update -p daemon.info";
inline constexpr const char* ErrorCommand = "logger -t pre-update -p daemon.err";

// False (after writing the error line) when either pipe could not be put in place; the run
// goes on regardless.
[[nodiscard]] bool route();

// Sends the number of lines the loggers did not take straight to the system log's socket,
// without waiting: the loggers' pipes are what stalled.
void reportDroppedLines(std::size_t count);

} // namespace app::LogRouting
