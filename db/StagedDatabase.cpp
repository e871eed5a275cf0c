/*
 * Takes a database from a free path to a published file. claim() locks the directory, checks the
 * target, tidies what lies beside it and creates the staging file, in that order; the caller then
 * builds at stagingPath() and calls publish(). The lock object stays a member after claim()
 * returns, so it spans the build as well.
 */
#include "db/StagedDatabase.h"

#include "db/CompanionFiles.h"
#include "db/Leftovers.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace db {

namespace fs = std::filesystem;

StagedDatabase::StagedDatabase(fs::path target) : target(std::move(target)) {}

std::error_code StagedDatabase::createDirectories() const {
    return util::DurableDirectory::createMissing(util::DurableDirectory::containing(target));
}

StagedDatabase::Claim StagedDatabase::claim(std::chrono::milliseconds lockTimeout) {
    foundOrphans.clear();
    lastError.clear();
    // A file staged by an earlier claim goes first, while the lock whose directory it uses still
    // exists; the emplace below replaces that lock.
    staged.reset();
    util::DurableDirectory directory(util::DurableDirectory::containing(target));
    if (!directory.valid()) {
        lastError = directory.error();
        return Claim::Failed;
    }
    lock.emplace(std::move(directory), lockTimeout);
    if (lock->state() == util::DirectoryLock::State::Busy) {
        return Claim::Busy;
    }
    // The link itself counts: a root tool must never write through a link placed at its path.
    if (lock->directory().holds(target.filename().string())) {
        return Claim::Exists;
    }
    // Has to follow the check above: beside an existing target the companion files are its own,
    // and moving them could cost it its journal.
    if (!tidyDirectory()) {
        return Claim::Failed;
    }
    staged.emplace(lock->directory(), target.filename().string(),
                   std::vector<std::string>(CompanionSuffixes.begin(), CompanionSuffixes.end()));
    lastError = staged->create();
    if (lastError) {
        return Claim::Failed;
    }
    return Claim::Ready;
}

bool StagedDatabase::tidyDirectory() {
    const util::DurableDirectory& directory = lock->directory();
    const std::vector<std::string> names = directory.names(lastError);
    if (lastError) {
        return false;
    }
    const std::string name = target.filename().string();
    if (lock->state() == util::DirectoryLock::State::Held) {
        removeLeftovers(directory, names, name);
    }
    // Stored before errors are looked at, so that after a failure orphans() still lists the files
    // that were moved.
    foundOrphans = moveOrphansAside(directory, names, name);
    const auto stuck = std::find_if(foundOrphans.begin(), foundOrphans.end(),
                                    [](const Orphan& orphan) { return bool(orphan.error); });
    if (stuck != foundOrphans.end()) {
        lastError = stuck->error;
        return false;
    }
    return true;
}

const fs::path& StagedDatabase::stagingPath() const {
    static const fs::path None;
    return staged ? staged->path() : None;
}

std::error_code StagedDatabase::publish() {
    if (!staged) {
        return {EBADF, std::system_category()};
    }
    return staged->publish();
}

} // namespace db
