#include "opcua/ApplicationIdentity.h"
#include "opcua/CertificateBytes.h"
#include "testkit/CapturedLog.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

using opcua::ApplicationIdentity;
using testing::ContainsRegex;
using testing::ElementsAre;

std::string bytesOf(const UA_ByteString& bytes) {
    return {reinterpret_cast<const char*>(bytes.data), bytes.length};
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t modeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

class ApplicationIdentityTest : public testing::Test {
protected:
    fs::path directory() const { return scratch.path() / "pre-update"; }
    fs::path certificate() const { return directory() / "certificate.der"; }
    fs::path key() const { return directory() / "private-key.der"; }

    std::optional<ApplicationIdentity> loadDefault() const {
        return ApplicationIdentity::load(certificate(), key(), true);
    }

    testkit::ScratchDirectory scratch{"application-identity"};
};

TEST_F(ApplicationIdentityTest, MakesThePairOnceInADirectoryOfItsOwnerAlone) {
    std::optional<ApplicationIdentity> made;
    {
        const testkit::CapturedLog log;
        made = loadDefault();
        ASSERT_TRUE(made.has_value()) << log.str();
        EXPECT_THAT(log.lines(), ElementsAre(ContainsRegex(
                                     "^INFO: Generated the certificate " + certificate().string() +
                                     " \\(SHA-1 thumbprint [0-9a-f]{40}\\)")));
    }
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(key()), 0600u);
    EXPECT_EQ(made->applicationUri(), ApplicationIdentity::GeneratedUri);
    EXPECT_EQ(bytesOf(made->certificate()), readFile(certificate()));
    EXPECT_EQ(made->thumbprint(), opcua::CertificateBytes::thumbprint(readFile(certificate())));

    // Found the next time, as it was, without a word.
    const testkit::CapturedLog log;
    const std::optional<ApplicationIdentity> found = loadDefault();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->thumbprint(), made->thumbprint());
    EXPECT_EQ(bytesOf(found->privateKey()), bytesOf(made->privateKey()));
    EXPECT_EQ(log.str(), "");
}

// A key without its certificate is what a generation cut off between the two leaves; a
// certificate without its key serves nobody. Either is made anew.
TEST_F(ApplicationIdentityTest, HalfAPairIsMadeAnew) {
    for (const bool keepKey : {true, false}) {
        ASSERT_TRUE(loadDefault().has_value());
        const std::string firstCertificate = readFile(certificate());
        fs::remove(keepKey ? certificate() : key());
        const std::optional<ApplicationIdentity> made = loadDefault();
        ASSERT_TRUE(made.has_value()) << (keepKey ? "key left" : "certificate left");
        EXPECT_NE(readFile(certificate()), firstCertificate);
        EXPECT_EQ(modeOf(key()), 0600u);
    }
}

struct RefusedDirectory {
    std::string name;
    // False when this machine cannot plant it (another owner in a user namespace of one uid).
    std::function<bool(const fs::path& directory)> plant;
};

void PrintTo(const RefusedDirectory& c, std::ostream* out) {
    *out << c.name;
}

class RefusedDirectoryTest : public ApplicationIdentityTest,
                             public testing::WithParamInterface<RefusedDirectory> {};

// Whoever could read or replace what is in the directory could take the key, or plant one.
TEST_P(RefusedDirectoryTest, NoPairIsMadeOrUsed) {
    if (!GetParam().plant(directory())) {
        GTEST_SKIP() << "cannot give the directory to another user here";
    }
    const testkit::CapturedLog log;
    EXPECT_FALSE(loadDefault().has_value());
    EXPECT_THAT(log.lines(),
                ElementsAre("ERROR: " + directory().string() + " must be a directory of user " +
                            std::to_string(::geteuid()) +
                            " alone (mode 700, no link): it holds the private key"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(key())) &&
                 fs::is_regular_file(fs::symlink_status(key())))
        << "no key made there";
}

INSTANTIATE_TEST_SUITE_P(
    Plants, RefusedDirectoryTest,
    testing::Values(RefusedDirectory{"ReadableByOthers",
                                     [](const fs::path& d) {
                                         fs::create_directory(d);
                                         fs::permissions(d, fs::perms(0755));
                                         return true;
                                     }},
                    RefusedDirectory{"WritableByTheGroup",
                                     [](const fs::path& d) {
                                         fs::create_directory(d);
                                         fs::permissions(d, fs::perms(0730));
                                         return true;
                                     }},
                    RefusedDirectory{"LinkToADirectory",
                                     [](const fs::path& d) {
                                         fs::create_directory(d.parent_path() / "elsewhere");
                                         fs::permissions(d.parent_path() / "elsewhere",
                                                         fs::perms(0700));
                                         fs::create_directory_symlink(d.parent_path() / "elsewhere",
                                                                      d);
                                         return true;
                                     }},
                    RefusedDirectory{"AFileInItsPlace",
                                     [](const fs::path& d) {
                                         return static_cast<bool>(std::ofstream(d) << "x");
                                     }},
                    RefusedDirectory{"OwnedByAnother",
                                     [](const fs::path& d) {
                                         fs::create_directory(d);
                                         fs::permissions(d, fs::perms(0700));
                                         return ::chown(d.c_str(), 65534, 65534) == 0;
                                     }}),
    [](const auto& info) { return info.param.name; });

// Two programs that both find no pair make one between them, and both use it.
TEST_F(ApplicationIdentityTest, ProgramsStartingTogetherShareOnePair) {
    constexpr int Programs = 4;
    std::array<pid_t, Programs> children{};
    for (int i = 0; i < Programs; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            const std::optional<ApplicationIdentity> identity = loadDefault();
            std::ofstream(scratch.path() / ("thumbprint." + std::to_string(i)))
                << (identity ? identity->thumbprint() : "none");
            ::_exit(identity ? 0 : 1);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string made = opcua::CertificateBytes::thumbprint(readFile(certificate()));
    for (int i = 0; i < Programs; ++i) {
        EXPECT_EQ(readFile(scratch.path() / ("thumbprint." + std::to_string(i))), made) << i;
    }
}

// A pair of the device maker's own is only read, never made: a key others may read is refused.
TEST_F(ApplicationIdentityTest, AGivenPairIsReadNeverMade) {
    ASSERT_TRUE(loadDefault().has_value());
    const fs::path givenKey = scratch.path() / "given.key";
    fs::copy_file(key(), givenKey);
    fs::permissions(givenKey, fs::perms(0644));
    {
        const testkit::CapturedLog log;
        EXPECT_FALSE(ApplicationIdentity::load(certificate(), givenKey, false).has_value());
        EXPECT_THAT(log.lines(),
                    ElementsAre(ContainsRegex("^ERROR: The private key " + givenKey.string() +
                                              " may be read or written by others")));
    }
    const testkit::CapturedLog log;
    EXPECT_FALSE(ApplicationIdentity::load(scratch.path() / "absent.der",
                                           scratch.path() / "absent.key", false)
                     .has_value());
    EXPECT_FALSE(fs::exists(scratch.path() / "absent.der")) << "nothing made for a given pair";
    EXPECT_THAT(log.lines(), ElementsAre(ContainsRegex("^ERROR: The certificate .*absent.der "
                                                       "cannot be opened")));
}

} // namespace
