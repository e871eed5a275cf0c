/*
 * Checks StagedFile in a scratch directory: createDirectories(), then claim(), which waits for the
 * directory's lock up to a limit, then a write to the staging path by the test, then publish().
 * The staging name is fixed, so tests can plant a leftover there before the object exists. The
 * destructor drops the lock and whatever was not published, and the test with two runs builds on
 * that.
 */
#include "db/StagedFile.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so an empty result does not prove
    // that the file exists.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is written out
    // before the next line runs.
    std::ofstream(path, std::ios::binary) << content;
}

class StagedFileTest : public testing::Test {
protected:
    fs::path target() const { return dir / "meas" / "energy.db"; }
    fs::path staging() const { return dir / "meas" / ".energy.db.new"; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(target().parent_path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // A staged file claimed and written, ready to publish.
    void stage(StagedFile& file, const std::string& content) const {
        ASSERT_FALSE(file.createDirectories());
        ASSERT_EQ(file.claim(1s), StagedFile::Claim::Ready);
        EXPECT_EQ(file.stagingPath(), staging());
        writeFile(file.stagingPath(), content);
    }

    const testkit::ScratchDirectory scratch{"staged-file"};
    const fs::path dir = scratch.path();
};

TEST_F(StagedFileTest, PublishesTheWholeFileAndLeavesNothingBeside) {
    StagedFile file(target());
    stage(file, "snapshot");
    EXPECT_FALSE(fs::exists(target()));

    EXPECT_FALSE(file.publish());

    EXPECT_EQ(readFile(target()), "snapshot");
    EXPECT_EQ(entries(), std::set<std::string>{"energy.db"});
}

TEST_F(StagedFileTest, UnpublishedFileAndItsJournalGoWithTheObject) {
    {
        StagedFile file(target());
        stage(file, "half");
        writeFile(staging().string() + "-journal", "journal");
    }
    EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(StagedFileTest, LeftoversOfAKilledRunAreRemovedOnClaim) {
    fs::create_directories(target().parent_path());
    writeFile(staging(), "left by a killed run");
    writeFile(staging().string() + "-journal", "hot journal");

    StagedFile file(target());
    ASSERT_EQ(file.claim(1s), StagedFile::Claim::Ready);

    // The directory is empty although the claim succeeded: it clears the staging file and its
    // journal but creates no new file, which is left to whoever writes the snapshot.
    EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(StagedFileTest, NeverReplacesWhatAppearedAtTheTargetMeanwhile) {
    StagedFile file(target());
    stage(file, "snapshot");
    // Planted after the claim has found the target free, so publish() itself has to refuse; a
    // plain rename() would replace the file.
    writeFile(target(), "precious");

    EXPECT_EQ(file.publish(), std::errc::file_exists);

    EXPECT_EQ(readFile(target()), "precious");
}

TEST_F(StagedFileTest, ClaimRefusesAnythingAtTheTargetAndTouchesNothing) {
    fs::create_directories(target().parent_path());
    // The link leads nowhere, so a check that follows links would call the target free.
    fs::create_symlink("nowhere", target());
    writeFile(staging(), "someone's staging file");

    StagedFile file(target());
    EXPECT_EQ(file.claim(1s), StagedFile::Claim::Exists);

    EXPECT_EQ(readFile(staging()), "someone's staging file");
}

// A second run waits while the first holds the directory, and then finds its published file.
TEST_F(StagedFileTest, ASecondClaimWaitsForTheHolderAndThenSeesItsFile) {
    auto first = std::make_unique<StagedFile>(target());
    stage(*first, "first");

    StagedFile second(target());
    EXPECT_EQ(second.claim(50ms), StagedFile::Claim::Busy);
    EXPECT_EQ(readFile(staging()), "first") << "a waiting run touched the holder's file";

    std::thread holder([&first] {
        // The pause gives the claim below time to start waiting. A late start does not change the
        // result, since the target then exists already.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(first->publish());
        first.reset();
    });
    EXPECT_EQ(second.claim(10s), StagedFile::Claim::Exists);
    holder.join();
    EXPECT_EQ(readFile(target()), "first");
}

TEST_F(StagedFileTest, ALockHeldByAnotherProcessIsHonoured) {
    fs::create_directories(target().parent_path());
    // flock() goes by open file description, so this separate descriptor blocks the claim as
    // another process would.
    const int fd = open(target().parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    StagedFile file(target());
    EXPECT_EQ(file.claim(50ms), StagedFile::Claim::Busy);
    close(fd);
    EXPECT_EQ(file.claim(1s), StagedFile::Claim::Ready);
}

TEST_F(StagedFileTest, CreatesEveryMissingDirectory) {
    const fs::path deep = dir / "a" / "b" / "c" / "energy.db";
    StagedFile file(deep);
    EXPECT_FALSE(file.createDirectories());
    EXPECT_TRUE(fs::is_directory(deep.parent_path()));
    EXPECT_FALSE(file.createDirectories()) << "an existing directory is no error";

    // A regular file in the middle of the path cannot hold entries, so no directory can be created
    // below it.
    writeFile(dir / "file", "");
    StagedFile blocked(dir / "file" / "meas" / "energy.db");
    EXPECT_EQ(blocked.createDirectories(), std::errc::not_a_directory);
}

} // namespace
