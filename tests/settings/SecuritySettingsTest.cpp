/*
 * Checks how the text of a settings file becomes a SecuritySettings, and what is logged on the
 * way. Each case is written to a file in a scratch directory, read with SettingsFile::read and
 * handed to SecuritySettings::from; then the resulting fields and the complete log are compared
 * with the case. The cases come from cases(), which starts from the defaults in Case and changes
 * just the fields a given text should affect, so a field a case does not mention is still checked
 * against its default.
 */
#include "settings/SecuritySettings.h"
#include "testkit/CapturedLog.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using settings::SecuritySettings;
using Mode = SecuritySettings::Mode;
using testing::ElementsAreArray;

// Written out as literals, so a default path that changes in the settings code fails the cases
// that expect the default pair.
constexpr const char* DefaultCertificate = "/var/lib/pre-update/certificate.der";
constexpr const char* DefaultKey = "/var/lib/pre-update/private-key.der";

// The initialisers describe the result for a file that sets nothing. An optional left empty means
// that the setting must be unset, not that it goes unchecked.
struct Case {
    std::string name;
    std::string content;
    Mode mode = Mode::Auto;
    std::optional<std::string> deviceCertificate;
    std::optional<std::string> user;
    std::optional<std::string> passwordFile;
    std::string certificate = DefaultCertificate;
    std::string privateKey = DefaultKey;
    // Stays true unless the file names both a certificate and a key; half a pair leaves it true.
    bool defaultIdentity = true;
    // False where just one of user and password file has a value. Half a certificate pair does not
    // clear it.
    bool usable = true;
    // Whole lines, with <file> for the settings file's path.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name in its messages
// instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string withFile(std::string text, const std::string& file) {
    if (const std::size_t at = text.find("<file>"); at != std::string::npos) {
        text.replace(at, 6, file);
    }
    return text;
}

// Makes an optional path comparable with the optional strings in Case and keeps an unset path
// distinct from an empty one.
std::optional<std::string> text(const std::optional<std::filesystem::path>& path) {
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

class SecuritySettingsTest : public testing::TestWithParam<Case> {
protected:
    // Must stay declared before file: members are initialised in declaration order, and file is
    // built from scratch.path().
    const testkit::ScratchDirectory scratch{"security-settings"};
    const std::filesystem::path file = scratch.path() / "pre-update";
};

TEST_P(SecuritySettingsTest, TakesTheSessionsSettingsOrSaysWhyNot) {
    const Case& c = GetParam();
    testkit::writeFile(file, c.content);
    // Has to exist before the file is read, because lines logged by the read and by from() are
    // both part of the expectation.
    const testkit::CapturedLog log;
    const SecuritySettings settings = SecuritySettings::from(settings::SettingsFile::read(file));
    EXPECT_EQ(settings.mode, c.mode) << static_cast<int>(settings.mode);
    EXPECT_EQ(text(settings.deviceCertificate), c.deviceCertificate);
    EXPECT_EQ(settings.user, c.user);
    EXPECT_EQ(text(settings.passwordFile), c.passwordFile);
    EXPECT_EQ(settings.certificate.string(), c.certificate);
    EXPECT_EQ(settings.privateKey.string(), c.privateKey);
    EXPECT_EQ(settings.defaultIdentity, c.defaultIdentity);
    EXPECT_EQ(settings.usable, c.usable);
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) {
        lines.push_back(withFile(line, file.string()));
    }
    // Compares number, order and full text, so a case without lines demands a silent log.
    EXPECT_THAT(log.lines(), ElementsAreArray(lines));
}

// On its own this expects the outcome of an empty file; whatever the content should change is set
// by the caller afterwards.
Case named(std::string name, std::string content) {
    Case c;
    c.name = std::move(name);
    c.content = std::move(content);
    return c;
}

// Takes and returns the case by value, so calls can be nested inside the initialiser list in
// cases().
Case withMode(Case c, Mode mode) {
    c.mode = mode;
    return c;
}

Case withLines(Case c, std::vector<std::string> lines) {
    c.lines = std::move(lines);
    return c;
}

std::vector<Case> cases() {
    const std::string unknownMode = "WARNING: PRE_UPDATE_SECURITY='encrypt' in <file> is none of "
                                    "auto, none, sign, sign-encrypt; using auto";
    const std::string loginApart =
        "ERROR: PRE_UPDATE_USER and PRE_UPDATE_PASSWORD_FILE in <file> go "
        "together; with one of them alone no session is opened";
    const std::string pairApart = "WARNING: PRE_UPDATE_CERTIFICATE and PRE_UPDATE_PRIVATE_KEY in "
                                  "<file> go together; using the pair in /var/lib/pre-update";
    // Empty values, quoted or not, must act like absent ones: the empty mode brings no
    // unknown-mode warning, and the empty user and password file bring no error about half a
    // login.
    std::vector<Case> all{
        named("NoSettingsAreTheSessionADeviceAlwaysHad", "# nothing\n"),
        named("EmptyValuesAreNoSettings",
              "PRE_UPDATE_SECURITY=\nPRE_UPDATE_DEVICE_CERTIFICATE=''\nPRE_UPDATE_USER=\n"
              "PRE_UPDATE_PASSWORD_FILE=\"\"\nPRE_UPDATE_CERTIFICATE=\nPRE_UPDATE_PRIVATE_KEY=\n"),
        named("Auto", "PRE_UPDATE_SECURITY=auto\n"),
        withMode(named("None", "PRE_UPDATE_SECURITY=none\n"), Mode::None),
        withMode(named("Sign", "PRE_UPDATE_SECURITY=sign\n"), Mode::Sign),
        withMode(named("SignEncrypt", "PRE_UPDATE_SECURITY='sign-encrypt'\n"),
                 Mode::SignAndEncrypt),
        withLines(named("UnknownModeIsAuto", "PRE_UPDATE_SECURITY=encrypt\n"), {unknownMode}),
        withLines(named("ModeNamesAreLowerCase", "PRE_UPDATE_SECURITY=Sign\n"),
                  {"WARNING: PRE_UPDATE_SECURITY='Sign' in <file> is none of auto, none, sign, "
                   "sign-encrypt; using auto"}),
    };

    // The pin wins over the mode: mode is left at Auto although the file says none, the
    // certificate is kept, and one warning tells of it.
    Case pinnedNone = named("NoneWithAPinnedCertificateIsAuto",
                            "PRE_UPDATE_SECURITY=none\nPRE_UPDATE_DEVICE_CERTIFICATE=/etc/x.der\n");
    pinnedNone.deviceCertificate = "/etc/x.der";
    pinnedNone.lines = {"WARNING: PRE_UPDATE_SECURITY=none in <file> is ignored: a pinned device "
                        "certificate needs a secure endpoint"};
    all.push_back(pinnedNone);

    // A pin together with a secure mode is no conflict, so both are taken and nothing is logged.
    Case pinnedSign = named("SignWithAPinnedCertificate",
                            "PRE_UPDATE_DEVICE_CERTIFICATE=/etc/x.der\nPRE_UPDATE_SECURITY=sign\n");
    pinnedSign.mode = Mode::Sign;
    pinnedSign.deviceCertificate = "/etc/x.der";
    all.push_back(pinnedSign);

    Case login =
        named("UserWithItsPasswordFile",
              "PRE_UPDATE_USER=meter\nPRE_UPDATE_PASSWORD_FILE=/etc/pre-update.password\n");
    login.user = "meter";
    login.passwordFile = "/etc/pre-update.password";
    all.push_back(login);

    // The user is still reported although the login is incomplete; usable is what tells the caller
    // to open no session.
    Case userAlone = named("UserWithoutPasswordFileOpensNoSession", "PRE_UPDATE_USER=meter\n");
    userAlone.user = "meter";
    userAlone.usable = false;
    userAlone.lines = {loginApart};
    all.push_back(userAlone);

    // An empty password file counts as a missing one: passwordFile stays unset and the error is
    // the same as for a user alone.
    Case userEmptyFile = named("UserWithAnEmptyPasswordFileOpensNoSession",
                               "PRE_UPDATE_USER=meter\nPRE_UPDATE_PASSWORD_FILE=''\n");
    userEmptyFile.user = "meter";
    userEmptyFile.usable = false;
    userEmptyFile.lines = {loginApart};
    all.push_back(userEmptyFile);

    Case fileAlone =
        named("PasswordFileWithoutUserOpensNoSession", "PRE_UPDATE_PASSWORD_FILE=/etc/x\n");
    fileAlone.passwordFile = "/etc/x";
    fileAlone.usable = false;
    fileAlone.lines = {loginApart};
    all.push_back(fileAlone);

    // Half a pair is dropped whole: /a appears nowhere in the result, both default paths stay, and
    // this is a warning that leaves the settings usable.
    Case certificateAlone =
        named("CertificateWithoutKeyKeepsTheDefaultPair", "PRE_UPDATE_CERTIFICATE=/a\n");
    certificateAlone.lines = {pairApart};
    all.push_back(certificateAlone);

    Case keyAlone =
        named("KeyWithoutCertificateKeepsTheDefaultPair", "PRE_UPDATE_PRIVATE_KEY=/b\n");
    keyAlone.lines = {pairApart};
    all.push_back(keyAlone);

    // The key comes first in the text, which shows that the pair is recognised whatever the order
    // of its lines.
    Case pair = named("CertificateAndKeyReplaceTheDefaultPair",
                      "PRE_UPDATE_PRIVATE_KEY=/b\nPRE_UPDATE_CERTIFICATE=/a\n");
    pair.certificate = "/a";
    pair.privateKey = "/b";
    pair.defaultIdentity = false;
    all.push_back(pair);

    Case everything = named("EverySettingAtOnce",
                            "PRE_UPDATE_SECURITY=sign-encrypt\n"
                            "PRE_UPDATE_DEVICE_CERTIFICATE=/etc/x.der\nPRE_UPDATE_USER=meter\n"
                            "PRE_UPDATE_PASSWORD_FILE=/etc/x\nPRE_UPDATE_CERTIFICATE=/a\n"
                            "PRE_UPDATE_PRIVATE_KEY=/b\n");
    everything.mode = Mode::SignAndEncrypt;
    everything.deviceCertificate = "/etc/x.der";
    everything.user = "meter";
    everything.passwordFile = "/etc/x";
    everything.certificate = "/a";
    everything.privateKey = "/b";
    everything.defaultIdentity = false;
    all.push_back(everything);

    // Each fault is said once, in the order the settings are taken.
    Case faults = named("EveryFaultHasItsLine", "PRE_UPDATE_PRIVATE_KEY=/b\nPRE_UPDATE_USER=meter\n"
                                                "PRE_UPDATE_SECURITY=encrypt\n");
    faults.user = "meter";
    faults.usable = false;
    // The text has the key first and the mode last, yet the expected order is mode, login, pair,
    // so the order of the lines in the file does not decide it. The lone key /b is not taken,
    // which is why privateKey keeps its default here.
    faults.lines = {unknownMode, loginApart, pairApart};
    all.push_back(faults);
    return all;
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Files, SecuritySettingsTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
