/*
 * Strips any companion suffix from each listed name first, so that one staging-name test covers
 * both a staging file and its side files.
 */
#include "db/Leftovers.h"

#include "db/CompanionFiles.h"
#include "util/StagedFile.h"

namespace db {

void removeLeftovers(const util::DurableDirectory& directory, const std::vector<std::string>& names,
                     std::string_view target) {
    for (const std::string& name : names) {
        if (util::StagedFile::isStagingName(withoutCompanionSuffix(name), target) &&
            directory.holdsRegularFile(name)) {
            directory.remove(name);
        }
    }
}

} // namespace db
