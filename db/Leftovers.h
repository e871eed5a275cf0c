#pragma once

#include "util/DurableDirectory.h"

#include <string>
#include <string_view>
#include <vector>

namespace db {

// Under the directory lock, a file under a staging name of the target, or a companion of one,
// belongs to a run that was killed: of those among names, the regular files are removed. Without
// the lock such a name may be a live run's, so the caller removes nothing then.
void removeLeftovers(const util::DurableDirectory& directory, const std::vector<std::string>& names,
                     std::string_view target);

} // namespace db
