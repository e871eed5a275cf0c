#pragma once

#include <open62541/plugin/log.h>

// Turns a library logger into one that writes warnings and worse to standard error as plain
// one-line text. Standard output is left to the tool's own lines.
class ClientStderrLog {
public:
    // Replaces only the logger's callback and context in place: the event loop keeps a pointer to
    // this UA_Logger, and the logger's own clear routine stays valid for it.
    static void redirect(UA_Logger& logger);

    static void log(void* context, UA_LogLevel level, UA_LogCategory category, const char* msg,
                    va_list args);
};
