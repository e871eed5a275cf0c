/*
 * Runs a simulator for the tests and translates what it reports into the types the client uses.
 * Both constructors force a free port and start the server, so url() can be used as soon as the
 * object exists. Node ids come from the simulator as text, and the list methods pass them through
 * parse, which throws on text that is no node id.
 */
#include "SimulatedDevice.h"

#include "opcua/OpcuaClient.h"
#include "testkit/CapturedLog.h"

#include <stdexcept>
#include <utility>

namespace {

sim::SimulatorOptions optionsFor(std::set<std::string> faults, unsigned modules) {
    sim::SimulatorOptions options;
    // Port 0 lets the system pick a free port; url() asks the running simulator which one it got.
    options.port = 0;
    options.modules = modules;
    options.faults = std::move(faults);
    return options;
}

} // namespace

SimulatedDevice::SimulatedDevice(std::set<std::string> faults, unsigned modules)
    : sim(optionsFor(std::move(faults), modules)) {
    sim.start();
}

SimulatedDevice::SimulatedDevice(sim::SimulatorOptions options)
    : sim([&options] {
          // Overwritten before the simulator is built, so a port set by the caller has no effect.
          options.port = 0;
          return std::move(options);
      }()) {
    sim.start();
}

std::string SimulatedDevice::url() const {
    return "opc.tcp://localhost:" + std::to_string(sim.port());
}

std::map<types::NodeId, sim::SimCounter> SimulatedDevice::counters() const {
    std::map<types::NodeId, sim::SimCounter> byNode;
    for (const auto& counter : sim.counters()) {
        byNode.emplace(parse(counter.nodeId), counter);
    }
    return byNode;
}

std::vector<types::NodeId> SimulatedDevice::counterNodes() const {
    std::vector<types::NodeId> nodes;
    for (const auto& counter : sim.counters()) {
        nodes.push_back(parse(counter.nodeId));
    }
    return nodes;
}

std::vector<std::pair<types::NodeId, std::string>> SimulatedDevice::lookupEntries() const {
    std::vector<std::pair<types::NodeId, std::string>> entries;
    for (const auto& entry : sim.lookupEntries()) {
        entries.emplace_back(parse(entry.nodeId), entry.browsePath);
    }
    return entries;
}

types::NodeId SimulatedDevice::parse(const std::string& text) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    // Points into text without copying, so it must not be cleared; the const_cast serves the type,
    // as parsing just reads the bytes.
    const UA_String borrowed{text.size(),
                             reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()))};
    if (UA_NodeId_parse(&id, borrowed) != UA_STATUSCODE_GOOD) {
        throw std::invalid_argument("not a node id: " + text);
    }
    // Built before the clear below, which frees any identifier bytes that id owns.
    types::NodeId node(id);
    UA_NodeId_clear(&id);
    return node;
}

::testing::AssertionResult connectQuietly(opcua::OpcuaClient& client,
                                          const SimulatedDevice& device) {
    const testkit::CapturedLog log;
    // The library and the simulator write to standard error directly; shown only on a failure.
    testing::internal::CaptureStderr();
    const bool connected = client.connect(device.url());
    // Fetched on success too, because this call is what ends the capture.
    const std::string err = testing::internal::GetCapturedStderr();
    if (!connected || !log.str().empty()) {
        return ::testing::AssertionFailure()
               << "connect to " << device.url() << ": " << log.str() << err;
    }
    return ::testing::AssertionSuccess();
}
