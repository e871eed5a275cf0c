// The deployed tool against the device simulator: what reaches the database and the system log.

#include "E2eFixture.h"
#include "ExpectedAddress.h"
#include "SyslogRecord.h"

#include <algorithm>
#include <optional>
#include <set>

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

using CollectionRunE2e = E2eFixture;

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
    EXPECT_EQ(run.infoInput().back(), '\n') << "a line without its end is never logged";

    const EnergyDbFile db(run.database());
    EXPECT_THAT(db.versionRows(), ElementsAre(std::pair<std::int64_t, std::string>{1, "0.1"}));
    const std::vector<EnergyDbFile::Row> rows = db.counterRows();
    EXPECT_EQ(rows, expectedRows(dump));

    // Addresses known independently of the element-code table.
    struct KnownAddress {
        std::string path;
        std::int64_t root;
        std::int64_t ep;
    };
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

    std::set<std::string> meas;
    for (const auto& entry : std::filesystem::directory_iterator(run.var() / "meas")) {
        meas.insert(entry.path().filename().string());
    }
    EXPECT_THAT(meas, ElementsAre("energy.db")) << "no journal or other file left behind";
}

TEST_F(CollectionRunE2e, SystemLogRecordsEveryLineUnderTheToolsTagAtDaemonInfo) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withLogger(LoggerKind::Syslog));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::size_t counters = DumpedCounter::readAll(run.simulatorDump()).size();

    std::vector<std::string> infoMessages;
    for (const SyslogRecord& record : SyslogRecord::readAll(run.syslog())) {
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

// Paths that only a misbehaving device reports, and what the run makes of them.
struct OddPath {
    std::string prefix;
    std::optional<std::uint16_t> root; // filed under this module, key from "Measurements" on
    std::string line;                  // otherwise skipped, with this line if not empty
};

const std::vector<OddPath> oddPaths{
    {"Device/Modules/Module007/", 7, ""},
    {"Device/Modules/Module70000/", 4464, ""},
    {"Device/Modules/Module99999999999/", std::nullopt, "ERROR: std::out_of_range::what(): stoi"},
    {"Device/Modules/Module/", std::nullopt, ""},
    {"X/Device/Modules/", std::nullopt, ""},
    {"Device/Modules/Module3/Status", std::nullopt, ""},
};

std::string missingKeyLine(const std::string& key) {
    return "ERROR: Path '" + key + "' not found in energiesMap! Message: map::at";
}

// What one listed counter must leave: a row, an error line, or nothing.
struct Outcome {
    std::optional<EnergyDbFile::Row> row;
    std::string line;
};

Outcome outcomeOf(const DumpedCounter& counter) {
    for (const OddPath& odd : oddPaths) {
        if (counter.path.rfind(odd.prefix, 0) != 0) {
            continue;
        }
        if (!odd.root) {
            return {std::nullopt, odd.line};
        }
        const std::string key = counter.path.substr(odd.prefix.size());
        const auto ep = ExpectedAddress::epOfKey(key);
        if (!ep) {
            return {std::nullopt, missingKeyLine(key)};
        }
        return {EnergyDbFile::Row{*odd.root, *ep, 0, counter.value}, ""};
    }
    if (const auto address = ExpectedAddress::ofPath(counter.path)) {
        return {EnergyDbFile::Row{address->root, address->ep, 0, counter.value}, ""};
    }
    if (counter.path.find("Device/Modules") == std::string::npos) {
        return {std::nullopt, missingKeyLine(counter.path)};
    }
    ADD_FAILURE() << "no expectation for the simulator's path " << counter.path;
    return {};
}

struct ListingCase {
    std::string name;
    std::vector<std::string> faults;
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceListingE2e : public E2eFixture, public testing::WithParamInterface<ListingCase> {};

TEST_P(DeviceListingE2e, StoresWhatFitsTheCatalogueAndReportsOrSkipsTheRest) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withFaults(GetParam().faults));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    const std::vector<DumpedCounter> ordered = inNodeOrder(dump);

    std::vector<EnergyDbFile::Row> rows;
    std::vector<std::string> errors;
    for (const DumpedCounter& counter : ordered.empty() ? dump : ordered) {
        const Outcome outcome = outcomeOf(counter);
        if (outcome.row) {
            rows.push_back(*outcome.row);
        } else if (!outcome.line.empty()) {
            errors.push_back(outcome.line);
        }
    }
    std::sort(rows.begin(), rows.end());

    const std::vector<std::string> lines = run.infoLines();
    ASSERT_EQ(lines.size(), 5 + errors.size()) << run.diagnostics();
    EXPECT_EQ(lines.front(), foundLine(dump.size()));
    const std::vector<std::string> reported(lines.begin() + 1, lines.end() - 4);
    if (ordered.empty()) {
        EXPECT_THAT(reported, testing::UnorderedElementsAreArray(errors));
    } else {
        EXPECT_THAT(reported, ElementsAreArray(errors)) << "one line per skipped node, in order";
    }
    EXPECT_THAT(
        std::vector(lines.end() - 4, lines.end()),
        ElementsAre(DbCreatedLine, TableCreatedLine, savedLine(rows.size()), finishedLine()));
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), rows);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceListingE2e,
                         testing::Values(ListingCase{"MixedIdentifierKinds", {"ids-mixed"}},
                                         ListingCase{"OddPaths", {"noise-paths"}},
                                         ListingCase{"MixedIdsAndOddPaths",
                                                     {"ids-mixed", "noise-paths"}}),
                         [](const auto& info) { return info.param.name; });

struct ReadFailureCase {
    std::string name;
    std::string fault;
    // The read stops at the failed value, so nodes after it get no value either.
    bool laterValuesLost;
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
    EXPECT_EQ(matched, rows.size()) << "every stored row holds a value the device had";
    ASSERT_FALSE(missing.empty()) << "the failed counter was stored";
    if (GetParam().laterValuesLost) {
        EXPECT_EQ(missing.back() - missing.front() + 1, missing.size());
        EXPECT_EQ(missing.back(), dump.size() - 1) << "only the nodes from the failed one on";
    } else {
        EXPECT_EQ(missing.size(), 1u);
    }

    const std::vector<std::string> lines = run.infoLines();
    for (const std::size_t i : missing) {
        const std::string quoted = "'" + dump[i].path + "'";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind("ERROR: ", 0) == 0 &&
                                           line.find(quoted) != std::string::npos;
                                }),
                  1)
            << dump[i].path;
    }
    ASSERT_GE(lines.size(), 5u) << run.diagnostics();
    EXPECT_EQ(lines.front(), foundLine(dump.size()));
    EXPECT_EQ(lines[lines.size() - 2], savedLine(dump.size() - missing.size()));
    EXPECT_THAT(lines.back(), finishedLine());
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadFailureE2e,
                         testing::Values(ReadFailureCase{"BadStatus", "counter-bad-status", false},
                                         ReadFailureCase{"ArrayValue", "counter-array", true},
                                         ReadFailureCase{"FloatValue", "counter-float", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CollectionRunE2e, EmptyLookupCreatesTheDatabaseWithNoCounters) {
    const SandboxRun run = launch(SandboxOptions().withFaults({"lookup-empty"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    EXPECT_THAT(run.infoLines(), ElementsAre(foundLine(0), DbCreatedLine, TableCreatedLine,
                                             savedLine(0), finishedLine()))
        << run.diagnostics();
    const EnergyDbFile db(run.database());
    EXPECT_THAT(db.versionRows(), ElementsAre(std::pair<std::int64_t, std::string>{1, "0.1"}));
    EXPECT_THAT(db.counterRows(), IsEmpty());
}

} // namespace
} // namespace e2e
