#pragma once

#include "util/DurableDirectory.h"
#include "util/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace util {

// A file that appears at its target's name only whole and durable: created empty under a name of
// this object's own beside the target, written by its maker, then synced and moved onto the
// target by a rename that never replaces anything. Unless published, what it staged is removed on
// destruction, the companions its writer names included.
class StagedFile {
public:
    // The directory is borrowed and must outlive this object. Companions are the files a writer
    // keeps beside its file, named after it with a suffix.
    StagedFile(const DurableDirectory& directory, std::string target,
               std::vector<std::string> companionSuffixes);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Whether a name is one that create() gives beside target, in any run:
    // ".<target>.new.<pid>.<hex>".
    static bool isStagingName(std::string_view name, std::string_view target);

    // Creates the staging file exclusively, never through a link, and keeps its descriptor.
    std::error_code create();

    // Makes the staged file readable and writable by its owner alone, before a secret goes in.
    std::error_code restrictToOwner() const;
    // The file to build, empty and of this object's own making; empty until create() succeeded.
    const std::filesystem::path& path() const { return staging; }

    // Checks that the staging name still holds the file this object created, syncs it, renames it
    // onto the target and syncs the directory. The file must be closed by its writers first. An
    // error of EEXIST means something took the target meanwhile. An error with isPublished() true
    // means the file is in place but the directory sync failed.
    std::error_code publish();

    bool isPublished() const { return published; }

private:
    std::error_code checkIdentity() const;
    void removeStaged() const;

    const DurableDirectory& directory;
    std::string target;
    std::vector<std::string> companions;
    std::filesystem::path staging;
    // Held from creation to publication: the file the staging name must still hold.
    FileDescriptor stagedFile;
    bool published = false;
};

} // namespace util
