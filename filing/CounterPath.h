#pragma once

#include "db/PersistenceData.h"

#include <optional>
#include <string>

namespace filing {

// The browse path that the filing maps to this record's address (root, ep), its inverse; nothing
// when no path maps to it. A module's number is its root, as the store keeps it.
std::optional<std::string> browsePathOf(const db::PersistenceData& record);

} // namespace filing
