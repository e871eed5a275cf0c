/*
 * Runs the client opcua::Ostrel against a SimulatedDevice and checks the paths a Lookup returns,
 * the lines it logs and the requests it sends. Named faults change how the simulator answers, and
 * the expected paths come from the simulator's own counters or entries. Where traffic matters, a
 * test connects first, takes a snapshot of the request counts and then compares differences. Some
 * tests pass the resulting index on to a Read and match the values with the simulator's.
 * ConnectedDeviceTest covers what the client remembers between lookups.
 */
#include "SimulatedDevice.h"

#include "opcua/LookupAnswer.h"
#include "opcua/Ostrel.h"
#include "sim/DeviceAddressSpace.h"
#include "testkit/CapturedLog.h"
#include "testkit/NodePathsMaps.h"
#include "types/CounterReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Matcher;
using testing::StartsWith;

using PathMap = std::map<types::NodeId, std::string>;

// The simulator accepts this tag; OtherTagIsRefusedByTheDevice shows it turning down 2.
const UA_Tag Counters{1};

struct LookupOutcome {
    PathMap paths;
    std::vector<std::string> lines;
};

LookupOutcome lookupWith(opcua::Ostrel& device, const UA_Tag& tag = Counters) {
    // The capture has to start before the lookup, and its lines are copied into the result before
    // it ends.
    const testkit::CapturedLog log;
    PathMap paths = testkit::pathMap(device.lookup(tag));
    return {paths, log.lines()};
}

// Fits only answers that list exactly the simulator's counters. An answer with other entries needs
// entryPaths() as its reference.
PathMap counterPaths(const SimulatedDevice& device) {
    PathMap paths;
    for (const auto& [node, counter] : device.counters()) {
        paths.emplace(node, counter.browsePath);
    }
    return paths;
}

PathMap entryPaths(const SimulatedDevice& device) {
    const auto entries = device.lookupEntries();
    const PathMap paths(entries.begin(), entries.end());
    // Building the map drops repeated nodes without a word, so the sizes are compared to make sure
    // that the reference lost nothing.
    EXPECT_EQ(paths.size(), entries.size()) << "the device repeats a node";
    return paths;
}

struct ListingCase {
    std::set<std::string> faults;
    PathMap (*expected)(const SimulatedDevice&);
};

// Duplicates repeat a node under another path after its first entry; the first entry wins.
TEST(LookupTest, ListsTheDeviceNodesByNodeId) {
    const std::vector<ListingCase> cases = {
        {{}, counterPaths},
        {{"lookup-extension-objects"}, counterPaths},
        {{"lookup-duplicates"}, counterPaths},
        {{"ids-mixed"}, counterPaths},
        {{"noise-paths"}, entryPaths},
    };
    for (const auto& c : cases) {
        // An empty set has no first element to name, hence the separate text.
        SCOPED_TRACE(c.faults.empty() ? "no fault" : *c.faults.begin());
        SimulatedDevice simulated(c.faults);
        opcua::Ostrel device;
        ASSERT_TRUE(connectQuietly(device, simulated));
        // Taken after connecting, so that requests made while connecting do not count.
        const auto before = simulated.counts();
        const LookupOutcome outcome = lookupWith(device);
        EXPECT_THAT(outcome.lines, IsEmpty());
        EXPECT_EQ(outcome.paths, c.expected(simulated));
        EXPECT_EQ(simulated.counts().call - before.call, 1u);
    }
}

TEST(LookupTest, IdsOfEveryKindReadBackTheirValues) {
    SimulatedDevice simulated({"ids-mixed"});
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    const opcua::NodePaths paths = device.lookup(Counters);
    std::set<types::NodeId::IdentifierType> kinds;
    bool opaqueWithZeroByte = false;
    for (const auto& entry : paths) {
        const types::NodeId node(entry.node());
        kinds.insert(node.getIdentifier());
        if (node.getIdentifier() == types::NodeId::IdentifierType::ByteString) {
            opaqueWithZeroByte =
                opaqueWithZeroByte || node.getStringOrByteString()->find('\0') != std::string::npos;
        }
    }
    // These two checks guard the test's own input. OPC UA has four identifier types, and the Read
    // below says something about all of them only if the answer contains each one, including bytes
    // that a C string would cut short.
    ASSERT_EQ(kinds.size(), 4u);
    ASSERT_TRUE(opaqueWithZeroByte);

    // The Read borrows the answer's node ids of every kind.
    const testkit::CapturedLog log;
    const auto values = device.getValues<double>(paths);
    EXPECT_EQ(log.str(), "");
    std::map<types::NodeId, double> expected;
    for (const auto& [node, counter] : simulated.counters()) {
        expected.emplace(node, counter.value);
    }
    EXPECT_EQ(testkit::valueMap(paths, values), expected);
}

// A device whose Read comes in batches, or leaves some counters without a value: each reading
// carries the value the device holds for the counter at its path, or none for a faulty one.
struct ReadingsCase {
    std::string name;
    // 0 sets no limit, as in OPC UA, so one Read may carry all nodes.
    std::uint32_t maxNodesPerRead;
    std::set<std::string> faults;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const ReadingsCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadingsTest : public testing::TestWithParam<ReadingsCase> {};

TEST_P(ReadingsTest, EachPathGetsTheValueOfItsOwnCounter) {
    sim::SimulatorOptions options;
    options.maxNodesPerRead = GetParam().maxNodesPerRead;
    options.faults = GetParam().faults;
    SimulatedDevice simulated(options);
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    const opcua::NodePaths paths = device.lookup(Counters);
    ASSERT_FALSE(paths.empty());

    const testkit::CapturedLog log;
    const std::vector<types::CounterReading> readings = device.readCounters(paths);

    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(readings.size(), paths.size());
    std::map<std::string, std::optional<double>> expected;
    for (const auto& [node, counter] : simulated.counters()) {
        // A faulty counter keeps its place and has no value; it is neither dropped nor reported as
        // 0.
        expected.emplace(counter.browsePath,
                         counter.faulty ? std::nullopt : std::optional(counter.value));
    }
    std::map<std::string, std::optional<double>> read;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // Paths are checked by position here and values by path at the end. A value shifted by a
        // batch boundary or by a missing neighbour would therefore land on the wrong path and fail
        // the final comparison.
        EXPECT_EQ(readings[i].path, paths[i].path()) << i;
        read.emplace(readings[i].path, readings[i].value);
    }
    EXPECT_EQ(read, expected);
}

// Combines both settings: no limit or 100 nodes per Read, with and without bad statuses. The last
// case shows that a missing value in one batch does not shift the values of the next. The lambda
// turns the case name into the end of the test name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadingsTest,
    testing::Values(ReadingsCase{"OneRead", 0, {}}, ReadingsCase{"Batches", 100, {}},
                    ReadingsCase{"MissingValues", 0, {"counter-bad-status"}},
                    ReadingsCase{"BatchesWithMissingValues", 100, {"counter-bad-status"}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
    std::string fault;
    // The expected lines in order. A plain string must equal the whole line, while
    // TranslationFailed checks only the start and leaves the exact status open.
    std::vector<Matcher<std::string>> lines;
    // An empty list is an answer; a failure is none, which tells it from a device without counters.
    bool answered = false;
};

const std::string NoDevice = "ERROR: Node Objects/Device could not be found!";
const std::string NoMethod = "ERROR: Method-Node Objects/Device/Lookup could not be found!";
const std::string NoOutput = "ERROR: Method call to Lookup returned no output argument";
const std::string NoEntries = "ERROR: Method call to Lookup returned no array of LookupEntry";
const auto TranslationFailed = StartsWith("ERROR: translateBrowsePathsToNodeIds failed: Bad");

std::vector<FailureCase> failureCases() {
    // Takes the status from the simulator's own constant, so the expected line follows if that
    // value changes.
    const std::string callFailed = std::string("ERROR: Method call to Lookup was unsuccessful: ") +
                                   UA_StatusCode_name(sim::DeviceAddressSpace::LookupFailure);
    // When the device is not found there are two lines, first the failed translation and then the
    // missing node. Once it is found, a failure gives a single line. An answer with mixed objects
    // counts as a failure and does not give a partial list.
    return {
        {"no-device", {TranslationFailed, NoDevice}},
        {"device-other-ns", {TranslationFailed, NoDevice}},
        {"device-other-ref", {TranslationFailed, NoDevice}},
        {"lookup-variable", {NoMethod}},
        {"lookup-bad-status", {callFailed}},
        {"lookup-empty", {}, true},
        {"lookup-no-output", {NoOutput}},
        {"lookup-not-entries", {NoEntries}},
        {"lookup-mixed-objects", {NoEntries}},
    };
}

TEST(LookupTest, EveryFailureGivesItsLineAndNoAnswer) {
    for (const auto& c : failureCases()) {
        SCOPED_TRACE(c.fault);
        SimulatedDevice simulated({c.fault});
        opcua::Ostrel device;
        ASSERT_TRUE(connectQuietly(device, simulated));
        const testkit::CapturedLog log;
        // Keeps a difference that lookup() loses: "lookup-empty" gives a present but empty index,
        // the other faults give nullopt.
        const std::optional<opcua::NodePaths> listed = device.tryLookup(Counters);
        EXPECT_THAT(log.lines(), ElementsAreArray(c.lines));
        ASSERT_EQ(listed.has_value(), c.answered);
        if (listed) {
            EXPECT_TRUE(listed->empty());
        }
        // lookup() says the same with an empty map, and the same lines.
        EXPECT_THAT(lookupWith(device).paths, IsEmpty());
    }
}

// The client registers the device's types, so the answer arrives decoded as LookupEntry.
TEST(LookupTest, CallHandsOutTheAnswerDecodedAsTheDevicesType) {
    SimulatedDevice simulated;
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    const testkit::CapturedLog log;
    auto outputs = device.callLookup(Counters);
    EXPECT_EQ(log.str(), "");
    ASSERT_TRUE(outputs.has_value());
    ASSERT_EQ(outputs->size(), 1u);
    // Compares the address of the type description. An answer left as extension objects would
    // carry a different type and fail here.
    EXPECT_EQ(outputs->items()[0].type, &ua::typeOf<UA_LookupEntry>());
    // Moves the answer out, so outputs must not be read afterwards.
    const auto listed = opcua::LookupAnswer::parse(std::move(*outputs));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(testkit::pathMap(*listed), counterPaths(simulated));
}

TEST(LookupTest, MissingDeviceIsRememberedWithoutAnotherRequest) {
    SimulatedDevice simulated({"no-device"});
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    // This first lookup tries the translation and logs two lines. The second logs only NoDevice,
    // because the failure is remembered and nothing is sent.
    lookupWith(device);
    const auto before = simulated.counts();
    const LookupOutcome again = lookupWith(device);
    EXPECT_THAT(again.paths, IsEmpty());
    EXPECT_THAT(again.lines, ElementsAre(NoDevice));
    EXPECT_EQ(simulated.counts().all, before.all);
}

TEST(LookupTest, OtherTagIsRefusedByTheDevice) {
    SimulatedDevice simulated;
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    // The client does not filter the tag itself: it goes to the device, and the status that comes
    // back ends up in the error line.
    const LookupOutcome outcome = lookupWith(device, UA_Tag{2});
    EXPECT_THAT(outcome.paths, IsEmpty());
    EXPECT_THAT(outcome.lines,
                ElementsAre(std::string("ERROR: Method call to Lookup was unsuccessful: ") +
                            UA_StatusCode_name(UA_STATUSCODE_BADINVALIDARGUMENT)));
}

class ConnectedDeviceTest : public testing::Test {
protected:
    explicit ConnectedDeviceTest(std::set<std::string> faults = {})
        : simulated(std::move(faults)) {}

    // Connecting here and not in the constructor lets a failed ASSERT skip the test body.
    void SetUp() override { ASSERT_TRUE(connectQuietly(device, simulated)); }

    // Insists on a silent log as well, so an unknown node has to come back as nullopt without an
    // error line.
    std::optional<std::string> cachedLookup(const types::NodeId& node,
                                            const UA_Tag& tag = Counters) {
        const testkit::CapturedLog log;
        auto path = device.lookup(node, tag);
        EXPECT_EQ(log.str(), "");
        return path;
    }

    // Declared before the client and therefore destroyed after it, so the simulator still exists
    // while the client is torn down.
    SimulatedDevice simulated;
    opcua::Ostrel device;
};

TEST_F(ConnectedDeviceTest, SecondLookupResolvesTheDeviceFromTheCache) {
    lookupWith(device);
    const auto before = simulated.counts();
    EXPECT_EQ(lookupWith(device).paths, counterPaths(simulated));
    const auto after = simulated.counts();
    // The device's path is not translated again, but one Browse and one Call still go out. This
    // form of lookup remembers where the device is and asks for the answer afresh.
    EXPECT_EQ(after.translateBrowsePaths, before.translateBrowsePaths);
    EXPECT_EQ(after.browse - before.browse, 1u);
    EXPECT_EQ(after.call - before.call, 1u);
}

TEST_F(ConnectedDeviceTest, CachedFormAsksTheDeviceOnlyForUnseenNodes) {
    // Held in a local because node, counter and the other pair below are references into it.
    const auto counters = simulated.counters();
    const auto& [node, counter] = *counters.begin();
    const auto& [other, otherCounter] = *counters.rbegin();

    auto before = simulated.counts();
    EXPECT_EQ(cachedLookup(node), counter.browsePath);
    EXPECT_EQ(simulated.counts().call - before.call, 1u);

    before = simulated.counts();
    EXPECT_EQ(cachedLookup(node), counter.browsePath);
    // This node was not asked for before but is known from the first answer. The device would
    // refuse tag 2, so the path can only come from the cache, which ignores the tag for nodes it
    // already holds.
    EXPECT_EQ(cachedLookup(other, UA_Tag{2}), otherCounter.browsePath);
    EXPECT_EQ(simulated.counts().all, before.all);

    // 4000000000 still fits the 32-bit numeric id, whose maximum is 4294967295. The unseen node
    // costs exactly one new Call, counted from the second snapshot, and stays without a path.
    EXPECT_EQ(cachedLookup(types::NodeId(2, 4000000000u)), std::nullopt);
    EXPECT_EQ(simulated.counts().call - before.call, 1u);
}

class EmptyDeviceTest : public ConnectedDeviceTest {
protected:
    // The fault has to be passed at construction, since SetUp() connects to a simulator that is
    // already built.
    EmptyDeviceTest() : ConnectedDeviceTest({"lookup-empty"}) {}
};

// An empty answer leaves nothing to cache and is not remembered as such, so two questions cost two
// Calls. A missing device, by contrast, is remembered.
TEST_F(EmptyDeviceTest, CachedFormKeepsAskingAnEmptyDevice) {
    const auto before = simulated.counts();
    EXPECT_EQ(cachedLookup(types::NodeId(2, 1u)), std::nullopt);
    EXPECT_EQ(cachedLookup(types::NodeId(2, 1u)), std::nullopt);
    EXPECT_EQ(simulated.counts().call - before.call, 2u);
}

// One Lookup answer and one Read carry every counter of a device with 1000 modules.
TEST(LookupTest, FullyEquippedDeviceFitsOneLookupAndOneRead) {
    SimulatedDevice simulated({}, 1000);
    opcua::Ostrel device;
    ASSERT_TRUE(connectQuietly(device, simulated));
    const testkit::CapturedLog lookupLog;
    const opcua::NodePaths paths = device.lookup(Counters);
    EXPECT_THAT(lookupLog.lines(), IsEmpty());
    const PathMap expectedPaths = counterPaths(simulated);
    // 135 counters plus 90 for each of the 1000 modules make 90135. Checking the reference first
    // ensures that the simulator really is this large; otherwise the single Read below would prove
    // little.
    ASSERT_EQ(expectedPaths.size(), 135u + 90u * 1000u);
    EXPECT_EQ(testkit::pathMap(paths), expectedPaths);

    // A new snapshot after the lookup, so that only the Read's own requests are counted.
    const auto before = simulated.counts();
    const testkit::CapturedLog log;
    const auto values = device.getValues<double>(paths);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(simulated.counts().read - before.read, 1u);
    std::map<types::NodeId, double> expected;
    for (const auto& [node, counter] : simulated.counters()) {
        expected.emplace(node, counter.value);
    }
    EXPECT_EQ(testkit::valueMap(paths, values), expected);
}

} // namespace
