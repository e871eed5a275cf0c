#pragma once

#include "db/OrphanCompanions.h"
#include "util/DirectoryLock.h"
#include "util/StagedFile.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace db {

// The database's way onto its path: the directory locked for the whole store, what killed runs
// and earlier databases left there dealt with, and the file built under a staging name of this
// run's own until it is published.
class StagedDatabase {
public:
    enum class Claim { Ready, Exists, Busy, Failed };

    explicit StagedDatabase(std::filesystem::path target);

    // Creates the missing directories on the way to the target, each synced into its parent.
    std::error_code createDirectories() const;

    // Resolves, opens and locks the directory (waiting up to lockTimeout for another holder),
    // checks that nothing is at the target, removes leftovers (under the lock only), moves
    // orphans aside and creates the staging file. Without a working lock it goes on. On Failed,
    // error() tells why.
    Claim claim(std::chrono::milliseconds lockTimeout);

    // The file to build; valid after a Ready claim.
    const std::filesystem::path& stagingPath() const;

    // What the last claim found beside the target and moved aside, or failed to.
    const std::vector<Orphan>& orphans() const { return foundOrphans; }

    // As util::StagedFile::publish; EBADF without a Ready claim.
    std::error_code publish();

    bool isPublished() const { return staged && staged->isPublished(); }
    std::error_code error() const { return lastError; }

private:
    // Read once, so that the target's side files are never looked up by name when absent.
    bool tidyDirectory();

    std::filesystem::path target;
    // Declared before the staged file, which removes what it staged through the lock's directory.
    std::optional<util::DirectoryLock> lock;
    std::optional<util::StagedFile> staged;
    std::vector<Orphan> foundOrphans;
    std::error_code lastError;
};

} // namespace db
