#include "db/StagedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds LockPollInterval{10};

std::error_code lastSystemError() {
    return {errno, std::system_category()};
}

std::error_code syncDirectory(const fs::path& directory) {
    const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        return lastSystemError();
    }
    return {};
}

fs::path parentOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

} // namespace

StagedFile::StagedFile(fs::path target) : target(std::move(target)) {}

StagedFile::~StagedFile() {
    if (!published && !staging.empty()) {
        removeStaged();
    }
}

std::error_code StagedFile::createDirectories() const {
    const fs::path parent = parentOf(target);
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = parent; !at.empty() && !fs::exists(fs::symlink_status(at, error));
         at = at.parent_path()) {
        missing.push_back(at);
        if (!at.has_relative_path()) {
            break;
        }
    }
    fs::create_directories(parent, error);
    if (error) {
        return error;
    }
    // Outermost first: a directory's own entry is durable before anything inside it is.
    for (auto created = missing.rbegin(); created != missing.rend(); ++created) {
        if (const std::error_code synced = syncDirectory(parentOf(*created))) {
            return synced;
        }
    }
    return {};
}

StagedFile::Claim StagedFile::claim(std::chrono::milliseconds lockTimeout) {
    // Resolved once: every later step goes through this one descriptor or this one name, so a
    // link swapped meanwhile cannot send the rename elsewhere.
    const fs::path resolved = fs::canonical(parentOf(target), lastError);
    if (lastError) {
        return Claim::Failed;
    }
    directory = FileDescriptor(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        lastError = lastSystemError();
        return Claim::Failed;
    }
    if (!lock(lockTimeout)) {
        return Claim::Busy;
    }
    if (targetExists()) {
        return Claim::Exists;
    }
    staging = resolved / stagingName();
    // Under the lock, anything at the staging name is a leftover of a run that was killed.
    removeStaged();
    return Claim::Ready;
}

fs::path StagedFile::stagingName() const {
    return "." + target.filename().string() + ".new";
}

bool StagedFile::lock(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: go on unguarded rather than store nothing.
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(LockPollInterval);
    }
    return true;
}

bool StagedFile::targetExists() const {
    // The link itself counts: a root tool must never write through a link placed at its path.
    // A failed query counts as nothing there; the no-replace rename still guards the path.
    struct stat status {};
    return ::fstatat(directory.get(), target.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
           0;
}

void StagedFile::removeStaged() const {
    const std::string name = stagingName().string();
    ::unlinkat(directory.get(), (name + "-journal").c_str(), 0);
    ::unlinkat(directory.get(), name.c_str(), 0);
}

std::error_code StagedFile::publish() {
    const std::string name = stagingName().string();
    const FileDescriptor file(
        ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || ::fsync(file.get()) != 0) {
        return lastSystemError();
    }
    if (const std::error_code renamed = renameOntoTarget()) {
        return renamed;
    }
    published = true;
    if (::fsync(directory.get()) != 0) {
        return lastSystemError();
    }
    return {};
}

std::error_code StagedFile::renameOntoTarget() const {
    const std::string from = stagingName().string();
    const std::string to = target.filename().string();
    const int fd = directory.get();
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return lastSystemError();
    }
    // A file system without no-replace renames: the check and a plain rename, under the lock.
    if (targetExists()) {
        return {EEXIST, std::system_category()};
    }
    return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? std::error_code{}
                                                               : lastSystemError();
}
