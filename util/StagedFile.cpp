#include "util/StagedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

namespace util {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds LockPollInterval{10};
constexpr int StagingNameAttempts = 16;
constexpr int OrphanNameAttempts = 100;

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

bool exists(int directory, const std::string& name) {
    struct stat status {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isRegularFile(int directory, const std::string& name) {
    struct stat status {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// Never replaces anything: on a file system without no-replace renames, a check and a plain
// rename, which the directory lock guards against other runs.
std::error_code renameWithoutReplacing(int directory, const std::string& from,
                                       const std::string& to) {
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return lastSystemError();
    }
    if (exists(directory, to)) {
        return {EEXIST, std::system_category()};
    }
    return ::renameat(directory, from.c_str(), directory, to.c_str()) == 0 ? std::error_code{}
                                                                           : lastSystemError();
}

struct DirectoryCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

// The names in a directory, read through a descriptor of its own, sorted so that what is done
// with them is done in the same order every time.
std::vector<std::string> namesIn(int directory, std::error_code& error) {
    std::vector<std::string> names;
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::unique_ptr<DIR, DirectoryCloser> stream(fd < 0 ? nullptr : ::fdopendir(fd));
    if (!stream) {
        error = lastSystemError();
        if (fd >= 0) {
            ::close(fd);
        }
        return names;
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
            names.emplace_back(name);
        }
    }
    if (errno != 0) {
        error = lastSystemError();
        return {};
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view withoutCompanionSuffix(std::string_view name,
                                        const std::vector<std::string>& suffixes) {
    for (const std::string_view suffix : suffixes) {
        if (endsWith(name, suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return name;
}

// "<pid>.<hex>", the part of a staging name after its prefix.
bool isRunTag(std::string_view tag) {
    const std::size_t dot = tag.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == tag.size()) {
        return false;
    }
    const std::string_view pid = tag.substr(0, dot);
    const std::string_view random = tag.substr(dot + 1);
    return pid.find_first_not_of("0123456789") == std::string_view::npos &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::uint64_t randomNumber() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        // Early in boot the pool may not be ready; the exclusive create still keeps names apart.
        value ^=
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return value;
}

std::string hex(std::uint64_t value) {
    static constexpr std::string_view Digits = "0123456789abcdef";
    std::string text(16, '0');
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4) {
        *digit = Digits[value & 0xF];
    }
    return text;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    return {text.data(), std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts)};
}

} // namespace

StagedFile::StagedFile(fs::path target, std::vector<std::string> companionSuffixes)
    : target(std::move(target)), companions(std::move(companionSuffixes)) {}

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
    foundOrphans.clear();
    // Resolved once: every later step goes through this one descriptor or names in it, so a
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
    const Lock locked = lock(lockTimeout);
    if (locked == Lock::Busy) {
        return Claim::Busy;
    }
    if (targetExists()) {
        return Claim::Exists;
    }
    if (!inspectDirectory(locked == Lock::Held) || !createStaging(resolved)) {
        return Claim::Failed;
    }
    return Claim::Ready;
}

StagedFile::Lock StagedFile::lock(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks: go on rather than store nothing; the staging name of
            // our own and the no-replace rename keep two runs from spoiling each other's file.
            return Lock::Unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Lock::Busy;
        }
        std::this_thread::sleep_for(LockPollInterval);
    }
    return Lock::Held;
}

bool StagedFile::targetExists() const {
    // The link itself counts: a root tool must never write through a link placed at its path.
    // A failed query counts as nothing there; the no-replace rename still guards the path.
    return exists(directory.get(), target.filename().string());
}

// Read once, so that the target's side files are never looked up by name when they are absent.
bool StagedFile::inspectDirectory(bool locked) {
    const std::vector<std::string> names = namesIn(directory.get(), lastError);
    if (lastError) {
        return false;
    }
    const std::string targetName = target.filename().string();
    const std::string stagingPrefix = "." + targetName + ".new.";
    for (const std::string& name : names) {
        const std::string_view base = withoutCompanionSuffix(name, companions);
        if (locked && base.starts_with(stagingPrefix) &&
            isRunTag(base.substr(stagingPrefix.size()))) {
            removeLeftover(name);
        } else if (base == targetName && base.size() < name.size()) {
            moveOrphanAside(name);
        }
    }
    for (const Orphan& orphan : foundOrphans) {
        if (orphan.error) {
            lastError = orphan.error;
            return false;
        }
    }
    return true;
}

// Under the lock, a file under a staging name belongs to a run that was killed.
void StagedFile::removeLeftover(const std::string& name) const {
    if (isRegularFile(directory.get(), name)) {
        ::unlinkat(directory.get(), name.c_str(), 0);
    }
}

void StagedFile::moveOrphanAside(const std::string& name) {
    const std::string aside = name + ".orphan-" + utcNow();
    std::error_code error;
    for (int attempt = 1; attempt <= OrphanNameAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? aside : aside + "-" + std::to_string(attempt);
        error = renameWithoutReplacing(directory.get(), name, candidate);
        if (error != std::errc::file_exists) {
            foundOrphans.push_back({name, error ? "" : candidate, error});
            return;
        }
    }
    foundOrphans.push_back({name, "", error});
}

bool StagedFile::createStaging(const fs::path& resolved) {
    const std::string prefix =
        "." + target.filename().native() + ".new." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < StagingNameAttempts; ++attempt) {
        const std::string name = prefix + hex(randomNumber());
        stagedFile =
            FileDescriptor(::openat(directory.get(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (stagedFile.valid()) {
            staging = resolved / name;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    lastError = lastSystemError();
    return false;
}

void StagedFile::removeStaged() const {
    const std::string name = staging.filename().string();
    for (const std::string& suffix : companions) {
        ::unlinkat(directory.get(), (name + suffix).c_str(), 0);
    }
    ::unlinkat(directory.get(), name.c_str(), 0);
}

std::error_code StagedFile::publish() {
    if (!stagedFile.valid()) {
        return {EBADF, std::system_category()};
    }
    if (const std::error_code replaced = checkIdentity()) {
        return replaced;
    }
    if (::fsync(stagedFile.get()) != 0) {
        return lastSystemError();
    }
    if (const std::error_code renamed = renameWithoutReplacing(
            directory.get(), staging.filename().string(), target.filename().string())) {
        return renamed;
    }
    published = true;
    stagedFile.reset();
    if (::fsync(directory.get()) != 0) {
        return lastSystemError();
    }
    return {};
}

// Whatever sits at the staging name now must be the file created there: nothing else is renamed.
std::error_code StagedFile::checkIdentity() const {
    struct stat held {};
    struct stat named {};
    if (::fstat(stagedFile.get(), &held) != 0 ||
        ::fstatat(directory.get(), staging.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return lastSystemError();
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return {ESTALE, std::system_category()};
    }
    return {};
}

} // namespace util
