/*
 * Pins down how the simulator's command line is parsed: the options that are read, their defaults,
 * the combinations and values that are refused, and the layout of the help text. Most tests hand
 * an argument list to SimulatorCommandLine::parse and compare the fields of the result, or expect
 * std::invalid_argument. The help tests search the text for each option, and helpedFaults turns
 * its fault section into a map that is checked against FaultSet and against the parser itself. The
 * tests share no state and can run in any order.
 */
#include "sim/SimulatorCommandLine.h"

#include "sim/FaultSet.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A repeated --fault adds to a set instead of replacing the earlier one. The seed is the largest
// 32-bit value, 4294967295; the next number up is among the rejected cases below, so the two
// together fix the upper limit.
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

// Each --delay names its service before the equals sign, so two of them fill two separate fields.
// The 600000 ms for call is the largest delay accepted: 600001 is refused in
// RejectsWhatItCannotUse.
TEST(SimulatorCommandLineTest, ReadsTheReadLimitAndADelayPerService) {
    const auto line = sim::SimulatorCommandLine::parse(
        {"--max-nodes-per-read", "1000", "--delay", "read=12000", "--delay", "call=600000"});
    EXPECT_EQ(line.options.maxNodesPerRead, 1000u);
    EXPECT_EQ(line.options.readDelayMs, 12000u);
    EXPECT_EQ(line.options.callDelayMs, 600000u);
}

// Changes are kept as a list, not as a set like the faults: advance:1.5 is given twice and must
// stay twice, at its two places. The --values option between them does not disturb the order, and
// the set: text is kept whole, with its slashes and equals sign.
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

TEST(SimulatorCommandLineTest, ReadsTheSecurityAndTheListenAddress) {
    const auto line = sim::SimulatorCommandLine::parse({"--security",
                                                        "both",
                                                        "--policy",
                                                        "Aes256_Sha256_RsaPss",
                                                        "--policy",
                                                        "Basic256Sha256",
                                                        "--policy",
                                                        "Basic256Sha256",
                                                        "--certificate",
                                                        "/tmp/device.der",
                                                        "--private-key",
                                                        "/tmp/device.key",
                                                        "--user",
                                                        "operator:s3:cret",
                                                        "--user",
                                                        "guest:",
                                                        "--no-anonymous",
                                                        "--trust-folder",
                                                        "/tmp/trusted",
                                                        "--listen",
                                                        "::1"});
    EXPECT_EQ(line.options.security, sim::SecurityModes::Both);
    // Three --policy options give two entries, because the repeated Basic256Sha256 collapses in
    // the set. The order on the command line does not matter either.
    EXPECT_EQ(line.options.policies,
              (std::set<sim::SecurityPolicy>{sim::SecurityPolicy::Basic256Sha256,
                                             sim::SecurityPolicy::Aes256Sha256RsaPss}));
    EXPECT_EQ(line.options.certificateFile, "/tmp/device.der");
    EXPECT_EQ(line.options.privateKeyFile, "/tmp/device.key");
    // An assertion rather than an expectation, because the lines below index into users and must
    // not run with fewer than two.
    ASSERT_EQ(line.options.users.size(), 2u);
    EXPECT_EQ(line.options.users[0].name, "operator");
    // The name ends at the first colon, and everything after it is the password:
    // "operator:s3:cret" gives "operator" and "s3:cret". "guest:" is valid too and has an empty
    // password.
    EXPECT_EQ(line.options.users[0].password, "s3:cret");
    EXPECT_EQ(line.options.users[1].name, "guest");
    EXPECT_EQ(line.options.users[1].password, "");
    EXPECT_FALSE(line.options.allowAnonymous);
    EXPECT_EQ(line.options.trustFolder, "/tmp/trusted");
    EXPECT_EQ(line.options.listenAddress, "::1");
}

TEST(SimulatorCommandLineTest, NamesEveryModeAndPolicy) {
    const std::vector<std::pair<std::string, sim::SecurityModes>> modes = {
        {"none", sim::SecurityModes::None},
        {"sign", sim::SecurityModes::Sign},
        {"sign-encrypt", sim::SecurityModes::SignAndEncrypt},
        {"both", sim::SecurityModes::Both},
    };
    // Each name is parsed on its own command line, so a wrong mapping is reported with the name
    // that caused it.
    for (const auto& [name, expected] : modes) {
        EXPECT_EQ(sim::SimulatorCommandLine::parse({"--security", name}).options.security, expected)
            << name;
    }
    const std::vector<std::pair<std::string, sim::SecurityPolicy>> policies = {
        {"Basic256Sha256", sim::SecurityPolicy::Basic256Sha256},
        {"Aes128_Sha256_RsaOaep", sim::SecurityPolicy::Aes128Sha256RsaOaep},
        {"Aes256_Sha256_RsaPss", sim::SecurityPolicy::Aes256Sha256RsaPss},
    };
    for (const auto& [name, expected] : policies) {
        // --security sign is there because --policy is refused without a secure mode. The result
        // must hold just the named policy, so the first --policy replaces the default of all three
        // instead of adding to it.
        EXPECT_EQ(sim::SimulatorCommandLine::parse({"--security", "sign", "--policy", name})
                      .options.policies,
                  std::set<sim::SecurityPolicy>{expected})
            << name;
    }
}

// Options that only a secure device or another option gives a meaning, alone.
TEST(SimulatorCommandLineTest, RefusesSecurityOptionsWithoutTheirCompanions) {
    // Each case has one reason to be refused, paired with the full message a user would see. An
    // explicit --security none counts the same as leaving it out, as the --user case shows. The
    // last two cases are about a value rather than a missing companion: their messages list or
    // describe what is accepted and quote what was given.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--policy", "Basic256Sha256"}, "--policy needs --security sign, sign-encrypt or both"},
        {{"--security", "none", "--user", "a:b"},
         "--user needs --security sign, sign-encrypt or both"},
        {{"--certificate", "c", "--private-key", "k"},
         "--certificate needs --security sign, sign-encrypt or both"},
        {{"--trust-folder", "d"}, "--trust-folder needs --security sign, sign-encrypt or both"},
        {{"--security", "sign", "--certificate", "c"},
         "--certificate and --private-key go together"},
        {{"--security", "sign", "--private-key", "k"},
         "--certificate and --private-key go together"},
        {{"--security", "both", "--no-anonymous"}, "--no-anonymous needs a --user"},
        {{"--security", "sign", "--policy", "Basic256"},
         "--policy needs Basic256Sha256, Aes128_Sha256_RsaOaep or Aes256_Sha256_RsaPss, not "
         "'Basic256'"},
        {{"--listen", "localhost"},
         "--listen needs a numeric IPv4 or IPv6 address, not 'localhost'"},
    };
    for (const auto& [args, message] : cases) {
        // A try block instead of EXPECT_THROW, because the text of the exception is compared as
        // well. If parse returns, ADD_FAILURE records the case and the loop goes on with the next
        // one.
        try {
            sim::SimulatorCommandLine::parse(args);
            ADD_FAILURE() << "accepted " << message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// An empty argument list is valid and yields the defaults. For the session and Read limits 0 means
// that no limit was asked for; it can only come from the default, because an explicit 0 is
// rejected for both options.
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
    EXPECT_TRUE(line.options.listenAddress.empty()) << "every address";
    EXPECT_EQ(line.options.security, sim::SecurityModes::None);
    // The full set is there although security is None, so a later --security sign alone offers
    // every policy. The check that --policy needs a secure mode must therefore look at whether the
    // option was given, not at whether the set is filled.
    EXPECT_EQ(line.options.policies.size(), 3u) << "all, for the secure modes";
    EXPECT_TRUE(line.options.certificateFile.empty());
    EXPECT_TRUE(line.options.privateKeyFile.empty());
    EXPECT_TRUE(line.options.users.empty());
    EXPECT_TRUE(line.options.allowAnonymous);
    EXPECT_TRUE(line.options.trustFolder.empty());
}

// The list of options is kept by hand, so a new option has to be added here as well to be covered.
TEST(SimulatorCommandLineTest, HelpDescribesEveryOption) {
    const std::string help = sim::SimulatorCommandLine::help();
    for (const char* option : {"--port N",
                               "--modules M",
                               "--seed S",
                               "--fault NAME",
                               "--dump FILE",
                               "--max-sessions N",
                               "--freeze-sessions N",
                               "--max-nodes-per-read N",
                               "--delay SERVICE=MS",
                               "--values FILE",
                               "--change CHANGE",
                               "--listen ADDRESS",
                               "--security MODE",
                               "--policy NAME",
                               "--certificate FILE",
                               "--private-key FILE",
                               "--user NAME:PASSWORD",
                               "--no-anonymous",
                               "--trust-folder DIR",
                               "--help"}) {
        // The newline and two spaces tie the match to the start of an option's own line; a mention
        // inside another description does not count.
        EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
    }
    for (const char* change : {"advance:DELTA", "drop-module:N", "drop:PATH", "set:PATH=VALUE",
                               "add:PATH=DELTA", "bad-status:PATH"}) {
        // The changes are listed at a deeper indent than the options. The space after the form
        // makes it end there, with something following on the same line, so a longer form that
        // merely begins the same way does not match.
        EXPECT_NE(help.find(std::string("\n                         ") + change + " "),
                  std::string::npos)
            << change;
    }
}

// --help takes no value and sets its flag wherever it stands: alone, after other options or before
// them. An ordinary command line leaves the flag clear.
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
    // Skips everything up to and including the heading. If the heading is missing, the stream is
    // used up here and the map comes back empty.
    while (std::getline(lines, line) && line != "Faults:") {
    }
    std::map<std::string, std::string> faults;
    // Reads to the end of the text, so the faults must be the last section of the help; anything
    // after them, even a blank line, is reported as not being a fault line.
    while (std::getline(lines, line)) {
        // The search for the end of the name starts after the two-space indent. For "  hang  TEXT"
        // nameEnd is 6 and effect is 8, so the name is the four characters from position 2,
        // "hang", and the rest is "TEXT".
        const std::size_t nameEnd = line.find(' ', 2);
        const std::size_t effect = line.find_first_not_of(' ', nameEnd);
        // rfind with position 0 tests whether the line begins with two spaces. effect is npos when
        // the name has no text after it, including when there is no space after the name at all,
        // so a fault without a description fails too.
        if (line.rfind("  ", 0) != 0 || effect == std::string::npos) {
            ADD_FAILURE() << "not a fault line: " << line;
            continue;
        }
        // emplace keeps the first entry and returns false for a name already present, which turns
        // a duplicate line into a failure.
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
        // A name that the help lists must also be accepted by the parser, not just appear in the
        // text.
        EXPECT_NO_THROW(sim::SimulatorCommandLine::parse({"--fault", name})) << name;
    }
    // Comparing whole sets works both ways: a fault missing from the help fails, and so does one
    // that is listed but unknown to FaultSet.
    EXPECT_EQ(names, sim::FaultSet::names());
    // rfind from position 0 gives 0 only if the help begins with the complete usage text.
    EXPECT_EQ(sim::SimulatorCommandLine::help().rfind(sim::SimulatorCommandLine::usage(), 0), 0u);
}

TEST(SimulatorCommandLineTest, RejectsWhatItCannotUse) {
    // Many cases sit just past a limit: 65536 for a port, 4294967296 for a 32-bit number, 600001
    // for a delay. Others show that names are case-sensitive ("None", "basic256sha256"), that a
    // listen address takes neither brackets nor a port, and that a user needs a colon and a
    // non-empty name. Cases about policies, users, certificates and the trust folder start with
    // --security sign, so that they are refused for the value itself and not for the missing
    // secure mode.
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
        {"--listen"},
        {"--listen", ""},
        {"--listen", "[::1]"},
        {"--listen", "127.0.0.1:4840"},
        {"--listen", "256.0.0.1"},
        {"--security"},
        {"--security", "encrypt"},
        {"--security", "None"},
        {"--security", "sign", "--policy"},
        {"--security", "sign", "--policy", "Basic128Rsa15"},
        {"--security", "sign", "--policy", "basic256sha256"},
        {"--security", "sign", "--user", "operator"},
        {"--security", "sign", "--user", ":secret"},
        {"--security", "sign", "--certificate", "", "--private-key", "k"},
        {"--security", "sign", "--trust-folder", ""},
    };
    for (const auto& args : cases) {
        // Only the exception type is checked here; RefusesSecurityOptionsWithoutTheirCompanions
        // compares messages. The label is the first argument alone, so every case needs at least
        // one, and a failure in the security group shows just "--security".
        EXPECT_THROW(sim::SimulatorCommandLine::parse(args), std::invalid_argument) << args.front();
    }
}

} // namespace
