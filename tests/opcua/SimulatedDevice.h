#pragma once

#include "sim/DeviceSimulator.h"
#include "types/NodeId.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// A simulated device serving on its own free port, and what it says about its counters.
class SimulatedDevice {
public:
    explicit SimulatedDevice(std::set<std::string> faults = {}, unsigned modules = 2);
    // Any options; the port is always a free one.
    explicit SimulatedDevice(sim::SimulatorOptions options);

    std::string url() const;
    sim::DeviceSimulator& simulator() { return sim; }
    sim::ServiceCounts counts() const { return sim.requestCounts(); }

    // The device's counters by node: path and value as the device holds them.
    std::map<types::NodeId, sim::SimCounter> counters() const;
    // The node ids of the counters, in the order of the device's Lookup answer.
    std::vector<types::NodeId> counterNodes() const;
    // Every entry of the Lookup answer, in the order sent.
    std::vector<std::pair<types::NodeId, std::string>> lookupEntries() const;

    // The node a text form of the library names, converted through UA_NodeId.
    static types::NodeId parse(const std::string& text);

private:
    sim::DeviceSimulator sim;
};

namespace opcua {
class OpcuaClient;
}

// Connects client to device, which must go without a line of the tool's; the library's warnings on
// standard error are swallowed.
::testing::AssertionResult connectQuietly(opcua::OpcuaClient& client,
                                          const SimulatedDevice& device);
