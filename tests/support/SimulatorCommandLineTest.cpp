/*
 * Checks that a list of arguments becomes the right simulator options and dump file, that an empty
 * list gives the defaults, and that unusable arguments throw std::invalid_argument.
 */
#include "sim/SimulatorCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 4294967295 is 2^32 - 1, the top of the seed's range, and both --fault names must end up in the
// set.
TEST(SimulatorCommandLineTest, ReadsEveryOption) {
    const auto line = SimulatorCommandLine::parse({"--port", "4850", "--modules", "1000", "--seed",
                                                   "4294967295", "--fault", "hang", "--fault",
                                                   "ids-mixed", "--dump", "/tmp/counters"});
    EXPECT_EQ(line.options.port, 4850);
    EXPECT_EQ(line.options.modules, 1000u);
    EXPECT_EQ(line.options.seed, 4294967295u);
    EXPECT_EQ(line.options.faults, (std::set<std::string>{"hang", "ids-mixed"}));
    EXPECT_EQ(line.dumpFile, "/tmp/counters");
}

TEST(SimulatorCommandLineTest, DefaultsMatchTheDevice) {
    const auto line = SimulatorCommandLine::parse({});
    EXPECT_EQ(line.options.port, 4840);
    EXPECT_EQ(line.options.modules, 2u);
    EXPECT_TRUE(line.options.faults.empty());
    EXPECT_TRUE(line.dumpFile.empty());
}

// The numbers fail just past their range (65536, 2^32), below zero, when empty, or with letters
// after the digits. A lone "4840" fails because a value needs its option in front.
TEST(SimulatorCommandLineTest, RejectsWhatItCannotUse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},          {"--port", "65536"}, {"--port", "-1"},
        {"--port", "12ab"},  {"--modules", ""},   {"--seed", "4294967296"},
        {"--fault", "hung"}, {"--verbose", "1"},  {"4840"},
    };
    for (const auto& args : cases) {
        EXPECT_THROW(SimulatorCommandLine::parse(args), std::invalid_argument) << args.front();
    }
}

} // namespace
