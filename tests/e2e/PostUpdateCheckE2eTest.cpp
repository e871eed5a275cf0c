/*
 * Runs the post-update check in a sandbox, once per entry of a case table, and compares its exit
 * status, console output and syslog records with what the case expects. A setup script first
 * prepares the device and the snapshot; a case may then alter files or settings before the check
 * starts. Expected lines are functions rather than strings, because the counter values they quote
 * are known only from the dumps read back after the run. The test therefore launches first, loads
 * the dumps into one before/after pair, and only then asks the case for its lines.
 */
#include "DumpedCounter.h"
#include "E2eFixture.h"
#include "SyslogRecord.h"
#include "testkit/CapturedLog.h"
#include "testkit/ExpectedAddress.h"
#include "testkit/FileContent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;
using testing::Matcher;

constexpr const char* Database = "/var/meas/energy.db";
// 135 counters belong to the device itself and 90 to each module, so two modules give 315. The
// cases derive their counts from this: 405 with a third module, 225 with one dropped.
constexpr std::size_t BeforeCounters = 135 + 90 * 2;
// NetCounterLower takes 1000 off this counter and still expects exit status 0, while lowering the
// WP_Cons or WS counter below is expected to fail the check.
constexpr const char* DeviceWp = "Device/Measurements/IG1/Energies/Base/WP";
constexpr const char* DeviceWpCons = "Device/Measurements/IG1/I2/Energies/Base/WP_Cons";
constexpr const char* ModuleWs = "Device/Modules/Module1/Measurements/IG2/Energies/Base/WS";

// 17 significant digits are enough to tell any two doubles apart, so 0.1 becomes
// 0.10000000000000001. The longest result, with sign, point and a three-digit exponent, takes 24
// characters and fits the buffer with its terminator.
std::string exactly(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.17g", value);
    return text.data();
}

// What the two simulators served, by browse path.
struct Served {
    std::map<std::string, double> before;
    // Needed only for the value read in backwardsLine; the other expectations use before.
    std::map<std::string, double> after;
};

// The expected lines of a case, from what the simulators served.
using Expectation = std::vector<Matcher<std::string>> (*)(const Served& served);

// Filled by position in cases(), so a new member belongs at the end with a default, as printed
// has, or the entries shift.
struct CheckCase {
    std::string name;
    // update-device.sh's options (the simulator and the tool are added).
    std::vector<std::string> update;
    // Run in the sandbox after it, e.g. to plant a file.
    std::string then;
    // Passed to the sandbox as separate arguments, unlike update and then, which become part of
    // one shell command.
    std::vector<std::string> toolArgs;
    // 0 when the counters were kept, or a setting was printed; 1 when some are missing or went
    // backwards; 2 when no verdict was possible.
    int status;
    // A plain function pointer, so the lambdas in cases() must not capture; what they need comes
    // in through Served.
    Expectation lines;
    // What it prints without a prefix (the value of --setting).
    std::vector<std::string> printed = {};
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// output instead of the object's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

// Settings in the sandbox's own /etc/default.
std::string settings(const std::string& lines) {
    // The tmpfs covers the existing directory, so the file is written to the mount only. The lines
    // end up in printf's format inside single quotes: callers write \\n for a newline, and a quote
    // or percent sign would not come through as itself.
    return "mount -t tmpfs sandbox-etc-default /etc/default && printf '" + lines +
           "' >/etc/default/pre-update";
}

// The count is that of the stored counters, not of those read: with a module added, 405 nodes are
// found but 315 are checked. The severity prefix is left to the caller, since the same sentence
// ends good and bad runs.
std::string checkedLine(const std::string& against, const std::string& outcome) {
    return "Checked " + std::to_string(BeforeCounters) + " counters against " + against + ": " +
           outcome;
}

std::string foundLine(std::size_t nodes) {
    return "INFO: Found " + std::to_string(nodes) + " Energy nodes";
}

std::vector<Matcher<std::string>> keptLines(std::size_t found, const std::string& against) {
    return {foundLine(found), "INFO: " + checkedLine(against, "all present, none went backwards")};
}

// at() throws for a path the first dump lacks, so a mistyped path fails the test instead of
// quoting a made-up zero.
std::string missingLine(const Served& served, const std::string& path) {
    return "ERROR: Counter '" + path + "' is missing: stored " + exactly(served.before.at(path)) +
           ", no value read";
}

std::string backwardsLine(const Served& served, const std::string& path) {
    return "ERROR: Counter '" + path + "' went backwards: stored " +
           exactly(served.before.at(path)) + ", read " + exactly(served.after.at(path));
}

// The counters of module 2 in the database's key order.
std::vector<std::string> moduleTwoInKeyOrder(const Served& served) {
    std::vector<std::pair<testkit::ExpectedAddress, std::string>> counters;
    for (const auto& [path, value] : served.before) {
        // The closing slash keeps the prefix from also matching a module such as Module20.
        if (path.starts_with("Device/Modules/Module2/")) {
            counters.emplace_back(testkit::ExpectedAddress::ofPath(path).value(), path);
        }
    }
    // The map yields paths in alphabetical order, which need not be the key order, so they are
    // sorted by root first and by ep within the same root.
    std::sort(counters.begin(), counters.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first.root, a.first.ep) < std::tie(b.first.root, b.first.ep);
    });
    std::vector<std::string> paths;
    for (const auto& counter : counters) {
        paths.push_back(counter.second);
    }
    return paths;
}

Matcher<std::string> notAnsweringYet(unsigned seconds) {
    return "INFO: The device does not answer yet; trying again for up to " +
           std::to_string(seconds) + " s";
}

// Only the start is matched, because the reason after it is left open; the plain strings in the
// other expectations must match whole lines.
const Matcher<std::string> connectFailed =
    testing::StartsWith("ERROR: Connect to opc.tcp://localhost:4840 failed with ");

std::vector<CheckCase> cases() {
    return {
        {"SameValues",
         {},
         "",
         {},
         0,
         [](const Served&) { return keptLines(BeforeCounters, Database); }},
        {"AllAdvanced",
         {"--after", "--change", "--after", "advance:0.5"},
         "",
         {},
         0,
         [](const Served&) { return keptLines(BeforeCounters, Database); }},
        {"ModuleAdded",
         {"--modules-after", "3"},
         "",
         {},
         0,
         [](const Served&) { return keptLines(BeforeCounters + 90, Database); }},
        {"NetCounterLower",
         {"--after", "--change", "--after", std::string("add:") + DeviceWp + "=-1000"},
         "",
         {},
         0,
         [](const Served&) { return keptLines(BeforeCounters, Database); }},
        {"ModuleGone",
         {"--after", "--change", "--after", "drop-module:2"},
         "",
         {},
         1,
         [](const Served& served) {
             // Of the 90 lost counters the first ten in key order are named and the rest summed
             // up: 10 lines plus "80 more" make 90.
             std::vector<Matcher<std::string>> lines{foundLine(BeforeCounters - 90)};
             const std::vector<std::string> gone = moduleTwoInKeyOrder(served);
             for (std::size_t i = 0; i < 10; ++i) {
                 lines.emplace_back(missingLine(served, gone.at(i)));
             }
             lines.emplace_back("ERROR: 80 more counters missing");
             lines.emplace_back("ERROR: " +
                                checkedLine(Database, "90 missing, none went backwards"));
             return lines;
         }},
        {"OneCounterGone",
         {"--after", "--change", "--after", std::string("drop:") + ModuleWs},
         "",
         {},
         1,
         [](const Served& served) {
             return std::vector<Matcher<std::string>>{
                 foundLine(BeforeCounters - 1), missingLine(served, ModuleWs),
                 "ERROR: " + checkedLine(Database, "1 missing, none went backwards")};
         }},
        {"CumulativeResetToZero",
         {"--after", "--change", "--after", std::string("set:") + DeviceWpCons + "=0"},
         "",
         {},
         1,
         [](const Served& served) {
             // The counter is set to 0 but still served, so all 315 nodes are found and it counts
             // as gone backwards, not as missing.
             return std::vector<Matcher<std::string>>{
                 foundLine(BeforeCounters), backwardsLine(served, DeviceWpCons),
                 "ERROR: " + checkedLine(Database, "all present, 1 went backwards")};
         }},
        {"CumulativeLowerByAThousandth",
         {"--after", "--change", "--after", std::string("add:") + ModuleWs + "=-0.001"},
         "",
         {},
         1,
         [](const Served& served) {
             // A drop of 0.001 is enough to fail, so the comparison has no tolerance of that size;
             // the message needs all the digits for the two values to differ visibly.
             return std::vector<Matcher<std::string>>{
                 foundLine(BeforeCounters), backwardsLine(served, ModuleWs),
                 "ERROR: " + checkedLine(Database, "all present, 1 went backwards")};
         }},
        {"CounterReadWithABadStatus",
         {"--after", "--change", "--after", std::string("bad-status:") + DeviceWpCons},
         "",
         {},
         1,
         [](const Served& served) {
             // The node exists, so it is among the 315 found, but without a usable value it is
             // reported twice: when the read fails and again as missing from the comparison.
             return std::vector<Matcher<std::string>>{
                 foundLine(BeforeCounters),
                 std::string("ERROR: No value read for '") + DeviceWpCons + "', counter not saved",
                 missingLine(served, DeviceWpCons),
                 "ERROR: " + checkedLine(Database, "1 missing, none went backwards")};
         }},
        {"NewestKeptSnapshot",
         {},
         "mv /var/meas/energy.db /var/meas/energy-000002-20260102T030405Z.db && "
         "cp /var/meas/energy-000002-20260102T030405Z.db "
         "/var/meas/energy-000001-20270102T030405Z.db && "
         "sqlite3 /var/meas/energy-000001-20270102T030405Z.db 'DELETE FROM LatestHistorizingData'",
         {},
         0,
         [](const Served&) {
             // The number in the name outranks the date: 000002 from 2026 is expected over 000001
             // from 2027. The other file has its rows deleted, so choosing it could not give the
             // 315 checked counters.
             return keptLines(BeforeCounters, "/var/meas/energy-000002-20260102T030405Z.db");
         }},
        {"NamedSnapshot",
         {},
         "mv /var/meas/energy.db /var/meas/taken.db && : >/var/meas/energy.db",
         {"--snapshot", "/var/meas/taken.db"},
         0,
         [](const Served&) { return keptLines(BeforeCounters, "/var/meas/taken.db"); }},
        {"ReadOnlyMeasurements",
         {},
         "mount --bind /var/meas /var/meas && mount -o remount,bind,ro /var/meas",
         {},
         0,
         [](const Served&) { return keptLines(BeforeCounters, Database); }},
        {"NoSnapshot",
         {"--no-snapshot"},
         "",
         {},
         2,
         [](const Served&) {
             return std::vector<Matcher<std::string>>{
                 "ERROR: No reference snapshot: nothing at /var/meas/energy.db and no snapshot "
                 "/var/meas/energy-*.db; no verdict"};
         }},
        {"EmptySnapshot",
         {},
         ": >/var/meas/energy.db",
         {},
         2,
         [](const Served&) {
             // SQLite opens a zero-byte file as a valid empty database, so the failure shows up at
             // the missing table and not at the file format.
             return std::vector<Matcher<std::string>>{
                 "ERROR: No reference snapshot: /var/meas/energy.db is not an energy database "
                 "(no such table: LatestHistorizingData); no verdict"};
         }},
        {"CorruptSnapshot",
         {},
         "head -c 8192 /dev/zero | tr '\\0' x >/var/meas/energy.db",
         {},
         2,
         [](const Served&) {
             // 8192 bytes of x have no SQLite header, so here SQLite rejects the file itself.
             return std::vector<Matcher<std::string>>{
                 "ERROR: No reference snapshot: /var/meas/energy.db is not an energy database "
                 "(file is not a database); no verdict"};
         }},
        {"DeviceNeverComesUp",
         {"--no-device"},
         "",
         {"--wait", "2"},
         2,
         [](const Served&) {
             // The connect error and the notice are each expected once, however many attempts fit
             // into the wait.
             return std::vector<Matcher<std::string>>{
                 connectFailed, notAnsweringYet(2),
                 "ERROR: The device did not answer within 2 s; no verdict"};
         }},
        {"DeviceComesUpLate",
         {"--late"},
         "",
         {"--wait", "60"},
         0,
         [](const Served&) {
             return std::vector<Matcher<std::string>>{
                 connectFailed, notAnsweringYet(60), foundLine(BeforeCounters),
                 "INFO: " + checkedLine(Database, "all present, none went backwards")};
         }},
        {"WaitFromTheSettings",
         {"--no-device"},
         settings("PRE_UPDATE_CHECK_WAIT=1\\n"),
         {},
         2,
         [](const Served&) {
             // No --wait is given, so the 1 s in both messages can come only from the settings
             // file.
             return std::vector<Matcher<std::string>>{
                 connectFailed, notAnsweringYet(1),
                 "ERROR: The device did not answer within 1 s; no verdict"};
         }},
        {"SettingPrinted",
         {},
         settings("PRE_UPDATE_CHECK_ON_FAILURE=warn\\nPRE_UPDATE_CHECK_WAIT=soon\\n"),
         {"--setting", "on-failure"},
         0,
         [](const Served&) {
             // The unusable wait is reported even though another setting was asked for. The
             // warning carries a prefix and is matched here, while the value itself is matched
             // through printed.
             return std::vector<Matcher<std::string>>{
                 "WARNING: PRE_UPDATE_CHECK_WAIT='soon' in /etc/default/pre-update is not a "
                 "whole number from 0 to 86400; using 300"};
         },
         {"warn"}},
        {"DefaultSettingPrinted",
         {"--no-snapshot", "--no-device"},
         "",
         {"--setting", "wait"},
         0,
         [](const Served&) { return std::vector<Matcher<std::string>>{}; },
         {"300"}},
    };
}

// A dump that does not exist gives an empty map, as a case without a device may have none; a path
// listed twice keeps its last value.
std::map<std::string, double> servedBy(const fs::path& dump) {
    std::map<std::string, double> values;
    if (fs::exists(dump)) {
        for (const DumpedCounter& counter : DumpedCounter::readAll(dump)) {
            values[counter.path] = counter.value;
        }
    }
    return values;
}

// A set, because directory iteration has no defined order. Subdirectories are listed by name but
// not entered.
std::set<std::string> listing(const fs::path& directory) {
    std::set<std::string> names;
    if (fs::is_directory(directory)) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

bool logLine(const std::string& line) {
    return line.starts_with("INFO: ") || line.starts_with("ERROR: ") ||
           line.starts_with("WARNING: ");
}

// The tool's own lines, with (true) or without (false) a prefix; the client library's records
// on standard error are left out.
std::vector<std::string> ownLines(const std::string& console, bool prefixed) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::linesOf(console)) {
        // The library's records carry none of the three prefixes, so without the second condition
        // they would be taken for printed values.
        if (logLine(line) == prefixed && !line.starts_with("open62541 ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string priorityOf(const std::string& line) {
    if (line.starts_with("ERROR: ")) {
        return "err";
    }
    // busybox syslogd's name for LOG_WARNING.
    return line.starts_with("WARNING: ") ? "warn" : "info";
}

class PostUpdateCheckE2e : public E2eFixture, public testing::WithParamInterface<CheckCase> {};

TEST_P(PostUpdateCheckE2e, ExitsWithTheVerdictAndSaysWhy) {
    const CheckCase& c = GetParam();
    // The whole preparation is one shell command. Each option is put in single quotes to stay one
    // word, so an option must not contain a single quote itself.
    std::string setup = std::string("bash ") + PRE_UPDATE_E2E_UPDATE_DEVICE + " --sim " +
                        PRE_UPDATE_E2E_SIMULATOR + " --tool " + PRE_UPDATE_E2E_TOOL;
    for (const std::string& arg : c.update) {
        setup += " '" + arg + "'";
    }
    // Joined with && so that it runs only after the update script succeeded; several cases move or
    // copy the energy.db which that script leaves.
    if (!c.then.empty()) {
        setup += " && " + c.then;
    }
    // The sandbox's own simulator is off because the setup script is given the simulator's path
    // and provides the device. The binary under test is the check; the pre-update tool is used
    // only in the setup.
    const SandboxRun run = launch(SandboxOptions()
                                      .withoutSimulator()
                                      .withTool(PRE_UPDATE_E2E_CHECK)
                                      .withToolArgs(c.toolArgs)
                                      .withLogger(LoggerKind::Syslog)
                                      .withSetup(setup));
    // Fatal, since the dumps and logs of an unfinished run mean nothing; the later expectations
    // are not, so one failure shows all the differences.
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), c.status) << run.diagnostics();

    const Served served{servedBy(run.outputDirectory() / "before.tsv"),
                        servedBy(run.outputDirectory() / "after.tsv")};
    const std::vector<std::string> lines = ownLines(run.console(), true);
    EXPECT_THAT(lines, ElementsAreArray(c.lines(served))) << run.diagnostics();
    EXPECT_EQ(ownLines(run.console(), false), c.printed) << run.diagnostics();

    // Every line in the system log too, under the check's tag, at its priority.
    std::vector<std::string> logged;
    // Records under other tags are skipped, as the setup may log to the same syslogd.
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
        if (record.tag == "post-update-check") {
            EXPECT_EQ(record.facility, "daemon");
            EXPECT_EQ(record.priority, priorityOf(record.message)) << record.message;
            logged.push_back(record.message);
        }
    }
    // Compares count and order too, so a line missing from the log, or logged twice, fails.
    EXPECT_EQ(logged, lines);

    // Nothing written where the snapshots live: the snapshot as pre-update left it, and nothing
    // beside it that the setup did not put there.
    const fs::path snapshot = run.outputDirectory() / "snapshot.db";
    // Cases with a follow-up command are left out because it may move or replace files here;
    // without a saved copy there is nothing to compare with.
    if (c.then.empty() && fs::exists(snapshot)) {
        // The exact set also catches side files that SQLite can leave beside a database, such as a
        // journal.
        EXPECT_EQ(listing(run.var() / "meas"), std::set<std::string>{"energy.db"});
        EXPECT_EQ(testkit::readFile(run.var() / "meas" / "energy.db"), testkit::readFile(snapshot));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PostUpdateCheckE2e, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits or underscores.
                             return info.param.name;
                         });

} // namespace
} // namespace e2e
