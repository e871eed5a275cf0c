/*
 * Checks which lines of a settings file SettingsFile::read takes as settings and which it ignores
 * with a warning. Each case is written to a scratch file and read while the log is captured; then
 * every known name is looked up, and the warnings are compared as a whole. Looking up all names,
 * not just the expected ones, also catches a value that turns up under the wrong name. What a
 * value means plays no part here: the cases look at names, quoting, line endings and repeated
 * names.
 */
#include "settings/SettingsFile.h"
#include "testkit/CapturedLog.h"
#include "testkit/FileContent.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using settings::SettingsFile;
using testing::ElementsAreArray;

// Written out here, not taken from the reader: the hook's names, the check's and the session's.
const std::vector<std::string> EveryName{"PRE_UPDATE_ATTEMPTS",           "PRE_UPDATE_PAUSE",
                                         "PRE_UPDATE_TIME_LIMIT",         "PRE_UPDATE_KEEP",
                                         "PRE_UPDATE_ON_FAILURE",         "PRE_UPDATE_CHECK_WAIT",
                                         "PRE_UPDATE_CHECK_ON_FAILURE",   "PRE_UPDATE_SECURITY",
                                         "PRE_UPDATE_DEVICE_CERTIFICATE", "PRE_UPDATE_USER",
                                         "PRE_UPDATE_PASSWORD_FILE",      "PRE_UPDATE_CERTIFICATE",
                                         "PRE_UPDATE_PRIVATE_KEY"};

// A line for every name, each with a value of its own.
std::string everyNameOnce() {
    std::string text;
    for (std::size_t i = 0; i < EveryName.size(); ++i) {
        // The index makes each value unique, so two names mixed up by the reader would show:
        // PRE_UPDATE_ATTEMPTS gets /etc/value-0 and PRE_UPDATE_PRIVATE_KEY, the thirteenth,
        // /etc/value-12.
        text += EveryName[i] + "=/etc/value-" + std::to_string(i) + "\n";
    }
    return text;
}

// The expectation that belongs to everyNameOnce(). Both must build the value in the same way, or
// the case that pairs them fails.
std::map<std::string, std::string> everyNameValues() {
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < EveryName.size(); ++i) {
        values[EveryName[i]] = "/etc/value-" + std::to_string(i);
    }
    return values;
}

// A name mapped to an empty string differs from a name left out: the first must be read as an
// empty value, the second as no value at all.
struct Case {
    std::string name;
    std::string content;
    // The names with a value; every other name of EveryName must have none.
    std::map<std::string, std::string> values;
    // The ignored lines by number and text, as the warnings name them.
    std::vector<std::pair<unsigned, std::string>> ignored;
};

// Lets GoogleTest show the case by its name in messages.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class SettingsFileTest : public testing::TestWithParam<Case> {
protected:
    // Declared before file, whose initialiser calls scratch.path(); swapping the two would use the
    // directory object before it is constructed.
    const testkit::ScratchDirectory scratch{"settings-file"};
    const std::filesystem::path file = scratch.path() / "pre-update";
};

TEST_P(SettingsFileTest, ReadsTheLinesTheHookAcceptsAndWarnsAboutTheRest) {
    const Case& c = GetParam();
    testkit::writeFile(file, c.content);
    // Capturing starts before the read, since it is the read that warns about ignored lines.
    const testkit::CapturedLog log;
    const SettingsFile settings = SettingsFile::read(file);
    // The loop runs over EveryName and not over c.values, so a name used in a case but absent from
    // EveryName would go unchecked.
    for (const std::string& name : EveryName) {
        const auto expected = c.values.find(name);
        if (expected == c.values.end()) {
            // No value is std::nullopt; a setting such as PRE_UPDATE_PRIVATE_KEY='' must instead
            // give an empty string and takes the other branch.
            EXPECT_EQ(settings.value(name), std::nullopt) << name;
        } else {
            EXPECT_EQ(settings.value(name), expected->second) << name;
        }
    }
    std::vector<std::string> warnings;
    for (const auto& [number, text] : c.ignored) {
        // Numbers count from 1, and the text is the raw line without its newline: quotes stay, and
        // so does a trailing carriage return, as in PRE_UPDATE_SECURITY=sign followed by \r.
        warnings.push_back("WARNING: line " + std::to_string(number) + " of " + file.string() +
                           " is not a setting and is ignored: " + text);
    }
    // Exact in number and order, so warnings must follow the order of the file, and a case with
    // nothing ignored demands a silent log.
    EXPECT_THAT(log.lines(), ElementsAreArray(warnings));
}

// Names must match exactly: wrong case, a leading export, a space before the equals sign or no
// equals sign at all makes a line ignored. A tab before the name and spaces after the closing
// quote are accepted. An ignored line does not clear an earlier good one, so PRE_UPDATE_USER stays
// meter through eight bad lines. A later good line does replace it, even with an empty value:
// first, second, '' ends as an empty string. The final line of that case has no newline and must
// still be read.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsFileTest,
    testing::Values(
        Case{"EveryNameIsReadSilently", everyNameOnce(), everyNameValues(), {}},
        Case{"QuotesAreTakenOffAndSingleQuotesKeepADollar",
             "PRE_UPDATE_USER='meter one'\n"
             "\tPRE_UPDATE_PASSWORD_FILE=\"/etc/pre update/password\"  \n"
             "PRE_UPDATE_CERTIFICATE='$HOME/cert.der'\n"
             "PRE_UPDATE_PRIVATE_KEY=''\n",
             {{"PRE_UPDATE_USER", "meter one"},
              {"PRE_UPDATE_PASSWORD_FILE", "/etc/pre update/password"},
              {"PRE_UPDATE_CERTIFICATE", "$HOME/cert.der"},
              {"PRE_UPDATE_PRIVATE_KEY", ""}},
             {}},
        Case{"UnknownNamesAreIgnored",
             "PRE_UPDATE_SECURTY=sign\npre_update_user=meter\nPRE_UPDATE_USERS=meter\n"
             "export PRE_UPDATE_USER=meter\nPRE_UPDATE_USER =meter\nPRE_UPDATE_SECURITY\n",
             {},
             {{1, "PRE_UPDATE_SECURTY=sign"},
              {2, "pre_update_user=meter"},
              {3, "PRE_UPDATE_USERS=meter"},
              {4, "export PRE_UPDATE_USER=meter"},
              {5, "PRE_UPDATE_USER =meter"},
              {6, "PRE_UPDATE_SECURITY"}}},
        // An earlier good line of the name shows that a bad one changes nothing.
        Case{"ValuesAShellWouldExpandAreIgnored",
             "PRE_UPDATE_USER=meter\nPRE_UPDATE_USER=$LOGNAME\nPRE_UPDATE_USER=\"$(id -un)\"\n"
             "PRE_UPDATE_USER=\"`id -un`\"\nPRE_UPDATE_USER=~root\nPRE_UPDATE_USER=me*\n"
             "PRE_UPDATE_USER=meter two\nPRE_UPDATE_USER=\"a\\\\b\"\nPRE_UPDATE_USER=a;b\n",
             {{"PRE_UPDATE_USER", "meter"}},
             {{2, "PRE_UPDATE_USER=$LOGNAME"},
              {3, "PRE_UPDATE_USER=\"$(id -un)\""},
              {4, "PRE_UPDATE_USER=\"`id -un`\""},
              {5, "PRE_UPDATE_USER=~root"},
              {6, "PRE_UPDATE_USER=me*"},
              {7, "PRE_UPDATE_USER=meter two"},
              {8, "PRE_UPDATE_USER=\"a\\\\b\""},
              {9, "PRE_UPDATE_USER=a;b"}}},
        Case{"AQuoteInsideItsQuotesIsIgnored",
             "PRE_UPDATE_PASSWORD_FILE=/etc/pw\nPRE_UPDATE_PASSWORD_FILE='/etc/a'b'\n"
             "PRE_UPDATE_PASSWORD_FILE=\"/etc/a\"b\"\nPRE_UPDATE_PASSWORD_FILE='/etc/a\n"
             "PRE_UPDATE_PASSWORD_FILE=\"/etc/a'\nPRE_UPDATE_PASSWORD_FILE='\n",
             {{"PRE_UPDATE_PASSWORD_FILE", "/etc/pw"}},
             {{2, "PRE_UPDATE_PASSWORD_FILE='/etc/a'b'"},
              {3, "PRE_UPDATE_PASSWORD_FILE=\"/etc/a\"b\""},
              {4, "PRE_UPDATE_PASSWORD_FILE='/etc/a"},
              {5, "PRE_UPDATE_PASSWORD_FILE=\"/etc/a'"},
              {6, "PRE_UPDATE_PASSWORD_FILE='"}}},
        Case{"ACarriageReturnAtTheEndIsIgnored",
             "PRE_UPDATE_SECURITY=none\nPRE_UPDATE_SECURITY=sign\r\n"
             "PRE_UPDATE_CERTIFICATE='/etc/c.der'\r\nPRE_UPDATE_PRIVATE_KEY=\"/etc/k.der\"\r\n",
             {{"PRE_UPDATE_SECURITY", "none"}},
             {{2, "PRE_UPDATE_SECURITY=sign\r"},
              {3, "PRE_UPDATE_CERTIFICATE='/etc/c.der'\r"},
              {4, "PRE_UPDATE_PRIVATE_KEY=\"/etc/k.der\"\r"}}},
        Case{"TheLastLineOfANameWins",
             "PRE_UPDATE_SECURITY=sign\nPRE_UPDATE_USER=first\nPRE_UPDATE_SECURITY=none\n"
             "PRE_UPDATE_USER=second\nPRE_UPDATE_USER=''\nPRE_UPDATE_SECURITY='sign-encrypt'",
             {{"PRE_UPDATE_SECURITY", "sign-encrypt"}, {"PRE_UPDATE_USER", ""}},
             {}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
