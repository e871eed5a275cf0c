#include "SimulatedDevice.h"

#include "opcua/OpcuaClient.h"
#include "testkit/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The library's records are captured on standard error itself: that is where they must arrive.

namespace {

using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Matcher;
using testing::MatchesRegex;
using testing::StartsWith;
using testkit::linesOf;

struct ConnectOutput {
    bool connected;
    std::vector<std::string> lines;
    std::string err;
};

ConnectOutput connectTo(opcua::OpcuaClient& client, const std::string& url) {
    const testkit::CapturedLog log;
    testing::internal::CaptureStderr();
    const bool connected = client.connect(url);
    std::string err = testing::internal::GetCapturedStderr();
    return {connected, log.lines(), err};
}

std::string localUrl(std::uint16_t port) {
    return "opc.tcp://localhost:" + std::to_string(port);
}

// A device as a connect finds it: its URL, and the simulator behind it if there is one.
struct Device {
    std::unique_ptr<SimulatedDevice> simulated;
    std::string url;
};

struct ConnectCase {
    std::string name;
    std::function<Device()> device;
    bool connected;
    // The tool's own lines, and the library's records on standard error.
    std::function<Matcher<std::vector<std::string>>(const std::string& url)> out;
    Matcher<std::vector<std::string>> err;
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.name;
}

Device nothingListening() {
    return {nullptr, localUrl(sim::DeviceSimulator::freePort())};
}

Device simulated(std::set<std::string> faults) {
    auto device = std::make_unique<SimulatedDevice>(std::move(faults));
    const std::string url = device->url();
    return {std::move(device), url};
}

Matcher<std::vector<std::string>> failedWith(const std::string& url, const std::string& status) {
    return ElementsAre(MatchesRegex("ERROR: Connect to " + url + " failed with " + status));
}

// A library record is one plain line; text from the device comes escaped.
const Matcher<std::string> LibraryRecord =
    AllOf(StartsWith("open62541 "), testing::Not(HasSubstr("\x1b")));

class ConnectOutcomeTest : public testing::TestWithParam<ConnectCase> {};

// The library's records during a connect describe it; they are written only when it fails.
TEST_P(ConnectOutcomeTest, LinesAndLibraryRecordsFollowTheOutcome) {
    const Device device = GetParam().device();
    ConnectOutput result;
    {
        opcua::OpcuaClient client;
        result = connectTo(client, device.url);
    }
    EXPECT_EQ(result.connected, GetParam().connected);
    EXPECT_THAT(result.lines, GetParam().out(device.url));
    EXPECT_THAT(linesOf(result.err), GetParam().err) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Device, ConnectOutcomeTest,
    testing::Values(
        ConnectCase{
            "NothingListens", nothingListening, false,
            [](const std::string& url) { return failedWith(url, "Bad[A-Za-z]+"); },
            AllOf(Each(LibraryRecord), Contains(HasSubstr("Could not open a TCP connection")))},
        ConnectCase{"SilentDevice", [] { return simulated({"hang"}); }, false,
                    [](const std::string& url) { return failedWith(url, "BadTimeout"); },
                    AllOf(Each(LibraryRecord), Contains(HasSubstr("timed out")))},
        ConnectCase{"DeviceAnswers", [] { return simulated({}); }, true,
                    [](const std::string&) { return IsEmpty(); }, IsEmpty()}),
    [](const auto& info) { return info.param.name; });

// FindServers, GetEndpoints, CreateSession, ActivateSession and nothing else (the device counts
// the requests of all its connections).
// The library opens a session with four requests; a connect that sends more asks the device for
// something the run does not use.
TEST(ConnectTest, SessionTakesNoMoreThanTheFourRequestsItNeeds) {
    SimulatedDevice device;
    opcua::OpcuaClient client;
    ASSERT_TRUE(connectTo(client, device.url()).connected);
    EXPECT_LE(device.counts().all, 4u);
}

// Without settings that ask for more, a device that also offers SignAndEncrypt gets exactly the
// session a None device gets: the same requests, over None.
TEST(ConnectTest, DefaultSessionToADeviceOfferingBothIsTheNoneDevicesSession) {
    sim::ServiceCounts counts[2];
    const sim::SecurityModes offers[2] = {sim::SecurityModes::None, sim::SecurityModes::Both};
    for (int i = 0; i < 2; ++i) {
        sim::SimulatorOptions options;
        options.security = offers[i];
        SimulatedDevice device(options);
        opcua::OpcuaClient client;
        const ConnectOutput output = connectTo(client, device.url());
        ASSERT_TRUE(output.connected) << testing::PrintToString(output.lines);
        EXPECT_THAT(output.lines, IsEmpty());
        counts[i] = device.counts();
    }
    EXPECT_EQ(counts[1].all, counts[0].all);
    EXPECT_EQ(counts[1].all, 4u);
}

// Once connected, what the library reports goes out at once: here the device vanishing.
TEST(ConnectTest, RecordsAfterTheConnectAreNotHeldBack) {
    SimulatedDevice device;
    opcua::OpcuaClient client;
    ASSERT_TRUE(connectTo(client, device.url()).connected);
    device.simulator().stop();
    const testkit::CapturedLog toolLines; // not what this is about
    testing::internal::CaptureStderr();
    client.getValues<double>(device.counterNodes());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(linesOf(err), AllOf(Contains(LibraryRecord), Each(LibraryRecord))) << err;
}

// Releasing the client ends its session on the device rather than just dropping the socket.
TEST(ConnectTest, ReleaseClosesTheSession) {
    SimulatedDevice device;
    sim::ServiceCounts beforeRelease;
    {
        opcua::OpcuaClient client;
        ASSERT_TRUE(connectTo(client, device.url()).connected);
        beforeRelease = device.counts();
    }
    EXPECT_EQ(device.counts().all, beforeRelease.all + 1);
}

// A killed run never closes its session: the device must drop it soon by itself.
TEST(ConnectTest, TheDeviceGrantsTheSessionTimeoutOfAOneShotRun) {
    SimulatedDevice device;
    {
        opcua::OpcuaClient client;
        ASSERT_TRUE(connectTo(client, device.url()).connected);
        EXPECT_THAT(device.simulator().sessionTimeouts(),
                    ElementsAre(static_cast<double>(opcua::OpcuaClient::SessionTimeoutMs)));
    }
    EXPECT_THAT(device.simulator().sessionTimeouts(), IsEmpty());
}

TEST(ConnectTest, UnconnectedClientSendsNothing) {
    opcua::OpcuaClient client;
    const testkit::CapturedLog log;
    const auto values = client.getValues<double>({types::NodeId(2, 7u)});
    EXPECT_FALSE(client.getVariant(types::NodeId(2, 7u)).has_value());
    ua::Array<UA_Variant> outputs;
    EXPECT_EQ(client.clientCall(types::NodeId(2, 1u), types::NodeId(2, 2u), {}, outputs),
              UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(outputs.size(), 0u);
    EXPECT_THAT(log.lines(), ElementsAre("ERROR: Read multiple failed: BadNotConnected"));
    EXPECT_TRUE(values.empty());
}

} // namespace
