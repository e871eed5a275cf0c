/*
 * Exercises a file that is written under a temporary name beside its target and then renamed onto
 * it. The tests follow the order create(), write through path(), publish(), and check both the
 * returned error and what is left in the directory. Further cases let the object go unpublished,
 * occupy the target first, or swap the temporary file before publishing. The last test checks by
 * itself which names count as temporary ones.
 */
#include "util/StagedFile.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using testing::MatchesRegex;
using testkit::readFile;
using testkit::writeFile;

namespace {

// A writer's side files, named after its file; which ones they are is the writer's to say.
const std::vector<std::string> Companions{"-log", "-index"};

class StagedFileTest : public testing::Test {
protected:
    fs::path target() const { return dir / "energy.db"; }

    // Tests compare this whole set, so any leftover file shows up, not only the ones they thought
    // of.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Handed out by pointer, so a test can end the object's life by scope or by reset() and then
    // look at the directory.
    std::unique_ptr<util::StagedFile>
    staged(const std::vector<std::string>& companions = Companions) const {
        return std::make_unique<util::StagedFile>(directory, "energy.db", companions);
    }

    // A staged file created and written, ready to publish.
    static void stage(util::StagedFile& file, const std::string& content) {
        // A failed ASSERT leaves only this helper, not the test that called it; it also requires
        // the helper to return void.
        ASSERT_FALSE(file.create());
        // Looks at the name without following links, so a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file.path())));
        EXPECT_EQ(readFile(file.path()), "") << "created empty";
        writeFile(file.path(), content);
    }

    // The order of these three matters: the scratch directory must exist before its path is taken
    // and opened.
    const testkit::ScratchDirectory scratch{"staged-file"};
    const fs::path dir = scratch.path();
    const util::DurableDirectory directory{dir};
};

TEST_F(StagedFileTest, CreatesAFileOfTheRunsOwnBesideTheTarget) {
    const auto file = staged();
    EXPECT_TRUE(file->path().empty()) << "named before it was created";
    ASSERT_FALSE(file->create());

    EXPECT_EQ(file->path().parent_path(), dir);
    const std::string name = file->path().filename().string();
    // With process id 4242 a matching name would be ".energy.db.new.4242.00000000deadbeef".
    EXPECT_THAT(name, MatchesRegex(R"(\.energy\.db\.new\.)" + std::to_string(getpid()) +
                                   R"(\.[0-9a-f]{16})"));
    EXPECT_TRUE(util::StagedFile::isStagingName(name, "energy.db"));
}

TEST_F(StagedFileTest, PublishesTheWholeFileAndLeavesNothingBeside) {
    const auto file = staged();
    stage(*file, "snapshot");
    EXPECT_FALSE(fs::exists(target()));

    // An error code that converts to false means the file was published.
    EXPECT_FALSE(file->publish());

    EXPECT_TRUE(file->isPublished());
    EXPECT_EQ(readFile(target()), "snapshot");
    EXPECT_EQ(entries(), std::set<std::string>{"energy.db"});
}

TEST_F(StagedFileTest, UnpublishedFileAndItsCompanionsGoWithTheObject) {
    {
        const auto file = staged();
        stage(*file, "half");
        // Companions are found by appending each suffix to the temporary path, so these get the
        // same names the object looks for.
        for (const std::string& suffix : Companions) {
            writeFile(file->path().string() + suffix, "side file");
        }
    }
    EXPECT_EQ(entries(), std::set<std::string>{});
}

// With no companions named, a file beside the staged one is somebody else's, however it is named.
TEST_F(StagedFileTest, FilesBesideAreLeftAloneUnlessNamedCompanions) {
    fs::path sideFile;
    {
        // The empty list overrides the default companions, so only the temporary file itself may
        // be removed.
        const auto file = staged({});
        stage(*file, "half");
        sideFile = file->path().string() + "-journal";
        writeFile(sideFile, "not a companion");
    }
    EXPECT_EQ(readFile(sideFile), "not a companion");
    EXPECT_EQ(entries(), std::set<std::string>{sideFile.filename().string()});
}

TEST_F(StagedFileTest, NeverReplacesWhatAppearedAtTheTargetMeanwhile) {
    const auto file = staged();
    stage(*file, "snapshot");
    // The target appears after the temporary file was created, so only a check made by the rename
    // itself or just before it can notice.
    writeFile(target(), "precious");

    EXPECT_EQ(file->publish(), std::errc::file_exists);

    EXPECT_FALSE(file->isPublished());
    EXPECT_EQ(readFile(target()), "precious");
}

TEST_F(StagedFileTest, NothingIsPublishedWithoutACreatedFile) {
    const auto file = staged();
    // Without a successful create() there is no file to publish.
    EXPECT_EQ(file->publish(), std::errc::bad_file_descriptor);
    EXPECT_FALSE(file->isPublished());

    stage(*file, "snapshot");
    ASSERT_FALSE(file->publish());
    // Publishing uses up the created file, so a second call fails like one without create() and
    // leaves the target in place.
    EXPECT_EQ(file->publish(), std::errc::bad_file_descriptor) << "published twice";
    EXPECT_EQ(entries(), std::set<std::string>{"energy.db"});
}

// Two staged files of one target never share a name; the first rename wins, the second finds the
// target taken, and neither removes anything of the other's.
TEST_F(StagedFileTest, TwoStageApartAndOnlyTheFirstPublishes) {
    const auto first = staged();
    const auto second = staged();
    stage(*first, "first");
    stage(*second, "second");
    // Both names carry the same process id, so the hexadecimal part has to tell them apart.
    EXPECT_NE(first->path(), second->path());

    EXPECT_FALSE(first->publish());
    EXPECT_EQ(second->publish(), std::errc::file_exists);

    EXPECT_EQ(readFile(target()), "first");
    // The second object is still alive here, so its temporary file is still present under its own
    // name.
    EXPECT_EQ(entries(), (std::set<std::string>{"energy.db", second->path().filename().string()}));
}

// Only the file the object created is ever renamed onto the target.
struct Substitution {
    std::string name;
    // Runs after the file has been created and written, and changes what stands at its temporary
    // path.
    std::function<void(const fs::path& staging)> make;
    // The errno value publish() must return for this case.
    int error;
};

void PrintTo(const Substitution& c, std::ostream* out) {
    *out << c.name;
}

class StagedFileSubstitutionTest : public StagedFileTest,
                                   public testing::WithParamInterface<Substitution> {};

TEST_P(StagedFileSubstitutionTest, NothingButTheCreatedFileIsPublished) {
    // Not const, because the object is ended below before the last check.
    auto file = staged();
    stage(*file, "snapshot");
    const fs::path staging = file->path();
    GetParam().make(staging);

    EXPECT_EQ(file->publish(), std::error_code(GetParam().error, std::system_category()));

    EXPECT_FALSE(file->isPublished());
    // Examined without following links, so that even a dangling link at the target would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    // Ending the object must clear the temporary name even though something else may stand there
    // by now.
    file.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging))) << "its own name, removed";
}

// A missing name gives ENOENT; a name that is there but is not the created file gives ESTALE.
INSTANTIATE_TEST_SUITE_P(
    Staging, StagedFileSubstitutionTest,
    testing::Values(Substitution{"Removed", [](const fs::path& staging) { fs::remove(staging); },
                                 ENOENT},
                    Substitution{"ReplacedByAnotherFile",
                                 [](const fs::path& staging) {
                                     fs::remove(staging);
                                     writeFile(staging, "someone else's file");
                                 },
                                 ESTALE},
                    Substitution{"ReplacedByALink",
                                 [](const fs::path& staging) {
                                     // The link leads to the very file the object created, so a
                                     // check that followed links would accept it; the name itself
                                     // must be that file.
                                     fs::rename(staging, staging.string() + ".moved");
                                     fs::create_symlink(staging.string() + ".moved", staging);
                                 },
                                 ESTALE}),
    [](const auto& info) { return info.param.name; });

// After the target's prefix come a decimal number, a dot and lowercase hexadecimal digits up to
// the end of the name. The length is not fixed at 16 digits, since "1.a" is accepted, while a
// suffix such as "-journal", an empty part or another target's name is refused.
TEST(StagingName, IsTheTargetsPrefixAndARunTagAlone) {
    const struct {
        std::string name;
        bool staging;
    } cases[] = {
        {".energy.db.new.4242.00000000deadbeef", true},
        {".energy.db.new.17.0123456789abcdef", true},
        {".energy.db.new.1.a", true},
        {".energy.db.new", false},
        {".energy.db.new.", false},
        {".energy.db.new.4242.DEADBEEF", false},
        {".energy.db.new..deadbeef", false},
        {".energy.db.new.4242.", false},
        {".energy.db.new.42a.deadbeef", false},
        {".energy.db.new.4242.deadbeef.bak", false},
        {".energy.db.new.4242.00000000deadbeef-journal", false},
        {"energy.db.new.4242.deadbeef", false},
        {".other.db.new.4242.deadbeef", false},
        {"energy.db", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::StagedFile::isStagingName(c.name, "energy.db"), c.staging) << c.name;
    }
}

} // namespace
