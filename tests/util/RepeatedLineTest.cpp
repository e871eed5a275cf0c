/*
 * Checks that a repeated error is written in full only up to a limit and that summarize() reports
 * the rest as one count. The expected log is rebuilt from the number of lines and compared as a
 * whole.
 */
#include "util/RepeatedLine.h"

#include "testkit/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RepeatCase {
    std::size_t lines;
    std::string summary; // the closing line, or none
};

class RepeatedLineTest : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedLineTest, WritesTheFirstFewAndCountsTheRest) {
    util::RepeatedLine line("more counters not saved");
    // The capture must be in place before the first error is reported.
    const testkit::CapturedLog log;
    for (std::size_t i = 0; i < GetParam().lines; ++i) {
        line.error("counter ", i);
    }
    line.summarize();

    std::string expected;
    for (std::size_t i = 0; i < std::min(GetParam().lines, util::RepeatedLine::Written); ++i) {
        expected += "ERROR: counter " + std::to_string(i) + "\n";
    }
    expected += GetParam().summary;
    EXPECT_EQ(log.str(), expected);
}

// Ten and eleven lie on either side of the limit: ten lines need no summary, the eleventh gives a
// count of 1, and 90135 lines leave 90125.
INSTANTIATE_TEST_SUITE_P(Counts, RepeatedLineTest,
                         testing::Values(RepeatCase{0, ""}, RepeatCase{1, ""}, RepeatCase{10, ""},
                                         RepeatCase{11, "ERROR: 1 more counters not saved\n"},
                                         RepeatCase{90135,
                                                    "ERROR: 90125 more counters not saved\n"}));

} // namespace
