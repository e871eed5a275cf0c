// The deployed tool against the device simulator: what reaches the database and the system log.

#include "E2eFixture.h"
#include "SyslogRecord.h"
#include "testkit/PlantedPaths.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>

namespace e2e {
namespace {

using testing::ElementsAre;

using CollectionRunE2e = E2eFixture;

// Follows one full run and checks it at three places: what the simulator dumped, what the loggers
// were given and what the database holds. With two modules the dump has 135 + 2 * 90 = 315
// counters, and the found and saved lines have to carry the same number.
TEST_F(CollectionRunE2e, TwoModulesStoreOneRowPerCounterAndLogTheRun) {
    const SandboxRun run = launch(SandboxOptions().withModules(2));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_EQ(dump.size(), 315u) << "135 device counters and 90 per module";

    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.loggerInvocations(), ElementsAre(ErrLogger, InfoLogger));
    EXPECT_THAT(run.infoLines(), ElementsAre(foundLine(315), DbCreatedLine, TableCreatedLine,
                                             savedLine(315), finishedLine()))
        << run.diagnostics();
    EXPECT_TRUE(run.infoInput().ends_with('\n')) << "a line without its end is never logged";

    const EnergyDbFile db(run.database());
    EXPECT_THAT(db.versionRows(), ElementsAre(std::pair<std::int64_t, std::string>{1, "0.1"}));
    const std::vector<EnergyDbFile::Row> rows = db.counterRows();
    // Vectors are compared element by element, so both have to come in one order; the
    // binary_search below needs that order to be ascending.
    EXPECT_EQ(rows, expectedRows(dump));

    // Addresses known independently of the element-code table.
    struct KnownAddress {
        std::string path;
        std::int64_t root;
        std::int64_t ep;
    };
    // The root is 0 for device counters and the module's number for module counters, so Module1
    // and Module2 share one ep for the same measurement.
    const std::vector<KnownAddress> known{
        {"Device/Measurements/IG1/I4/Energies/Base/WP", 0, 577876936181940224},
        {"Device/Measurements/IG3/Energies/Base/WS", 0, 578434380171575296},
        {"Device/Modules/Module1/Measurements/IG1/Energies/Base/WP", 1, 217583459894296576},
        {"Device/Modules/Module2/Measurements/IG1/Energies/Base/WP", 2, 217583459894296576},
        {"Device/Modules/Module2/Measurements/IG2/I1/Energies/Base/WQ_SuppInd", 2,
         217867142434586624}};
    for (const KnownAddress& address : known) {
        const auto counter = std::find_if(dump.begin(), dump.end(), [&](const DumpedCounter& c) {
            return c.path == address.path;
        });
        ASSERT_NE(counter, dump.end()) << address.path;
        const EnergyDbFile::Row row{address.root, address.ep, 0, counter->value};
        EXPECT_TRUE(std::binary_search(rows.begin(), rows.end(), row)) << address.path;
    }

    EXPECT_THAT(testkit::entriesOf(run.var() / "meas"), ElementsAre("energy.db"))
        << "no journal or other file left behind";
}

TEST_F(CollectionRunE2e, SystemLogRecordsEveryLineUnderTheToolsTagAtDaemonInfo) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withLogger(LoggerKind::Syslog));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::size_t counters = DumpedCounter::readAll(run.simulatorDump()).size();

    std::vector<std::string> infoMessages;
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
        // The system log may hold records of other programs, which are passed over. A record at
        // err is let through here because the message list below looks at info alone.
        if (record.tag != "pre-update") {
            continue;
        }
        EXPECT_EQ(record.facility, "daemon") << record.message;
        EXPECT_THAT(record.priority, testing::AnyOf("info", "err")) << record.message;
        if (record.priority == "info") {
            infoMessages.push_back(record.message);
        }
    }
    EXPECT_THAT(infoMessages, ElementsAre(foundLine(counters), DbCreatedLine, TableCreatedLine,
                                          savedLine(counters), finishedLine()))
        << run.diagnostics();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows().size(), counters);
}

TEST_F(CollectionRunE2e, CountersWithEveryIdentifierKindAreAllStored) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withFaults({"ids-mixed"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    EXPECT_THAT(run.infoLines(),
                ElementsAre(foundLine(dump.size()), DbCreatedLine, TableCreatedLine,
                            savedLine(dump.size()), finishedLine()))
        << run.diagnostics();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

struct OddPathsCase {
    std::string name;
    std::vector<std::string> faults;
};

void PrintTo(const OddPathsCase& c, std::ostream* out) {
    *out << c.name;
}

class OddPathsE2e : public E2eFixture, public testing::WithParamInterface<OddPathsCase> {};

// The key of a "not found in energiesMap" line.
std::optional<std::string> missingKeyOf(const std::string& line) {
    static const std::string head = "ERROR: Path '";
    static const std::string tail = "' not found in energiesMap! Message: map::at";
    // The length is checked first: it keeps line.size() - tail.size() from wrapping around and
    // stops head and tail from sharing characters. For ERROR: Path 'A/B' not found in energiesMap!
    // Message: map::at the result is A/B.
    if (line.size() < head.size() + tail.size() || line.rfind(head, 0) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    return line.substr(head.size(), line.size() - head.size() - tail.size());
}

bool isModuleEp(std::int64_t ep) {
    // The top byte of ep tells the two groups apart: the module address 217583459894296576 gives
    // 0x03 and the device address 577876936181940224 gives 0x08. The cast makes the shift fill
    // with zeros, leaving just that byte.
    return (static_cast<std::uint64_t>(ep) >> 56) == 0x03;
}

// Besides its counters the device lists Device/Modules/Module007/..., Module70000/...,
// Module99999999999/..., Device/Modules/Module/..., X/Device/Modules/Module2/...,
// Device/Modules/Module3/Status and a device path outside the catalogue; the dump holds only the
// counters.
TEST_P(OddPathsE2e, FileModuleNumbersModuloTheirRangeAndSkipTheRest) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withFaults(GetParam().faults));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());

    const std::vector<EnergyDbFile::Row> rows = EnergyDbFile(run.database()).counterRows();
    const std::vector<EnergyDbFile::Row> counters = expectedRows(dump);
    std::vector<EnergyDbFile::Row> extra;
    // Both inputs have to be sorted. What is left is the stored rows without a matching counter,
    // and the size check then catches a lost counter: rows a, b, d against counters a, b, c leave
    // d, and 3 is not 3 + 1.
    std::set_difference(rows.begin(), rows.end(), counters.begin(), counters.end(),
                        std::back_inserter(extra));
    EXPECT_EQ(rows.size(), counters.size() + extra.size()) << "every listed counter is stored";
    const auto at = [&](std::int64_t root) {
        return std::count_if(extra.begin(), extra.end(), [&](const EnergyDbFile::Row& row) {
            return row.root == root && isModuleEp(row.ep);
        });
    };
    // Module007 is read as the number 7. 70000 does not fit in sixteen bits and is stored as 70000
    // - 65536 = 4464; a count of exactly 1 also rules out a row filed twice.
    EXPECT_EQ(at(7), 1) << "Module007";
    EXPECT_EQ(at(4464), 1) << "Module70000";
    for (const EnergyDbFile::Row& row : extra) {
        EXPECT_TRUE(isModuleEp(row.ep)) << row;
    }

    const std::vector<std::string> lines = run.infoLines();
    // The slices below step one line in from the front and four from the back, so fewer than five
    // lines would give an invalid range.
    ASSERT_GE(lines.size(), 5u) << run.diagnostics();
    EXPECT_THAT(
        std::vector(lines.end() - 4, lines.end()),
        ElementsAre(DbCreatedLine, TableCreatedLine, savedLine(rows.size()), finishedLine()));
    const std::vector<std::string> errors(lines.begin() + 1, lines.end() - 4);
    // This is the line for Module99999999999, whose number is too large for an int, so std::stoi
    // throws.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "ERROR: std::out_of_range::what(): stoi"),
              1);
    std::size_t devicePaths = 0;
    for (const std::string& line : errors) {
        if (const auto key = missingKeyOf(line)) {
            EXPECT_EQ(key->find("Device/Modules"), std::string::npos)
                << "a module key is shortened";
            // For a module the lookup key starts at Measurements/, after the module's part of the
            // path, while a device path is looked up whole. A key without that start is therefore
            // counted as a device path.
            devicePaths += key->rfind("Measurements/", 0) != 0;
        } else {
            EXPECT_EQ(line, "ERROR: std::out_of_range::what(): stoi");
        }
    }
    EXPECT_GE(devicePaths, 1u) << "the device path outside the catalogue, as a whole";

    // Module/, X/... and Module3/Status are skipped without a line.
    const std::size_t silent = 3;
    std::size_t found = 0;
    ASSERT_EQ(std::sscanf(lines.front().c_str(), "INFO: Found %zu Energy nodes", &found), 1);
    // A listed node ends in one of four ways: a dumped counter, an extra row, an error line or
    // silence. With 315 counters, two extra rows and two error lines the tool would have to report
    // 315 + 2 + 2 + 3 = 322.
    EXPECT_EQ(found, dump.size() + extra.size() + errors.size() + silent)
        << "every listed node is counted, stored or not";
}

INSTANTIATE_TEST_SUITE_P(Faults, OddPathsE2e,
                         testing::Values(OddPathsCase{"NumericIds", {"noise-paths"}},
                                         OddPathsCase{"MixedIds", {"ids-mixed", "noise-paths"}}),
                         [](const auto& info) { return info.param.name; });

struct ReadFailureCase {
    std::string name;
    std::string fault;
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadFailureE2e : public E2eFixture, public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureE2e, CounterWithoutValueIsReportedAndNotStored) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withFaults({GetParam().fault}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump =
        inNodeOrder(DumpedCounter::readAll(run.simulatorDump()));
    ASSERT_FALSE(dump.empty()) << "node order needs numeric ids";

    const std::vector<EnergyDbFile::Row> rows = EnergyDbFile(run.database()).counterRows();
    std::vector<std::size_t> missing;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < dump.size(); ++i) {
        if (std::binary_search(rows.begin(), rows.end(), expectedRow(dump[i]))) {
            ++matched;
        } else {
            missing.push_back(i);
        }
    }
    // matched counts dump entries found in the table, so a surplus or altered row makes
    // rows.size() the larger number.
    EXPECT_EQ(matched, rows.size()) << "every stored row holds a value the device had";
    ASSERT_FALSE(missing.empty()) << "a failed counter was stored";
    // If the tool gave up at the first failure, the missing indices would run to the end: with ten
    // counters and 4 to 9 missing, 4 + 6 is 10 and the check fails. With 4 alone missing, 5 is
    // below 10.
    EXPECT_LT(missing.front() + missing.size(), dump.size())
        << "counters after a failed one in the read are stored too";

    // Exactly the counters left out are named, once each.
    const std::vector<std::string> lines = run.infoLines();
    // A multiset keeps repeats, so a counter reported twice does not equal one reported once.
    std::multiset<std::string> named;
    for (const std::string& line : lines) {
        const std::string::size_type open = line.find('\'');
        // Without a quote, open is npos and open + 1 wraps to 0, so the search finds nothing and
        // close is npos as well. Checking close is therefore enough.
        const std::string::size_type close = line.find('\'', open + 1);
        if (line.rfind("ERROR: ", 0) == 0 && close != std::string::npos) {
            named.insert(line.substr(open + 1, close - open - 1));
        }
    }
    std::multiset<std::string> left;
    for (const std::size_t i : missing) {
        left.insert(dump[i].path);
    }
    EXPECT_EQ(named, left);
    ASSERT_GE(lines.size(), 5u) << run.diagnostics();
    EXPECT_EQ(lines.front(), foundLine(dump.size()));
    // The saved count is that of the rows stored, so one missing counter out of 315 gives 314,
    // while the found line keeps the full 315.
    EXPECT_EQ(lines[lines.size() - 2], savedLine(dump.size() - missing.size()));
    EXPECT_THAT(lines.back(), finishedLine());
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadFailureE2e,
                         testing::Values(ReadFailureCase{"BadStatus", "counter-bad-status"},
                                         ReadFailureCase{"ArrayValue", "counter-array"},
                                         ReadFailureCase{"FloatValue", "counter-float"}),
                         [](const auto& info) { return info.param.name; });

// A device always has counters of its own: an empty file would pass for its snapshot, and an update
// hook that waits for the file would let the update go on without one.
TEST_F(CollectionRunE2e, EmptyLookupWritesNoDatabase) {
    const SandboxRun run = launch(SandboxOptions().withFaults({"lookup-empty"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    // An empty lookup is not treated as a failed run, so the exit status stays 0 and the error
    // lines are the sign that nothing was written.
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    // The read is still sent; a server answers an empty one with BadNothingToDo.
    EXPECT_THAT(run.infoLines(),
                ElementsAre(foundLine(0), "ERROR: Read multiple failed: BadNothingToDo",
                            "ERROR: No counter read from the device, no database written",
                            savedLine(0), finishedLine()))
        << run.diagnostics();
    // Even the directory is absent, which shows that a run without counters ends before the
    // target's directories are created.
    EXPECT_FALSE(std::filesystem::exists(run.var() / "meas")) << run.diagnostics();
}

} // namespace
} // namespace e2e
