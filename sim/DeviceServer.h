#pragma once

#include "sim/CounterTable.h"
#include "sim/DeviceAddressSpace.h"
#include "sim/FaultSet.h"
#include "sim/RequestTap.h"
#include "sim/StderrLogger.h"

#include <open62541/server.h>

#include <cstdint>

// An open62541 server that carries the device model, listening on one port, with every
// limit lifted that would stop a single Read or Lookup of a thousand modules.
class DeviceServer {
public:
    // Loads the model and starts listening; throws std::runtime_error on any failure.
    DeviceServer(std::uint16_t port, const CounterTable& table, const FaultSet& faults,
                 RequestTap& tap);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // One pass of the server loop; waits a little for network activity.
    void iterate();
    // Stops listening and closes every connection; further calls do nothing.
    void shutdown();

private:
    void configure(std::uint16_t port);
    void loadModel();
    void release();

    StderrLogger log_;
    DeviceAddressSpace space_;
    RequestTap& tap_;
    UA_Server* server_ = nullptr;
    bool running_ = false;
};
