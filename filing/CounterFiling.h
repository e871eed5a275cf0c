#pragma once

#include "db/PersistenceData.h"
#include "types/NodePaths.h"

#include <optional>
#include <vector>

// Files the counters the device listed and the values it sent under their database addresses.
namespace filing::CounterFiling {

// One record per node that has an address and a value, in node order; the others are reported
// (a few lines of each kind, then their count) and left out. One line per pair of records that
// the store would file under the same address. values has one place per node, in the nodes'
// order; none at all when the Read failed.
std::vector<db::PersistenceData> assembleRecords(const types::NodePaths& nodes,
                                                 const std::vector<std::optional<double>>& values);

} // namespace filing::CounterFiling
