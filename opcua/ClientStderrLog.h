#pragma once

#include <open62541/plugin/log.h>

#include <cstddef>
#include <string>
#include <vector>

namespace opcua {

// The logger of one client library instance: warnings and worse become plain one-line records on
// standard error (util::log::toStandardError), the server's text in them escaped. Standard output
// is left to the tool's own lines.
//
// While a connect is under way the records are held back: a connect that succeeds needs no
// explanation (the library warns about every channel without a certificate, and about a device
// that names itself by its host name), while one that fails gets the whole story.
class ClientStderrLog {
public:
    // Held back at most; the rest of a long story is only counted.
    static constexpr std::size_t MaxHeldRecords = 100;

    ClientStderrLog();
    // The library keeps pointers to the UA_Logger inside.
    ClientStderrLog(const ClientStderrLog&) = delete;
    ClientStderrLog& operator=(const ClientStderrLog&) = delete;

    // For UA_ClientConfig::logging: valid while this object lives; clearing it does nothing.
    UA_Logger* logger() { return &library; }

    void holdBack();
    // Both end the holding back, so that later records go out at once again.
    void writeHeld();
    void dropHeld();

private:
    static void log(void* context, UA_LogLevel level, UA_LogCategory category, const char* msg,
                    va_list args);
    void emit(std::string record);

    UA_Logger library;
    bool holding = false;
    std::vector<std::string> held;
    std::size_t notHeld = 0;
};

} // namespace opcua
