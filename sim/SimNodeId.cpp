/*
 * Builds node ids of the numeric, string, GUID and opaque kinds and lends them to the library as
 * UA_NodeId. A factory fills the member that its type tag selects and borrowed() reads that member
 * back, so tag and member must change together.
 */
#include "sim/SimNodeId.h"

#include <utility>

namespace sim {

SimNodeId SimNodeId::numeric(UA_UInt16 ns, UA_UInt32 id) {
    SimNodeId result(UA_NODEIDTYPE_NUMERIC, ns);
    result.numericId = id;
    return result;
}

SimNodeId SimNodeId::string(UA_UInt16 ns, std::string id) {
    SimNodeId result(UA_NODEIDTYPE_STRING, ns);
    result.bytes = std::move(id);
    return result;
}

SimNodeId SimNodeId::guid(UA_UInt16 ns, const UA_Guid& id) {
    SimNodeId result(UA_NODEIDTYPE_GUID, ns);
    result.guidId = id;
    return result;
}

SimNodeId SimNodeId::opaque(UA_UInt16 ns, std::string bytes) {
    SimNodeId result(UA_NODEIDTYPE_BYTESTRING, ns);
    result.bytes = std::move(bytes);
    return result;
}

UA_NodeId SimNodeId::borrowed() const {
    UA_NodeId id;
    id.namespaceIndex = ns;
    id.identifierType = type;
    switch (type) {
    case UA_NODEIDTYPE_NUMERIC:
        id.identifier.numeric = numericId;
        break;
    case UA_NODEIDTYPE_GUID:
        id.identifier.guid = guidId;
        break;
    // String and opaque ids share this branch: both keep their content in bytes, and the library
    // gives both the same length-and-pointer layout.
    default:
        id.identifier.string.length = bytes.size();
        id.identifier.string.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()));
        break;
    }
    return id;
}

std::string SimNodeId::text() const {
    UA_String printed = UA_STRING_NULL;
    UA_NodeId id = borrowed();
    // The print allocates the text, so it is copied and then cleared; id is borrowed and must not
    // be.
    UA_NodeId_print(&id, &printed);
    std::string result(reinterpret_cast<const char*>(printed.data), printed.length);
    UA_String_clear(&printed);
    return result;
}

} // namespace sim
