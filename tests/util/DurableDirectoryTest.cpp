/*
 * Exercises a directory wrapper on a real scratch directory: deriving a file's directory, creating
 * missing levels, opening, listing, looking at names and renaming without replacing. GoogleTest
 * builds a new fixture for each test, so no test sees another's files. Two tests run their work
 * inside a callback while one system call is made to fail; the callback reports its findings as
 * text, and an empty optional means the failure could not be set up, which skips the test. The
 * rename cases run both ways, as the system does it and with renameat2 failing.
 */
#include "util/DurableDirectory.h"
#include "testkit/FailingCall.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::writeFile;

namespace {

class DurableDirectoryTest : public testing::Test {
protected:
    const testkit::ScratchDirectory scratch{"durable-directory"};
    // Members are initialised in the order they are declared, so scratch has to stay above the
    // path taken from it.
    const fs::path dir = scratch.path();
};

TEST(DurableDirectoryContaining, NamesTheDirectoryOfAFilePath) {
    const struct {
        fs::path file;
        fs::path directory;
    } cases[] = {
        {"/var/meas/energy.db", "/var/meas"},
        {"meas/energy.db", "meas"},
        {"energy.db", "."},
    };
    // A bare file name has an empty parent path, so "energy.db" must come out as ".", which can be
    // opened.
    for (const auto& c : cases) {
        EXPECT_EQ(util::DurableDirectory::containing(c.file), c.directory) << c.file;
    }
}

TEST_F(DurableDirectoryTest, CreatesEveryMissingDirectory) {
    const fs::path deep = dir / "a" / "b" / "c";
    // The result is an error code, which converts to false on success.
    EXPECT_FALSE(util::DurableDirectory::createMissing(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_FALSE(util::DurableDirectory::createMissing(deep))
        << "an existing directory is no error";

    // A regular file halfway along the path cannot hold a directory, and the error must say so.
    writeFile(dir / "file", "");
    EXPECT_EQ(util::DurableDirectory::createMissing(dir / "file" / "meas"),
              std::errc::not_a_directory);
}

TEST_F(DurableDirectoryTest, OpensTheResolvedDirectoryOrSaysWhyNot) {
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");

    const util::DurableDirectory linked(dir / "linked");
    EXPECT_TRUE(linked.valid());
    // The path reported is the one the link leads to, not the one passed in.
    EXPECT_EQ(linked.path(), dir / "real");

    const util::DurableDirectory missing(dir / "missing");
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(DurableDirectoryTest, ListsEveryNameInOrder) {
    // Written out of order, so that a listing in creation order would fail the comparison below.
    for (const std::string name : {"b", "a", ".hidden", "energy.db-journal"}) {
        writeFile(dir / name, "");
    }
    fs::create_directory(dir / "c");
    // The link's target does not exist; the listing must still name the link itself.
    fs::create_symlink("nowhere", dir / "d");

    const util::DurableDirectory directory(dir);
    std::error_code error;
    // Names compare by byte value, which puts the dot of ".hidden" before the letters.
    EXPECT_EQ(directory.names(error),
              (std::vector<std::string>{".hidden", "a", "b", "c", "d", "energy.db-journal"}));
    EXPECT_FALSE(error);
}

TEST_F(DurableDirectoryTest, AListingThatBreaksOffGivesNothingAndSaysWhy) {
    writeFile(dir / "a", "");
    const util::DurableDirectory directory(dir);

    const auto failures = testkit::withFailingCall(SYS_getdents64, EIO, [&] {
        std::error_code error;
        const std::vector<std::string> names = directory.names(error);
        std::string failed;
        // After a failure the list must be empty, or a caller could take part of a directory for
        // the whole.
        if (!names.empty()) {
            failed += "a partial listing came back; ";
        }
        if (error != std::error_code(EIO, std::system_category())) {
            failed += "the error is '" + error.message() + "'; ";
        }
        return failed;
    });
    // The optional may be dereferenced only after this check.
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail getdents64 with";
    }
    EXPECT_EQ(*failures, "");
}

TEST_F(DurableDirectoryTest, TellsWhatIsAtAName) {
    writeFile(dir / "file", "");
    fs::create_directory(dir / "directory");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_symlink(dir / "file", dir / "linkToFile");
    const util::DurableDirectory directory(dir);

    // Both questions are about the name itself, not what a link leads to: "dangling" is held
    // although its target is missing, and "linkToFile" is not a regular file although its target
    // is one.
    const struct {
        std::string name;
        bool holds;
        bool regular;
    } cases[] = {
        {"file", true, true},        {"directory", true, false}, {"dangling", true, false},
        {"linkToFile", true, false}, {"nothing", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directory.holds(c.name), c.holds) << c.name;
        EXPECT_EQ(directory.holdsRegularFile(c.name), c.regular) << c.name;
    }
}

// The same results with no-replace renames and, as on file systems without them, with the check
// and the plain rename.
struct RenameCase {
    std::string name;
    // Puts in place whatever already occupies "to" before the rename is tried.
    std::function<void(const fs::path& dir)> plantAtTarget;
    // An errno value, or 0 where the rename succeeds.
    int error;
    // Content expected at "to" afterwards; empty where there is none to read, as behind a dangling
    // link.
    std::string atTarget;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages.
void PrintTo(const RenameCase& c, std::ostream* out) {
    *out << c.name;
}

class DurableDirectoryRenameTest : public DurableDirectoryTest,
                                   public testing::WithParamInterface<RenameCase> {
protected:
    // Expects a directory without "from" and "to", so each test calls it once.
    std::error_code renameOnce() const {
        writeFile(dir / "from", "moved");
        GetParam().plantAtTarget(dir);
        const util::DurableDirectory directory(dir);
        return directory.renameWithoutReplacing("from", "to");
    }

    void expectOutcome() const {
        // The source stays exactly when the rename failed: error 0 means "from" is gone, EEXIST
        // means it is still there.
        EXPECT_EQ(fs::exists(dir / "from"), GetParam().error != 0) << "the source";
        if (!GetParam().atTarget.empty()) {
            EXPECT_EQ(readFile(dir / "to"), GetParam().atTarget);
        }
        // The link itself is examined, because fs::exists on the plain path would follow a
        // dangling link and answer false.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "to")));
    }
};

TEST_P(DurableDirectoryRenameTest, NeverReplacesAnything) {
    EXPECT_EQ(renameOnce(), std::error_code(GetParam().error, std::system_category()));
    expectOutcome();
}

TEST_P(DurableDirectoryRenameTest, NeverReplacesAnythingWithoutNoReplaceRenames) {
    const auto failures = testkit::withFailingCall(SYS_renameat2, ENOSYS, [&] {
        const std::error_code error = renameOnce();
        return error == std::error_code(GetParam().error, std::system_category())
                   ? ""
                   : "the error is '" + error.message() + "'";
    });
    if (!failures) {
        GTEST_SKIP() << "no seccomp filter here to fail renameat2 with";
    }
    EXPECT_EQ(*failures, "");
    // The files left by the callback are checked once withFailingCall has returned.
    expectOutcome();
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Target, DurableDirectoryRenameTest,
                         testing::Values(RenameCase{"Free", [](const fs::path&) {}, 0, "moved"},
                                         RenameCase{"TakenByAFile",
                                                    [](const fs::path& dir) {
                                                        writeFile(dir / "to", "precious");
                                                    },
                                                    EEXIST, "precious"},
                                         RenameCase{"TakenByADanglingLink",
                                                    [](const fs::path& dir) {
                                                        fs::create_symlink("nowhere", dir / "to");
                                                    },
                                                    EEXIST, ""}),
                         [](const auto& info) { return info.param.name; });

} // namespace
