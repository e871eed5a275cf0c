#pragma once

#include <open62541/types.h>

#include <cstdint>
#include <string>

namespace sim {

// A node id the simulator hands out; owns its identifier bytes.
class SimNodeId {
public:
    static SimNodeId numeric(UA_UInt16 ns, UA_UInt32 id);
    static SimNodeId string(UA_UInt16 ns, std::string id);
    static SimNodeId guid(UA_UInt16 ns, const UA_Guid& id);
    static SimNodeId opaque(UA_UInt16 ns, std::string bytes);

    // Points into this object: valid while it lives, never to be cleared.
    UA_NodeId borrowed() const;
    // The library's text form, e.g. "ns=2;i=7".
    std::string text() const;

private:
    SimNodeId(UA_NodeIdType type, UA_UInt16 ns) : type(type), ns(ns) {}

    UA_NodeIdType type;
    UA_UInt16 ns;
    UA_UInt32 numericId = 0;
    UA_Guid guidId{};
    std::string bytes;
};

} // namespace sim
