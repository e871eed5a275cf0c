#include "util/FileContents.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using util::FileContents;
using Access = FileContents::Access;

namespace {

constexpr const char* Secret = "s3cret\n";
constexpr const char* TooOpen = "may be read or written by others (it holds a secret; chmod 600)";
constexpr const char* NotRegular = "is not a regular file";
const std::string TooLarge = "is larger than " + std::to_string(FileContents::MaxSize) + " bytes";

// A file of the given mode (umask aside) holding the secret.
fs::path plant(const fs::path& file, mode_t mode, const std::string& content = Secret) {
    testkit::writeFile(file, content);
    if (::chmod(file.c_str(), mode) != 0) {
        ADD_FAILURE() << "chmod " << file;
    }
    return file;
}

struct Case {
    std::string name;
    // Plants what is read in the directory and returns the path to read.
    std::function<fs::path(const fs::path& dir)> plant;
    Access access;
    // The bytes read, or else the problem.
    std::optional<std::string> bytes;
    std::string problem;
    bool needsRoot = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

Case readable(std::string name, std::function<fs::path(const fs::path&)> how, Access access,
              std::string bytes = Secret) {
    return {std::move(name), std::move(how), access, std::move(bytes), {}};
}

Case refused(std::string name, std::function<fs::path(const fs::path&)> how, Access access,
             std::string problem) {
    return {std::move(name), std::move(how), access, std::nullopt, std::move(problem)};
}

std::function<fs::path(const fs::path&)> withMode(mode_t mode) {
    return [mode](const fs::path& dir) { return plant(dir / "file", mode); };
}

fs::path ownedByNobody(const fs::path& dir) {
    const fs::path file = plant(dir / "file", 0600);
    if (::chown(file.c_str(), 65534, 65534) != 0) {
        ADD_FAILURE() << "chown " << file;
    }
    return file;
}

fs::path fifo(const fs::path& dir) {
    const fs::path file = dir / "fifo";
    if (::mkfifo(file.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << file;
    }
    return file;
}

fs::path directory(const fs::path& dir) {
    fs::create_directory(dir / "directory");
    fs::permissions(dir / "directory", fs::perms::owner_all);
    return dir / "directory";
}

fs::path linkTo(const fs::path& dir, mode_t mode) {
    plant(dir / "target", mode);
    fs::create_symlink(dir / "target", dir / "link");
    return dir / "link";
}

// A sparse file: its size is what counts, not its blocks.
fs::path ofSize(const fs::path& dir, std::size_t size) {
    const fs::path file = plant(dir / "file", 0600, "");
    fs::resize_file(file, size);
    return file;
}

class FileContentsTest : public testing::TestWithParam<Case> {
protected:
    const testkit::ScratchDirectory scratch{"file-contents"};
};

TEST_P(FileContentsTest, ReadsOnlyWhatTheAccessAllows) {
    const Case& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    const fs::path file = c.plant(scratch.path());
    const FileContents::Result result = FileContents::read(file, c.access);
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_EQ(result.problem, c.problem);
}

const Case ownedByAnother = [] {
    Case c =
        refused("SecretOwnedByAnotherUser", ownedByNobody, Access::Secret,
                "is not owned by user " + std::to_string(::geteuid()) + " (it holds a secret)");
    c.needsRoot = true;
    return c;
}();

const Case publicOwnedByAnother = [] {
    Case c = readable("PublicOwnedByAnotherUser", ownedByNobody, Access::Public);
    c.needsRoot = true;
    return c;
}();

INSTANTIATE_TEST_SUITE_P(
    Files, FileContentsTest,
    testing::Values(
        readable("SecretOfMode600", withMode(0600), Access::Secret),
        readable("SecretOfMode400", withMode(0400), Access::Secret),
        refused("SecretOfMode640", withMode(0640), Access::Secret, TooOpen),
        refused("SecretOfMode604", withMode(0604), Access::Secret, TooOpen),
        refused("SecretOfMode660", withMode(0660), Access::Secret, TooOpen),
        refused("SecretOfMode602", withMode(0602), Access::Secret, TooOpen), ownedByAnother,
        readable("PublicOfMode644", withMode(0644), Access::Public),
        readable("PublicOfMode666", withMode(0666), Access::Public), publicOwnedByAnother,
        readable(
            "EmptySecret", [](const fs::path& dir) { return plant(dir / "file", 0600, ""); },
            Access::Secret, ""),
        readable(
            "SecretThroughALink", [](const fs::path& dir) { return linkTo(dir, 0600); },
            Access::Secret),
        refused(
            "SecretThroughALinkToAnOpenFile", [](const fs::path& dir) { return linkTo(dir, 0644); },
            Access::Secret, TooOpen),
        refused("SecretDirectory", directory, Access::Secret, NotRegular),
        refused("PublicDirectory", directory, Access::Public, NotRegular),
        refused("SecretFifo", fifo, Access::Secret, NotRegular),
        refused("PublicFifo", fifo, Access::Public, NotRegular),
        refused(
            "Missing", [](const fs::path& dir) { return dir / "missing"; }, Access::Public,
            "cannot be opened: No such file or directory"),
        refused(
            "DanglingLink",
            [](const fs::path& dir) {
                fs::create_symlink(dir / "missing", dir / "link");
                return dir / "link";
            },
            Access::Secret, "cannot be opened: No such file or directory"),
        readable(
            "SecretOfTheLargestSize",
            [](const fs::path& dir) { return ofSize(dir, FileContents::MaxSize); }, Access::Secret,
            std::string(FileContents::MaxSize, '\0')),
        refused(
            "SecretOverTheLargestSize",
            [](const fs::path& dir) { return ofSize(dir, FileContents::MaxSize + 1); },
            Access::Secret, TooLarge),
        refused(
            "PublicOverTheLargestSize",
            [](const fs::path& dir) { return ofSize(dir, FileContents::MaxSize + 1); },
            Access::Public, TooLarge)),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
