#pragma once

#include "util/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace util {

// A file that appears at its path only whole and durable: it is built under a staging name of
// its own in the same directory, while an exclusive lock on that directory keeps other runs out,
// and is then synced and moved onto the path by a rename that never replaces anything. Unless
// published, the staging file and its companions are removed on destruction.
class StagedFile {
public:
    enum class Claim { Ready, Exists, Busy, Failed };

    // A companion file found under the target's name while nothing was at the target: it belongs
    // to no file, and the next program to open the target could take it for the target's own.
    struct Orphan {
        std::string name;
        // Where it was moved; empty when moving it failed for `error`.
        std::string movedTo;
        std::error_code error;
    };

    // Companions are the files a writer keeps beside the file, named after it with a suffix
    // (a database's journal): removed with the staging file, moved aside when found orphaned.
    explicit StagedFile(std::filesystem::path target,
                        std::vector<std::string> companionSuffixes = {});
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the missing directories on the way to the target; each one created is synced into
    // its parent so that it survives a power cut.
    std::error_code createDirectories() const;

    // Resolves and locks the directory (waiting up to lockTimeout for another holder), checks
    // that nothing is at the target, moves orphans aside and creates the staging file. Under the
    // lock it also removes what killed runs left under staging names; without a working lock it
    // goes on and removes nothing. On Failed, error() tells why.
    Claim claim(std::chrono::milliseconds lockTimeout);

    // The file to build, empty and of this object's own making; valid after a Ready claim.
    const std::filesystem::path& stagingPath() const { return staging; }

    // What the last claim found beside the target and moved aside, or failed to.
    const std::vector<Orphan>& orphans() const { return foundOrphans; }

    // Checks that the staging name still holds the file this object created, syncs it, renames it
    // onto the target and syncs the directory. The file must be closed by its writers first. An
    // error of EEXIST means something took the target meanwhile. An error with isPublished() true
    // means the file is in place but the directory sync failed.
    std::error_code publish();

    bool isPublished() const { return published; }
    std::error_code error() const { return lastError; }

private:
    enum class Lock { Held, Busy, Unavailable };

    Lock lock(std::chrono::milliseconds timeout);
    bool targetExists() const;
    bool inspectDirectory(bool locked);
    void removeLeftover(const std::string& name) const;
    void moveOrphanAside(const std::string& name);
    bool createStaging(const std::filesystem::path& resolved);
    void removeStaged() const;
    std::error_code checkIdentity() const;

    std::filesystem::path target;
    std::vector<std::string> companions;
    std::filesystem::path staging;
    FileDescriptor directory;
    // Held from creation to publication: the file the staging name must still hold.
    FileDescriptor stagedFile;
    std::vector<Orphan> foundOrphans;
    bool published = false;
    std::error_code lastError;
};

} // namespace util
