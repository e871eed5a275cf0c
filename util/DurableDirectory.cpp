/*
 * Opens a directory by its resolved path and hands the descriptor to the *at calls, so names are
 * looked up relative to that directory whatever its path later leads to. Failures come back as
 * error codes built from errno. Creating missing directories is a static step that works on paths
 * and needs no object. A rename is made durable by a sync() that follows it.
 */
#include "util/DurableDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace util {

namespace fs = std::filesystem;

namespace {

std::error_code lastSystemError() {
    return {errno, std::system_category()};
}

std::error_code syncDirectory(const fs::path& directory) {
    const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        // The code is built before fd's destructor runs, so the close cannot overwrite the errno
        // of fsync.
        return lastSystemError();
    }
    return {};
}

struct DirectoryCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

} // namespace

fs::path DurableDirectory::containing(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

std::error_code DurableDirectory::createMissing(const fs::path& directory) {
    // Outermost first: a directory's own entry is durable before anything inside it is.
    std::vector<fs::path> missing;
    std::error_code error;
    // With only a present, a/b/c leaves {a/b, a/b/c} in missing, so a is synced first and then
    // a/b. The status is that of a link itself, so a dangling link ends the walk.
    for (fs::path at = directory; !at.empty() && !fs::exists(fs::symlink_status(at, error));
         at = at.parent_path()) {
        missing.insert(missing.begin(), at);
        // The parent of a root is the root itself, so without this break the loop might not end.
        if (!at.has_relative_path()) {
            break;
        }
    }
    fs::create_directories(directory, error);
    if (error) {
        return error;
    }
    for (const fs::path& created : missing) {
        if (const std::error_code synced = syncDirectory(containing(created))) {
            return synced;
        }
    }
    return {};
}

DurableDirectory::DurableDirectory(const fs::path& directory)
    : resolved(fs::canonical(directory, openError)) {
    if (openError) {
        return;
    }
    fd = FileDescriptor(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        openError = lastSystemError();
    }
}

std::vector<std::string> DurableDirectory::names(std::error_code& error) const {
    std::vector<std::string> found;
    // A descriptor of its own: the stream closes it, and reads from the start.
    const int own = ::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::unique_ptr<DIR, DirectoryCloser> stream(own < 0 ? nullptr : ::fdopendir(own));
    if (!stream) {
        error = lastSystemError();
        // fdopendir takes the descriptor over only on success; after a failure it must be closed
        // here, once errno has been saved.
        if (own >= 0) {
            ::close(own);
        }
        return found;
    }
    while (true) {
        // readdir ends a listing and fails alike; only errno tells a short listing from the whole.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            found.emplace_back(name);
        }
    }
    if (errno != 0) {
        error = lastSystemError();
        return {};
    }
    // On success error is left as the caller passed it, so pass in a clear one.
    std::sort(found.begin(), found.end());
    return found;
}

bool DurableDirectory::holds(const std::string& name) const {
    struct stat status {};
    return ::fstatat(fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DurableDirectory::holdsRegularFile(const std::string& name) const {
    struct stat status {};
    // A link to a regular file does not count: the mode is that of the link.
    return ::fstatat(fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

std::error_code DurableDirectory::renameWithoutReplacing(const std::string& from,
                                                         const std::string& to) const {
    if (::renameat2(fd.get(), from.c_str(), fd.get(), to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // These three can mean that the flag is not supported; other failures, EEXIST among them, are
    // the result of the rename.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return lastSystemError();
    }
    if (holds(to)) {
        return {EEXIST, std::system_category()};
    }
    return ::renameat(fd.get(), from.c_str(), fd.get(), to.c_str()) == 0 ? std::error_code{}
                                                                         : lastSystemError();
}

void DurableDirectory::remove(const std::string& name) const {
    ::unlinkat(fd.get(), name.c_str(), 0);
}

std::error_code DurableDirectory::sync() const {
    return ::fsync(fd.get()) == 0 ? std::error_code{} : lastSystemError();
}

} // namespace util
