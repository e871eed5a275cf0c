/*
 * Checks that comparing a reference set of energy counters with a live set reports the counters
 * that vanished or ran backwards, and no others. A six-record baseline is the common starting
 * point; small helpers take records by value and return an altered copy, so one case cannot
 * disturb another. Each case pairs the two sets with the findings expected, and a single
 * parameterised test runs them all. Cases pick baseline records by position, so reordering the
 * baseline changes what they mean.
 */
#include "check/Verdict.h"
#include "catalogue/EnergiesMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using db::PersistenceData;

// The rest of the record comes from the catalogue entry for the path, and at() throws if there is
// none. The entry is copied, so the shared map stays unchanged.
PersistenceData counter(const char* path, std::uint16_t root, double value) {
    PersistenceData record = catalogue::energiesMap.at(path);
    record.root = root;
    record.data = value;
    return record;
}

PersistenceData deviceCounter(const char* path, double value) {
    return counter(path, 0, value);
}

// The cases let WP and WQ fall without a finding, whereas a lower WP_Cons or WQ_SuppInd is one.
constexpr const char* DeviceWp = "Device/Measurements/IG1/Energies/Base/WP";
constexpr const char* DeviceWq = "Device/Measurements/IG2/I3/Energies/Base/WQ";
constexpr const char* DeviceWpCons = "Device/Measurements/IG1/Energies/Base/WP_Cons";
constexpr const char* DeviceWs = "Device/Measurements/IG3/I4/Energies/Base/WS";
constexpr const char* ModuleWp = "Measurements/IG2/I1/Energies/Base/WP";
constexpr const char* ModuleWqSuppInd = "Measurements/IG1/Energies/Base/WQ_SuppInd";

// Gives EXPECT_EQ a memberwise comparison of findings. An empty live means that the counter has no
// live record; otherwise it holds the lower reading.
struct Finding {
    PersistenceData stored;
    std::optional<double> live;
    bool operator==(const Finding&) const = default;
};

struct Case {
    std::string name;
    std::vector<PersistenceData> reference;
    std::vector<PersistenceData> live;
    std::vector<Finding> findings;
    std::size_t missing;
};

std::vector<PersistenceData> baseline() {
    return {deviceCounter(DeviceWp, 10.5), deviceCounter(DeviceWpCons, 1000.25),
            deviceCounter(DeviceWq, -3.0), deviceCounter(DeviceWs, 7.0),
            counter(ModuleWp, 2, 20.0),    counter(ModuleWqSuppInd, 2, 5e9)};
}

std::vector<PersistenceData> with(std::vector<PersistenceData> records, std::size_t index,
                                  double value) {
    records[index].data = value;
    return records;
}

// Later records move down one place, so nested calls must drop the higher index first: 5 and then
// 4 works, but once 4 is gone, index 5 is past the end.
std::vector<PersistenceData> without(std::vector<PersistenceData> records, std::size_t index) {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
    return records;
}

std::vector<PersistenceData> advanced(std::vector<PersistenceData> records, double delta) {
    for (PersistenceData& record : records) {
        record.data += delta;
    }
    return records;
}

std::vector<PersistenceData> reversed(std::vector<PersistenceData> records) {
    return {records.rbegin(), records.rend()};
}

std::vector<PersistenceData> plus(std::vector<PersistenceData> records,
                                  const std::vector<PersistenceData>& more) {
    records.insert(records.end(), more.begin(), more.end());
    return records;
}

class VerdictTest : public testing::TestWithParam<Case> {};

TEST_P(VerdictTest, FindsExactlyTheCountersThatDidNotSurvive) {
    const Case& c = GetParam();
    const check::Verdict verdict(c.reference, c.live);
    std::vector<Finding> found;
    for (const check::Verdict::Finding& finding : verdict.findings()) {
        found.push_back({finding.stored, finding.live});
    }
    // The order counts too: ModuleGone expects record 5 before record 4, the reverse of their
    // order in the reference.
    EXPECT_EQ(found, c.findings);
    // Only reference records count as checked, so NewCounters still expects 6 although its live
    // set has 8.
    EXPECT_EQ(verdict.checked(), c.reference.size());
    EXPECT_EQ(verdict.missing(), c.missing);
    // A finding is either missing or lower, so what is not missing went backwards: 2 - 1 = 1 in
    // MissingAndBackwards.
    EXPECT_EQ(verdict.wentBackwards(), c.findings.size() - c.missing);
    EXPECT_EQ(verdict.kept(), c.findings.empty());
}

// The references below point into this vector, so it must be defined before them and never be
// resized.
const auto base = baseline();
// The device's counters come in key order, module 2's IG1 counter (5) before its IG2 one (4).
const PersistenceData& wpCons = base[1];
const PersistenceData& ws = base[3];
const PersistenceData& moduleWqSuppInd = base[5];

// The comparison has no tolerance: the double just below 5e9 is only about 0.00000095 smaller, yet
// it must be reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTest,
    testing::Values(
        Case{"Same", base, base, {}, 0}, Case{"SameInAnotherOrder", base, reversed(base), {}, 0},
        Case{"AllAdvanced", base, advanced(base, 0.5), {}, 0},
        Case{"NetWpLower", base, with(base, 0, -100.0), {}, 0},
        Case{"NetWqLower", base, with(base, 2, -3.5), {}, 0},
        Case{"ModuleNetWpLower", base, with(base, 4, 0.0), {}, 0},
        Case{"NewCounters",
             base,
             plus(base, {counter(ModuleWp, 3, 1.0), counter(ModuleWqSuppInd, 3, 0.0)}),
             {},
             0},
        Case{"OneMissing", base, without(base, 3), {{ws, std::nullopt}}, 1},
        // A counter the device reads with a bad status gets no live record.
        Case{"ReadWithABadStatus", base, without(base, 5), {{moduleWqSuppInd, std::nullopt}}, 1},
        Case{"ModuleGone",
             base,
             without(without(base, 5), 4),
             {{moduleWqSuppInd, std::nullopt}, {base[4], std::nullopt}},
             2},
        Case{"CumulativeResetToZero", base, with(base, 1, 0.0), {{wpCons, 0.0}}, 0},
        Case{
            "CumulativeLowerByAThousandth", base, with(base, 1, 1000.249), {{wpCons, 1000.249}}, 0},
        Case{"ModuleCumulativeOneUlpLower",
             base,
             with(base, 5, std::nextafter(5e9, 0.0)),
             {{moduleWqSuppInd, std::nextafter(5e9, 0.0)}},
             0},
        Case{"MissingAndBackwards",
             base,
             with(without(base, 3), 1, 1.0),
             {{wpCons, 1.0}, {ws, std::nullopt}},
             1},
        Case{"OfTwoLiveRecordsOfOneAddressTheLaterCounts",
             base,
             plus(base, {deviceCounter(DeviceWpCons, 999.0)}),
             {{wpCons, 999.0}},
             0},
        Case{"EmptyLiveAnswer", {ws}, {}, {{ws, std::nullopt}}, 1}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
