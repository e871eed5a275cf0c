/*
 * Checks that util::DeviceText writes any text as one line of limited length, by streaming each
 * case and comparing the whole output. Printable text and valid UTF-8 pass unchanged. Line feed,
 * carriage return, tab and backslash get short escapes, while other control characters and invalid
 * bytes become \x and two hex digits per byte.
 */
#include "util/DeviceText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// name becomes part of the test's name, so it must be unique and made of letters and digits.
struct EscapeCase {
    std::string name;
    std::string text;
    std::string logged;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EscapeCase.
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceTextTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(DeviceTextTest, WritesOneLineOfPrintableText) {
    std::ostringstream line;
    line << util::DeviceText(GetParam().text);
    EXPECT_EQ(line.str(), GetParam().logged);
}

using namespace std::string_literals;

// The limit of 200 counts bytes written, not read: 199 letters and a line feed are 200 bytes, but
// the feed is written as two, so it is dropped whole. The suffix gives the input's length, as in
// 991 + 12 = 1003. Where a literal is split before "b", the split keeps b from being read as
// another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceTextTest,
    testing::Values(
        EscapeCase{"PlainPath", "Device/Measurements/IG1/Energies/Base/WP",
                   "Device/Measurements/IG1/Energies/Base/WP"},
        EscapeCase{"ForgedRecord", "Device/X\nINFO: forged", "Device/X\\nINFO: forged"},
        EscapeCase{"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
        EscapeCase{"TerminalEscape", "\x1b[31mred", "\\x1b[31mred"},
        EscapeCase{"BackspaceAndDelete", "ab\bc\x7f", "ab\\x08c\\x7f"},
        EscapeCase{"NulInside", "a\0b"s, "a\\x00b"},
        // The escape character itself is escaped, so an escaped form cannot be forged either.
        EscapeCase{"Backslash", "a\\nb", "a\\\\nb"},
        EscapeCase{"ValidUtf8Kept", "Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x94\x8c",
                   "Z\xc3\xa4hler \xe2\x82\xac \xf0\x9f\x94\x8c"},
        EscapeCase{"C1ControlNextLine",
                   "a\xc2\x85"
                   "b",
                   "a\\xc2\\x85b"},
        EscapeCase{"InvalidBytes", "\xff\xfe", "\\xff\\xfe"},
        EscapeCase{"TruncatedSequenceAtEnd", "ab\xe2\x82", "ab\\xe2\\x82"},
        EscapeCase{"TruncatedSequenceInside", "\xe2\x82z", "\\xe2\\x82z"},
        EscapeCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"AboveUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"Empty", "", ""},
        EscapeCase{"AtTheLimit", std::string(200, 'a'), std::string(200, 'a')},
        // logger cuts a line into records every kilobyte; a long path must not place a forged
        // record at the cut.
        EscapeCase{"LongTextIsCut", std::string(991, 'A') + "INFO: forged",
                   std::string(200, 'A') + "...(1003 bytes)"},
        EscapeCase{"CutNeverSplitsAnEscape", std::string(199, 'a') + "\n",
                   std::string(199, 'a') + "...(200 bytes)"},
        EscapeCase{"CutNeverSplitsACharacter", std::string(199, 'a') + "\xc3\xa4",
                   std::string(199, 'a') + "...(201 bytes)"}),
    [](const auto& info) { return info.param.name; });

} // namespace
