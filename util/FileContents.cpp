/*
 * Opens a file, examines it, and reads exactly as many bytes as fstat reported. The first check
 * that fails ends the read with its own reason, and no buffer is allocated until the size has
 * passed. Bytes appended after fstat are left out, while a file that became shorter is a failure,
 * not a short result.
 */
#include "util/FileContents.h"

#include "util/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

FileContents::Result failed(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

std::string errorText(int error) {
    return std::strerror(error);
}

} // namespace

FileContents::Result FileContents::read(const std::filesystem::path& file, Access access) {
    // Non-blocking, so that a FIFO in its place cannot hold the run; refused below anyway.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        return failed("cannot be opened: " + errorText(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return failed("cannot be examined: " + errorText(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return failed("is not a regular file");
    }
    if (access == Access::Secret && status.st_uid != ::geteuid()) {
        return failed("is not owned by user " + std::to_string(::geteuid()) +
                      " (it holds a secret)");
    }
    // One bit for group or others is enough to refuse: 0640 leaves 0040 under this mask, while
    // 0600 and 0400 leave 0.
    if (access == Access::Secret && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return failed("may be read or written by others (it holds a secret; chmod 600)");
    }
    if (static_cast<std::size_t>(status.st_size) > MaxSize) {
        return failed("is larger than " + std::to_string(MaxSize) + " bytes");
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // A read may give fewer bytes than asked, so the next one continues at done. An empty file
    // skips the loop and gives an empty string, not nullopt.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return failed(got < 0 ? "cannot be read: " + errorText(errno) : "shrank while read");
        }
        done += static_cast<std::size_t>(got);
    }
    return {std::move(bytes), {}};
}

} // namespace util
