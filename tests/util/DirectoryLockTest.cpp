/*
 * Checks util::DirectoryLock, which tries for a lock on a directory within a timeout and reports
 * Held, Busy or Unavailable. The tests occupy the lock through flock, through a second
 * DirectoryLock, and make flock itself fail.
 */
#include "util/DirectoryLock.h"
#include "testkit/FailingCall.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = util::DirectoryLock::State;

namespace {

class DirectoryLockTest : public testing::Test {
protected:
    util::DirectoryLock lock(std::chrono::milliseconds timeout) const {
        return util::DirectoryLock(util::DurableDirectory(dir), timeout);
    }

    // Must stay above dir, which is initialised from it: members are initialised in order of
    // declaration.
    const testkit::ScratchDirectory scratch{"directory-lock"};
    const fs::path dir = scratch.path();
};

TEST_F(DirectoryLockTest, ALockHeldByAnotherProcessIsHonoured) {
    // A flock lock belongs to the open file, so this separate descriptor competes as another
    // process would.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    EXPECT_EQ(lock(50ms).state(), State::Busy);
    close(fd);
    EXPECT_EQ(lock(1s).state(), State::Held);
}

TEST_F(DirectoryLockTest, HeldUntilTheObjectGoes) {
    std::optional<util::DirectoryLock> first(lock(1s));
    ASSERT_EQ(first->state(), State::Held);
    EXPECT_TRUE(first->directory().valid()) << "the locked directory serves its holder";

    // These locks are temporaries, gone at the end of the statement, so they do not hold up a
    // later attempt.
    EXPECT_EQ(lock(0ms).state(), State::Busy);
    first.reset();
    EXPECT_EQ(lock(0ms).state(), State::Held);
}

// As on a file system without locks: the run goes on with the directory, unlocked.
TEST_F(DirectoryLockTest, WithoutLocksTheDirectoryStillServes) {
    // The callback returns its findings as text, empty when all is well. No result at all means
    // the failure could not be set up, and the test is skipped.
    const auto failures = testkit::withFailingCall(SYS_flock, ENOLCK, [&] {
        const util::DirectoryLock unlocked = lock(1s);
        std::error_code error;
        unlocked.directory().names(error);
        std::string failed;
        if (unlocked.state() != State::Unavailable) {
            failed += "the state is not Unavailable; ";
        }
        if (!unlocked.directory().valid() || error) {
            failed += "the directory does not serve; ";
        }
        return failed;
    });
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail flock with";
    }
    EXPECT_EQ(*failures, "");
}

} // namespace
