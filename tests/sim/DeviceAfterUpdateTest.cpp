/*
 * Starts simulated devices from a dump and a list of changes and checks over OPC UA what a client
 * then finds. The first test builds the expected device as a map from browse path to status and
 * value, edits it as the changes should, and compares it with both the served nodes and the
 * simulator's own counters(). Nodes that were dropped must be unknown to a Read by id. The second
 * test checks that values or changes that do not fit the device already fail in the constructor,
 * before start().
 */
#include "SimTestClient.h"

#include "model/DeviceTypes.h"
#include "sim/CounterDump.h"
#include "sim/DeviceAddressSpace.h"
#include "sim/DeviceSimulator.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A UA_String has a length and no terminating zero, so the length has to be passed along.
std::string text(const UA_String& s) {
    return {reinterpret_cast<const char*>(s.data), s.length};
}

// A counter as a client finds it: its Read status and value (a bad status carries none that
// counts).
struct Served {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    double value = 0.0;
    // Two failed counters are equal whatever values they hold: bad with 1.5 equals bad with 0.0.
    // Good values compare by their bits, so the dump and the Read must not alter them at all.
    bool operator==(const Served& other) const {
        return status == other.status &&
               (status != UA_STATUSCODE_GOOD ||
                std::bit_cast<std::uint64_t>(value) == std::bit_cast<std::uint64_t>(other.value));
    }
};
using Device = std::map<std::string, Served>;

// GoogleTest finds this by its name and prints the status and value when two devices differ.
void PrintTo(const Served& served, std::ostream* out) {
    *out << UA_StatusCode_name(served.status) << " " << served.value;
}

// Lookup, then one Read of every node it lists, by browse path.
Device readOverOpcUa(std::uint16_t port) {
    SimTestClient client;
    EXPECT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    EXPECT_EQ(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    Device device;
    // The type is recognised by the address of its description; without this check the cast below
    // could read foreign data as entries.
    if (outputSize == 1 && outputs[0].type == &model::device_types::lookupEntry()) {
        const auto* entries = static_cast<const UA_LookupEntry*>(outputs[0].data);
        std::vector<UA_NodeId> ids;
        for (size_t i = 0; i < outputs[0].arrayLength; ++i) {
            // Copies only the struct: a string id still points into outputs. The ids are therefore
            // not cleared here, and outputs has to live until the Read is done.
            ids.push_back(entries[i].nodeId);
        }
        UA_ReadResponse response = client.readValues(ids);
        EXPECT_EQ(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        EXPECT_EQ(response.resultsSize, ids.size());
        // Bounded by both sizes, because a failed EXPECT above does not stop the function.
        for (size_t i = 0; i < response.resultsSize && i < ids.size(); ++i) {
            const UA_DataValue& result = response.results[i];
            Served served{result.status};
            if (UA_Variant_hasScalarType(&result.value, &UA_TYPES[UA_TYPES_DOUBLE])) {
                served.value = *static_cast<const double*>(result.value.data);
            } else {
                EXPECT_NE(result.status, UA_STATUSCODE_GOOD) << "no Double";
            }
            // emplace refuses a path it already holds, which exposes a counter that Lookup lists
            // twice.
            EXPECT_TRUE(device.emplace(text(entries[i].browsePath), served).second)
                << "listed twice";
        }
        UA_ReadResponse_clear(&response);
    } else {
        ADD_FAILURE() << "no Lookup entries";
    }
    // Also frees the entries inside, whose ids and paths were used above.
    UA_Array_delete(outputs, outputSize, &UA_TYPES[UA_TYPES_VARIANT]);
    return device;
}

// What a Read of each node id answers with, by id text.
std::map<std::string, UA_StatusCode> readStatuses(std::uint16_t port,
                                                  const std::vector<std::string>& nodeIds) {
    SimTestClient client;
    EXPECT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    // The ids start zeroed, so clearing them below is valid even for one that failed to parse.
    std::vector<UA_NodeId> ids(nodeIds.size());
    for (size_t i = 0; i < nodeIds.size(); ++i) {
        EXPECT_EQ(UA_NodeId_parse(&ids[i], UA_STRING(const_cast<char*>(nodeIds[i].c_str()))),
                  UA_STATUSCODE_GOOD);
    }
    UA_ReadResponse response = client.readValues(ids);
    std::map<std::string, UA_StatusCode> statuses;
    for (size_t i = 0; i < response.resultsSize && i < nodeIds.size(); ++i) {
        statuses[nodeIds[i]] = response.results[i].status;
    }
    UA_ReadResponse_clear(&response);
    // Unlike the ids taken from Lookup, these were parsed here and own their memory.
    for (auto& id : ids) {
        UA_NodeId_clear(&id);
    }
    return statuses;
}

sim::SimulatorOptions device(unsigned modules, std::uint32_t seed) {
    sim::SimulatorOptions options;
    // Port 0 lets the system choose a free port; simulator.port() tells the client which.
    options.port = 0;
    options.modules = modules;
    options.seed = seed;
    return options;
}

const std::string wp = "Device/Measurements/IG1/Energies/Base/WP";
const std::string moduleWq = "Device/Modules/Module1/Measurements/IG2/I3/Energies/Base/WQ_ConsCap";

void forEach(Device& device, const std::function<void(Served&)>& change) {
    for (auto& [path, served] : device) {
        change(served);
    }
}

void dropModule(Device& device, unsigned module) {
    // The closing slash keeps module 1 from also taking module 10.
    const std::string prefix = "Device/Modules/Module" + std::to_string(module) + "/";
    std::erase_if(device, [&](const auto& counter) { return counter.first.rfind(prefix, 0) == 0; });
}

struct AfterUpdateCase {
    std::string name;
    std::vector<std::string> changes;
    // Turns what the device serves with the values alone into what it serves after the changes.
    std::function<void(Device&)> expect;
};

// A device of two modules is dumped; one of three modules, with other ids and values, starts
// from that dump ("a module added") and each list of changes. A client then finds exactly the
// counters expected, with their values and statuses, and none of the dropped ones.
TEST(DeviceAfterUpdateTest, ServesTheDumpedValuesAfterEachChange) {
    const testkit::ScratchDirectory scratch{"device-after-update-test"};
    const std::string dump = (scratch.path() / "before.tsv").string();
    Device withValues;
    {
        // The device under test as generated, with three modules. It supplies the full set of
        // paths and the values that the dump does not cover.
        sim::DeviceSimulator generated(device(3, 11));
        for (const auto& counter : generated.counters()) {
            withValues[counter.browsePath] = {UA_STATUSCODE_GOOD, counter.value};
        }
        // A copy, so it outlives the temporary simulator it came from.
        const auto before = sim::DeviceSimulator(device(2, 5)).counters();
        sim::CounterDump::write(dump, before);
        for (const auto& counter : before) {
            // If a dumped value equalled the generated one, the test could not tell whether the
            // dump was applied. at() throws if the larger device lacks a path of the smaller one.
            ASSERT_NE(withValues.at(counter.browsePath).value, counter.value);
            // Modules 1 and 2 and the device itself take the dumped values; module 3 is not in the
            // dump and keeps its generated ones.
            withValues.at(counter.browsePath).value = counter.value;
        }
    }
    // Same modules and seed as the devices started below, so these are the ids their counters
    // would have had if not dropped.
    std::map<std::string, std::string> idOfPath;
    for (const auto& counter : sim::DeviceSimulator(device(3, 11)).counters()) {
        idOfPath[counter.browsePath] = counter.nodeId;
    }
    const UA_StatusCode bad = sim::DeviceAddressSpace::CounterFailure;

    const std::vector<AfterUpdateCase> cases = {
        {"values alone", {}, [](Device&) {}},
        {"advance",
         {"advance:1000.25"},
         [](Device& d) { forEach(d, [](Served& s) { s.value += 1000.25; }); }},
        {"drop-module", {"drop-module:2"}, [](Device& d) { dropModule(d, 2); }},
        {"drop-module added", {"drop-module:3"}, [](Device& d) { dropModule(d, 3); }},
        {"drop", {"drop:" + moduleWq}, [](Device& d) { d.erase(moduleWq); }},
        {"set", {"set:" + wp + "=42.125"}, [](Device& d) { d.at(wp).value = 42.125; }},
        {"add", {"add:" + moduleWq + "=-0.5"}, [](Device& d) { d.at(moduleWq).value += -0.5; }},
        {"bad-status", {"bad-status:" + wp}, [bad](Device& d) { d.at(wp).status = bad; }},
        {"in order",
         {"set:" + wp + "=10", "advance:5", "add:" + wp + "=-20", "drop-module:1",
          "bad-status:Device/Measurements/IG3/I4/Energies/Base/WS"},
         [bad](Device& d) {
             // Traced in order, wp goes to 10, then 15, then -5. With the advance applied before
             // the set it would end at -10, so the case fails if the order is lost.
             d.at(wp).value = 10;
             forEach(d, [](Served& s) { s.value += 5; });
             d.at(wp).value += -20;
             dropModule(d, 1);
             d.at("Device/Measurements/IG3/I4/Energies/Base/WS").status = bad;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, as expect edits it in place.
        Device expected = withValues;
        c.expect(expected);
        sim::SimulatorOptions options = device(3, 11);
        options.valuesFile = dump;
        options.changes = c.changes;
        sim::DeviceSimulator simulator(options);
        simulator.start();

        const Device served = readOverOpcUa(simulator.port());
        EXPECT_EQ(served, expected);

        std::vector<std::string> dropped;
        // Whatever the full device had and the expectation lacks was dropped. It is asked for by
        // id because its absence from Lookup alone would not prove that the node is gone.
        for (const auto& [path, id] : idOfPath) {
            if (expected.count(path) == 0) {
                dropped.push_back(id);
            }
        }
        for (const auto& [id, status] : readStatuses(simulator.port(), dropped)) {
            EXPECT_EQ(status, UA_STATUSCODE_BADNODEIDUNKNOWN) << id;
        }
        Device described;
        for (const auto& counter : simulator.counters()) {
            // counters() may still hold a value for a counter with a bad status; Served's
            // comparison leaves it out.
            described[counter.browsePath] = {counter.badStatus ? bad : UA_STATUSCODE_GOOD,
                                             counter.value};
        }
        EXPECT_EQ(described, expected) << "counters() says what the device serves";
    }
}

TEST(DeviceAfterUpdateTest, RefusesToStartWithWhatTheDeviceDoesNotHave) {
    const testkit::ScratchDirectory scratch{"device-after-update-test"};
    const std::string values = (scratch.path() / "values.tsv").string();
    sim::CounterDump::write(values, {{"ns=2;i=1", wp, 1.5, false},
                                     {"ns=2;i=2",
                                      "Device/Modules/Module3/Measurements/IG1/"
                                      "Energies/Base/WP",
                                      2.5, false}});
    struct Case {
        std::string valuesFile;
        std::vector<std::string> changes;
        std::string error;
    };
    // Errors from the file name the file and line, those from a change repeat its text. In the
    // second case the set fails only because the drop before it has already taken effect.
    const std::vector<Case> cases = {
        {values,
         {},
         values + ", line 2: the device has no counter "
                  "Device/Modules/Module3/Measurements/IG1/Energies/Base/WP"},
        {"",
         {"advance:1", "drop:" + wp, "set:" + wp + "=1"},
         "--change set:" + wp + "=1: the device has no counter " + wp},
        {"", {"drop-module:3"}, "--change drop-module:3: the device has no module 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        sim::SimulatorOptions options = device(2, 1);
        options.valuesFile = c.valuesFile;
        options.changes = c.changes;
        try {
            sim::DeviceSimulator simulator(options);
            ADD_FAILURE() << "built";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    sim::SimulatorOptions malformed = device(2, 1);
    malformed.changes = {"drop-module:0"};
    // Malformed text gives another exception type than a missing counter or module, and
    // std::invalid_argument is no std::runtime_error, so a caller has to handle both.
    EXPECT_THROW(sim::DeviceSimulator{malformed}, std::invalid_argument);
}

} // namespace
