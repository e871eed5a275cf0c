/*
 * Runs the client against a simulated device to check how it finds nodes: a child by name and
 * class, the hierarchical children of a node, and the end of a path given as plain names or as
 * qualified steps. The fixture connects and resolves the Device node, from which most tests start.
 * Differences between the device's request counters show whether an answer came from the device,
 * from a shortcut or from the client's cache. Captured log lines show which failures are reported
 * and which give just a null id or an empty result.
 */
#include "SimulatedDevice.h"

#include "opcua/OpcuaClient.h"
#include "testkit/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;
using testing::Not;
using testing::StartsWith;

const types::NodeId Root(0, UA_NS0ID_ROOTFOLDER);
const types::NodeId Objects(0, UA_NS0ID_OBJECTSFOLDER);
const opcua::PathElement DeviceStep{2, "Device", UA_NS0ID_ORGANIZES};
// An id the device does not have.
const types::NodeId Unknown(2, 4000000000u);

// Subclasses pass faults to get a device that differs from the normal one; the default is none.
class BrowseTest : public testing::Test {
protected:
    explicit BrowseTest(std::set<std::string> faults = {}) : device(std::move(faults)) {}

    void SetUp() override {
        ASSERT_TRUE(connectQuietly(client, device));
        // This also puts the one-step path to the Device into the client's cache, which the cache
        // tests build on. A fatal failure here keeps the test body from running.
        ASSERT_THAT(
            linesDuring([&] { deviceNode = client.browsePathToNodeId(Objects, {DeviceStep}); }),
            IsEmpty());
        ASSERT_FALSE(deviceNode.isNull());
    }

    // The lines an action writes.
    template <typename Action> static std::vector<std::string> linesDuring(Action action) {
        // Must exist before the action runs, and its lines are read before it goes out of scope.
        const testkit::CapturedLog log;
        action();
        return log.lines();
    }

    // Declared before the client and so destroyed after it: the device still runs while the client
    // is released.
    SimulatedDevice device;
    opcua::OpcuaClient client;
    types::NodeId deviceNode;
};

TEST_F(BrowseTest, ChildByNameAndClass) {
    const auto children = client.getHierarchicalNodes(deviceNode);
    // Stops the test here when the child is missing, as at() would throw.
    ASSERT_THAT(children, Contains(Key("Lookup")));
    const types::NodeId lookup = children.at("Lookup");
    // Lookup is a method on this device. An unspecified class accepts it, a wrong class gives a
    // null id, and so do the longer name "Lookups" and an unknown parent, all without a log line.
    std::vector<std::string> lines = linesDuring([&] {
        EXPECT_EQ(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_UNSPECIFIED), lookup);
        EXPECT_EQ(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_METHOD), lookup);
        EXPECT_TRUE(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_VARIABLE).isNull());
        EXPECT_TRUE(client.getChildNodeId(deviceNode, "Lookups", UA_NODECLASS_METHOD).isNull());
        EXPECT_TRUE(client.getChildNodeId(Unknown, "Lookup", UA_NODECLASS_METHOD).isNull());
    });
    EXPECT_THAT(lines, IsEmpty());
}

// A Browse the device does not answer says why; an unknown node (a status per result) does not.
TEST_F(BrowseTest, AFailedBrowseNamesItsStatus) {
    // Stopped only after SetUp, so the Device's id is known and the Browse itself is what fails.
    device.simulator().stop();
    testing::internal::CaptureStderr(); // the library's records of the lost device
    const std::vector<std::string> lines = linesDuring([&] {
        EXPECT_TRUE(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_METHOD).isNull());
    });
    testing::internal::GetCapturedStderr();
    // Exactly one line is expected; which Bad status it names is left open.
    EXPECT_THAT(lines, ElementsAre(StartsWith("ERROR: Browse of " + deviceNode.toString() +
                                              " failed: Bad")));
}

class LookupVariableBrowseTest : public BrowseTest {
protected:
    LookupVariableBrowseTest() : BrowseTest({"lookup-variable"}) {}
};

// Here Lookup is a variable: it is found with no class or with the variable class, and asking for
// a method gives a null id.
TEST_F(LookupVariableBrowseTest, VariableIsFoundOnlyWithoutClass) {
    const types::NodeId variable = client.getHierarchicalNodes(deviceNode).at("Lookup");
    EXPECT_EQ(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_UNSPECIFIED), variable);
    EXPECT_EQ(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_VARIABLE), variable);
    EXPECT_TRUE(client.getChildNodeId(deviceNode, "Lookup", UA_NODECLASS_METHOD).isNull());
}

// The Device's browse name lies in namespace 3 here: names match by text alone, while the
// relative path asks for namespace 2.
TEST(BrowseByNameTest, BrowseNameNamespaceIsNotCompared) {
    // The fixture cannot be used, because its SetUp requires the path through namespace 2 to
    // resolve, which fails on this device.
    SimulatedDevice device({"device-other-ns"});
    opcua::OpcuaClient client;
    ASSERT_TRUE(connectQuietly(client, device));
    const auto objects = client.getHierarchicalNodes(Objects);
    ASSERT_THAT(objects, Contains(Key("Device")));
    EXPECT_EQ(client.getChildNodeId(Objects, "Device", UA_NODECLASS_OBJECT), objects.at("Device"));
    EXPECT_EQ(client.browsePathToNodeId(std::vector<std::string>{"Objects", "Device"}),
              objects.at("Device"));
    const testkit::CapturedLog translationFailed; // its line is not what this is about
    EXPECT_TRUE(client.browsePathToNodeId(Objects, {DeviceStep}).isNull());
}

// A node refers to its type definition by a reference that is not hierarchical, so FolderType must
// not appear among the children of Objects, nor BaseObjectType among those of the Device.
TEST_F(BrowseTest, HierarchicalChildrenLeaveOutTypeDefinitions) {
    const auto objects = client.getHierarchicalNodes(Objects);
    EXPECT_EQ(objects.at("Device"), deviceNode);
    EXPECT_THAT(objects, Contains(Key("Server")));
    EXPECT_THAT(objects, Not(Contains(Key("FolderType"))));

    const auto children = client.getHierarchicalNodes(deviceNode);
    EXPECT_THAT(children, Contains(Key("Measurements")));
    EXPECT_THAT(children, Contains(Key("Modules")));
    EXPECT_THAT(children, Not(Contains(Key("BaseObjectType"))));

    // A counter has a type definition and nothing below it.
    const types::NodeId counter = device.counterNodes().front();
    EXPECT_THAT(client.getHierarchicalNodes(counter), IsEmpty());
}

TEST_F(BrowseTest, UnknownNodeHasNoChildrenAndNoLine) {
    std::map<std::string, types::NodeId> children;
    EXPECT_THAT(linesDuring([&] { children = client.getHierarchicalNodes(Unknown); }), IsEmpty());
    EXPECT_THAT(children, IsEmpty());
}

struct NamePathCase {
    std::string name;
    std::vector<std::string> path;
    std::function<types::NodeId(BrowseTest&)> expected;
    // The number of Browse requests the lookup may cost.
    std::uint64_t browses;
};

std::vector<NamePathCase> namePathCases() {
    // Wraps a known id in the function form that the table's expected field takes.
    auto fixed = [](types::NodeId node) { return [node](BrowseTest&) { return node; }; };
    // The shortcuts cost no request and hold for the first name only: "Internal" alone is answered
    // at once, but below Objects it is browsed for. In UnknownNameIsNull the search ends at "Nope"
    // after one Browse, so "Device" is not looked up.
    return {
        {"EmptyIsRoot", {}, fixed(Root), 0},
        {"ObjectsShortcut", {"Objects"}, fixed(Objects), 0},
        {"TypesShortcut", {"Types"}, fixed(types::NodeId(0, 86u)), 0},
        {"InternalShortcut", {"Internal"}, fixed(types::NodeId(2, 99999999u)), 0},
        {"ShortcutsAreCaseSensitive", {"objects"}, fixed(types::NodeId()), 1},
        {"InternalBelowObjectsIsBrowsed", {"Objects", "Internal"}, fixed(types::NodeId()), 1},
        {"UnknownNameIsNull", {"Objects", "Nope", "Device"}, fixed(types::NodeId()), 1},
    };
}

class NamePathTest : public BrowseTest {};

TEST_F(NamePathTest, ResolvesStepByStep) {
    for (const auto& c : namePathCases()) {
        SCOPED_TRACE(c.name);
        // SetUp has already sent requests, so only differences count.
        const auto before = device.counts();
        types::NodeId found;
        EXPECT_THAT(linesDuring([&] { found = client.browsePathToNodeId(c.path); }), IsEmpty());
        EXPECT_EQ(found, c.expected(*this));
        EXPECT_EQ(device.counts().browse - before.browse, c.browses);
        // A shortcut must not cause a request of another kind either.
        if (c.browses == 0) {
            EXPECT_EQ(device.counts().all, before.all);
        }
    }
}

TEST_F(NamePathTest, BrowsesDownToTheDevice) {
    const auto before = device.counts();
    EXPECT_EQ(client.browsePathToNodeId(std::vector<std::string>{"Objects", "Device"}), deviceNode);
    const types::NodeId measurements =
        client.browsePathToNodeId(std::vector<std::string>{"Objects", "Device", "Measurements"});
    EXPECT_EQ(measurements, client.getHierarchicalNodes(deviceNode).at("Measurements"));
    // Paths of names are not cached: one Browse for the first path, two for the second, which
    // browses Objects again, and one for getHierarchicalNodes.
    EXPECT_EQ(device.counts().browse - before.browse, 4u);
}

class RelativePathTest : public BrowseTest {};

TEST_F(RelativePathTest, ResolvedPathIsAnsweredFromTheCache) {
    const std::vector<opcua::PathElement> path = {DeviceStep, {2, "Measurements", 47}};
    const auto before = device.counts();
    types::NodeId first;
    EXPECT_THAT(linesDuring([&] { first = client.browsePathToNodeId(Objects, path); }), IsEmpty());
    EXPECT_EQ(first, client.getHierarchicalNodes(deviceNode).at("Measurements"));
    // SetUp cached only the one-step path; this longer one is a key of its own and costs one
    // request.
    EXPECT_EQ(device.counts().translateBrowsePaths - before.translateBrowsePaths, 1u);

    // Counted anew, since getHierarchicalNodes above has sent a Browse.
    const auto cached = device.counts();
    EXPECT_EQ(client.browsePathToNodeId(Objects, path), first);
    // The start node is not part of the key.
    EXPECT_EQ(client.browsePathToNodeId(Root, path), first);
    // Answered from the entry that SetUp left in the cache.
    EXPECT_EQ(client.browsePathToNodeId(Objects, {DeviceStep}), deviceNode);
    EXPECT_EQ(device.counts().all, cached.all);
}

TEST_F(RelativePathTest, FailureIsCachedToo) {
    const std::vector<opcua::PathElement> path = {{2, "Nope", UA_NS0ID_ORGANIZES}};
    const auto before = device.counts();
    types::NodeId found;
    EXPECT_THAT(linesDuring([&] { found = client.browsePathToNodeId(Objects, path); }),
                ElementsAre(StartsWith("ERROR: translateBrowsePathsToNodeIds failed: Bad")));
    EXPECT_TRUE(found.isNull());
    EXPECT_EQ(device.counts().translateBrowsePaths - before.translateBrowsePaths, 1u);

    const auto cached = device.counts();
    // The repeated lookup gives null without a request or a second error line, so a failure is
    // reported once per path and client.
    EXPECT_THAT(linesDuring([&] { found = client.browsePathToNodeId(Objects, path); }), IsEmpty());
    EXPECT_TRUE(found.isNull());
    EXPECT_EQ(device.counts().all, cached.all);
}

TEST_F(RelativePathTest, EmptyPathIsRefusedEveryTime) {
    const auto before = device.counts();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Starts as a valid id, so that the null check proves the call returned null.
        types::NodeId found = deviceNode;
        // Unlike a failed translation, the refusal is logged on each call, and no request is sent.
        EXPECT_THAT(linesDuring([&] { found = client.browsePathToNodeId(Objects, {}); }),
                    ElementsAre("ERROR: Failed to browse path since length is 0"));
        EXPECT_TRUE(found.isNull());
    }
    EXPECT_EQ(device.counts().all, before.all);
}

} // namespace
