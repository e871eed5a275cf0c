#pragma once

#include "db/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <system_error>

// A file that appears at its path only whole and durable: it is built under a staging name in the
// same directory, while an exclusive lock on that directory keeps other runs out, and is then
// synced and moved onto the path by a rename that never replaces anything. Unless published, the
// staging file and its journal are removed on destruction.
class StagedFile {
public:
    enum class Claim { Ready, Exists, Busy, Failed };

    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the missing directories on the way to the target; each one created is synced into
    // its parent so that it survives a power cut.
    std::error_code createDirectories() const;

    // Resolves and locks the directory (waiting up to lockTimeout for another holder), checks
    // that nothing is at the target and removes what a killed run left under the staging name.
    // On Failed, error() tells why.
    Claim claim(std::chrono::milliseconds lockTimeout);

    // The name to build the file under; valid after a Ready claim.
    const std::filesystem::path& stagingPath() const { return staging; }

    // Syncs the staging file, renames it onto the target and syncs the directory. The file must
    // be closed by its writers first. An error of EEXIST means something took the target meanwhile.
    std::error_code publish();

    std::error_code error() const { return lastError; }

private:
    std::filesystem::path stagingName() const;
    bool lock(std::chrono::milliseconds timeout);
    bool targetExists() const;
    void removeStaged() const;
    std::error_code renameOntoTarget() const;

    std::filesystem::path target;
    std::filesystem::path staging;
    FileDescriptor directory;
    bool published = false;
    std::error_code lastError;
};
