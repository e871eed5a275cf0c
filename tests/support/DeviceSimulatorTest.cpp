/*
 * Runs the simulator inside the test process and reads a device of 1000 modules through a real
 * client connection. The lookup answer supplies ids and paths, which are compared with the
 * simulator's own list. The ids from that list are then parsed and read in one request. Finally
 * the simulator's request counters confirm that nothing was split into several calls.
 */
#include "SimTestClient.h"

#include "model/DeviceTypes.h"
#include "sim/DeviceSimulator.h"

#include <gtest/gtest.h>

#include <open62541/client_highlevel.h>

#include <string>
#include <vector>

namespace {

// The print function allocates the text, so it is copied into the result and then freed.
std::string text(const UA_NodeId& id) {
    UA_String printed = UA_STRING_NULL;
    UA_NodeId_print(&id, &printed);
    std::string result(reinterpret_cast<const char*>(printed.data), printed.length);
    UA_String_clear(&printed);
    return result;
}

// A UA_String has no terminating zero, so the length has to be passed along.
std::string text(const UA_String& s) {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

// Owns the parsed ids of the simulator's counters.
class CounterIds {
public:
    explicit CounterIds(const std::vector<SimCounter>& counters) {
        for (const auto& counter : counters) {
            UA_NodeId id;
            // UA_STRING only wraps the characters of nodeId, which parsing does not change. The
            // parsed id may own memory of its own, hence the clearing in the destructor.
            EXPECT_EQ(UA_NodeId_parse(&id, UA_STRING(const_cast<char*>(counter.nodeId.c_str()))),
                      UA_STATUSCODE_GOOD);
            ids_.push_back(id);
        }
    }
    ~CounterIds() {
        for (auto& id : ids_) {
            UA_NodeId_clear(&id);
        }
    }
    const std::vector<UA_NodeId>& ids() const { return ids_; }

private:
    std::vector<UA_NodeId> ids_;
};

SimulatorOptions options(unsigned modules, std::set<std::string> faults = {}) {
    SimulatorOptions result;
    // Port 0 fixes no number in advance, so tests ask the simulator for its port after start.
    result.port = 0;
    result.modules = modules;
    result.seed = 7;
    result.faults = std::move(faults);
    return result;
}

TEST(DeviceSimulatorTest, ServesThousandModulesInOneLookupAndOneRead) {
    DeviceSimulator sim(options(1000));
    sim.start();
    SimTestClient client;
    ASSERT_EQ(client.connect(sim.port()), UA_STATUSCODE_GOOD);

    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    ASSERT_EQ(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    ASSERT_EQ(outputSize, 1u);
    const auto expected = sim.counters();
    // 135 + 1000 * 90 = 90135.
    ASSERT_EQ(expected.size(), 90135u);
    // Comparing addresses works because the client was given the type table of this same process
    // for decoding.
    ASSERT_EQ(outputs[0].type, &DeviceTypes::lookupEntry());
    ASSERT_EQ(outputs[0].arrayLength, expected.size());
    const auto* entries = static_cast<const UA_LookupEntry*>(outputs[0].data);
    // Entries are compared by index, so counters() has to keep the order of the lookup answer.
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(text(entries[i].nodeId), expected[i].nodeId) << i;
        ASSERT_EQ(text(entries[i].browsePath), expected[i].browsePath) << i;
    }
    UA_Array_delete(outputs, outputSize, &UA_TYPES[UA_TYPES_VARIANT]);

    // Must stay alive until the read returns, since the request borrows these ids.
    CounterIds ids(expected);
    UA_ReadResponse response = client.readValues(ids.ids());
    ASSERT_EQ(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(response.resultsSize, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const UA_DataValue& value = response.results[i];
        ASSERT_EQ(value.status, UA_STATUSCODE_GOOD) << i;
        ASSERT_TRUE(UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_DOUBLE])) << i;
        ASSERT_EQ(*static_cast<const double*>(value.value.data), expected[i].value) << i;
    }
    UA_ReadResponse_clear(&response);

    // The client's lookup makes one translate, one browse and one call, and readValues adds one
    // read. A higher number would mean a repeated or divided request.
    const ServiceCounts counts = sim.requestCounts();
    EXPECT_EQ(counts.read, 1u);
    EXPECT_EQ(counts.call, 1u);
    EXPECT_EQ(counts.translateBrowsePaths, 1u);
    EXPECT_EQ(counts.browse, 1u);
}

} // namespace
