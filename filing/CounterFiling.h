#pragma once

#include "db/PersistenceData.h"
#include "types/NodeId.h"

#include <map>
#include <memory_resource>
#include <string>
#include <vector>

// Files the counters the device listed and the values it sent under their database addresses.
namespace filing::CounterFiling {

// From counter node to browse path, as the device's lookup lists them.
using NodePaths = std::pmr::map<types::NodeId, std::pmr::string>;

// One record per node that has an address and a value, in node order; the others are reported
// (a few lines of each kind, then their count) and left out. One line per pair of records that
// the store would file under the same address.
std::vector<db::PersistenceData>
assembleRecords(const NodePaths& nodes, const std::pmr::map<types::NodeId, double>& values);

} // namespace filing::CounterFiling
