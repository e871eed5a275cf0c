#pragma once

#include "db/PersistenceData.h"
#include "opcua/ClientSecurity.h"
#include "opcua/Ostrel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace collect {

// The device's energy counters as records: connect, look the counters up, read them in one
// request and file each under its address. Shared by the run that saves them and the check that
// compares them after an update.
class DeviceCounters {
public:
    using Records = std::vector<db::PersistenceData>;

    static constexpr const char* Host = "localhost";
    static constexpr int Port = 4840;
    static constexpr unsigned LookupTagValue = 1;

    static std::string defaultEndpoint();

    // Without security (the settings could not give a session), connect() fails at once.
    explicit DeviceCounters(std::string endpoint, std::optional<opcua::ClientSecurity> security =
                                                      opcua::ClientSecurity());

    const std::string& endpoint() const { return address; }

    // False when the device could not be reached; the client has written why. The caller
    // writes its own line.
    [[nodiscard]] bool connect();

    // What the device answered, as records in the table's key order; nothing when it did not
    // answer (no lookup answer, no counter listed, or no value read). The lookup's answer and the
    // values read are released before this returns.
    std::optional<Records> collect();

    // Closes the session.
    void release();

private:
    std::string address;
    std::optional<opcua::ClientSecurity> security;
    std::unique_ptr<opcua::Ostrel> device;
};

} // namespace collect
