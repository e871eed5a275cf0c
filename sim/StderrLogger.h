#pragma once

#include <open62541/plugin/log.h>

#include <atomic>

namespace sim {

// Library log sink for the simulator: one line per message on stderr, errors always,
// warnings only while not quiet (start-up and shutdown chatter is not for the user).
class StderrLogger {
public:
    StderrLogger();
    StderrLogger(const StderrLogger&) = delete;
    StderrLogger& operator=(const StderrLogger&) = delete;

    // Valid while this object lives; clearing it through the library does nothing.
    UA_Logger* logger() { return &library; }
    void setQuiet(bool on) { quiet = on; }

private:
    static void log(void* context, UA_LogLevel level, UA_LogCategory category, const char* msg,
                    va_list args);

    UA_Logger library;
    std::atomic<bool> quiet{true};
};

} // namespace sim
