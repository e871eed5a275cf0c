#pragma once

#include "util/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace util {

// A directory opened once, by its resolved path: every name in it is looked up, renamed or
// removed through this one descriptor, so a link swapped meanwhile cannot send a step elsewhere,
// and the directory itself can be synced after a rename.
class DurableDirectory {
public:
    // The directory a file's path names; "." for a bare name.
    static std::filesystem::path containing(const std::filesystem::path& file);

    // Creates the directory and its missing ancestors; each one created is synced into its
    // parent, outermost first, so that it survives a power cut.
    static std::error_code createMissing(const std::filesystem::path& directory);

    // Resolves and opens the directory; when that fails, valid() is false and error() says why.
    explicit DurableDirectory(const std::filesystem::path& directory);

    bool valid() const { return fd.valid(); }
    std::error_code error() const { return openError; }
    const std::filesystem::path& path() const { return resolved; }
    int descriptor() const { return fd.get(); }

    // Sorted, so that what is done with them is done in the same order every time. A listing that
    // breaks off sets error and gives nothing: a partial one could pass for the whole.
    std::vector<std::string> names(std::error_code& error) const;

    // Anything at the name counts, a link included. A failed query counts as nothing there.
    bool holds(const std::string& name) const;
    bool holdsRegularFile(const std::string& name) const;

    // EEXIST when something is at `to`. Without no-replace renames in the file system, a check
    // and a plain rename, which only a lock on the directory guards against other writers.
    std::error_code renameWithoutReplacing(const std::string& from, const std::string& to) const;

    // Unlinks a file; failures are left to whoever looks next.
    void remove(const std::string& name) const;

    std::error_code sync() const;

private:
    std::filesystem::path resolved;
    FileDescriptor fd;
    std::error_code openError;
};

} // namespace util
