#pragma once

#include "db/PersistenceData.h"

#include <functional>
#include <map>
#include <string>

namespace catalogue {

// Browse path of an energy counter, relative to the object carrying it, to its persisted address.
// Found by std::string_view too (find), without making a string of the key.
using EnergiesMap = std::map<std::string, db::PersistenceData, std::less<>>;

// Built on first call, so the table is complete whichever static initialiser reaches it first.
const EnergiesMap& builtInEnergies();

inline const EnergiesMap& energiesMap = builtInEnergies();

} // namespace catalogue
