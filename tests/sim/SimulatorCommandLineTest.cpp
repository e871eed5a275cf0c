#include "sim/SimulatorCommandLine.h"

#include "sim/FaultSet.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(SimulatorCommandLineTest, ReadsEveryOption) {
    const auto line = sim::SimulatorCommandLine::parse(
        {"--port", "4850", "--modules", "1000", "--seed", "4294967295", "--fault", "hang",
         "--fault", "ids-mixed", "--dump", "/tmp/counters", "--max-sessions", "10",
         "--freeze-sessions", "12"});
    EXPECT_EQ(line.options.port, 4850);
    EXPECT_EQ(line.options.modules, 1000u);
    EXPECT_EQ(line.options.seed, 4294967295u);
    EXPECT_EQ(line.options.faults, (std::set<std::string>{"hang", "ids-mixed"}));
    EXPECT_EQ(line.dumpFile, "/tmp/counters");
    EXPECT_EQ(line.options.maxSessions, 10u);
    EXPECT_EQ(line.options.frozenSessions, 12u);
}

TEST(SimulatorCommandLineTest, ReadsTheReadLimitAndADelayPerService) {
    const auto line = sim::SimulatorCommandLine::parse(
        {"--max-nodes-per-read", "1000", "--delay", "read=12000", "--delay", "call=600000"});
    EXPECT_EQ(line.options.maxNodesPerRead, 1000u);
    EXPECT_EQ(line.options.readDelayMs, 12000u);
    EXPECT_EQ(line.options.callDelayMs, 600000u);
}

TEST(SimulatorCommandLineTest, ReadsTheValuesAndEveryChangeInOrder) {
    const auto line = sim::SimulatorCommandLine::parse(
        {"--change", "drop-module:2", "--values", "/tmp/before", "--change", "advance:1.5",
         "--change", "set:Device/Measurements/IG1/Energies/Base/WP=0", "--change", "advance:1.5"});
    EXPECT_EQ(line.options.valuesFile, "/tmp/before");
    EXPECT_EQ(line.options.changes,
              (std::vector<std::string>{"drop-module:2", "advance:1.5",
                                        "set:Device/Measurements/IG1/Energies/Base/WP=0",
                                        "advance:1.5"}));
}

TEST(SimulatorCommandLineTest, DefaultsMatchTheDevice) {
    const auto line = sim::SimulatorCommandLine::parse({});
    EXPECT_EQ(line.options.port, 4840);
    EXPECT_EQ(line.options.modules, 2u);
    EXPECT_TRUE(line.options.faults.empty());
    EXPECT_TRUE(line.dumpFile.empty());
    EXPECT_EQ(line.options.maxSessions, 0u) << "the library's limit";
    EXPECT_EQ(line.options.frozenSessions, 0u);
    EXPECT_EQ(line.options.maxNodesPerRead, 0u) << "no Read limit";
    EXPECT_EQ(line.options.readDelayMs, 0u);
    EXPECT_EQ(line.options.callDelayMs, 0u);
    EXPECT_TRUE(line.options.valuesFile.empty());
    EXPECT_TRUE(line.options.changes.empty());
}

TEST(SimulatorCommandLineTest, HelpDescribesEveryOption) {
    const std::string help = sim::SimulatorCommandLine::help();
    for (const char* option :
         {"--port N", "--modules M", "--seed S", "--fault NAME", "--dump FILE", "--max-sessions N",
          "--freeze-sessions N", "--max-nodes-per-read N", "--delay SERVICE=MS", "--values FILE",
          "--change CHANGE", "--help"}) {
        EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
    }
    for (const char* change : {"advance:DELTA", "drop-module:N", "drop:PATH", "set:PATH=VALUE",
                               "add:PATH=DELTA", "bad-status:PATH"}) {
        EXPECT_NE(help.find(std::string("\n                         ") + change + " "),
                  std::string::npos)
            << change;
    }
}

TEST(SimulatorCommandLineTest, HelpIsAskedForAloneOrAmongOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"--port", "4850", "--help"},
        {"--help", "--fault", "hang"},
    };
    for (const auto& args : cases) {
        EXPECT_TRUE(sim::SimulatorCommandLine::parse(args).helpWanted) << args.size();
    }
    EXPECT_FALSE(sim::SimulatorCommandLine::parse({"--port", "4850"}).helpWanted);
}

// The fault lines of the help text, by name: after "Faults:", "  NAME  what it does".
std::map<std::string, std::string> helpedFaults(const std::string& help) {
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line) && line != "Faults:") {
    }
    std::map<std::string, std::string> faults;
    while (std::getline(lines, line)) {
        const std::size_t nameEnd = line.find(' ', 2);
        const std::size_t effect = line.find_first_not_of(' ', nameEnd);
        if (line.rfind("  ", 0) != 0 || effect == std::string::npos) {
            ADD_FAILURE() << "not a fault line: " << line;
            continue;
        }
        EXPECT_TRUE(faults.emplace(line.substr(2, nameEnd - 2), line.substr(effect)).second)
            << "listed twice: " << line;
    }
    return faults;
}

TEST(SimulatorCommandLineTest, HelpListsEveryFaultOnALineOfItsOwn) {
    const std::map<std::string, std::string> faults =
        helpedFaults(sim::SimulatorCommandLine::help());
    std::set<std::string> names;
    for (const auto& [name, effect] : faults) {
        names.insert(name);
        EXPECT_NO_THROW(sim::SimulatorCommandLine::parse({"--fault", name})) << name;
    }
    EXPECT_EQ(names, sim::FaultSet::names());
    EXPECT_EQ(sim::SimulatorCommandLine::help().rfind(sim::SimulatorCommandLine::usage(), 0), 0u);
}

TEST(SimulatorCommandLineTest, RejectsWhatItCannotUse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "12ab"},
        {"--modules", ""},
        {"--seed", "4294967296"},
        {"--fault", "hung"},
        {"--verbose", "1"},
        {"4840"},
        {"--max-sessions", "0"},
        {"--max-sessions", "101"},
        {"--freeze-sessions", "x"},
        {"--max-nodes-per-read", "0"},
        {"--max-nodes-per-read", "4294967296"},
        {"--delay", "read"},
        {"--delay", "read="},
        {"--delay", "=100"},
        {"--delay", "browse=100"},
        {"--delay", "read=600001"},
        {"--delay", "call=-1"},
        {"--values"},
        {"--values", ""},
        {"--change"},
        {"--change", "grow:1"},
        {"--change", "advance:x"},
        {"--change", "set:Device/Measurements/IG1/Energies/Base/WP"},
    };
    for (const auto& args : cases) {
        EXPECT_THROW(sim::SimulatorCommandLine::parse(args), std::invalid_argument) << args.front();
    }
}

} // namespace
