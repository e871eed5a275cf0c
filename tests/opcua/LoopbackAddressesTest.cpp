/*
 * Checks what LoopbackAddresses::of returns for a URL and what it logs meanwhile. Each row of the
 * table at the end becomes one test, which compares both with the row. A row expects either
 * addresses and a silent log, or no address and one error line.
 */
#include "opcua/LoopbackAddresses.h"
#include "testkit/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using opcua::LoopbackAddresses;

// Numeric hosts need no hosts file, so the cases hold on any machine; the order a hosts file
// gives for localhost is shown end to end, where the sandbox has a hosts file of its own.
struct Case {
    // Ends the test's name, so it must be unique in the table and free of spaces and dashes.
    std::string name;
    std::string url;
    std::vector<std::string> addresses;
    // The line when there is none.
    std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class LoopbackAddressesTest : public testing::TestWithParam<Case> {};

TEST_P(LoopbackAddressesTest, KeepsLoopbackAddressesWrittenNumerically) {
    const Case& c = GetParam();
    // Must exist before the call, or its lines would go uncaught.
    const testkit::CapturedLog log;
    EXPECT_EQ(LoopbackAddresses::of(c.url), c.addresses);
    if (c.line.empty()) {
        EXPECT_EQ(log.str(), "");
    } else {
        // Exactly one line may be logged; a second one fails the case too.
        EXPECT_THAT(log.lines(), testing::ElementsAre("ERROR: " + c.line));
    }
}

// A URL without a port gets 4840, but a colon with nothing after it is refused. Lines about a host
// drop the IPv6 brackets; a malformed URL is quoted whole.
INSTANTIATE_TEST_SUITE_P(
    Urls, LoopbackAddressesTest,
    testing::Values(
        Case{"Ipv4", "opc.tcp://127.0.0.1:4840", {"opc.tcp://127.0.0.1:4840"}, ""},
        Case{"AnyOf127", "opc.tcp://127.1.2.3:4841", {"opc.tcp://127.1.2.3:4841"}, ""},
        Case{"Ipv6", "opc.tcp://[::1]:4840", {"opc.tcp://[::1]:4840"}, ""},
        Case{"Ipv4MappedIpv6",
             "opc.tcp://[::ffff:127.0.0.1]:4840",
             {"opc.tcp://[::ffff:127.0.0.1]:4840"},
             ""},
        Case{"PathKept", "opc.tcp://127.0.0.1:4840/meter", {"opc.tcp://127.0.0.1:4840/meter"}, ""},
        Case{"DefaultPort", "opc.tcp://127.0.0.1", {"opc.tcp://127.0.0.1:4840"}, ""},
        Case{"OtherMachine",
             "opc.tcp://10.1.2.3:4840",
             {},
             "10.1.2.3 resolves to no loopback address: the measurement service runs on this "
             "machine"},
        Case{"OtherMachineIpv6",
             "opc.tcp://[2001:db8::1]:4840",
             {},
             "2001:db8::1 resolves to no loopback address: the measurement service runs on this "
             "machine"},
        Case{"NotOpcTcp", "http://127.0.0.1:4840", {}, "http://127.0.0.1:4840 is no opc.tcp URL"},
        Case{"UnclosedBracket", "opc.tcp://[::1:4840", {}, "opc.tcp://[::1:4840 is no opc.tcp URL"},
        Case{"NoHost", "opc.tcp://:4840", {}, "opc.tcp://:4840 is no opc.tcp URL"},
        Case{"EmptyPort", "opc.tcp://127.0.0.1:", {}, "opc.tcp://127.0.0.1: is no opc.tcp URL"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
