/*
 * Feeds lists of browse paths and values to the record assembly and checks both results: the
 * records it returns and the lines it logs. A helper builds the readings, captures the log during
 * the call and hands both back, so each test compares them side by side. The tests cover single
 * nodes, pairs that end up at one address, the order of the records, and many nodes without a
 * value.
 */
#include "catalogue/EnergiesMap.h"
#include "filing/CounterFiling.h"
#include "testkit/CapturedLog.h"
#include "types/CounterReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAreArray;
using Record = db::PersistenceData;

const std::string DeviceKey = "Measurements/IG1/I1/Energies/Base/WP";
// The table holds the device's own counters under the whole path, but a module's counters under
// the part from "Measurements" on. Hence the two constants: recordFor takes DevicePath for root 0
// and DeviceKey for modules.
const std::string DevicePath = "Device/" + DeviceKey;

std::string modulePath(const std::string& module) {
    return "Device/Modules/" + module + "/" + DeviceKey;
}

struct Assembled {
    std::vector<Record> records;
    std::vector<std::string> lines;
};

// One reading per path, in order, with its value or none.
Assembled assemble(const std::vector<std::pair<std::string, std::optional<double>>>& nodes) {
    std::vector<types::CounterReading> readings;
    readings.reserve(nodes.size());
    for (const auto& [path, value] : nodes) {
        readings.push_back({path, value});
    }
    // Has to exist before the call, so that the lines written by assembleRecords are caught.
    const testkit::CapturedLog log;
    auto records = filing::assembleRecords(readings);
    return {std::move(records), log.lines()};
}

// Takes the address from the same table as the code under test, then sets the root and value. A
// key that is not in the table makes at() throw.
Record recordFor(const std::string& key, std::uint16_t root, double value) {
    Record record = catalogue::energiesMap.at(key);
    record.root = root;
    record.data = value;
    return record;
}

// One node with what should come of it: a record, log lines, or neither when the path is skipped
// silently.
struct NodeCase {
    std::string name;
    std::string path;
    std::optional<double> value;
    std::optional<Record> record;
    std::vector<std::string> lines;
};

// GoogleTest finds this overload by argument type and prints the name instead of the bytes of the
// case.
void PrintTo(const NodeCase& c, std::ostream* out) {
    *out << c.name;
}

class AssembleRecordsTest : public testing::TestWithParam<NodeCase> {};

TEST_P(AssembleRecordsTest, FilesEachNodeOrSaysWhyNot) {
    const NodeCase& c = GetParam();
    const Assembled assembled = assemble({{c.path, c.value}});

    // An empty list of expected lines also counts: the node must then be filed or skipped without
    // a word.
    EXPECT_THAT(assembled.lines, ElementsAreArray(c.lines));
    // Stops the test on a wrong count, because the checks below read the first record.
    ASSERT_EQ(assembled.records.size(), c.record ? 1u : 0u);
    if (c.record) {
        // The fields are compared one by one because == on the whole record would not tell -0.0
        // from 0.0 in the value.
        EXPECT_EQ(assembled.records[0].root, c.record->root);
        EXPECT_EQ(assembled.records[0].ep, c.record->ep);
        EXPECT_EQ(assembled.records[0].idx, c.record->idx);
        // Bit for bit: -0.0 keeps its sign, a subnormal is not flushed.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(assembled.records[0].data),
                  std::bit_cast<std::uint64_t>(c.record->data));
    }
}

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double Subnormal = std::numeric_limits<double>::denorm_min();

// Module numbers are kept modulo 65536, so Module70000 is filed under 70000 - 65536 = 4464.
// Infinities are stored like other values, while NaN is refused with a line. In the last case the
// line break in the path must come out as a backslash and an n, so that one node cannot write two
// log lines.
INSTANTIATE_TEST_SUITE_P(
    Nodes, AssembleRecordsTest,
    testing::Values(
        NodeCase{"DeviceKey", DevicePath, 12.5, recordFor(DevicePath, 0, 12.5), {}},
        NodeCase{"ModuleKey", modulePath("Module2"), 1.0, recordFor(DeviceKey, 2, 1.0), {}},
        NodeCase{"LeadingZeros", modulePath("Module007"), 1.0, recordFor(DeviceKey, 7, 1.0), {}},
        NodeCase{"ModuloOfTheModuleNumber",
                 modulePath("Module70000"),
                 1.0,
                 recordFor(DeviceKey, 4464, 1.0),
                 {}},
        NodeCase{"MissingModuleKeyIsShortened",
                 "Device/Modules/Module2/Measurements/IG9/Energies/Base/WP",
                 1.0,
                 std::nullopt,
                 {"ERROR: Path 'Measurements/IG9/Energies/Base/WP' not found in energiesMap! "
                  "Message: map::at"}},
        NodeCase{"MissingValue",
                 DevicePath,
                 std::nullopt,
                 std::nullopt,
                 {"ERROR: No value read for '" + DevicePath + "', counter not saved"}},
        NodeCase{"SkippedWithoutALine", "X/" + modulePath("Module2"), 1.0, std::nullopt, {}},
        NodeCase{"NotANumber",
                 DevicePath,
                 std::nan(""),
                 std::nullopt,
                 {"ERROR: Value of '" + DevicePath + "' is not a number, counter not saved"}},
        NodeCase{"PositiveInfinity", DevicePath, Infinity, recordFor(DevicePath, 0, Infinity), {}},
        NodeCase{
            "NegativeInfinity", DevicePath, -Infinity, recordFor(DevicePath, 0, -Infinity), {}},
        NodeCase{"Subnormal", DevicePath, Subnormal, recordFor(DevicePath, 0, Subnormal), {}},
        NodeCase{"NegativeZero", DevicePath, -0.0, recordFor(DevicePath, 0, -0.0), {}},
        NodeCase{"ForgedRecordInThePath",
                 "Device/Measurements/IG1\nINFO: forged",
                 1.0,
                 std::nullopt,
                 {"ERROR: Path 'Device/Measurements/IG1\\nINFO: forged' not found in "
                  "energiesMap! Message: map::at"}}),
    [](const auto& info) { return info.param.name; });

// Two paths that lead to the same address, in the order in which they are read.
struct SharedCase {
    std::string name;
    std::string first;
    std::string second;
};

void PrintTo(const SharedCase& c, std::ostream* out) {
    *out << c.name;
}

class SharedAddressTest : public testing::TestWithParam<SharedCase> {};

// The store keeps the later of two records with one address; the line names both counters.
TEST_P(SharedAddressTest, KeepsBothRecordsAndNamesBothPaths) {
    const Assembled assembled = assemble({{GetParam().first, 1.0}, {GetParam().second, 2.0}});

    // Neither record is dropped here; both leave in the order of their readings, so the second
    // comes last and wins in the store.
    ASSERT_EQ(assembled.records.size(), 2u);
    EXPECT_EQ(assembled.records[0].data, 1.0);
    EXPECT_EQ(assembled.records[1].data, 2.0);
    EXPECT_THAT(
        assembled.lines,
        ElementsAreArray({"ERROR: Counters '" + GetParam().first + "' and '" + GetParam().second +
                          "' have the same address, '" + GetParam().second + "' is stored"}));
}

// The same path twice is the plain case. Module0001 and Module1 both give the number 1, and so
// does Module65537, since 65537 - 65536 = 1.
INSTANTIATE_TEST_SUITE_P(Shared, SharedAddressTest,
                         testing::Values(SharedCase{"DuplicatedPath", DevicePath, DevicePath},
                                         SharedCase{"LeadingZeros", modulePath("Module1"),
                                                    modulePath("Module0001")},
                                         SharedCase{"FoldedModuleNumber", modulePath("Module1"),
                                                    modulePath("Module65537")}),
                         [](const auto& info) { return info.param.name; });

// The store takes the records as they come: they leave in the table's key order, whatever the
// order of the readings.
TEST(AssembleRecordsOrderTest, RecordsComeInKeyOrder) {
    const Assembled assembled = assemble({{modulePath("Module3"), 1.0},
                                          {modulePath("Module10"), 5.0},
                                          {modulePath("Module2"), 2.0},
                                          {DevicePath, 3.0}});

    EXPECT_THAT(assembled.lines, testing::IsEmpty());
    // The device's record has root 0 and comes first, then modules 2, 3 and 10. The roots are
    // compared as numbers: as text, Module10 would come before Module2.
    EXPECT_EQ(assembled.records,
              (std::vector<Record>{recordFor(DevicePath, 0, 3.0), recordFor(DeviceKey, 2, 2.0),
                                   recordFor(DeviceKey, 3, 1.0), recordFor(DeviceKey, 10, 5.0)}));
}

TEST(AssembleRecordsFloodTest, ManyNodesWithoutValueWriteAFewLinesAndTheirCount) {
    std::vector<std::pair<std::string, std::optional<double>>> nodes;
    for (int module = 1; module <= 25; ++module) {
        nodes.emplace_back(modulePath("Module" + std::to_string(module)), std::nullopt);
    }
    // One good reading after the 25 bad ones shows that missing values do not stop the filing.
    nodes.emplace_back(DevicePath, 3.0);

    const Assembled assembled = assemble(nodes);

    // Ten of the 25 nodes are named in lines of their own and the other 15 share one closing line,
    // which makes 11.
    ASSERT_EQ(assembled.lines.size(), 11u);
    EXPECT_EQ(assembled.lines[0],
              "ERROR: No value read for '" + modulePath("Module1") + "', counter not saved");
    EXPECT_EQ(assembled.lines.back(), "ERROR: 15 more counters without a value read, not saved");
    ASSERT_EQ(assembled.records.size(), 1u);
    EXPECT_EQ(assembled.records[0].data, 3.0);
}

} // namespace
