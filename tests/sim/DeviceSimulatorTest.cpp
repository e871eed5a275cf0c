/*
 * Starts a device simulator, connects an OPC UA client to it and checks what arrives: lookup
 * answers, counter values, session handling, request counts, limits, delays and start failures.
 * The expected data comes from the simulator object itself, through calls such as counters() and
 * lookupEntries(), and is compared with the answers the client decoded. The order is fixed: set
 * the options, start the simulator, then connect to the port it reports, since the options ask for
 * port 0. The open62541 values are plain C structs without destructors, so small owner classes or
 * explicit clear calls release them.
 */
#include "SimTestClient.h"

#include "model/DeviceTypes.h"
#include "sim/DeviceAddressSpace.h"
#include "sim/DeviceSimulator.h"
#include "sim/HangListener.h"

#include <gtest/gtest.h>

#include <open62541/client_highlevel.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starting from UA_STRING_NULL makes UA_NodeId_print allocate the buffer itself. The text is
// copied into the std::string before that buffer is released, so the caller has nothing to free.
std::string text(const UA_NodeId& id) {
    UA_String printed = UA_STRING_NULL;
    UA_NodeId_print(&id, &printed);
    std::string result(reinterpret_cast<const char*>(printed.data), printed.length);
    UA_String_clear(&printed);
    return result;
}

// Takes the length from the UA_String instead of looking for a terminator, so NUL bytes inside the
// text survive. The test of hostile paths depends on that.
std::string text(const UA_String& s) {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

// Owns the parsed ids of the simulator's counters.
class CounterIds {
public:
    // Parses in the order of counters, so ids()[i] belongs to counters[i] as long as every id
    // parses. UA_STRING only wraps the characters without copying them; the const_cast is there
    // because it takes a non-const pointer.
    explicit CounterIds(const std::vector<sim::SimCounter>& counters) {
        for (const auto& counter : counters) {
            UA_NodeId id;
            EXPECT_EQ(UA_NodeId_parse(&id, UA_STRING(const_cast<char*>(counter.nodeId.c_str()))),
                      UA_STATUSCODE_GOOD);
            // This copies the struct but not the memory a string, GUID or byte string id may point
            // to. From here on the vector's element is the one that gets cleared; the local id
            // must not be.
            parsed.push_back(id);
        }
    }
    ~CounterIds() {
        for (auto& id : parsed) {
            UA_NodeId_clear(&id);
        }
    }
    // The ids are lent out. A copy of an element shares its memory with the original, so it must
    // not be cleared and must not be used after this object is gone.
    const std::vector<UA_NodeId>& ids() const { return parsed; }

private:
    std::vector<UA_NodeId> parsed;
};

// Port 0 leaves the choice of a port to the simulator, so tests have to ask port() after start().
// Modules decide the number of counters: the tests expect 135 for the device plus 90 per module,
// which makes 315 for two modules.
sim::SimulatorOptions options(unsigned modules, std::set<std::string> faults = {}) {
    sim::SimulatorOptions result;
    result.port = 0;
    result.modules = modules;
    result.seed = 7;
    result.faults = std::move(faults);
    return result;
}

// Owns the outputs of one Lookup call.
class LookupResult {
public:
    // Makes the call while the members are being initialized and keeps the status rather than
    // checking it, so that tests can also look at refused calls. The outputs live exactly as long
    // as this object; pointers taken from first() end with it.
    LookupResult(SimTestClient& client, UA_UInt32 tag)
        : lookupStatus(client.lookup(tag, &outputCount, &outputs)) {}
    ~LookupResult() { UA_Array_delete(outputs, outputCount, &UA_TYPES[UA_TYPES_VARIANT]); }
    // A copy would hold the same outputs pointer, and both destructors would delete the array.
    LookupResult(const LookupResult&) = delete;
    LookupResult& operator=(const LookupResult&) = delete;

    UA_StatusCode status() const { return lookupStatus; }
    size_t size() const { return outputCount; }
    // Valid only when size() is at least 1. After a refused call, or an answer without outputs,
    // there is no element to refer to.
    const UA_Variant& first() const { return outputs[0]; }

private:
    // The order of these three members matters. Members are initialized as declared, so the count
    // and the pointer get their defaults first and the lookup behind lookupStatus then fills them.
    // With lookupStatus declared first, the defaults would overwrite the answer.
    size_t outputCount = 0;
    UA_Variant* outputs = nullptr;
    UA_StatusCode lookupStatus;
};

// A running simulator with two modules and a connected client.
class SimulatorTest : public testing::Test {
protected:
    // May be called repeatedly in one test, as the loops over faults do. Each call replaces the
    // simulator first and the client second, so the former client is released when its simulator
    // has already gone.
    void run(std::set<std::string> faults, std::uint32_t clientTimeoutMs = 10000,
             unsigned modules = 2) {
        simulator = std::make_unique<sim::DeviceSimulator>(options(modules, std::move(faults)));
        simulator->start();
        testClient = std::make_unique<SimTestClient>(clientTimeoutMs);
    }
    // The usual way in for a test. The ones that expect the connect itself to fail use run() and
    // connect on their own. It returns void because ASSERT_EQ leaves the function with a plain
    // return.
    void runConnected(std::set<std::string> faults, std::uint32_t clientTimeoutMs = 10000,
                      unsigned modules = 2) {
        run(std::move(faults), clientTimeoutMs, modules);
        ASSERT_EQ(testClient->connect(simulator->port()), UA_STATUSCODE_GOOD);
    }
    sim::DeviceSimulator& sim() { return *simulator; }
    SimTestClient& client() { return *testClient; }

    // The counter values as one Read returns them, in counters() order.
    std::vector<UA_DataValue> readAll(const std::vector<sim::SimCounter>& counters) {
        CounterIds ids(counters);
        UA_ReadResponse response = testClient->readValues(ids.ids());
        EXPECT_EQ(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        // Value-initialized elements are zeroed, which is a valid empty UA_DataValue. If the
        // service fails there may be fewer results than counters, so callers compare the sizes
        // before they index.
        std::vector<UA_DataValue> values(response.resultsSize);
        for (size_t i = 0; i < response.resultsSize; ++i) {
            // A deep copy, because the response is cleared below and takes its own values with it.
            // The caller owns the copies and has to hand them to clear().
            UA_DataValue_copy(&response.results[i], &values[i]);
        }
        UA_ReadResponse_clear(&response);
        return values;
    }
    static void clear(std::vector<UA_DataValue>& values) {
        for (auto& value : values) {
            UA_DataValue_clear(&value);
        }
    }

private:
    // The simulator is declared before the client, so the client is destroyed first and can still
    // close its session with a running simulator.
    std::unique_ptr<sim::DeviceSimulator> simulator;
    std::unique_ptr<SimTestClient> testClient;
};

// Uses its own simulator instead of the fixture so that the request counts at the end start from
// zero and cover one connect, one lookup and one read.
TEST(DeviceSimulatorTest, ServesThousandModulesInOneLookupAndOneRead) {
    sim::DeviceSimulator sim(options(1000));
    sim.start();
    SimTestClient client;
    ASSERT_EQ(client.connect(sim.port()), UA_STATUSCODE_GOOD);

    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    ASSERT_EQ(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    ASSERT_EQ(outputSize, 1u);
    const auto expected = sim.counters();
    // 135 device counters plus 1000 times 90 module counters make 90135.
    ASSERT_EQ(expected.size(), 90135u);
    // Compares addresses: the client decodes into this very type description, and the cast to
    // UA_LookupEntry below relies on it.
    ASSERT_EQ(outputs[0].type, &model::device_types::lookupEntry());
    ASSERT_EQ(outputs[0].arrayLength, expected.size());
    const auto* entries = static_cast<const UA_LookupEntry*>(outputs[0].data);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Both sides are compared position by position, so the lookup has to list the counters in
        // the order of counters(), not merely contain them.
        ASSERT_EQ(text(entries[i].nodeId), expected[i].nodeId) << i;
        ASSERT_EQ(text(entries[i].browsePath), expected[i].browsePath) << i;
    }
    UA_Array_delete(outputs, outputSize, &UA_TYPES[UA_TYPES_VARIANT]);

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

    // One lookup costs one path translation, one browse and one call. The counts run from the
    // start of the simulator, so the single read also shows that connecting sends no Read of its
    // own.
    const sim::ServiceCounts counts = sim.requestCounts();
    EXPECT_EQ(counts.read, 1u);
    EXPECT_EQ(counts.call, 1u);
    EXPECT_EQ(counts.translateBrowsePaths, 1u);
    EXPECT_EQ(counts.browse, 1u);
}

TEST_F(SimulatorTest, LookupListsCountersOnlyForTagOne) {
    runConnected({});
    // Tag 1 is the one that is answered. The refused values sit directly on both sides of it and
    // at the upper end of UInt32.
    const std::vector<std::pair<UA_UInt32, UA_StatusCode>> cases = {
        {1, UA_STATUSCODE_GOOD},
        {0, UA_STATUSCODE_BADINVALIDARGUMENT},
        {2, UA_STATUSCODE_BADINVALIDARGUMENT},
        {0xFFFFFFFF, UA_STATUSCODE_BADINVALIDARGUMENT},
    };
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag);
        LookupResult result(client(), tag);
        EXPECT_EQ(result.status(), expected);
        if (expected == UA_STATUSCODE_GOOD) {
            ASSERT_EQ(result.size(), 1u);
            // 135 + 2 * 90 = 315 entries for the fixture's two modules. The refused tags are
            // checked by status alone, as first() needs an output.
            EXPECT_EQ(result.first().arrayLength, 135u + 2 * 90u);
        }
    }
}

struct HiddenDeviceCase {
    std::string fault;
    bool deviceUnderObjects; // still a child of Objects, just not where clients look
};

// Looks for the device in two ways. The browse path must end in BadNoMatch for each fault, while a
// search of the children of Objects by the name "Device" must still find a node in the last two
// cases and none in the first.
TEST_F(SimulatorTest, DeviceFaultsHideItFromTheBrowsePath) {
    const std::vector<HiddenDeviceCase> cases = {
        {"no-device", false},
        {"device-other-ns", true},
        {"device-other-ref", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Replaces the simulator and the client of the previous round, so one fault never meets
        // the leftovers of another.
        runConnected({c.fault});
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        UA_NodeId device = client().device(&status);
        EXPECT_EQ(status, UA_STATUSCODE_BADNOMATCH);
        EXPECT_TRUE(UA_NodeId_isNull(&device));
        UA_NodeClass nodeClass;
        UA_NodeId child =
            client().child(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "Device", &nodeClass);
        EXPECT_EQ(!UA_NodeId_isNull(&child), c.deviceUnderObjects);
        UA_NodeId_clear(&child);
    }
}

// The child named "Lookup" is still there, so finding it by name proves nothing; the node class is
// what tells a client that it can't be called.
TEST_F(SimulatorTest, LookupVariableIsNoMethod) {
    runConnected({"lookup-variable"});
    UA_NodeId device = client().device();
    UA_NodeClass nodeClass;
    UA_NodeId lookup = client().child(device, "Lookup", &nodeClass);
    EXPECT_FALSE(UA_NodeId_isNull(&lookup));
    EXPECT_EQ(nodeClass, UA_NODECLASS_VARIABLE);
    UA_NodeId_clear(&lookup);
    UA_NodeId_clear(&device);
}

struct LookupShapeCase {
    std::string fault;
    UA_StatusCode status;
    // The number of output arguments, not of entries: a full lookup answers with one output that
    // holds an array. Zero ends the checks of a case early, since there is no first output to look
    // at.
    size_t outputs;
    const UA_DataType* type; // of the first output; nullptr: not checked
    // For a scalar the length isn't compared, so the 0 in such a case is a filler.
    bool scalar;
    size_t length; // array length of the first output
};

TEST_F(SimulatorTest, LookupFaultsShapeTheAnswer) {
    // 315 for two modules. The mixed answer has one element more, 316, and the one with duplicates
    // six more, 321. An array whose elements are all lookup entries reaches the client as that
    // type, even under "lookup-extension-objects", while one foreign element leaves the whole
    // array as ExtensionObjects.
    const size_t counters = 135 + 2 * 90;
    const std::vector<LookupShapeCase> cases = {
        {"lookup-bad-status", sim::DeviceAddressSpace::LookupFailure, 0, nullptr, false, 0},
        {"lookup-no-output", UA_STATUSCODE_GOOD, 0, nullptr, false, 0},
        {"lookup-empty", UA_STATUSCODE_GOOD, 1, nullptr, false, 0},
        {"lookup-not-entries", UA_STATUSCODE_GOOD, 1, &UA_TYPES[UA_TYPES_STRING], true, 0},
        {"lookup-extension-objects", UA_STATUSCODE_GOOD, 1, &model::device_types::lookupEntry(),
         false, counters},
        {"lookup-mixed-objects", UA_STATUSCODE_GOOD, 1, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT], false,
         counters + 1},
        {"lookup-duplicates", UA_STATUSCODE_GOOD, 1, &model::device_types::lookupEntry(), false,
         counters + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        runConnected({c.fault});
        LookupResult result(client(), 1);
        ASSERT_EQ(result.status(), c.status);
        ASSERT_EQ(result.size(), c.outputs);
        if (c.outputs == 0) {
            continue;
        }
        // An empty answer leaves the type open. What counts there is that it is no scalar and has
        // length 0, which holds for an empty variant and for an empty array alike.
        if (c.type != nullptr) {
            EXPECT_EQ(result.first().type, c.type);
        }
        EXPECT_EQ(UA_Variant_isScalar(&result.first()), c.scalar);
        if (!c.scalar) {
            EXPECT_EQ(result.first().arrayLength, c.length);
        }
    }
}

// Decoded entries of the mixed answer: every counter once, plus one Tag among them.
TEST_F(SimulatorTest, MixedObjectsCarryEveryEntryAndOneStranger) {
    runConnected({"lookup-mixed-objects"});
    LookupResult result(client(), 1);
    ASSERT_EQ(result.status(), UA_STATUSCODE_GOOD);
    ASSERT_EQ(result.first().type, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    const auto* objects = static_cast<const UA_ExtensionObject*>(result.first().data);
    std::map<std::string, std::string> paths;
    size_t tags = 0;
    for (size_t i = 0; i < result.first().arrayLength; ++i) {
        // The content of an ExtensionObject is a union. Its decoded member may be read only after
        // the encoding says that the object was decoded.
        ASSERT_EQ(objects[i].encoding, UA_EXTENSIONOBJECT_DECODED);
        if (objects[i].content.decoded.type == &model::device_types::tag()) {
            ++tags;
            continue;
        }
        ASSERT_EQ(objects[i].content.decoded.type, &model::device_types::lookupEntry());
        const auto* entry = static_cast<const UA_LookupEntry*>(objects[i].content.decoded.data);
        // Keyed by node id, so a repeated id would not add to the size. The size check below thus
        // fails if an entry is missing and another one is listed twice in its place.
        paths[text(entry->nodeId)] = text(entry->browsePath);
    }
    EXPECT_EQ(tags, 1u);
    const auto counters = sim().counters();
    ASSERT_EQ(paths.size(), counters.size());
    for (const auto& counter : counters) {
        // For an unknown id the map's operator creates an empty path, which then fails against the
        // counter's real one.
        EXPECT_EQ(paths[counter.nodeId], counter.browsePath);
    }
}

// A repeated node carries another path later on: only its first entry is true.
TEST_F(SimulatorTest, DuplicateEntriesFollowTheTrueOnes) {
    runConnected({"lookup-duplicates"});
    std::map<std::string, std::string> truth;
    for (const auto& counter : sim().counters()) {
        truth[counter.nodeId] = counter.browsePath;
    }
    LookupResult result(client(), 1);
    ASSERT_EQ(result.status(), UA_STATUSCODE_GOOD);
    const auto* entries = static_cast<const UA_LookupEntry*>(result.first().data);
    std::map<std::string, std::string> first;
    size_t repeats = 0;
    size_t misleading = 0;
    for (size_t i = 0; i < result.first().arrayLength; ++i) {
        const std::string id = text(entries[i].nodeId);
        const std::string path = text(entries[i].browsePath);
        // emplace leaves an existing key alone, so the map keeps the path that came first. If an
        // id comes with path A and later with path B, the second emplace returns false, counts as
        // a repeat and, as B differs from the truth, as misleading too.
        if (!first.emplace(id, path).second) {
            ++repeats;
            misleading += path != truth[id] ? 1 : 0;
        }
    }
    EXPECT_EQ(first, truth);
    EXPECT_EQ(repeats, 6u);
    // Five of the six repeats carry a different path and one repeats the true one, so a reader
    // meets both kinds.
    EXPECT_EQ(misleading, 5u);
}

struct CounterFaultCase {
    std::string fault;
    UA_StatusCode status;
    const UA_DataType* type;
    bool scalar;
};

// Separates the counters by the simulator's own faulty flag: flagged ones must show the expected
// status, type and shape, and the others must remain good Double scalars. A counter with a bad
// status is still expected to carry a Double.
TEST_F(SimulatorTest, CounterFaultsSpoilOnlyTheFaultyCounters) {
    const std::vector<CounterFaultCase> cases = {
        {"counter-bad-status", sim::DeviceAddressSpace::CounterFailure, &UA_TYPES[UA_TYPES_DOUBLE],
         true},
        {"counter-array", UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_DOUBLE], false},
        {"counter-float", UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_FLOAT], true},
        {"counter-special-values", UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_DOUBLE], true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        runConnected({c.fault});
        const auto counters = sim().counters();
        auto values = readAll(counters);
        ASSERT_EQ(values.size(), counters.size());
        size_t faulty = 0;
        for (size_t i = 0; i < counters.size(); ++i) {
            const UA_DataValue& value = values[i];
            if (!counters[i].faulty) {
                EXPECT_EQ(value.status, UA_STATUSCODE_GOOD);
                EXPECT_TRUE(UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_DOUBLE]));
                continue;
            }
            ++faulty;
            EXPECT_EQ(value.status, c.status);
            EXPECT_EQ(value.value.type, c.type);
            EXPECT_EQ(UA_Variant_isScalar(&value.value), c.scalar);
        }
        // Without a lower limit the test would pass even if the fault had flagged no counter at
        // all.
        EXPECT_GE(faulty, 2u);
        clear(values);
    }
}

// Comparing doubles with == can't prove that a value arrived unchanged: NaN differs from itself,
// and -0.0 equals 0.0 although the sign bit differs. The bit patterns settle both.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The status field as a plain client decodes it: present only when counter-good-status asks.
TEST_F(SimulatorTest, GoodStatusFieldIsSentOnlyUnderItsFault) {
    const std::vector<std::pair<std::set<std::string>, bool>> cases = {
        {{}, false}, {{"counter-good-status"}, true}, {{"counter-good-status", "ids-mixed"}, true}};
    for (const auto& [faults, explicitStatus] : cases) {
        SCOPED_TRACE(explicitStatus ? "explicit" : "absent");
        runConnected(faults);
        const auto counters = sim().counters();
        auto values = readAll(counters);
        ASSERT_EQ(values.size(), counters.size());
        for (size_t i = 0; i < counters.size(); ++i) {
            // hasStatus is the field that makes the difference here. An absent status is decoded
            // as 0, which is Good, so the status check in the next line passes in either case.
            EXPECT_EQ(values[i].hasStatus, explicitStatus) << counters[i].nodeId;
            EXPECT_EQ(values[i].status, UA_STATUSCODE_GOOD) << counters[i].nodeId;
            ASSERT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE]));
            EXPECT_EQ(*static_cast<const double*>(values[i].value.data), counters[i].value);
        }
        clear(values);
    }
}

// Five modules flag six counters: NaN, +Inf, -Inf, 4.9e-324, -0.0 and NaN again.
TEST_F(SimulatorTest, SpecialValuesArriveBitForBit) {
    // The client timeout is the usual default, spelled out only to reach the module count behind
    // it.
    runConnected({"counter-special-values"}, 10000, 5);
    const auto counters = sim().counters();
    auto values = readAll(counters);
    ASSERT_EQ(values.size(), counters.size());
    // A multiset, because NaN is expected twice. A plain set would merge the two equal bit
    // patterns and lose the count of six.
    std::multiset<std::uint64_t> special;
    for (size_t i = 0; i < counters.size(); ++i) {
        ASSERT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE]));
        const double read = *static_cast<const double*>(values[i].value.data);
        EXPECT_EQ(bits(read), bits(counters[i].value)) << counters[i].nodeId;
        if (counters[i].faulty) {
            special.insert(bits(read));
        }
    }
    const std::multiset<std::uint64_t> expected = {bits(std::numeric_limits<double>::quiet_NaN()),
                                                   bits(std::numeric_limits<double>::quiet_NaN()),
                                                   bits(std::numeric_limits<double>::infinity()),
                                                   bits(-std::numeric_limits<double>::infinity()),
                                                   bits(std::numeric_limits<double>::denorm_min()),
                                                   bits(-0.0)};
    EXPECT_EQ(special, expected);
    clear(values);
}

// Lookup strings carry a length: NUL, control and invalid bytes arrive as the table has them.
TEST_F(SimulatorTest, HostilePathsArriveByteForByte) {
    runConnected({"hostile-paths"});
    // lookupEntries() holds what the lookup lists, which under this fault is more than counters().
    // The difference between the two gives the decoys.
    const auto entries = sim().lookupEntries();
    LookupResult result(client(), 1);
    ASSERT_EQ(result.status(), UA_STATUSCODE_GOOD);
    ASSERT_EQ(result.first().type, &model::device_types::lookupEntry());
    ASSERT_EQ(result.first().arrayLength, entries.size());
    const auto* wire = static_cast<const UA_LookupEntry*>(result.first().data);
    std::set<std::string> counterIds;
    for (const auto& counter : sim().counters()) {
        counterIds.insert(counter.nodeId);
    }
    EXPECT_EQ(counterIds.size(), 315u) << "decoys are no counters";
    // The parameter is unsigned because char may be signed. A byte such as 0xC3 thus arrives as
    // 195 and fails the upper bound.
    const auto plainAscii = [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F; };
    std::vector<sim::SimCounter> decoys;
    size_t withNul = 0;
    size_t longOnes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string path = text(wire[i].browsePath);
        EXPECT_EQ(path, entries[i].browsePath) << i;
        EXPECT_EQ(text(wire[i].nodeId), entries[i].nodeId) << i;
        if (counterIds.count(entries[i].nodeId) != 0) {
            continue;
        }
        decoys.push_back(entries[i]);
        // A decoy needs at least one byte outside 0x20 to 0x7E. The message is cut to 80 bytes
        // because some of these paths are very long.
        EXPECT_FALSE(std::all_of(path.begin(), path.end(), plainAscii)) << path.substr(0, 80);
        withNul += path.find('\0') != std::string::npos ? 1 : 0;
        longOnes += path.size() >= sim::CounterTable::HostileLongBytes ? 1 : 0;
    }
    ASSERT_EQ(decoys.size(), 19u);
    EXPECT_EQ(withNul, 1u);
    EXPECT_EQ(longOnes, size_t{sim::CounterTable::HostileLongPaths});
    // Decoys are real nodes: although they are no counters, reading them gives Double scalars.
    auto values = readAll(decoys);
    ASSERT_EQ(values.size(), decoys.size());
    for (size_t i = 0; i < decoys.size(); ++i) {
        EXPECT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE])) << i;
    }
    clear(values);
}

TEST_F(SimulatorTest, SharedAddressesAreListedAndReadLikeCounters) {
    runConnected({"shared-addresses"});
    LookupResult result(client(), 1);
    ASSERT_EQ(result.status(), UA_STATUSCODE_GOOD);
    const auto* wire = static_cast<const UA_LookupEntry*>(result.first().data);
    // Collects the distinct nodes behind each path, so one path listed for two nodes shows as a
    // set of two, while an entry that merely repeats counts once.
    std::map<std::string, std::set<std::string>> nodesOfPath;
    for (size_t i = 0; i < result.first().arrayLength; ++i) {
        nodesOfPath[text(wire[i].browsePath)].insert(text(wire[i].nodeId));
    }
    // Different spellings of a module are separate paths with one node each, whereas the last path
    // belongs to two nodes. A path that isn't listed would yield an empty set and fail with size
    // 0.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"Device/Modules/Module0001/Measurements/IG1/Energies/Base/WP", 1},
        {"Device/Modules/Module1/Measurements/IG1/Energies/Base/WP", 1},
        {"Device/Modules/Module65537/Measurements/IG1/Energies/Base/WQ", 1},
        {"Device/Measurements/IG2/I3/Energies/Base/WS", 2},
    };
    for (const auto& [path, nodes] : cases) {
        EXPECT_EQ(nodesOfPath[path].size(), nodes) << path;
    }
    const auto counters = sim().counters();
    // 315 plus three. Unlike the decoys of the hostile paths, the additional nodes of this fault
    // are part of counters(), and they must be readable with the values stated there.
    ASSERT_EQ(counters.size(), 318u);
    auto values = readAll(counters);
    ASSERT_EQ(values.size(), counters.size());
    for (size_t i = 0; i < counters.size(); ++i) {
        ASSERT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE]));
        EXPECT_EQ(*static_cast<const double*>(values[i].value.data), counters[i].value);
    }
    clear(values);
}

TEST_F(SimulatorTest, MixedIdsAreReadable) {
    runConnected({"ids-mixed"});
    const auto counters = sim().counters();
    std::set<std::pair<UA_UInt16, UA_NodeIdType>> kinds;
    // A byte string id is written as base64, so a zero byte inside it can't be seen in the text of
    // the id, only after parsing.
    bool zeroByte = false;
    {
        // The parsed ids are needed only in this block. The set outside keeps plain numbers, so it
        // stays valid once the ids are cleared.
        CounterIds ids(counters);
        for (const auto& id : ids.ids()) {
            kinds.insert({id.namespaceIndex, id.identifierType});
            if (id.identifierType == UA_NODEIDTYPE_BYTESTRING) {
                const UA_ByteString& bytes = id.identifier.byteString;
                zeroByte = zeroByte || std::find(bytes.data, bytes.data + bytes.length, 0) !=
                                           bytes.data + bytes.length;
            }
        }
    }
    EXPECT_TRUE(zeroByte);
    for (UA_NodeIdType type : {UA_NODEIDTYPE_NUMERIC, UA_NODEIDTYPE_STRING}) {
        EXPECT_EQ(kinds.count({2, type}), 1u) << type;
        EXPECT_EQ(kinds.count({3, type}), 1u) << type;
    }
    EXPECT_EQ(kinds.count({3, UA_NODEIDTYPE_GUID}), 1u);
    EXPECT_EQ(kinds.count({2, UA_NODEIDTYPE_BYTESTRING}), 1u);
    auto values = readAll(counters);
    ASSERT_EQ(values.size(), counters.size());
    for (size_t i = 0; i < counters.size(); ++i) {
        ASSERT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE]))
            << counters[i].nodeId;
        EXPECT_EQ(*static_cast<const double*>(values[i].value.data), counters[i].value);
    }
    clear(values);
}

// Picks out the listed entries that are not in counters(), checks that three near misses of a
// counter path are among them, and then reads them to show that each is backed by a real Double.
TEST_F(SimulatorTest, NoisePathsNameRealDoubleVariables) {
    runConnected({"noise-paths"});
    const auto entries = sim().lookupEntries();
    std::vector<sim::SimCounter> noise;
    std::set<std::string> counterIds;
    for (const auto& counter : sim().counters()) {
        counterIds.insert(counter.nodeId);
    }
    for (const auto& entry : entries) {
        if (counterIds.count(entry.nodeId) == 0) {
            noise.push_back(entry);
        }
    }
    ASSERT_GE(noise.size(), 7u);
    const std::vector<std::string> expectedPaths = {
        "Device/Modules/Module007/Measurements/IG1/Energies/Base/WP",
        "X/Device/Modules/Module2/Measurements/IG1/Energies/Base/WP",
        "Device/Modules/Module3/Status",
    };
    for (const auto& path : expectedPaths) {
        EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [&](const sim::SimCounter& n) {
            return n.browsePath == path;
        })) << path;
    }
    LookupResult result(client(), 1);
    // The lookup must list the noise along with the counters, so the expected length is that of
    // lookupEntries().
    ASSERT_EQ(result.first().arrayLength, entries.size());
    auto values = readAll(noise);
    for (size_t i = 0; i < noise.size(); ++i) {
        ASSERT_TRUE(UA_Variant_hasScalarType(&values[i].value, &UA_TYPES[UA_TYPES_DOUBLE]))
            << noise[i].browsePath;
    }
    clear(values);
}

TEST_F(SimulatorTest, HangAcceptsButNeverAnswers) {
    // run() instead of runConnected(), since the connect must fail here. The 300 ms keep the wait
    // for an answer that won't come short.
    run({"hang"}, 300);
    EXPECT_EQ(client().connect(sim().port()), UA_STATUSCODE_BADTIMEOUT);
    EXPECT_FALSE(sim().died());
}

TEST_F(SimulatorTest, FreezeAfterSessionLeavesRequestsUnanswered) {
    // The connect succeeds, as the freeze begins after the session has been set up. The first
    // request behind it then times out.
    runConnected({"freeze-after-session"}, 300);
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_NodeId device = client().device(&status);
    EXPECT_EQ(status, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_TRUE(UA_NodeId_isNull(&device));
    EXPECT_FALSE(sim().died());
}

TEST_F(SimulatorTest, ExitOnLookupDiesWithoutAnswering) {
    runConnected({"exit-on-lookup"}, 500);
    LookupResult result(client(), 1);
    // Only success is ruled out: which error a client reports for a connection that breaks off is
    // left open.
    EXPECT_NE(result.status(), UA_STATUSCODE_GOOD);
    EXPECT_EQ(result.size(), 0u);
    EXPECT_TRUE(sim().died());
    // A fresh client rules out that merely the old connection was lost. port() still names the
    // former port after the simulator has died.
    SimTestClient late(500);
    EXPECT_NE(late.connect(sim().port()), UA_STATUSCODE_GOOD);
}

TEST_F(SimulatorTest, ExitAfterLookupAnswersThenDies) {
    runConnected({"exit-after-lookup"}, 500);
    LookupResult result(client(), 1);
    ASSERT_EQ(result.status(), UA_STATUSCODE_GOOD);
    EXPECT_EQ(result.first().arrayLength, sim().counters().size());
    // The simulator object still knows its counters after the death, so the ids can be built and
    // the read has something to ask for.
    CounterIds ids(sim().counters());
    UA_ReadResponse response = client().readValues(ids.ids());
    EXPECT_NE(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    UA_ReadResponse_clear(&response);
    // Checked after the failed read rather than straight after the lookup, when the answer has
    // arrived but the end may still be under way.
    EXPECT_TRUE(sim().died());
}

TEST_F(SimulatorTest, CountsEveryRequestOfEverySession) {
    runConnected({});
    const sim::ServiceCounts before = sim().requestCounts();
    { LookupResult result(client(), 1); }
    SimTestClient second;
    ASSERT_EQ(second.connect(sim().port()), UA_STATUSCODE_GOOD);
    // Taken after the second connect, so whatever connecting adds to the total stays out of the
    // differences below.
    const sim::ServiceCounts connected = sim().requestCounts();
    CounterIds ids(sim().counters());
    for (int i = 0; i < 3; ++i) {
        // The braces make a vector with a shallow copy of the first id. It borrows the memory of
        // ids and isn't cleared.
        UA_ReadResponse response = second.readValues({ids.ids().front()});
        UA_ReadResponse_clear(&response);
    }
    UA_NodeClass nodeClass;
    UA_NodeId none = second.child(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), "X", &nodeClass);
    EXPECT_TRUE(UA_NodeId_isNull(&none));
    const sim::ServiceCounts after = sim().requestCounts();
    EXPECT_EQ(after.translateBrowsePaths - before.translateBrowsePaths, 1u);
    // One browse belongs to the first client's lookup and one to the second client's search for
    // "X".
    EXPECT_EQ(after.browse - before.browse, 2u);
    EXPECT_EQ(after.call - before.call, 1u);
    EXPECT_EQ(after.read - connected.read, 3u);
    // Three reads and one browse since the second connect.
    EXPECT_EQ(after.all - connected.all, 4u);
    // Asking for the counts is no request itself, so the total stays the same.
    EXPECT_EQ(sim().requestCounts().all, after.all);
}

// A maxSessions of 0 does not mean that nobody gets in: the test of frozen sessions connects three
// clients with it.
sim::SimulatorOptions sessionLimited(unsigned maxSessions, unsigned frozenSessions = 0) {
    sim::SimulatorOptions result = options(2);
    result.maxSessions = maxSessions;
    result.frozenSessions = frozenSessions;
    return result;
}

// Waits (generously) until the device holds count sessions.
bool holdsSessions(const sim::DeviceSimulator& sim, std::size_t count) {
    // At most 300 rounds of 50 ms, about 15 seconds. It returns as soon as the number fits, so the
    // long limit costs time only on failure.
    for (int i = 0; i < 300; ++i) {
        if (sim.sessionTimeouts().size() == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Sends one real request and wants both a good status and a node. A frozen session fails this by
// timeout even though its connect had succeeded.
bool answers(SimTestClient& client) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_NodeId device = client.device(&status);
    const bool found = !UA_NodeId_isNull(&device);
    UA_NodeId_clear(&device);
    return status == UA_STATUSCODE_GOOD && found;
}

TEST(DeviceSimulatorSessionTest, RefusesSessionsBeyondItsLimitUntilOneCloses) {
    sim::DeviceSimulator sim(sessionLimited(2));
    sim.start();
    // Held by pointer so that it can be released in the middle of the test while the second client
    // stays connected.
    auto first = std::make_unique<SimTestClient>();
    SimTestClient second;
    ASSERT_EQ(first->connect(sim.port()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(second.connect(sim.port()), UA_STATUSCODE_GOOD);
    SimTestClient refused;
    EXPECT_EQ(refused.connect(sim.port()), UA_STATUSCODE_BADTOOMANYSESSIONS);
    // The refused attempt takes no place: the device still counts the two sessions it had before.
    EXPECT_EQ(sim.sessionTimeouts().size(), 2u);
    first.reset(); // closes its session
    SimTestClient third;
    EXPECT_EQ(third.connect(sim.port()), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(answers(third));
}

TEST(DeviceSimulatorSessionTest, FreezesOnlyTheFirstSessionsAndServesTheLaterOnes) {
    sim::DeviceSimulator sim(sessionLimited(0, 2));
    sim.start();
    SimTestClient first(300);
    SimTestClient second(300);
    SimTestClient third(300);
    // All three connect before the first request is sent, so the third session is served while the
    // first two are open and frozen.
    for (SimTestClient* client : {&first, &second, &third}) {
        ASSERT_EQ(client->connect(sim.port()), UA_STATUSCODE_GOOD);
    }
    EXPECT_FALSE(answers(first));
    EXPECT_FALSE(answers(second));
    EXPECT_TRUE(answers(third)) << "a later session while the first ones are frozen";
    EXPECT_FALSE(sim.died());
}

// A client that vanishes without closing its session, as a killed one does: its session holds
// a place until the timeout the client asked for has passed, then the device drops it.
TEST(DeviceSimulatorSessionTest, AVanishedClientsSessionCountsUntilItTimesOut) {
    constexpr std::uint32_t SessionTimeoutMs = 1000;
    // One place, and the first session frozen. The same place must be refused while the dead
    // session holds it and then serve a later client, which is no longer the first and so isn't
    // frozen.
    sim::DeviceSimulator sim(sessionLimited(1, 1));
    sim.start();
    {
        // Frozen, it never hears the CloseSession of its release.
        SimTestClient vanishing(300, SessionTimeoutMs);
        ASSERT_EQ(vanishing.connect(sim.port()), UA_STATUSCODE_GOOD);
    }
    // The braces build a vector with the single element 1000.0, not one of 1000 elements. The
    // conversion to double inside them compiles because SessionTimeoutMs is a constant expression.
    EXPECT_EQ(sim.sessionTimeouts(), std::vector<double>{SessionTimeoutMs});
    SimTestClient early;
    EXPECT_EQ(early.connect(sim.port()), UA_STATUSCODE_BADTOOMANYSESSIONS);

    // Must come before the late client connects, as the only place is free once the session has
    // been dropped.
    ASSERT_TRUE(holdsSessions(sim, 0)) << "the timed-out session was never dropped";
    SimTestClient late;
    EXPECT_EQ(late.connect(sim.port()), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(answers(late));
}

// The device grants what a client asks for, up to its own maximum of an hour.
TEST(DeviceSimulatorSessionTest, ReportsTheTimeoutGrantedToEachSession) {
    struct Case {
        std::uint32_t requestedMs;
        double grantedMs;
    };
    // 1500 and 30000 are granted as asked. A request of 0 ends up as 1200000 ms, or 20 minutes,
    // and two hours are cut down to one.
    const std::vector<Case> cases = {
        {1500, 1500}, {30000, 30000}, {0, 1200000}, {7200000, 3600000}};
    sim::DeviceSimulator sim(options(2));
    sim.start();
    std::vector<std::unique_ptr<SimTestClient>> clients;
    std::vector<double> expected;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<SimTestClient>(10000, c.requestedMs));
        ASSERT_EQ(clients.back()->connect(sim.port()), UA_STATUSCODE_GOOD) << c.requestedMs;
        expected.push_back(c.grantedMs);
    }
    std::vector<double> granted = sim.sessionTimeouts();
    // Sorting both sides keeps the test independent of the order in which the device reports its
    // sessions.
    std::ranges::sort(granted);
    std::ranges::sort(expected);
    EXPECT_EQ(granted, expected);
    clients.clear();
    EXPECT_TRUE(sim.sessionTimeouts().empty());
}

// The Read limit a device states, and the Read sizes it takes and refuses.
struct ReadLimitCase {
    std::string name;
    std::set<std::string> faults;
    // What the server's MaxNodesPerRead variable shows, which need not be what it enforces: with
    // "read-limit-unstated" it shows 0, which stands for no limit in OPC UA, yet 11 nodes are
    // still refused.
    UA_UInt32 stated;
};

class DeviceSimulatorReadLimitTest : public testing::TestWithParam<ReadLimitCase> {};

TEST_P(DeviceSimulatorReadLimitTest, RefusesAReadOfMoreNodesThanItsLimit) {
    constexpr UA_UInt32 Limit = 10;
    sim::SimulatorOptions limited = options(2, GetParam().faults);
    limited.maxNodesPerRead = Limit;
    sim::DeviceSimulator sim(limited);
    sim.start();
    SimTestClient client;
    ASSERT_EQ(client.connect(sim.port()), UA_STATUSCODE_GOOD);

    UA_Variant stated;
    UA_Variant_init(&stated);
    ASSERT_EQ(UA_Client_readValueAttribute(
                  client.raw(),
                  UA_NODEID_NUMERIC(
                      0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD),
                  &stated),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(UA_Variant_hasScalarType(&stated, &UA_TYPES[UA_TYPES_UINT32]));
    EXPECT_EQ(*static_cast<UA_UInt32*>(stated.data), GetParam().stated);
    UA_Variant_clear(&stated);

    CounterIds ids(sim.counters());
    // Both sides of the boundary: 10 nodes pass and 11 are refused. The refusal is the result of
    // the whole service, not a status for each node.
    for (const UA_UInt32 size : {Limit, Limit + 1}) {
        // These copies share their memory with ids, which stays alive through the loop, so they
        // aren't cleared.
        const std::vector<UA_NodeId> nodes(ids.ids().begin(), ids.ids().begin() + size);
        UA_ReadResponse response = client.readValues(nodes);
        EXPECT_EQ(response.responseHeader.serviceResult,
                  size <= Limit ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADTOOMANYOPERATIONS)
            << size;
        UA_ReadResponse_clear(&response);
    }
}

// The last argument turns the case's name into the end of the test name, as in ".../Unstated".
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Device, DeviceSimulatorReadLimitTest,
                         testing::Values(ReadLimitCase{"Stated", {}, 10},
                                         ReadLimitCase{"Unstated", {"read-limit-unstated"}, 0}),
                         [](const auto& info) { return info.param.name; });

// A delayed service: a client that waits less than the delay gets no answer to it, one that
// waits longer does; the other service is answered at once on a connection of its own.
struct DelayCase {
    std::string name;
    bool readDelayed;
};

class DeviceSimulatorDelayTest : public testing::TestWithParam<DelayCase> {
protected:
    // The client timeouts are derived from this delay: a sixth of it, 500 ms, is too short to see
    // a delayed answer, and four times as much, 12000 ms, is long enough.
    static constexpr unsigned DelayMs = 3000;

    static UA_StatusCode read(SimTestClient& client, const sim::DeviceSimulator& sim) {
        CounterIds ids(sim.counters());
        UA_ReadResponse response = client.readValues(ids.ids());
        const UA_StatusCode status = response.responseHeader.serviceResult;
        UA_ReadResponse_clear(&response);
        return status;
    }
    // Deletes the outputs at once, since only the status matters here. After a failed call the
    // count is 0 and the pointer null, which UA_Array_delete accepts.
    static UA_StatusCode call(SimTestClient& client) {
        size_t count = 0;
        UA_Variant* outputs = nullptr;
        const UA_StatusCode status = client.lookup(1, &count, &outputs);
        UA_Array_delete(outputs, count, &UA_TYPES[UA_TYPES_VARIANT]);
        return status;
    }
    // Together with other() this lets one test body serve both cases: for "Read" the delayed
    // request is the read and the other one the call, and for "Call" it is the reverse.
    UA_StatusCode delayed(SimTestClient& client, const sim::DeviceSimulator& sim) const {
        return GetParam().readDelayed ? read(client, sim) : call(client);
    }
    UA_StatusCode other(SimTestClient& client, const sim::DeviceSimulator& sim) const {
        return GetParam().readDelayed ? call(client) : read(client, sim);
    }
};

TEST_P(DeviceSimulatorDelayTest, HoldsBackOnlyTheAnswersOfItsService) {
    // Just one of the two delays is set. The conditional expression below names one of the two
    // fields, so the assignment goes straight into the options.
    sim::SimulatorOptions slow = options(2);
    (GetParam().readDelayed ? slow.readDelayMs : slow.callDelayMs) = DelayMs;
    sim::DeviceSimulator sim(slow);
    sim.start();
    SimTestClient impatient(DelayMs / 6);
    SimTestClient other(DelayMs / 6);
    SimTestClient patient(DelayMs * 4);
    for (SimTestClient* client : {&impatient, &other, &patient}) {
        ASSERT_EQ(client->connect(sim.port()), UA_STATUSCODE_GOOD);
    }
    // Gives up after 500 ms, when the held answer is still some 2500 ms away. The next request
    // therefore also shows that a pending answer doesn't block another connection.
    EXPECT_EQ(delayed(impatient, sim), UA_STATUSCODE_BADTIMEOUT);
    // The local client hides the method of the same name, hence this->.
    EXPECT_EQ(this->other(other, sim), UA_STATUSCODE_GOOD);
    EXPECT_EQ(delayed(patient, sim), UA_STATUSCODE_GOOD);
}

INSTANTIATE_TEST_SUITE_P(Service, DeviceSimulatorDelayTest,
                         testing::Values(DelayCase{"Read", true}, DelayCase{"Call", false}),
                         [](const auto& info) { return info.param.name; });

TEST(DeviceSimulatorStartTest, FailsClearlyOnATakenPort) {
    sim::DeviceSimulator first(options(0));
    first.start();
    // The port is taken by a listener that is no simulator, so the test covers both kinds of
    // occupant: another simulator and a foreign socket.
    const std::uint16_t held = sim::DeviceSimulator::freePort();
    sim::HangListener foreign(held);
    for (std::uint16_t port : {first.port(), held}) {
        sim::SimulatorOptions same = options(0);
        same.port = port;
        sim::DeviceSimulator second(same);
        try {
            second.start();
            // Reached only if start() didn't throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "started on the taken port " << port;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "port " + std::to_string(port) + " is already in use");
        }
    }
    // The failed starts must not have disturbed the simulator that holds the first port.
    SimTestClient client;
    EXPECT_EQ(client.connect(first.port()), UA_STATUSCODE_GOOD);
}

TEST(DeviceSimulatorStartTest, RejectsUnknownFaults) {
    // The exception has to come from the constructor, as start() is never called here.
    EXPECT_THROW(sim::DeviceSimulator(options(1, {"no-such-fault"})), std::invalid_argument);
}

} // namespace
