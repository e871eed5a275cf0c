/*
 * Drives StagedDatabase through createDirectories(), claim() and publish() on a real scratch
 * directory, and judges the outcome by the names and contents left beside the target. A claim
 * takes the directory's lock, turns down a target that exists, clears leftovers, moves orphaned
 * side files aside and creates an empty staging file. The test then writes that file itself, and
 * publish() gives it the target's name. What is unpublished goes when the object dies, so some
 * tests close a scope before they look. System calls that rarely fail are made to fail through
 * withFailingCall().
 */
#include "db/StagedDatabase.h"
#include "testkit/FailingCall.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::writeFile;
using namespace std::chrono_literals;
using testing::MatchesRegex;
using Claim = db::StagedDatabase::Claim;

namespace {

// MatchesRegex compares the whole name, so a side file ending in -journal does not match. After
// the fixed head come a decimal number and exactly sixteen lower-case hexadecimal digits, as in
// .energy.db.new.4242.00000000deadbeef.
const std::string StagingPattern = R"(\.energy\.db\.new\.[0-9]+\.[0-9a-f]{16})";

// Time zero gives 19700101T000000Z; strftime returns the length, sixteen here, for the string. The
// claim puts the same form into an orphan's name, so a change here would stop the planted names
// from colliding.
std::string utcStamp(std::time_t at) {
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    return {text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts)};
}

// The fixture names meas but does not create it: a test either goes through stage(), whose
// createDirectories() makes it, or creates it before planting files there. entries() throws while
// it is missing.
class StagedDatabaseTest : public testing::Test {
protected:
    fs::path meas() const { return dir / "meas"; }
    fs::path target() const { return meas() / "energy.db"; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(meas())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // A staged database claimed and written, ready to publish.
    void stage(db::StagedDatabase& file, const std::string& content) const {
        ASSERT_FALSE(file.createDirectories());
        ASSERT_EQ(file.claim(1s), Claim::Ready);
        EXPECT_EQ(file.stagingPath().parent_path(), meas());
        EXPECT_THAT(file.stagingPath().filename().string(), MatchesRegex(StagingPattern));
        EXPECT_EQ(readFile(file.stagingPath()), "") << "created by the claim, empty";
        writeFile(file.stagingPath(), content);
    }

    // dir is initialised from scratch, and members are initialised in the order they are declared,
    // so scratch has to stay first.
    const testkit::ScratchDirectory scratch{"staged-database"};
    const fs::path dir = scratch.path();
};

TEST_F(StagedDatabaseTest, CreatesTheMissingDirectoriesAndPublishesWithNothingBeside) {
    db::StagedDatabase file(target());
    stage(file, "snapshot");
    EXPECT_FALSE(fs::exists(target()));

    EXPECT_FALSE(file.publish());

    EXPECT_TRUE(file.isPublished());
    EXPECT_EQ(readFile(target()), "snapshot");
    EXPECT_EQ(entries(), std::set<std::string>{"energy.db"});
}

TEST_F(StagedDatabaseTest, UnpublishedFileAndSQLitesSideFilesGoWithTheObject) {
    {
        // The scope ends without publish(), so the destructor has to take away the staging file
        // and its three side files, each named by adding a suffix to the staging path.
        db::StagedDatabase file(target());
        stage(file, "half");
        for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
            writeFile(file.stagingPath().string() + suffix, "side file");
        }
    }
    EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(StagedDatabaseTest, NothingIsPublishedWithoutAClaim) {
    db::StagedDatabase file(target());
    EXPECT_EQ(file.publish(), std::errc::bad_file_descriptor);
    EXPECT_FALSE(file.isPublished());
    EXPECT_TRUE(file.stagingPath().empty());
}

TEST_F(StagedDatabaseTest, LeftoversOfKilledRunsAreRemovedOnClaim) {
    fs::create_directories(meas());
    for (const std::string name :
         {".energy.db.new.4242.00000000deadbeef", ".energy.db.new.4242.00000000deadbeef-journal",
          ".energy.db.new.4242.00000000deadbeef-wal", ".energy.db.new.17.0123456789abcdef"}) {
        writeFile(meas() / name, "left by a killed run");
    }

    db::StagedDatabase file(target());
    ASSERT_EQ(file.claim(1s), Claim::Ready);

    EXPECT_EQ(entries(), std::set<std::string>{file.stagingPath().filename().string()});
}

// Whatever else is beside the target belongs to someone else: it stays as it is, and the run
// still publishes.
struct ForeignThing {
    // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores, and has to be unique in the table.
    std::string name;
    std::function<void(const fs::path& meas, const fs::path& outside)> plant;
    std::function<void(const fs::path& meas, const fs::path& outside)> expectUntouched;
};

void PrintTo(const ForeignThing& thing, std::ostream* out) {
    *out << thing.name;
}

// The lambdas capture the file name by value because they outlive this call in the foreignThings
// table. The content includes the name, so a file swapped for another is noticed.
ForeignThing plainFile(const std::string& caseName, const std::string& fileName) {
    return {caseName,
            [fileName](const fs::path& meas, const fs::path&) {
                writeFile(meas / fileName, "someone's " + fileName);
            },
            [fileName](const fs::path& meas, const fs::path&) {
                EXPECT_EQ(readFile(meas / fileName), "someone's " + fileName);
            }};
}

ForeignThing directoryAt(const std::string& caseName, const std::string& name) {
    return {caseName,
            [name](const fs::path& meas, const fs::path&) {
                fs::create_directory(meas / name);
                writeFile(meas / name / "inside", "kept");
            },
            [name](const fs::path& meas, const fs::path&) {
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(meas / name)));
                EXPECT_EQ(readFile(meas / name / "inside"), "kept");
            }};
}

// Each entry differs from a leftover or an orphan in some way: .energy.db.new has no number or
// tag, a full staging name belongs to a directory or a link, and energy.db-backup has a suffix
// SQLite does not use. The table has to stand above the instantiation that reads it, since both
// are set up during static initialisation in order of appearance.
const ForeignThing foreignThings[] = {
    plainFile("FileAtTheEarlierStagingName", ".energy.db.new"),
    plainFile("JournalOfTheEarlierStagingName", ".energy.db.new-journal"),
    directoryAt("DirectoryAtTheEarlierStagingName", ".energy.db.new"),
    directoryAt("DirectoryUnderAStagingName", ".energy.db.new.4242.00000000deadbeef"),
    {"LinkUnderAStagingName",
     [](const fs::path& meas, const fs::path& outside) {
         // The link leads to a real file in another directory, so following it instead of leaving
         // it alone would change or delete something the second check reads.
         writeFile(outside / "linked", "linked file");
         fs::create_symlink(outside / "linked", meas / ".energy.db.new.4242.00000000deadbeef");
     },
     [](const fs::path& meas, const fs::path& outside) {
         EXPECT_EQ(fs::read_symlink(meas / ".energy.db.new.4242.00000000deadbeef"),
                   outside / "linked");
         EXPECT_EQ(readFile(outside / "linked"), "linked file");
     }},
    plainFile("UpperCaseTag", ".energy.db.new.4242.DEADBEEF"),
    plainFile("NoPid", ".energy.db.new..deadbeef"),
    plainFile("NoTag", ".energy.db.new."),
    plainFile("SomethingAfterTheTag", ".energy.db.new.4242.deadbeef.bak"),
    plainFile("AnotherDatabase", "other.db-journal"),
    plainFile("AnotherSuffix", "energy.db-backup"),
    plainFile("AnEarlierOrphan", "energy.db-journal.orphan-20240101T000000Z"),
};

class StagedDatabaseForeignTest : public StagedDatabaseTest,
                                  public testing::WithParamInterface<ForeignThing> {};

TEST_P(StagedDatabaseForeignTest, StaysAsItIsAndDoesNotBlockTheRun) {
    fs::create_directories(meas());
    fs::create_directory(dir / "outside");
    GetParam().plant(meas(), dir / "outside");
    const std::set<std::string> before = entries();

    {
        db::StagedDatabase file(target());
        stage(file, "snapshot");
        // None of the planted names counts as an orphan, not even
        // energy.db-journal.orphan-20240101T000000Z, which already has the form of one moved
        // aside; otherwise later runs would rename it again.
        EXPECT_THAT(file.orphans(), testing::IsEmpty());
        EXPECT_FALSE(file.publish());
    }

    EXPECT_EQ(readFile(target()), "snapshot");
    std::set<std::string> after = before;
    after.insert("energy.db");
    EXPECT_EQ(entries(), after);
    GetParam().expectUntouched(meas(), dir / "outside");
}

INSTANTIATE_TEST_SUITE_P(Beside, StagedDatabaseForeignTest, testing::ValuesIn(foreignThings),
                         [](const auto& info) { return info.param.name; });

// A journal, WAL or shared-memory file under the target's name with nothing at the target would
// be applied to the new file by the next program that opens it; it is moved aside, intact.
class StagedDatabaseOrphanTest : public StagedDatabaseTest,
                                 public testing::WithParamInterface<std::string> {};

TEST_P(StagedDatabaseOrphanTest, IsMovedAsideIntactBeforeTheFileIsPublished) {
    const std::string orphan = "energy.db" + GetParam();
    fs::create_directories(meas());
    writeFile(meas() / orphan, "pages of a database that is gone");

    db::StagedDatabase file(target());
    stage(file, "snapshot");
    EXPECT_FALSE(file.publish());

    ASSERT_EQ(file.orphans().size(), 1u);
    const db::Orphan& moved = file.orphans().front();
    EXPECT_EQ(moved.name, orphan);
    EXPECT_FALSE(moved.error) << moved.error.message();
    // For -wal the new name looks like energy.db-wal.orphan-20240101T000000Z. SQLite looks for the
    // exact name energy.db-wal, so it does not take the moved file for the new database's log.
    EXPECT_THAT(moved.movedTo,
                MatchesRegex(R"(energy\.db)" + GetParam() + R"(\.orphan-[0-9]{8}T[0-9]{6}Z)"));
    EXPECT_EQ(readFile(meas() / moved.movedTo), "pages of a database that is gone");
    EXPECT_EQ(entries(), (std::set<std::string>{"energy.db", moved.movedTo}));
}

INSTANTIATE_TEST_SUITE_P(Suffixes, StagedDatabaseOrphanTest,
                         testing::Values("-journal", "-wal", "-shm"),
                         [](const auto& info) { return info.param.substr(1); });

TEST_F(StagedDatabaseTest, AnOrphanIsMovedAsideWithoutReplacingAnEarlierOne) {
    fs::create_directories(meas());
    writeFile(meas() / "energy.db-journal", "the new orphan");
    // Every name the move could take in the next seconds is taken already.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> earlier;
    // Ten names are taken, one for each second from now to now + 9, so the move still collides
    // when the clock ticks on before the claim. The stamps have a fixed width and sort by time, so
    // rbegin() is the name just inserted.
    for (std::time_t at = now; at < now + 10; ++at) {
        earlier.insert("energy.db-journal.orphan-" + utcStamp(at));
        writeFile(meas() / *earlier.rbegin(), "an earlier orphan");
    }

    db::StagedDatabase file(target());
    ASSERT_EQ(file.claim(1s), Claim::Ready);

    ASSERT_EQ(file.orphans().size(), 1u);
    const std::string& movedTo = file.orphans().front().movedTo;
    // With the plain name taken, the next one tried carries a counter that starts at 2, so it ends
    // in Z-2.
    EXPECT_THAT(movedTo, MatchesRegex(R"(energy\.db-journal\.orphan-[0-9]{8}T[0-9]{6}Z-2)"));
    EXPECT_EQ(readFile(meas() / movedTo), "the new orphan");
    for (const std::string& name : earlier) {
        EXPECT_EQ(readFile(meas() / name), "an earlier orphan") << name;
    }
}

// An orphan left in place would be applied to the new file: the claim fails, says why, and
// stages nothing.
TEST_F(StagedDatabaseTest, AnOrphanThatCannotBeMovedFailsTheClaim) {
    fs::create_directories(meas());
    writeFile(meas() / "energy.db-wal", "pages of a database that is gone");

    // The lambda reports through a returned string instead of EXPECT, so an empty string means
    // success. A result without a value means the call could not be made to fail, and the test is
    // skipped rather than passed.
    const auto failures = testkit::withFailingCall(SYS_renameat2, EIO, [&] {
        db::StagedDatabase file(target());
        std::string failed;
        if (file.claim(1s) != Claim::Failed) {
            failed += "the claim did not fail; ";
        }
        if (file.error() != std::error_code(EIO, std::system_category())) {
            failed += "error() is '" + file.error().message() + "'; ";
        }
        // A stuck orphan keeps its entry: name and error are set while movedTo stays empty, which
        // tells it from one that was moved.
        if (file.orphans().size() != 1 || file.orphans().front().name != "energy.db-wal" ||
            !file.orphans().front().movedTo.empty() ||
            file.orphans().front().error != std::error_code(EIO, std::system_category())) {
            failed += "the orphan is not reported as stuck; ";
        }
        return failed;
    });
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail renameat2 with";
    }
    EXPECT_EQ(*failures, "");
    EXPECT_EQ(entries(), (std::set<std::string>{"energy.db-wal"}));
}

TEST_F(StagedDatabaseTest, ClaimRefusesAnythingAtTheTargetAndTouchesNothing) {
    fs::create_directories(meas());
    // A dangling link is the hard case: fs::exists() follows it and says false, yet the name is
    // taken. The claim has to look at the entry itself.
    fs::create_symlink("nowhere", target());
    // Beside an existing database, its journal is its own.
    writeFile(meas() / "energy.db-journal", "the database's journal");
    // Its name would qualify it for removal, so its survival shows that a taken target ends the
    // claim before any clean-up.
    writeFile(meas() / ".energy.db.new.4242.00000000deadbeef", "someone's staging file");
    const std::set<std::string> before = entries();

    db::StagedDatabase file(target());
    EXPECT_EQ(file.claim(1s), Claim::Exists);

    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readFile(meas() / "energy.db-journal"), "the database's journal");
    EXPECT_EQ(readFile(meas() / ".energy.db.new.4242.00000000deadbeef"), "someone's staging file");
}

// Without a working lock two runs both stage, each under its own name; the first rename wins,
// the second finds the target taken, and neither removes anything of the other's.
TEST_F(StagedDatabaseTest, WithoutLocksTwoRunsStageApartAndOnlyTheFirstPublishes) {
    fs::create_directories(meas());
    const std::string leftover = ".energy.db.new.4242.00000000deadbeef";
    writeFile(meas() / leftover, "maybe a live run's");

    // As on a file system without locks.
    const auto failures = testkit::withFailingCall(SYS_flock, ENOLCK, [&] {
        std::string failed;
        const auto check = [&failed](bool ok, const std::string& what) {
            failed += ok ? "" : what + "; ";
        };
        // Both claims come before either publish(); a second claim made after the first run had
        // published would answer Exists and never reach the rename.
        db::StagedDatabase first(target());
        db::StagedDatabase second(target());
        check(first.claim(1s) == Claim::Ready, "first claim not ready");
        check(second.claim(1s) == Claim::Ready, "second claim not ready");
        check(first.stagingPath() != second.stagingPath(), "one staging name for both");
        check(fs::exists(meas() / leftover), "a run without the lock removed a staging file");
        writeFile(first.stagingPath(), "first");
        writeFile(second.stagingPath(), "second");
        check(!first.publish(), "the first did not publish");
        check(second.publish() == std::errc::file_exists, "the second did not find the target");
        return failed;
    });
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail flock with";
    }
    EXPECT_EQ(*failures, "");
    EXPECT_EQ(readFile(target()), "first");
    // Both objects are gone by now, so the second run's unpublished staging file has been removed,
    // while the leftover stays because neither run could lock the directory.
    EXPECT_EQ(entries(), (std::set<std::string>{"energy.db", leftover}));
}

// A listing that breaks off cannot show the directory clean: the claim fails and says why, rather
// than staging beside leftovers or orphans it never saw.
TEST_F(StagedDatabaseTest, AListingThatBreaksOffFailsTheClaim) {
    fs::create_directories(meas());
    const std::string leftover = ".energy.db.new.4242.00000000deadbeef";
    writeFile(meas() / leftover, "a killed run's");

    const auto failures = testkit::withFailingCall(SYS_getdents64, EIO, [&] {
        db::StagedDatabase file(target());
        const auto claim = file.claim(1s);
        std::string failed;
        if (claim != Claim::Failed) {
            failed += "the claim did not fail; ";
        }
        if (file.error() != std::error_code(EIO, std::system_category())) {
            failed += "error() is '" + file.error().message() + "'; ";
        }
        return failed;
    });
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail getdents64 with";
    }
    EXPECT_EQ(*failures, "");
    EXPECT_EQ(entries(), (std::set<std::string>{leftover}));
}

// Whether a thread of this process is blocked (in a sleep or a wait), by its state in /proc.
bool blocked(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads like 4242 (name) S 1, and the name may itself hold a parenthesis, so the last
    // one is searched for. Three characters from there are compared, giving ) S for an
    // interruptible sleep; an unreadable file leaves the line empty and gives false.
    const auto name = line.rfind(')');
    return name != std::string::npos && line.compare(name, 3, ") S") == 0;
}

// A second run waits while the first holds the directory, and then finds its published file.
TEST_F(StagedDatabaseTest, ASecondClaimWaitsForTheHolderAndThenSeesItsFile) {
    auto first = std::make_unique<db::StagedDatabase>(target());
    stage(*first, "first");
    const fs::path firstStaging = first->stagingPath();

    db::StagedDatabase second(target());
    EXPECT_EQ(second.claim(50ms), Claim::Busy);
    EXPECT_EQ(readFile(firstStaging), "first") << "a waiting run touched the holder's file";

    // The holder publishes once the claim below has found the lock taken and waits for it: the
    // claiming thread runs or is runnable until then.
    std::thread holder([&first, claimer = gettid()] {
        // claimer was evaluated in the test's thread when the lambda was built, so it names the
        // thread that calls claim() below, not this one.
        while (!blocked(claimer)) {
            std::this_thread::yield();
        }
        // The lock is held until reset() destroys the object, so the waiting claim gets it with
        // the target already in place and answers Exists rather than Ready.
        EXPECT_FALSE(first->publish());
        first.reset();
    });
    EXPECT_EQ(second.claim(10s), Claim::Exists);
    holder.join();
    EXPECT_EQ(readFile(target()), "first");
}

TEST_F(StagedDatabaseTest, ALockHeldByAnotherProcessIsHonoured) {
    fs::create_directories(meas());
    // flock() locks belong to the open file description, so a descriptor opened separately here
    // conflicts with the claim's own just as one in another process would.
    const int fd = open(meas().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    db::StagedDatabase file(target());
    EXPECT_EQ(file.claim(50ms), Claim::Busy);
    EXPECT_THAT(entries(), testing::IsEmpty()) << "nothing staged without the lock";
    close(fd);
    EXPECT_EQ(file.claim(1s), Claim::Ready);
}

} // namespace
