/*
 * Checks how a browse path is split into a module number and a counter key. Each test is a table
 * of paths with the expected result and the exact text logged, and one helper runs the tables. The
 * tables cover ordinary paths, malformed module segments, and numbers or keys of extreme length.
 * Three outcomes are told apart: an address, no address without a log line, and no address with an
 * out-of-range line.
 */
#include "filing/CounterAddress.h"

#include "testkit/CapturedLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The expected address: the module number reduced to 16 bits, and the key used to look up the
// counter.
struct Filed {
    std::uint16_t root;
    std::string key;
};

// An expected value of none means that the path is not filed; the line then tells a silent skip
// from a number that is too large.
struct Case {
    std::string path;
    std::optional<Filed> expected;
    std::string line; // what the derivation writes, if anything
};

// Ends in a line break because it is compared with the whole captured text, not with a single
// line.
const std::string OutOfRange = "ERROR: std::out_of_range::what(): stoi\n";

void expectDerivations(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Names the failing case. The path is cut to 80 characters because some have 100000
        // digits; the length tells such cases apart.
        SCOPED_TRACE(c.path.substr(0, 80) + " (" + std::to_string(c.path.size()) + " chars)");
        // A new capture for each case, so that a line written for one path is not counted against
        // the next.
        const testkit::CapturedLog log;
        const auto address = filing::CounterAddress::fromBrowsePath(c.path);
        EXPECT_EQ(log.str(), c.line);
        // A mismatch leaves the helper, so the remaining cases are not run. Once it passes, an
        // address that is present has an expected one to compare with, so reading c.expected below
        // is valid.
        ASSERT_EQ(address.has_value(), c.expected.has_value());
        if (address) {
            EXPECT_EQ(address->root, c.expected->root);
            EXPECT_EQ(address->key, c.expected->key);
        }
    }
}

TEST(CounterAddress, DerivesModuleAndKeyFromBrowsePath) {
    const std::string wp = "Measurements/IG1/I1/Energies/Base/WP";
    // The number is read as an int and then cut to 16 bits: 70000 gives 4464, 65536 gives 0 and
    // 2147483647 gives 65535. One more, 2147483648, no longer fits an int and is refused with a
    // line. A missing number or a minus sign does not match at all and is skipped without one.
    const std::vector<Case> cases = {
        {"Device/Measurements/IG1/I4/Energies/Base/WP",
         Filed{0, "Device/Measurements/IG1/I4/Energies/Base/WP"}, ""},
        {"Device/Modules/Module2/" + wp, Filed{2, wp}, ""},
        {"Device/Modules/Module007/" + wp, Filed{7, wp}, ""},
        {"Device/Modules/Module70000/" + wp, Filed{4464, wp}, ""},
        {"Device/Modules/Module65536/" + wp, Filed{0, wp}, ""},
        {"Device/Modules/Module2147483647/" + wp, Filed{65535, wp}, ""},
        {"Device/Modules/Module2/MeasurementsX/IG1", Filed{2, "MeasurementsX/IG1"}, ""},
        // Whatever follows the first "Measurements" is the key, also a second module segment.
        {"Device/Modules/Module2/Measurements/Device/Modules/Module3/Measurements/IG1",
         Filed{2, "Measurements/Device/Modules/Module3/Measurements/IG1"}, ""},
        {"Device/Modules/Module/" + wp, std::nullopt, ""},
        {"X/Device/Modules/Module2/" + wp, std::nullopt, ""},
        {"Device/Modules/Module3/Status", std::nullopt, ""},
        {"Device/Modules/Module-1/" + wp, std::nullopt, ""},
        {"Device/Modules/Module99999999999/Measurements/IG1", std::nullopt, OutOfRange},
        {"Device/Modules/Module2147483648/" + wp, std::nullopt, OutOfRange},
        // Outside the modules tree the whole path is the key, whatever it holds.
        {"", Filed{0, ""}, ""},
        {"Device/Module/Module2/" + wp, Filed{0, "Device/Module/Module2/" + wp}, ""},
    };
    expectDerivations(cases);
}

// Where reading the module segment by hand goes wrong: the exact extent of each part, numbers that
// wrap in a wider or unsigned type, signs and spaces a number parser would accept, digits beyond
// ASCII, a match after a line break, and bytes that end a C string.
TEST(CounterAddress, ModuleSegmentIsReadExactly) {
    const std::string wp = "Measurements/IG1/I1/Energies/Base/WP";
    // 4294967298 is 2^32 + 2 and 18446744073709551618 is 2^64 + 2: arithmetic that wraps would
    // file both under module 2, so they must be refused. The length 24 given to the strings with a
    // zero byte counts that byte; without it the string would end there. A zero byte inside the
    // key is kept, and one before "/Modules" puts the path outside the modules tree, so the whole
    // path is its key.
    const std::vector<Case> cases = {
        {"Device/Modules/Module0/" + wp, Filed{0, wp}, ""},
        {"Device/Modules/Module65535/" + wp, Filed{65535, wp}, ""},
        {"Device/Modules/Module65537/" + wp, Filed{1, wp}, ""},
        {"Device/Modules/Module4294967296/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module4294967298/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module18446744073709551618/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module000000002147483648/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module2/Measurements", Filed{2, "Measurements"}, ""},
        {"Device/Modules/Module2/Measurement", std::nullopt, ""},
        {"Device/Modules/Module2/", std::nullopt, ""},
        {"Device/Modules/Module2", std::nullopt, ""},
        {"Device/Modules/Module", std::nullopt, ""},
        {"Device/Modules", std::nullopt, ""},
        {"Device/Modules/Module2Measurements/IG1", std::nullopt, ""},
        {"Device/Modules/Module2//" + wp, std::nullopt, ""},
        {"Device/Modules/Module2/Status/" + wp, std::nullopt, ""},
        {"Device/Modules/Module2/measurements/IG1", std::nullopt, ""},
        {"Device/Modules/Module+2/" + wp, std::nullopt, ""},
        {"Device/Modules/Module 2/" + wp, std::nullopt, ""},
        {"Device/Modules/Module0x1F/" + wp, std::nullopt, ""},
        {"Device/Modules/Module\xef\xbc\x92/" + wp, std::nullopt, ""},
        {"Device/Modules/Module\xd9\xa2/" + wp, std::nullopt, ""},
        {"Device/ModulesModule2/" + wp, std::nullopt, ""},
        {"Device/Modules/module2/" + wp, std::nullopt, ""},
        {"X\nDevice/Modules/Module2/" + wp, std::nullopt, ""},
        {std::string("Device/Modules/Module2\0/", 24) + wp, std::nullopt, ""},
        {"Device/Modules/Module2/" + wp + std::string("\0X", 2),
         Filed{2, wp + std::string("\0X", 2)}, ""},
        {std::string("Device\0/Modules/Module2/", 24) + wp,
         Filed{0, std::string("Device\0/Modules/Module2/", 24) + wp}, ""},
        {"device/modules/module2/" + wp, Filed{0, "device/modules/module2/" + wp}, ""},
    };
    expectDerivations(cases);
}

// The regular-expression engine matches a repetition recursively, a stack frame per character: a
// device listing a module number of some ten thousand digits used to overflow the stack.
TEST(CounterAddress, ModuleNumbersOfAnyLengthAreFiledLikeShortOnes) {
    const std::string wp = "Measurements/IG1/I1/Energies/Base/WP";
    const std::string zeros(100000, '0');
    // Leading zeros do not change the value, so 100000 of them before 2147483647 still give 65535,
    // and before 2147483648 still give the out-of-range line. Zeros after a 1 make a huge number
    // instead. The last case puts the length into the key, which must come back complete.
    const std::vector<Case> cases = {
        {"Device/Modules/Module" + zeros + "7/" + wp, Filed{7, wp}, ""},
        {"Device/Modules/Module" + zeros + "/" + wp, Filed{0, wp}, ""},
        {"Device/Modules/Module" + zeros + "2147483647/" + wp, Filed{65535, wp}, ""},
        {"Device/Modules/Module" + zeros + "2147483648/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module1" + zeros + "/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module" + std::string(100000, '9') + "/" + wp, std::nullopt, OutOfRange},
        {"Device/Modules/Module" + zeros + "/Status", std::nullopt, ""},
        {"Device/Modules/Module" + zeros, std::nullopt, ""},
        {"Device/Modules/Module7/" + wp + zeros, Filed{7, wp + zeros}, ""},
    };
    expectDerivations(cases);
}

} // namespace
