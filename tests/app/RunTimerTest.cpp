/*
 * Checks how a duration becomes seconds: it is cut to whole microseconds, the count passes through
 * a float, and the result prints with the stream's default six significant digits.
 */
#include "app/RunTimer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

TEST(RunTimer, SecondsGoThroughSinglePrecisionAndPrintInGeneralForm) {
    struct Case {
        long long micros;
        const char* printed;
    };
    // 12345678 prints as 12.3457 after rounding to six digits, and 1000000000000 as 1e+06 because
    // general form switches to an exponent once the value needs a seventh digit.
    const std::vector<Case> cases = {
        {523412, "0.523412"},  {12345678, "12.3457"},    {2000000, "2"},     {50, "5e-05"},
        {16777217, "16.7772"}, {1000000000000, "1e+06"}, {-1500000, "-1.5"}, {0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        std::ostringstream out;
        out << app::RunTimer::toSeconds(std::chrono::microseconds(c.micros));
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(RunTimer, SubMicrosecondRemainderIsTruncatedTowardZero) {
    EXPECT_EQ(app::RunTimer::toSeconds(std::chrono::nanoseconds(1999)), 1e-6);
    EXPECT_EQ(app::RunTimer::toSeconds(std::chrono::nanoseconds(-1999)), -1e-6);
}

TEST(RunTimer, SingleCountAboveFloatPrecisionLosesItsLastMicrosecond) {
    // 2^24 + 1 microseconds is not representable as a float.
    EXPECT_EQ(app::RunTimer::toSeconds(std::chrono::microseconds(16777217)), 16.777216);
}

} // namespace
