#pragma once

#include "model/DeviceTypes.h"
#include "opcua/NodePaths.h"
#include "opcua/OpcuaClient.h"
#include "types/CounterReading.h"
#include "types/NodeId.h"
#include "ua/Array.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace opcua {

// The measurement device: lists its nodes with their browse paths through the method
// Objects/Device/Lookup. It hands the client the device's own data types and the message sizes
// a fully equipped device needs.
class Ostrel : public OpcuaClient {
public:
    explicit Ostrel(ClientSecurity security = {});
    ~Ostrel() override;

    // Nothing, after the error line, when the device did not answer: an empty index would not
    // tell a device without counters from a failed call. The index keeps the answer.
    std::optional<NodePaths> tryLookup(const UA_Tag& tag);
    // Every node of the index read (see getValues), each value paired with its node's path: one
    // reading per node, in the index's order; the paths point into the index's answer.
    std::vector<types::CounterReading> readCounters(const NodePaths& nodes) const;

    // Lookup's output arguments as the device sent them; nothing, after the error line, when
    // the device or its method cannot be found or the call fails.
    std::optional<ua::Array<UA_Variant>> callLookup(const UA_Tag& tag);

    // Kept as the device's client API; the run does not call it.

    // An empty index when the device did not answer.
    NodePaths lookup(const UA_Tag& tag);
    // Answers from the cache; asks the device only for a node not seen yet.
    std::optional<std::string> lookup(const types::NodeId& node, const UA_Tag& tag);

private:
    // What the client needs to talk to the device.
    static ClientSettings deviceSettings(ClientSecurity security);

    // Filled by the lookup of single nodes only.
    std::map<types::NodeId, std::string> lookupCache;
};

} // namespace opcua
