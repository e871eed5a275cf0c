#pragma once

#include "db/PersistenceData.h"
#include "types/CounterReading.h"

#include <span>
#include <vector>

// Files the counters the device listed and the values it sent under their database addresses.
namespace filing {

// One record per reading that has an address and a value; the others are reported (a few lines
// of each kind, then their count) and left out. One line per pair of records that the store
// would file under the same address, in the readings' order. The records come in the table's
// key order (db::keyLess), those of one address in the readings' order, so that the store keeps
// the later one.
std::vector<db::PersistenceData> assembleRecords(std::span<const types::CounterReading> readings);

} // namespace filing
