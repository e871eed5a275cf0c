/*
 * Formats the library's log messages and writes those that pass the level check to stderr.
 */
#include "sim/StderrLogger.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

namespace {

// The logger's clear callback; the library object is a member, so there is nothing to free.
void keep(UA_Logger*) {}

} // namespace

StderrLogger::StderrLogger() : library{&StderrLogger::log, this, keep} {}

void StderrLogger::log(void* context, UA_LogLevel level, UA_LogCategory, const char* msg,
                       va_list args) {
    const auto& self = *static_cast<const StderrLogger*>(context);
    const bool error = level >= UA_LOGLEVEL_ERROR;
    if (!error && (level < UA_LOGLEVEL_WARNING || self.quiet)) {
        return;
    }
    char line[1024];
    // Cuts a longer message to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, msg, args);
    std::fprintf(stderr, "device-sim: %s: %s\n", error ? "error" : "warning", line);
}

} // namespace sim
