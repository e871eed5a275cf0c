#pragma once

#include "model/DeviceTypes.h"
#include "opcua/OpcuaClient.h"
#include "ua/Array.h"
#include "types/NodeId.h"

#include <cstddef>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>

// The measurement device: lists its nodes with their browse paths through the method
// Objects/Device/Lookup. It hands the client the device's own data types and the message sizes
// a fully equipped device needs.
class Ostrel : public OpcuaClient {
public:
    // From counter node to browse path; nodes and paths come from the map's memory resource.
    using NodePaths = std::pmr::map<NodeId, std::pmr::string>;

    Ostrel();
    ~Ostrel() override;

    // The answer is released as soon as the map is built.
    NodePaths lookup(const UA_Tag& tag,
                     std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    // Whether the last lookup got an answer from the device; an empty map alone does not tell
    // a device without counters from a failed call.
    bool lookupAnswered() const { return answered; }
    // Answers from the cache; asks the device only for a node not seen yet.
    std::optional<std::string> lookup(const NodeId& node, const UA_Tag& tag);

    // Lookup's output arguments as the device sent them; nothing, after the error line, when
    // the device or its method cannot be found or the call fails.
    std::optional<ua::Array<UA_Variant>> callLookup(const UA_Tag& tag);

    // Lookup's output arguments as a map from node to path, first entry per node winning.
    // Accepts an array of LookupEntry or of ExtensionObjects carrying entries (decoded or still
    // binary); any other shape gives one error line and an empty map. Instantiated for NodePaths
    // and for std::map<NodeId, std::string>.
    template <typename Map = std::map<NodeId, std::string>>
    static Map entriesFromOutput(const UA_Variant* output, std::size_t outputSize,
                                 const typename Map::allocator_type& allocator = {});

private:
    // What the client needs to talk to the device.
    static ClientSettings deviceSettings();

    // Nothing on a malformed answer, after its error line.
    template <typename Map>
    static std::optional<Map> parseOutput(const UA_Variant* output, std::size_t outputSize,
                                          const typename Map::allocator_type& allocator);

    // Filled by the lookup of single nodes only, with the default memory resource.
    NodePaths lookupCache;
    bool answered = false;
};
