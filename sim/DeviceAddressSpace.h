#pragma once

#include "model/DeviceTypes.h"
#include "sim/CounterTable.h"
#include "sim/FaultSet.h"
#include "sim/RequestTap.h"

#include <open62541/server.h>

#include <map>
#include <string>
#include <vector>

namespace sim {

// The device's nodes in a server: the Device object, its Lookup method and the counter
// tree, shaped by the active faults.
class DeviceAddressSpace {
public:
    // What Lookup answers under lookup-bad-status, and what faulty counters carry under
    // counter-bad-status and a counter under a bad-status change (counter-good-status:
    // UA_STATUSCODE_GOOD, explicitly).
    static constexpr UA_StatusCode LookupFailure = UA_STATUSCODE_BADDEVICEFAILURE;
    static constexpr UA_StatusCode CounterFailure = UA_STATUSCODE_BADSENSORFAILURE;

    // The table and the tap must outlive the server the nodes are built into.
    DeviceAddressSpace(const CounterTable& table, const FaultSet& faults, RequestTap& tap);

    // Throws std::runtime_error naming the node that could not be added.
    void build(UA_Server* server);

private:
    UA_NodeId addDevice(UA_Server* server);
    void addLookup(UA_Server* server, const UA_NodeId& device);
    // At its path, or below Device/Diagnostics under its aside name.
    void place(UA_Server* server, const CounterTable::Node& node);
    void addVariable(UA_Server* server, const CounterTable::Node& node, const UA_NodeId& parent,
                     const std::string& name);
    static void writeWithStatus(UA_Server* server, const CounterTable::Node& node,
                                const UA_Variant& value, UA_StatusCode status);
    UA_NodeId folder(UA_Server* server, const std::vector<std::string>& path, std::size_t depth);
    UA_NodeId nextStructureId();

    static UA_StatusCode onLookup(UA_Server* server, const UA_NodeId* sessionId,
                                  void* sessionContext, const UA_NodeId* methodId,
                                  void* methodContext, const UA_NodeId* objectId,
                                  void* objectContext, size_t inputSize, const UA_Variant* input,
                                  size_t outputSize, UA_Variant* output);
    UA_StatusCode answerLookup(const UA_Variant& tag, size_t outputSize, UA_Variant* output) const;
    UA_StatusCode writeEntries(UA_Variant* output) const;
    UA_StatusCode writeExtensionObjects(UA_Variant* output, bool withStranger) const;

    const CounterTable& table;
    const FaultSet& faults;
    RequestTap& tap;
    std::vector<UA_LookupEntry> entries; // borrow the table's ids and paths
    std::map<std::string, UA_NodeId> folders;
    UA_UInt32 nextStructureNumber = 1000000000;
};

} // namespace sim
