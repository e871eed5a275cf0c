#include "SimulatedDevice.h"

#include "opcua/OpcuaClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

struct ConnectOutput {
    bool connected;
    std::string out;
    std::string err;
};

ConnectOutput connectTo(OpcuaClient& client, const std::string& url) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool connected = client.connect(url);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {connected, out, err};
}

std::string localUrl(std::uint16_t port) {
    return "opc.tcp://localhost:" + std::to_string(port);
}

TEST(ConnectTest, NoServerGivesExactlyOneLineWithTheStatusName) {
    const std::string url = localUrl(DeviceSimulator::freePort());
    ConnectOutput result;
    {
        OpcuaClient client;
        result = connectTo(client, url);
    }
    EXPECT_FALSE(result.connected);
    EXPECT_THAT(linesOf(result.out), ElementsAre(MatchesRegex("ERROR: Connect to " + url +
                                                              " failed with Bad[A-Za-z]+")));
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
}

TEST(ConnectTest, SilentServerTimesOut) {
    SimulatedDevice device({"hang"});
    OpcuaClient client;
    const ConnectOutput result = connectTo(client, device.url());
    EXPECT_FALSE(result.connected);
    EXPECT_THAT(linesOf(result.out),
                ElementsAre("ERROR: Connect to " + device.url() + " failed with BadTimeout"));
}

// The library's own messages stay off standard output and carry no colour codes.
TEST(ConnectTest, DeviceAcceptsTheSessionWithoutAnyLine) {
    SimulatedDevice device;
    OpcuaClient client;
    const ConnectOutput result = connectTo(client, device.url());
    EXPECT_TRUE(result.connected);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
}

// Releasing the client ends its session on the device rather than just dropping the socket.
TEST(ConnectTest, ReleaseClosesTheSession) {
    SimulatedDevice device;
    ServiceCounts beforeRelease;
    {
        OpcuaClient client;
        ASSERT_TRUE(connectTo(client, device.url()).connected);
        beforeRelease = device.counts();
    }
    EXPECT_EQ(device.counts().all, beforeRelease.all + 1);
}

TEST(ConnectTest, UnconnectedClientSendsNothing) {
    OpcuaClient client;
    testing::internal::CaptureStdout();
    const auto values = client.getValues<double>({NodeId(2, 7u)});
    UA_Variant value;
    UA_Variant_init(&value);
    EXPECT_FALSE(client.getVariant(NodeId(2, 7u), &value));
    EXPECT_NE(client.clientCall(NodeId(2, 1u), NodeId(2, 2u), 0, nullptr, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    EXPECT_THAT(linesOf(testing::internal::GetCapturedStdout()),
                ElementsAre("ERROR: Read multiple failed"));
    EXPECT_TRUE(values.empty());
}

} // namespace
