/*
 * Checks how CheckSettings reads its file: which lines count, which values are accepted, what
 * falls back to a default and which warnings are logged. The table runs each content through a
 * real file in a scratch directory; the tests after it cover a missing file, a directory in the
 * file's place and the names named() answers to. A CapturedLog is set up before each read, so a
 * warning too many fails a test just as a missing one does.
 */
#include "check/CheckSettings.h"
#include "testkit/CapturedLog.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using check::CheckSettings;
using testing::ElementsAreArray;

struct Case {
    std::string name;
    std::string content;
    // The values in force after the read, defaults included, not what the file says.
    unsigned wait;
    std::string onFailure;
    // Each after "WARNING: ", with FILE for the settings file's path.
    std::vector<std::string> warnings;
};

class CheckSettingsTest : public testing::TestWithParam<Case> {
protected:
    // The fixture is built anew for every case, so no case sees the file of another.
    testkit::ScratchDirectory scratch{"check-settings"};
};

// The search goes on behind the inserted path, so a path that itself contains "FILE" is not
// replaced again and the loop ends.
std::string replaceFile(std::string text, const std::string& file) {
    const std::string placeholder = "FILE";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + file.size())) {
        text.replace(at, placeholder.size(), file);
    }
    return text;
}

TEST_P(CheckSettingsTest, ReadsTheFileAsTheHookDoes) {
    const Case& c = GetParam();
    const std::filesystem::path file = scratch.path() / "pre-update";
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before it is read.
    std::ofstream(file) << c.content;
    // Has to exist before the read, or its warnings would go uncaught.
    const testkit::CapturedLog log;
    const CheckSettings settings = CheckSettings::read(file);
    EXPECT_EQ(settings.waitSeconds(), c.wait);
    EXPECT_EQ(settings.onFailure(), c.onFailure);
    // named() gives the value in force as text, not the file's spelling: for "0086400" it is
    // "86400".
    EXPECT_EQ(settings.named("wait"), std::to_string(c.wait));
    EXPECT_EQ(settings.named("on-failure"), c.onFailure);
    std::vector<std::string> expected;
    for (const std::string& warning : c.warnings) {
        expected.push_back("WARNING: " + replaceFile(warning, file.string()));
    }
    // Compares whole lines and their order; a case without warnings demands an empty log.
    EXPECT_THAT(log.lines(), ElementsAreArray(expected));
}

// 300 and rollback are the defaults, and a refused or empty value falls back to them. 86400 is the
// last wait accepted, 86401 the first refused. Leading zeros do not count against a number:
// sixteen digits that amount to 1 pass. When a name is set twice the later line wins. The hook's
// own settings are passed over in silence, so PRE_UPDATE_ON_FAILURE=warn leaves on-failure at
// rollback, whereas PATH, blanks around the '=', text after the value, stray quotes and a carriage
// return each earn a warning with the line's number, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSettingsTest,
    testing::Values(
        Case{"Empty", "", 300, "rollback", {}},
        Case{"ShippedFileWithTheHooksSettings",
             "# comment\n\n  #PRE_UPDATE_CHECK_WAIT=1\nPRE_UPDATE_ATTEMPTS=4\nPRE_UPDATE_KEEP=2\n"
             "PRE_UPDATE_PAUSE=1\nPRE_UPDATE_TIME_LIMIT=60\nPRE_UPDATE_ON_FAILURE=warn\n",
             300,
             "rollback",
             {}},
        Case{"BothSet",
             "PRE_UPDATE_CHECK_WAIT=60\nPRE_UPDATE_CHECK_ON_FAILURE=warn\n",
             60,
             "warn",
             {}},
        Case{"QuotedAndBlanksAround",
             " \tPRE_UPDATE_CHECK_WAIT='0' \t\n\tPRE_UPDATE_CHECK_ON_FAILURE=\"rollback\"",
             0,
             "rollback",
             {}},
        Case{"LastLineWithoutEndCounts",
             "PRE_UPDATE_CHECK_WAIT=1\nPRE_UPDATE_CHECK_WAIT=2",
             2,
             "rollback",
             {}},
        Case{"LeadingZerosAreDecimal", "PRE_UPDATE_CHECK_WAIT=0086400\n", 86400, "rollback", {}},
        Case{"EmptyValuesDefault",
             "PRE_UPDATE_CHECK_WAIT=\nPRE_UPDATE_CHECK_ON_FAILURE=''\n",
             300,
             "rollback",
             {}},
        Case{"OutOfRange",
             "PRE_UPDATE_CHECK_WAIT=86401\n",
             300,
             "rollback",
             {"PRE_UPDATE_CHECK_WAIT='86401' in FILE is not a whole number from 0 to 86400; "
              "using 300"}},
        Case{"ManyLeadingZeros", "PRE_UPDATE_CHECK_WAIT=0000000000000001\n", 1, "rollback", {}},
        Case{"TenDigits",
             "PRE_UPDATE_CHECK_WAIT=1000000000\n",
             300,
             "rollback",
             {"PRE_UPDATE_CHECK_WAIT='1000000000' in FILE is not a whole number from 0 to 86400; "
              "using 300"}},
        Case{"NotANumber",
             "PRE_UPDATE_CHECK_WAIT=-1\nPRE_UPDATE_CHECK_ON_FAILURE=stop\n",
             300,
             "rollback",
             {"PRE_UPDATE_CHECK_WAIT='-1' in FILE is not a whole number from 0 to 86400; using 300",
              "PRE_UPDATE_CHECK_ON_FAILURE='stop' in FILE is neither rollback nor warn; using "
              "rollback"}},
        Case{"NotSettings",
             "PRE_UPDATE_CHECK_WAIT=1; exit 0\nPRE_UPDATE_CHECK_WAIT=$(touch /x)\n"
             "PRE_UPDATE_CHECK_WAIT\nPATH=/nowhere\nPRE_UPDATE_CHECK_WAIT = 5\n"
             "PRE_UPDATE_CHECK_ON_FAILURE=\"warn`x`\"\nPRE_UPDATE_CHECK_ON_FAILURE='a'b'\n",
             300,
             "rollback",
             {"line 1 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_WAIT=1; exit 0",
              "line 2 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_WAIT=$(touch /x)",
              "line 3 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_WAIT",
              "line 4 of FILE is not a setting and is ignored: PATH=/nowhere",
              "line 5 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_WAIT = 5",
              "line 6 of FILE is not a setting and is ignored: "
              "PRE_UPDATE_CHECK_ON_FAILURE=\"warn`x`\"",
              "line 7 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_ON_FAILURE='a'b'"}},
        Case{"CarriageReturnIsNoSetting",
             "PRE_UPDATE_CHECK_WAIT=5\r\n",
             300,
             "rollback",
             {"line 1 of FILE is not a setting and is ignored: PRE_UPDATE_CHECK_WAIT=5\r"}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Having no file is an ordinary state, unlike a file that cannot be read, so the log must stay
// empty.
TEST(CheckSettingsFileTest, MissingFileGivesTheDefaultsSilently) {
    const testkit::ScratchDirectory scratch("check-settings");
    const testkit::CapturedLog log;
    const CheckSettings settings = CheckSettings::read(scratch.path() / "absent");
    EXPECT_EQ(settings.waitSeconds(), CheckSettings::DefaultWait);
    EXPECT_EQ(settings.onFailure(), "rollback");
    EXPECT_EQ(log.str(), "");
}

// The scratch directory itself is passed as the file. It exists but holds no lines to read, which
// must give exactly one warning and still usable settings.
TEST(CheckSettingsFileTest, DirectoryInItsPlaceGivesTheDefaultsWithAWarning) {
    const testkit::ScratchDirectory scratch("check-settings");
    const testkit::CapturedLog log;
    const CheckSettings settings = CheckSettings::read(scratch.path());
    EXPECT_EQ(settings.waitSeconds(), CheckSettings::DefaultWait);
    EXPECT_THAT(log.lines(), ElementsAreArray({"WARNING: " + scratch.path().string() +
                                               " could not be read as settings; using the "
                                               "defaults"}));
}

// named() goes by the short names "wait" and "on-failure"; the variable name used in the file is
// not one of them. An unknown name gives nullopt, not an empty text.
TEST(CheckSettingsFileTest, OnlyTheTwoNamesHaveAValue) {
    const CheckSettings settings;
    EXPECT_EQ(settings.named("PRE_UPDATE_CHECK_WAIT"), std::nullopt);
    EXPECT_EQ(settings.named("keep"), std::nullopt);
    EXPECT_EQ(settings.named(""), std::nullopt);
}

} // namespace
