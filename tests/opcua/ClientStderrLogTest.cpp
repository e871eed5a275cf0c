#include "opcua/ClientStderrLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

UA_Logger redirected() {
    UA_Logger logger{nullptr, nullptr, nullptr};
    ClientStderrLog::redirect(logger);
    return logger;
}

TEST(ClientStderrLogTest, WarningsAndWorseGoToStderrAsPlainLines) {
    const UA_Logger logger = redirected();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UA_LOG_WARNING(&logger, UA_LOGCATEGORY_CLIENT, "first %d\nstill first", 1);
    UA_LOG_ERROR(&logger, UA_LOGCATEGORY_NETWORK, "second %s", "text");
    UA_LOG_FATAL(&logger, UA_LOGCATEGORY_SESSION, "third");
    UA_LOG_WARNING(&logger, UA_LOGCATEGORY_CLIENT, "server says %s", "\x1b[31mred\r");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Text a server sent must not start a record of its own or reach a terminal raw.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    EXPECT_NE(err.find("client: first 1\\nstill first\n"), std::string::npos) << err;
    EXPECT_NE(err.find("client: server says \\x1b[31mred\\r\n"), std::string::npos) << err;
    EXPECT_NE(err.find("network: second text\n"), std::string::npos) << err;
    EXPECT_NE(err.find("third\n"), std::string::npos) << err;
}

TEST(ClientStderrLogTest, InfoAndBelowAreDropped) {
    const UA_Logger logger = redirected();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UA_LOG_INFO(&logger, UA_LOGCATEGORY_CLIENT, "info");
    UA_LOG_DEBUG(&logger, UA_LOGCATEGORY_CLIENT, "debug");
    UA_LOG_TRACE(&logger, UA_LOGCATEGORY_CLIENT, "trace");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
