/*
 * Checks how a browse path is turned into a module number and a key, or refused. Both tests fill a
 * table of cases and pass it to expectDerivations(), which compares the address and the exact text
 * written to stdout. The first table covers the forms a path can take, the second repeats the
 * number rules with digit strings of 100000 characters and more.
 */
#include "app/CounterAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string path;
    // Empty when the path must be refused; line then tells a silent refusal from a reported one.
    std::optional<app::CounterAddress> expected;
    std::string line; // what the derivation writes, if anything
};

void expectDerivations(const std::vector<Case>& cases) {
    const std::regex pattern = app::CounterAddress::compileModulePattern();
    for (const Case& c : cases) {
        // Some paths exceed 100000 characters, so the trace shows the first 80 and the length,
        // which helps to tell apart cases that begin alike.
        SCOPED_TRACE(c.path.substr(0, 80) + " (" + std::to_string(c.path.size()) + " chars)");
        // Only the derivation runs under capture. The text is compared even when none is expected,
        // so a stray message fails the case.
        testing::internal::CaptureStdout();
        const auto address = app::CounterAddress::fromBrowsePath(c.path, pattern);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Leaves the function on a mismatch, skipping the remaining cases; past this line an
        // address implies an expected one, so dereferencing both is valid.
        ASSERT_EQ(address.has_value(), c.expected.has_value());
        if (address) {
            EXPECT_EQ(address->root, c.expected->root);
            EXPECT_EQ(address->key, c.expected->key);
        }
    }
}

TEST(CounterAddress, DerivesModuleAndKeyFromBrowsePath) {
    const std::string wp = "Measurements/IG1/I1/Energies/Base/WP";
    // The number is read as an int and kept modulo 65536: 70000 gives 70000 - 65536 = 4464, 65536
    // gives 0, and 2147483647, the largest int, gives 65535. One more is out of range for stoi,
    // which is reported and refused. A path under Device/Modules that lacks a proper number or the
    // "Measurements" part is refused silently.
    const std::vector<Case> cases = {
        {"Device/Measurements/IG1/I4/Energies/Base/WP",
         app::CounterAddress{0, "Device/Measurements/IG1/I4/Energies/Base/WP"}, ""},
        {"Device/Modules/Module2/" + wp, app::CounterAddress{2, wp}, ""},
        {"Device/Modules/Module007/" + wp, app::CounterAddress{7, wp}, ""},
        {"Device/Modules/Module70000/" + wp, app::CounterAddress{4464, wp}, ""},
        {"Device/Modules/Module65536/" + wp, app::CounterAddress{0, wp}, ""},
        {"Device/Modules/Module2147483647/" + wp, app::CounterAddress{65535, wp}, ""},
        {"Device/Modules/Module2/MeasurementsX/IG1", app::CounterAddress{2, "MeasurementsX/IG1"},
         ""},
        // Whatever follows the first "Measurements" is the key, also a second module segment.
        {"Device/Modules/Module2/Measurements/Device/Modules/Module3/Measurements/IG1",
         app::CounterAddress{2, "Measurements/Device/Modules/Module3/Measurements/IG1"}, ""},
        {"Device/Modules/Module/" + wp, std::nullopt, ""},
        {"X/Device/Modules/Module2/" + wp, std::nullopt, ""},
        {"Device/Modules/Module3/Status", std::nullopt, ""},
        {"Device/Modules/Module-1/" + wp, std::nullopt, ""},
        {"Device/Modules/Module99999999999/Measurements/IG1", std::nullopt,
         "ERROR: std::out_of_range::what(): stoi\n"},
        {"Device/Modules/Module2147483648/" + wp, std::nullopt,
         "ERROR: std::out_of_range::what(): stoi\n"},
        // Outside the modules tree the whole path is the key, whatever it holds.
        {"", app::CounterAddress{0, ""}, ""},
        {"Device/Module/Module2/" + wp, app::CounterAddress{0, "Device/Module/Module2/" + wp}, ""},
    };
    expectDerivations(cases);
}

// The regular-expression engine matches a repetition recursively, a stack frame per character: a
// device listing a module number of some ten thousand digits used to overflow the stack.
TEST(CounterAddress, ModuleNumbersOfAnyLengthAreFiledLikeShortOnes) {
    const std::string wp = "Measurements/IG1/I1/Energies/Base/WP";
    // Long enough to exhaust the stack if the digits were matched with one frame per character.
    const std::string zeros(100000, '0');
    const std::string outOfRange = "ERROR: std::out_of_range::what(): stoi\n";
    // The value decides and not the length: leading zeros before 7 still give 7 and zeros alone
    // give 0, while a 1 followed by the zeros is out of range. The last case puts the long run in
    // the key, which must come back uncut.
    const std::vector<Case> cases = {
        {"Device/Modules/Module" + zeros + "7/" + wp, app::CounterAddress{7, wp}, ""},
        {"Device/Modules/Module" + zeros + "/" + wp, app::CounterAddress{0, wp}, ""},
        {"Device/Modules/Module" + zeros + "2147483647/" + wp, app::CounterAddress{65535, wp}, ""},
        {"Device/Modules/Module" + zeros + "2147483648/" + wp, std::nullopt, outOfRange},
        {"Device/Modules/Module1" + zeros + "/" + wp, std::nullopt, outOfRange},
        {"Device/Modules/Module" + std::string(100000, '9') + "/" + wp, std::nullopt, outOfRange},
        {"Device/Modules/Module" + zeros + "/Status", std::nullopt, ""},
        {"Device/Modules/Module" + zeros, std::nullopt, ""},
        {"Device/Modules/Module7/" + wp + zeros, app::CounterAddress{7, wp + zeros}, ""},
    };
    expectDerivations(cases);
}

} // namespace
