#pragma once

#include "types/NodeId.h"

#include <open62541/types.h>

#include <map>
#include <memory_resource>
#include <vector>

// The values a Read response holds for the nodes it was asked for.
namespace opcua::ReadAnswer {

// A value per node whose result is a good scalar of type T, with a line (a few of each kind,
// then their count) for each value of another shape; a node listed twice keeps its later value.
// One line and no value at all when the Read failed or its results do not match the nodes.
// Instantiated for double.
template <typename T>
std::pmr::map<types::NodeId, T>
values(const std::vector<types::NodeId>& nodes, const UA_ReadResponse& response,
       std::pmr::memory_resource* memory = std::pmr::get_default_resource());

} // namespace opcua::ReadAnswer
