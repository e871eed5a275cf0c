#pragma once

#include "db/EnergyDb.h"

#include <map>
#include <string>

// Browse path of an energy counter, relative to the object carrying it, to its persisted address.
using EnergiesMap = std::map<std::string, EnergyDb::PersistenceData>;

// Built on first call, so the table is complete whichever static initialiser reaches it first.
const EnergiesMap& builtInEnergies();

inline const EnergiesMap& energiesMap = builtInEnergies();
