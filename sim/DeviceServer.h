#pragma once

#include "sim/CounterTable.h"
#include "sim/DeviceAddressSpace.h"
#include "sim/FaultSet.h"
#include "sim/ListenAddress.h"
#include "sim/RequestTap.h"
#include "sim/StderrLogger.h"

#include <open62541/server.h>

#include <cstdint>
#include <vector>

namespace sim {

class ServerSecurity;

// An open62541 server that carries the device model, listening on one port, with every
// limit lifted that would stop a single Read or Lookup of a thousand modules.
class DeviceServer {
public:
    // What the device holds to; 0 keeps the library's session limit and sets no Read limit.
    struct Limits {
        unsigned maxSessions = 0;
        UA_UInt32 maxNodesPerRead = 0;
    };

    // Loads the model and starts listening on port at where; throws std::runtime_error on any
    // failure.
    DeviceServer(Limits limits, const ListenAddress& where, std::uint16_t port,
                 const ServerSecurity& security, const CounterTable& table, const FaultSet& faults,
                 RequestTap& tap);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // One pass of the server loop; waits a little for network activity.
    void iterate();
    // Stops listening and closes every connection; further calls do nothing.
    void shutdown();

    // The timeout of each session the server holds, in ms; callable from any thread.
    std::vector<double> sessionTimeouts() const;

private:
    void configure(const ListenAddress& where, std::uint16_t port, const ServerSecurity& security,
                   Limits limits);
    void loadModel();
    void release();

    StderrLogger stderrLog;
    DeviceAddressSpace space;
    RequestTap& tap;
    UA_Server* server = nullptr;
    bool running = false;
};

} // namespace sim
