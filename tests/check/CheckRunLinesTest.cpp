/*
 * Pins down the texts CheckRun writes: the summary of a comparison, the name of a counter and the
 * digits of a value. The summary cases compare the same three stored counters with live ones,
 * mostly made from them by changed().
 */
#include "catalogue/EnergiesMap.h"
#include "check/CheckRun.h"
#include "check/Verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using db::PersistenceData;

PersistenceData deviceCounter(const char* path, double value) {
    PersistenceData record = catalogue::energiesMap.at(path);
    record.data = value;
    return record;
}

// The stored side of every summary case. The cases pick records by their index here, so a new
// order changes what they test.
const std::vector<PersistenceData> stored{
    deviceCounter("Device/Measurements/IG1/Energies/Base/WP_Cons", 5.0),
    deviceCounter("Device/Measurements/IG1/Energies/Base/WS", 6.0),
    deviceCounter("Device/Measurements/IG2/Energies/Base/WS", 7.0)};

struct SummaryCase {
    std::string name;
    std::vector<PersistenceData> live;
    std::string outcome;
};

class CheckRunSummaryTest : public testing::TestWithParam<SummaryCase> {};

TEST_P(CheckRunSummaryTest, SaysWhatWasFound) {
    const check::Verdict verdict(stored, GetParam().live);
    EXPECT_EQ(check::CheckRun::summary(verdict, "/var/meas/energy-000002-20260102T030405Z.db"),
              "Checked 3 counters against /var/meas/energy-000002-20260102T030405Z.db: " +
                  GetParam().outcome);
}

// Works on its own copy, so stored stays as it is. An index past the end skips its step. Lowering
// comes before erasing, so both indices count in the original order.
std::vector<PersistenceData> changed(std::vector<PersistenceData> records, std::size_t lower,
                                     std::size_t dropped) {
    if (lower < records.size()) {
        records[lower].data -= 1.0;
    }
    if (dropped < records.size()) {
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    return records;
}

// Past the end of the three records, so changed() leaves that step out.
constexpr std::size_t None = 99;

// In "Both", the first counter falls from 5.0 to 4.0 and the third is gone; the second is
// unchanged and adds to neither count.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRunSummaryTest,
    testing::Values(
        SummaryCase{"Kept", stored, "all present, none went backwards"},
        SummaryCase{"Missing", changed(stored, None, 1), "1 missing, none went backwards"},
        SummaryCase{"Backwards", changed(stored, 0, None), "all present, 1 went backwards"},
        SummaryCase{"Both", changed(stored, 0, 2), "1 missing, 1 went backwards"},
        SummaryCase{"AllMissing", {}, "3 missing, none went backwards"}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// Root 12 turns up in the path as Module12. The second record is named by its three address
// numbers instead.
TEST(CheckRunLinesTest, NamesACounterByItsPathOrElseByItsAddress) {
    PersistenceData moduleCounter =
        catalogue::energiesMap.at("Measurements/IG2/I4/Energies/Base/WQ_SuppCap");
    moduleCounter.root = 12;
    EXPECT_EQ(check::CheckRun::counterName(moduleCounter),
              "'Device/Modules/Module12/Measurements/IG2/I4/Energies/Base/WQ_SuppCap'");
    EXPECT_EQ(check::CheckRun::counterName({7, 123456789, 2, 0.0}),
              "at root 7, ep 123456789, idx 2");
}

// 0.1 needs 17 significant digits to show the double it really is. The neighbour of 5e9 lies less
// than 0.000001 below it, so a format with fewer digits could print both alike and hide a counter
// that went backwards.
TEST(CheckRunLinesTest, WritesValuesExactly) {
    EXPECT_EQ(check::CheckRun::exactly(0.1), "0.10000000000000001");
    EXPECT_EQ(check::CheckRun::exactly(-2.5), "-2.5");
    EXPECT_EQ(check::CheckRun::exactly(0.0), "0");
    EXPECT_NE(check::CheckRun::exactly(5e9), check::CheckRun::exactly(std::nextafter(5e9, 0.0)));
}

} // namespace
