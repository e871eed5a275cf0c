/*
 * Builds a file under a hidden temporary name and gives it its final name only once its contents
 * are on disk. The order is create, then writing, then publish; restrictToOwner needs the
 * descriptor that create opens. Until the rename succeeds, the destructor removes the temporary
 * file and its companions. The temporary name carries the process id and a random number, so
 * isStagingName can recognise one left behind by another run.
 */
#include "util/StagedFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

namespace util {

namespace {

constexpr int NameAttempts = 16;

std::error_code lastSystemError() {
    return {errno, std::system_category()};
}

std::string prefixFor(std::string_view target) {
    return "." + std::string(target) + ".new.";
}

// "<pid>.<hex>", the part of a staging name after its prefix.
bool isRunTag(std::string_view tag) {
    // Both parts must be non-empty: "412.00ff" passes, ".00ff" and "412." do not. A second dot or
    // a companion suffix such as "-wal" fails the hex test below.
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
    // Filled from the last digit backwards, keeping leading zeros: 0x1F gives fourteen zeros and
    // then "1f".
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4) {
        *digit = Digits[value & 0xF];
    }
    return text;
}

} // namespace

StagedFile::StagedFile(const DurableDirectory& directory, std::string target,
                       std::vector<std::string> companionSuffixes)
    : directory(directory), target(std::move(target)), companions(std::move(companionSuffixes)) {}

StagedFile::~StagedFile() {
    if (!published && !staging.empty()) {
        removeStaged();
    }
}

bool StagedFile::isStagingName(std::string_view name, std::string_view target) {
    const std::string prefix = prefixFor(target);
    return name.starts_with(prefix) && isRunTag(name.substr(prefix.size()));
}

std::error_code StagedFile::create() {
    const std::string prefix = prefixFor(target) + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const std::string name = prefix + hex(randomNumber());
        stagedFile =
            FileDescriptor(::openat(directory.descriptor(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (stagedFile.valid()) {
            // Set only after a successful create, so the destructor never removes a name this
            // object failed to take.
            staging = directory.path() / name;
            return {};
        }
        // Only a taken name is worth another random number; other errors end the attempts.
        if (errno != EEXIST) {
            break;
        }
    }
    return lastSystemError();
}

void StagedFile::removeStaged() const {
    const std::string name = staging.filename().string();
    // Companions go first: if the run stops in between, the main name remains, and that is the one
    // isStagingName matches.
    for (const std::string& suffix : companions) {
        directory.remove(name + suffix);
    }
    directory.remove(name);
}

std::error_code StagedFile::restrictToOwner() const {
    // Changes the main file only, through its descriptor; companions keep the modes they were
    // created with.
    if (::fchmod(stagedFile.get(), S_IRUSR | S_IWUSR) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::error_code StagedFile::publish() {
    if (!stagedFile.valid()) {
        return {EBADF, std::system_category()};
    }
    if (const std::error_code replaced = checkIdentity()) {
        return replaced;
    }
    // Contents are synced before the rename, so that after a power cut the target name cannot
    // stand for data that was never written out.
    if (::fsync(stagedFile.get()) != 0) {
        return lastSystemError();
    }
    if (const std::error_code renamed =
            directory.renameWithoutReplacing(staging.filename().string(), target)) {
        return renamed;
    }
    // Set before the directory sync: from here the target exists, so an error from that sync does
    // not mean that nothing was published.
    published = true;
    stagedFile.reset();
    return directory.sync();
}

// Whatever sits at the staging name now must be the file created there: nothing else is renamed.
std::error_code StagedFile::checkIdentity() const {
    struct stat held {};
    struct stat named {};
    // The name is examined without following links, so even a link to the held file counts as a
    // different inode.
    if (::fstat(stagedFile.get(), &held) != 0 ||
        ::fstatat(directory.descriptor(), staging.filename().c_str(), &named,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return lastSystemError();
    }
    // Inode numbers are unique only within one device, so both must match.
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        return {ESTALE, std::system_category()};
    }
    return {};
}

} // namespace util
