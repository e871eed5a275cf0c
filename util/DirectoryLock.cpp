#include "util/DirectoryLock.h"

#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace util {

namespace {

constexpr std::chrono::milliseconds PollInterval{10};

DirectoryLock::State take(int directory, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // Going on stores the counters where locks do not work; the staging name of a run's
            // own and the no-replace rename keep two runs from spoiling each other's file.
            return DirectoryLock::State::Unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return DirectoryLock::State::Busy;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return DirectoryLock::State::Held;
}

} // namespace

DirectoryLock::DirectoryLock(DurableDirectory directory, std::chrono::milliseconds timeout)
    : locked(std::move(directory)), taken(take(locked.descriptor(), timeout)) {}

} // namespace util
