#include "opcua/ClientStderrLog.h"

#include "testkit/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The descriptors themselves are captured: the library's records belong on standard error and
// must not reach standard output, which carries the tool's own lines, by any route.

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::linesOf;

TEST(ClientStderrLogTest, WarningsAndWorseGoToStderrAsPlainLines) {
    opcua::ClientStderrLog log;
    const UA_Logger* logger = log.logger();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UA_LOG_WARNING(logger, UA_LOGCATEGORY_CLIENT, "first %d\nstill first", 1);
    UA_LOG_ERROR(logger, UA_LOGCATEGORY_NETWORK, "second %s", "text");
    UA_LOG_FATAL(logger, UA_LOGCATEGORY_SESSION, "third");
    UA_LOG_WARNING(logger, UA_LOGCATEGORY_CLIENT, "server says %s", "\x1b[31mred\r");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Text a server sent must not start a record of its own or reach a terminal raw.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_NE(err.find("open62541 warn/client: first 1\\nstill first\n"), std::string::npos) << err;
    EXPECT_NE(err.find("client: server says \\x1b[31mred\\r\n"), std::string::npos) << err;
    EXPECT_NE(err.find("open62541 error/network: second text\n"), std::string::npos) << err;
    EXPECT_NE(err.find("open62541 fatal/session: third\n"), std::string::npos) << err;
}

// logger splits a line of more than about a kilobyte into records; a server's text placed there
// must not start a record of its own.
TEST(ClientStderrLogTest, LongMessagesAreCutBeforeLoggerWouldSplitThem) {
    opcua::ClientStderrLog log;
    const std::string sent = std::string(1000, 'a') + "INFO: forged";
    testing::internal::CaptureStderr();
    UA_LOG_WARNING(log.logger(), UA_LOGCATEGORY_CLIENT, "server says %s", sent.c_str());
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 1000u) << lines[0];
    EXPECT_EQ(lines[0].find("forged"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("...(1024 bytes)")) << lines[0];
}

TEST(ClientStderrLogTest, InfoAndBelowAreDropped) {
    opcua::ClientStderrLog log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UA_LOG_INFO(log.logger(), UA_LOGCATEGORY_CLIENT, "info");
    UA_LOG_DEBUG(log.logger(), UA_LOGCATEGORY_CLIENT, "debug");
    UA_LOG_TRACE(log.logger(), UA_LOGCATEGORY_CLIENT, "trace");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// What is held back, and what comes out once the holding ends.
struct HeldStory {
    std::vector<std::string> whileHeld;
    std::vector<std::string> afterRelease;
};

HeldStory holdBackThen(void (opcua::ClientStderrLog::*release)(), std::size_t held) {
    opcua::ClientStderrLog log;
    log.holdBack();
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < held; ++i) {
        UA_LOG_WARNING(log.logger(), UA_LOGCATEGORY_CLIENT, "step %zu", i);
    }
    HeldStory story{linesOf(testing::internal::GetCapturedStderr()), {}};
    testing::internal::CaptureStderr();
    (log.*release)();
    UA_LOG_ERROR(log.logger(), UA_LOGCATEGORY_CLIENT, "after");
    story.afterRelease = linesOf(testing::internal::GetCapturedStderr());
    return story;
}

struct HeldCase {
    std::string connect;
    void (opcua::ClientStderrLog::*release)();
    std::vector<std::string> afterRelease;
};

// Held records come out, in order, only when the connect failed; either way later ones go out
// at once.
TEST(ClientStderrLogTest, HeldRecordsAreWrittenOnlyWhenTheConnectFails) {
    const std::vector<HeldCase> cases = {
        {"failed",
         &opcua::ClientStderrLog::writeHeld,
         {"open62541 warn/client: step 0", "open62541 warn/client: step 1",
          "open62541 error/client: after"}},
        {"succeeded", &opcua::ClientStderrLog::dropHeld, {"open62541 error/client: after"}},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.connect);
        const HeldStory story = holdBackThen(c.release, 2);
        EXPECT_THAT(story.whileHeld, IsEmpty());
        EXPECT_EQ(story.afterRelease, c.afterRelease);
    }
}

TEST(ClientStderrLogTest, ALongStoryKeepsItsFirstRecordsAndCountsTheRest) {
    const std::size_t extra = 7;
    const HeldStory story = holdBackThen(&opcua::ClientStderrLog::writeHeld,
                                         opcua::ClientStderrLog::MaxHeldRecords + extra);
    ASSERT_EQ(story.afterRelease.size(), opcua::ClientStderrLog::MaxHeldRecords + 2);
    EXPECT_EQ(story.afterRelease.front(), "open62541 warn/client: step 0");
    EXPECT_EQ(story.afterRelease[opcua::ClientStderrLog::MaxHeldRecords - 1],
              "open62541 warn/client: step " +
                  std::to_string(opcua::ClientStderrLog::MaxHeldRecords - 1));
    EXPECT_EQ(story.afterRelease[opcua::ClientStderrLog::MaxHeldRecords],
              "open62541: 7 more messages during the connect");
    EXPECT_EQ(story.afterRelease.back(), "open62541 error/client: after");
}

} // namespace
