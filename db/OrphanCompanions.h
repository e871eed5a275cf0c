#pragma once

#include "util/DurableDirectory.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace db {

// A companion file found under the target's name while nothing was at the target.
struct Orphan {
    std::string name;
    // Where it was moved; empty when moving it failed for `error`.
    std::string movedTo;
    std::error_code error;
};

// Such a file belongs to no database, and the next program to open the new one would apply it as
// its own journal. Of names, each one is moved aside intact, never over anything, to
// "<name>.orphan-<UTC time>" (with "-2", "-3", ... when that is taken).
std::vector<Orphan> moveOrphansAside(const util::DurableDirectory& directory,
                                     const std::vector<std::string>& names,
                                     std::string_view target);

} // namespace db
