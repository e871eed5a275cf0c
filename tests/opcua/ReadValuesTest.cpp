/*
 * Reads counters from a simulated device through opcua::OpcuaClient and compares the values, the
 * log lines and the number of requests with what the device itself reports. A test connects first,
 * then readAll makes a single getValues call under a log capture and returns the values both by
 * place and by node. Where requests matter, the device's counts are taken before and after, and
 * the difference is checked. The cases cover limits on the size of a Read, faulty counters, and
 * unusual node lists.
 */
#include "SimulatedDevice.h"

#include "opcua/OpcuaClient.h"
#include "testkit/CapturedLog.h"
#include "testkit/NodePathsMaps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

struct ReadOutcome {
    // One place per requested node, in request order; shows repeated and missing nodes, which
    // byNode cannot.
    std::vector<std::optional<double>> values;
    // The values by node, nodes without a value left out.
    std::map<types::NodeId, double> byNode;
    std::vector<std::string> lines;
};

ReadOutcome readAll(const opcua::OpcuaClient& client, const std::vector<types::NodeId>& nodes) {
    // Declared before the read so that its lines are caught; what connecting wrote is not among
    // them.
    const testkit::CapturedLog log;
    auto values = client.getValues<double>(nodes);
    auto byNode = testkit::valueMap(nodes, values);
    return {values, byNode, log.lines()};
}

TEST(ReadValuesTest, ReadsEveryCounterAsTheDeviceHoldsIt) {
    SimulatedDevice device;
    opcua::OpcuaClient client;
    ASSERT_TRUE(connectQuietly(client, device));
    // Taken after connecting, so the requests of the connection itself stay out of the difference.
    const auto before = device.counts();
    const ReadOutcome read = readAll(client, device.counterNodes());
    EXPECT_EQ(device.counts().read - before.read, 1u);
    EXPECT_THAT(read.lines, IsEmpty());
    std::map<types::NodeId, double> expected;
    for (const auto& [node, counter] : device.counters()) {
        expected.emplace(node, counter.value);
    }
    EXPECT_EQ(read.byNode, expected);
}

// A device that holds a Read limit, and the Read requests the client then sends: one of every
// counter while the limit does not bite, as against a device without one; else the refused one,
// one of MaxNodesPerRead per refusal, and the batches. 2 modules: 315 counters; 30: 2835.
struct ReadLimitCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold just letters,
    // digits or underscores.
    std::string name;
    // 0 stands for a device without a limit.
    std::uint32_t limit;
    unsigned modules;
    std::set<std::string> faults;
    // Reads expected in total. With 315 counters and a limit of 314: one refused, one for the
    // limit, then batches of 314 and 1, so 4.
    std::uint64_t reads;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the raw
// bytes of the case.
void PrintTo(const ReadLimitCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadLimitTest : public testing::TestWithParam<ReadLimitCase> {};

TEST_P(ReadLimitTest, ReadsEveryCounterWithTheReadsTheLimitNeeds) {
    sim::SimulatorOptions options;
    options.modules = GetParam().modules;
    options.maxNodesPerRead = GetParam().limit;
    options.faults = GetParam().faults;
    SimulatedDevice device(options);
    opcua::OpcuaClient client;
    ASSERT_TRUE(connectQuietly(client, device));

    const auto before = device.counts();
    const ReadOutcome read = readAll(client, device.counterNodes());

    EXPECT_EQ(device.counts().read - before.read, GetParam().reads);
    // Asking for MaxNodesPerRead is itself a Read, so both differences must come to the same
    // number.
    EXPECT_EQ(device.counts().all - before.all, GetParam().reads) << "Reads and nothing else";
    EXPECT_THAT(read.lines, IsEmpty());
    std::map<types::NodeId, double> expected;
    for (const auto& [node, counter] : device.counters()) {
        expected.emplace(node, counter.value);
    }
    EXPECT_EQ(read.byNode, expected);
}

// The sums follow the order of the requests. For 2835 counters and a limit of 1000 that is the
// refused Read, the one for the limit, and 3 batches. With the limit unstated, 2835 is refused and
// the limit asked for, 1417 is refused and the limit asked for again, and 708 fits: four batches
// cover 2832 nodes, a fifth the last 3.
INSTANTIATE_TEST_SUITE_P(
    Device, ReadLimitTest,
    testing::Values(ReadLimitCase{"NoLimit", 0, 2, {}, 1},
                    ReadLimitCase{"LimitOfEveryCounter", 315, 2, {}, 1},
                    ReadLimitCase{"LimitOneBelow", 314, 2, {}, 1 + 1 + 2},
                    ReadLimitCase{"LimitOfOne", 1, 2, {}, 1 + 1 + 315},
                    ReadLimitCase{"Limit1000", 1000, 30, {}, 1 + 1 + 3},
                    // Halved twice, to 1417 (refused) and 708.
                    ReadLimitCase{
                        "UnstatedLimit", 1000, 30, {"read-limit-unstated"}, 1 + 1 + 1 + 1 + 5}),
    [](const auto& info) { return info.param.name; });

// Per faulty counter, the line the walk writes for it (none for a bad status); the walk always
// goes on with the next result.
struct CounterFaultCase {
    std::string fault;
    // Takes the node because the line for a wrong type names it, while the one for an array does
    // not.
    std::function<std::vector<std::string>(const types::NodeId&)> linesFor;
};

std::vector<CounterFaultCase> counterFaultCases() {
    return {
        {"counter-bad-status", [](const types::NodeId&) { return std::vector<std::string>{}; }},
        {"counter-array",
         [](const types::NodeId&) {
             return std::vector<std::string>{"ERROR: Requested value is not scalar"};
         }},
        {"counter-float",
         [](const types::NodeId& node) {
             return std::vector<std::string>{"ERROR: Requested value of " + node.toString() +
                                             " is not a Double"};
         }},
    };
}

// Expected values and lines come from one pass over the simulator's counters, the same order in
// which counterNodes() requests them, so the lines can be compared in sequence.
TEST(ReadValuesTest, FaultyCountersGetNoEntryAndTheWalkGoesOn) {
    for (const auto& c : counterFaultCases()) {
        SCOPED_TRACE(c.fault);
        SimulatedDevice device({c.fault});
        opcua::OpcuaClient client;
        ASSERT_TRUE(connectQuietly(client, device));

        std::map<types::NodeId, double> expected;
        std::vector<std::string> expectedLines;
        std::size_t faulty = 0;
        bool goodAfterFaulty = false;
        for (const auto& counter : device.simulator().counters()) {
            const types::NodeId node = SimulatedDevice::parse(counter.nodeId);
            if (counter.faulty) {
                ++faulty;
                for (const auto& line : c.linesFor(node)) {
                    expectedLines.push_back(line);
                }
            } else {
                goodAfterFaulty = goodAfterFaulty || faulty > 0;
                expected.emplace(node, counter.value);
            }
        }
        // Keeps the test from passing for nothing: a walk that stopped at the first fault would
        // only be noticed if another fault or a good counter follows it.
        ASSERT_GT(faulty, 1u);
        ASSERT_TRUE(goodAfterFaulty);

        const ReadOutcome read = readAll(client, device.counterNodes());
        EXPECT_EQ(read.byNode, expected);
        EXPECT_THAT(read.lines, ElementsAreArray(expectedLines));
    }
}

// The fatal assertion in SetUp keeps a test body from running on a client that did not connect.
class ReadEdgeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(connectQuietly(client, device)); }

    // Declared before the client, so it is destroyed after it and the server still runs while the
    // client goes away.
    SimulatedDevice device;
    opcua::OpcuaClient client;
};

// The request still goes out; the device refuses a Read of nothing as a failed service.
TEST_F(ReadEdgeTest, EmptyListSendsOneReadAndGivesNoValue) {
    const auto before = device.counts();
    const ReadOutcome read = readAll(client, {});
    EXPECT_EQ(device.counts().read - before.read, 1u);
    EXPECT_THAT(read.values, IsEmpty());
    EXPECT_THAT(read.lines, ElementsAre("ERROR: Read multiple failed: BadNothingToDo"));
}

TEST_F(ReadEdgeTest, UnknownNodeIsSkippedSilently) {
    // counters() returns a new map on each call; the local copy keeps the iterators and references
    // taken from it valid, and in one map.
    const auto counters = device.counters();
    const types::NodeId first = counters.begin()->first;
    const types::NodeId last = counters.rbegin()->first;
    // The unknown node stands between two good ones, so a value that slid into its place would
    // show.
    const ReadOutcome read = readAll(client, {first, types::NodeId(2, 4000000000u), last});
    EXPECT_THAT(read.values, ElementsAre(counters.begin()->second.value, std::nullopt,
                                         counters.rbegin()->second.value));
    EXPECT_THAT(read.lines, IsEmpty());
}

// Checks the values by place, since a map by node would fold the two answers for the repeated node
// into one entry.
TEST_F(ReadEdgeTest, NodeRequestedTwiceGetsItsValueInEachPlace) {
    const auto counters = device.counters();
    const auto& [node, counter] = *counters.begin();
    const auto& [other, otherCounter] = *counters.rbegin();
    const ReadOutcome read = readAll(client, {node, other, node});
    EXPECT_THAT(read.values, ElementsAre(counter.value, otherCounter.value, counter.value));
    EXPECT_THAT(read.lines, IsEmpty());
}

TEST_F(ReadEdgeTest, SingleReadHandsOverTheVariant) {
    const auto counters = device.counters();
    const auto& [node, counter] = *counters.begin();
    const auto value = client.getVariant(node);
    ASSERT_TRUE(value.has_value());
    // Must hold before the cast below, which reads the data as a double without looking at its
    // type.
    ASSERT_TRUE(UA_Variant_hasScalarType(value->get(), &UA_TYPES[UA_TYPES_DOUBLE]));
    EXPECT_EQ(*static_cast<const double*>((*value)->data), counter.value);
    EXPECT_FALSE(client.getVariant(types::NodeId(2, 4000000000u)).has_value());
}

} // namespace
