#pragma once

// Puts two `logger` children in place of standard output (info) and standard error (err), so
// that everything the process writes ends up in the system log under the tool's tag.
namespace app::log_routing {

inline constexpr const char* Tag = "pre-update";
inline constexpr const char* InfoCommand = "logger -t pre-update -p daemon.info";
inline constexpr const char* ErrorCommand = "logger -t pre-update -p daemon.err";

// False (after writing the error line) when either pipe could not be put in place; the run
// goes on regardless.
[[nodiscard]] bool route();

// The last step of a run: reports the lines the loggers did not take, if any, and closes the
// system log.
void finish();

} // namespace app::log_routing
