#pragma once

#include "model/DeviceTypes.h"
#include "types/NodeId.h"

#include <open62541/types.h>

#include <cstddef>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>

// The device's answer to Lookup, read into a map from counter node to browse path.
namespace opcua::LookupAnswer {

// Nodes and paths come from the map's memory resource.
using NodePaths = std::pmr::map<types::NodeId, std::pmr::string>;

// Lookup's output arguments as a map from node to path, first entry per node winning. Accepts an
// array of LookupEntry or of ExtensionObjects carrying entries (decoded or still binary); any
// other shape gives one error line and nothing. Instantiated for NodePaths and for
// std::map<NodeId, std::string>.
template <typename Map = std::map<types::NodeId, std::string>>
std::optional<Map> parse(const UA_Variant* output, std::size_t outputSize,
                         const typename Map::allocator_type& allocator = {});

} // namespace opcua::LookupAnswer
