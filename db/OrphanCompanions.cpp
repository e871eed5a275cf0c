/*
 * Picks from a directory listing the names made of the target plus a companion suffix and renames
 * each one. A failed rename is recorded in that file's entry and the loop goes on, so the caller
 * has to look at each entry's error.
 */
#include "db/OrphanCompanions.h"

#include "db/CompanionFiles.h"

#include <array>
#include <ctime>

namespace db {

namespace {

constexpr int NameAttempts = 100;

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    return {text.data(), std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts)};
}

Orphan moveAside(const util::DurableDirectory& directory, const std::string& name) {
    const std::string aside = name + ".orphan-" + utcNow();
    std::error_code error;
    for (int attempt = 1; attempt <= NameAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? aside : aside + "-" + std::to_string(attempt);
        error = directory.renameWithoutReplacing(name, candidate);
        // Only a taken name leads to another try; success and any other failure both return here.
        if (error != std::errc::file_exists) {
            return {name, error ? "" : candidate, error};
        }
    }
    return {name, "", error};
}

} // namespace

std::vector<Orphan> moveOrphansAside(const util::DurableDirectory& directory,
                                     const std::vector<std::string>& names,
                                     std::string_view target) {
    std::vector<Orphan> moved;
    for (const std::string& name : names) {
        // The length check keeps out the target's own name, which has no suffix to strip.
        if (name.size() > target.size() && withoutCompanionSuffix(name) == target) {
            moved.push_back(moveAside(directory, name));
        }
    }
    return moved;
}

} // namespace db
