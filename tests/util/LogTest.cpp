/*
 * Checks where log lines go, with their level prefix, and how a capture diverts them. A capture
 * lasts as long as its object, so the nested blocks decide which lines it takes; captures can be
 * nested, and the outer one resumes when the inner one ends.
 */
#include "util/Log.h"
#include "testkit/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Captured on the descriptor itself: the entry point routes standard output into the system log.
TEST(LogTest, LinesGoToStandardOutputExceptWhileCaptured) {
    std::string captured;
    testing::internal::CaptureStdout();
    util::log::info("before ", 1, ' ', 2.5);
    {
        const testkit::CapturedLog log;
        util::log::error("during");
        // Copied out here because the capture object ends with this block.
        captured = log.str();
    }
    util::log::error("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: before 1 2.5\nERROR: after\n");
    EXPECT_EQ(captured, "ERROR: during\n");
}

TEST(CapturedLogTest, AnInnerCaptureTakesItsLinesThenTheOuterGoesOn) {
    const testkit::CapturedLog outer;
    util::log::info("first");
    {
        const testkit::CapturedLog inner;
        util::log::error("second");
        EXPECT_THAT(inner.lines(), ElementsAre("ERROR: second"));
    }
    util::log::info("third");
    EXPECT_EQ(outer.str(), "INFO: first\nINFO: third\n");
}

struct SplitCase {
    std::string text;
    std::vector<std::string> lines;
};

TEST(CapturedLogTest, LinesAreCutAtEachEndOfLine) {
    // A final newline adds no empty line, an empty line in between is kept, text without a closing
    // newline still counts, and a carriage return stays.
    const std::vector<SplitCase> cases = {
        {"", {}},
        {"INFO: a\n", {"INFO: a"}},
        {"INFO: a\nERROR: b\n", {"INFO: a", "ERROR: b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_THAT(testkit::linesOf(c.text), ElementsAreArray(c.lines));
    }
}

} // namespace
