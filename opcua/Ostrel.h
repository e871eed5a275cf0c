#pragma once

#include "model/DeviceTypes.h"
#include "opcua/OpcuaClient.h"
#include "opcua/UaArray.h"
#include "types/NodeId.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

// The measurement device: lists its nodes with their browse paths through the method
// Objects/Device/Lookup. It hands the client the device's own data types and the message sizes
// a fully equipped device needs.
class Ostrel : public OpcuaClient {
public:
    Ostrel();
    ~Ostrel() override;

    std::map<NodeId, std::string> lookup(const UA_Tag& tag);
    // Whether the last lookup got an answer from the device; an empty map alone does not tell
    // a device without counters from a failed call.
    bool lookupAnswered() const { return answered; }
    // Answers from the cache; asks the device only for a node not seen yet.
    std::optional<std::string> lookup(const NodeId& node, const UA_Tag& tag);

    // Lookup's output arguments as the device sent them; nothing, after the error line, when
    // the device or its method cannot be found or the call fails.
    std::optional<UaArray<UA_Variant>> callLookup(const UA_Tag& tag);

    // Lookup's output arguments as a map from node to path, first entry per node winning.
    // Accepts an array of LookupEntry or of ExtensionObjects carrying entries (decoded or still
    // binary); any other shape gives one error line and an empty map.
    static std::map<NodeId, std::string> entriesFromOutput(const UA_Variant* output,
                                                           std::size_t outputSize);

private:
    // What the client needs to talk to the device.
    static ClientSettings deviceSettings();

    // Nothing on a malformed answer, after its error line.
    static std::optional<std::map<NodeId, std::string>> parseOutput(const UA_Variant* output,
                                                                    std::size_t outputSize);

    std::map<NodeId, std::string> lookupCache;
    bool answered = false;
};
